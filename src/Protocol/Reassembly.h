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

// One received byte with the count the transport reports for it (normally 1; 0 is ignored).
// `buffer` is the receiver's own buffer of kRxBufferSize bytes.
void StreamReceiveByte(std::uint8_t byte, int count, IFrameSink& sink,
                       std::span<std::uint8_t, kRxBufferSize> buffer = g_rxBuffer);

// One received datagram, gathered in g_rxBuffer.
void DatagramReceive(std::span<const std::uint8_t> datagram, IFrameSink& sink);
