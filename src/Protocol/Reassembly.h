#pragma once
// Collects complete frames from a serial byte stream and from a sequence of UDP datagrams.
//
// The state is module-level, as the receivers of the main dialog and of the connection page share
// it; ResetStreamReceive/ResetDatagramReceive restore the start values (and are what a test uses).

#include <cstddef>
#include <cstdint>
#include <span>

#include "Protocol/Packet.h"

// Called with each complete frame, still in the receive buffer. `frame` spans the whole stored
// count (at least the announced total), so a handler never reads past the stored bytes.
class IFrameSink {
public:
    virtual void OnFrame(std::span<const std::uint8_t> frame) = 0;

protected:
    ~IFrameSink() = default;
};

extern std::uint8_t g_rxBuffer[kRxBufferSize];

// Serial (stream) reassembly state.
extern int g_nRxCount;
extern int g_nRxExpected;
extern bool g_bRxHeaderSeen;

// UDP (datagram) reassembly state.
extern int g_nUdpCount;
extern int g_nUdpExpected;
extern bool g_bUdpInFrame;

// Reset before a serial request: clears `buffer` (the main receive buffer by default).
void ResetStreamReceive(std::span<std::uint8_t, kRxBufferSize> buffer = g_rxBuffer);
// Reset before a UDP request: clears g_rxBuffer.
void ResetDatagramReceive();

// The whole stream algorithm for one byte; StreamReceiveByte below is what receivers call.
void StreamReceiveByteChecked(std::uint8_t byte, int count, IFrameSink& sink,
                              std::span<std::uint8_t, kRxBufferSize> buffer);

// One received byte with the count the transport reports for it (normally 1; 0 is ignored).
// `buffer` is the receiver's own buffer of kRxBufferSize bytes. A byte that does not reach the
// next check point is only stored; that step is inline so a receiver's loop keeps it cheap.
inline void StreamReceiveByte(std::uint8_t byte, int count, IFrameSink& sink,
                              std::span<std::uint8_t, kRxBufferSize> buffer = g_rxBuffer) {
    const int before = g_nRxCount;
    if (count == 1 && before >= 0 && before + 1 < g_nRxExpected && before < static_cast<int>(kRxBufferSize)) {
        buffer[static_cast<std::size_t>(before)] = byte;
        g_nRxCount = before + 1;
        return;
    }
    StreamReceiveByteChecked(byte, count, sink, buffer);
}

// One received datagram, gathered in g_rxBuffer.
void DatagramReceive(std::span<const std::uint8_t> datagram, IFrameSink& sink);
