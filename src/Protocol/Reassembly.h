#pragma once
// Collects complete frames from a serial byte stream and from a sequence of UDP datagrams.
//
// One CReassembly per instrument: the receivers of that instrument's link share it. Its members
// keep the long-standing names of the receive buffer and counters (g_rxBuffer, g_nRxCount, ...),
// which were module-wide once, so that the protocol's long-standing descriptions still read against the code.
// A new object is in the state of ResetStreamReceive and ResetDatagramReceive.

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

class CReassembly {
public:
    using Buffer = std::span<std::uint8_t, kRxBufferSize>;

    CReassembly() = default;
    // The clear tracking below points into the object itself.
    CReassembly(const CReassembly&) = delete;
    CReassembly& operator=(const CReassembly&) = delete;

    std::uint8_t g_rxBuffer[kRxBufferSize] = {};

    // Serial (stream) reassembly state.
    int g_nRxCount = 0;
    int g_nRxExpected = static_cast<int>(kFrameOverhead);
    bool g_bRxHeaderSeen = false;

    // UDP (datagram) reassembly state.
    int g_nUdpCount = 0;
    int g_nUdpExpected = 0;
    bool g_bUdpInFrame = false;

    // Reset before a serial request: clears g_rxBuffer, or `buffer` for a receiver with its own.
    void ResetStreamReceive() { ResetStreamReceive(g_rxBuffer); }
    void ResetStreamReceive(Buffer buffer);
    // Reset before a UDP request: clears g_rxBuffer.
    void ResetDatagramReceive();
    // Both of the above: the state of a new object.
    void Reset();
    // g_rxBuffer for a writer outside this class (the USB reply's transfer). Every such write goes
    // through here: the clears know only the bytes this class stored, so after this call the next
    // clear is of the whole buffer, unless TransferWrote tells how many bytes the transfer wrote
    // (from the start of the buffer); the clears then take those in.
    Buffer BufferForTransfer();
    void TransferWrote(std::size_t n);

    // The whole stream algorithm for one byte; StreamReceiveByte below is what receivers call.
    void StreamReceiveByteChecked(std::uint8_t byte, int count, IFrameSink& sink, Buffer buffer);

    // One received byte with the count the transport reports for it (normally 1; 0 is ignored),
    // stored in g_rxBuffer or in the receiver's own buffer of kRxBufferSize bytes. A byte that does
    // not reach the next check point is only stored; that step is inline so a receiver's loop
    // keeps it cheap.
    void StreamReceiveByte(std::uint8_t byte, int count, IFrameSink& sink) {
        StreamReceiveByte(byte, count, sink, g_rxBuffer);
    }
    void StreamReceiveByte(std::uint8_t byte, int count, IFrameSink& sink, Buffer buffer) {
        const int before = g_nRxCount;
        if (count == 1 && before >= 0 && before + 1 < g_nRxExpected &&
            before < static_cast<int>(kRxBufferSize)) {
            buffer[static_cast<std::size_t>(before)] = byte;
            g_nRxCount = before + 1;
            return;
        }
        StreamReceiveByteChecked(byte, count, sink, buffer);
    }

    // Received bytes in order, each with the count 1: the same as StreamReceiveByte for each, with
    // the bytes between check points stored in runs.
    void StreamReceive(std::span<const std::uint8_t> bytes, IFrameSink& sink) {
        StreamReceive(bytes, sink, g_rxBuffer);
    }
    void StreamReceive(std::span<const std::uint8_t> bytes, IFrameSink& sink, Buffer buffer);

    // One received datagram, gathered in g_rxBuffer.
    void DatagramReceive(std::span<const std::uint8_t> datagram, IFrameSink& sink);

private:
    void NoteStoredBytes(std::size_t at, std::size_t n);
    // Clears the noted range, or the whole of g_rxBuffer while it is untracked.
    void ClearNotedBytes();
    void ClearWhole(std::uint8_t* buffer);
    void ClearBeforeRequest();
    void ClearAfterFrame(std::uint8_t* buffer, std::size_t stored);
    void ResetUdpState();

    // The range of g_rxBuffer the datagram path and told transfers stored since its last clear,
    // [m_nNotedLo, m_nNotedHi).
    std::size_t m_nNotedLo = kRxBufferSize;
    std::size_t m_nNotedHi = 0;
    // A stream reset for another buffer, or a transfer not yet told, left g_rxBuffer's bytes
    // untracked: its next clear is whole.
    bool m_bRxBufferUntracked = false;
    bool m_bTransferUntold = false;
    const std::uint8_t* m_pIgnoredBuffer = nullptr; // the stream's buffer after a failed sync check
};
