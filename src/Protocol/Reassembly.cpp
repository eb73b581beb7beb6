#include "Protocol/Reassembly.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBufferSize = static_cast<int>(kRxBufferSize);
constexpr int kHeaderCount = static_cast<int>(kFrameOverhead);

bool StartsWithSync(const std::uint8_t* buffer) {
    return buffer[0] == kSync1 && buffer[1] == kSync2;
}

} // namespace

// The protocol's procedure clears the whole buffer after every serial frame and for every byte of an ignored
// stream; a 108-byte reply would pay a 24 KB clear. The clears inside a reception are therefore
// limited to the bytes that can be non-zero, which gives the same buffer:
// - the stream stores each byte below g_nRxCount, which only a clear makes smaller;
// - the datagram path and the USB transfer note the range they stored in g_rxBuffer,
//   [m_nNotedLo, m_nNotedHi);
// - while a stream is ignored, the previous clear left only the byte just stored.
// The clears before a request are limited the same way. What the USB transfer puts in g_rxBuffer
// goes through BufferForTransfer, which leaves the buffer untracked until TransferWrote notes the
// bytes written, and an untracked buffer is cleared whole, by every clear. A reset of the counters
// for another receiver's buffer leaves g_rxBuffer's bytes untracked too.
void CReassembly::NoteStoredBytes(std::size_t at, std::size_t n) {
    if (n > 0) {
        m_nNotedLo = std::min(m_nNotedLo, at);
        m_nNotedHi = std::max(m_nNotedHi, at + n);
    }
}

void CReassembly::ClearNotedBytes() {
    if (m_bRxBufferUntracked || m_bTransferUntold) {
        ClearWhole(g_rxBuffer);
        return;
    }
    if (m_nNotedHi > m_nNotedLo) {
        std::memset(g_rxBuffer + m_nNotedLo, 0, m_nNotedHi - m_nNotedLo);
    }
    m_nNotedLo = kRxBufferSize;
    m_nNotedHi = 0;
}

void CReassembly::ClearWhole(std::uint8_t* buffer) {
    std::memset(buffer, 0, kRxBufferSize);
    if (buffer == g_rxBuffer) {
        m_nNotedLo = kRxBufferSize;
        m_nNotedHi = 0;
        m_bRxBufferUntracked = false;
        m_bTransferUntold = false;
    }
}

// The stream's clear after a frame: its bytes lie in [0, stored).
void CReassembly::ClearAfterFrame(std::uint8_t* buffer, std::size_t stored) {
    if (buffer != g_rxBuffer) {
        ClearWhole(buffer);
        return;
    }
    std::memset(buffer, 0, stored);
    ClearNotedBytes();
}

void CReassembly::ResetUdpState() {
    g_nUdpCount = 0;
    g_nUdpExpected = 0;
    g_bUdpInFrame = false;
}

// Before a request: the bytes that can be non-zero are the stream's, below g_nRxCount, and the
// noted range.
void CReassembly::ClearBeforeRequest() {
    std::memset(g_rxBuffer, 0, static_cast<std::size_t>(std::clamp(g_nRxCount, 0, kBufferSize)));
    ClearNotedBytes();
}

CReassembly::Buffer CReassembly::BufferForTransfer() {
    // An earlier transfer never told what it wrote: its bytes stay untracked until a whole clear.
    m_bRxBufferUntracked = m_bRxBufferUntracked || m_bTransferUntold;
    m_bTransferUntold = true;
    return Buffer(g_rxBuffer, kRxBufferSize);
}

void CReassembly::TransferWrote(std::size_t n) {
    if (m_bTransferUntold) {
        NoteStoredBytes(0, std::min(n, kRxBufferSize));
        m_bTransferUntold = false;
    }
}

void CReassembly::ResetStreamReceive(Buffer buffer) {
    if (buffer.data() == g_rxBuffer) {
        ClearBeforeRequest();
    } else {
        ClearWhole(buffer.data());
        m_bRxBufferUntracked = true;
    }
    m_pIgnoredBuffer = nullptr;
    g_nRxCount = 0;
    g_bRxHeaderSeen = false;
    g_nRxExpected = kHeaderCount;
}

void CReassembly::ResetDatagramReceive() {
    ClearBeforeRequest();
    ResetUdpState();
}

void CReassembly::Reset() {
    ResetStreamReceive();
    ResetDatagramReceive();
}

void CReassembly::StreamReceiveByteChecked(std::uint8_t byte, int count, IFrameSink& sink, Buffer buffer) {
    if (count <= 0) {
        return;
    }
    std::uint8_t* b = buffer.data();
    const int before = g_nRxCount;
    const bool stored = before >= 0 && before < kBufferSize;
    if (stored) {
        b[before] = byte;
        g_nRxCount = before + std::min(count, kBufferSize - before);
    }
    // Bytes before the check point cost only their store. An expected count of 0 (never set by
    // this module) checks every byte.
    if (g_nRxCount < g_nRxExpected) {
        return;
    }
    if (g_nRxCount >= kHeaderCount && StartsWithSync(b)) {
        const int total = static_cast<int>(FrameTotalLength(b));
        if (total <= g_nRxCount) {
            g_bRxHeaderSeen = false;
            sink.OnFrame({b, static_cast<std::size_t>(g_nRxCount)});
            ClearAfterFrame(b, static_cast<std::size_t>(g_nRxCount));
            m_pIgnoredBuffer = nullptr;
            g_nRxCount = 0;
            g_nRxExpected = kHeaderCount;
            return;
        }
    }
    if (g_bRxHeaderSeen) {
        g_bRxHeaderSeen = false;
        if (g_nRxCount == g_nRxExpected) {
            sink.OnFrame({b, static_cast<std::size_t>(g_nRxCount)});
        }
        g_nRxExpected = kHeaderCount;
        m_pIgnoredBuffer = nullptr;
        return;
    }
    if (StartsWithSync(b)) {
        g_nRxExpected = static_cast<int>(FrameTotalLength(b));
        g_bRxHeaderSeen = true;
        m_pIgnoredBuffer = nullptr;
        return;
    }
    // Bad sync: the buffer is cleared and no longer starts with the sync bytes, so this test fails
    // for every later byte, which is cleared in turn; the stream stays ignored until the next reset.
    if (m_pIgnoredBuffer == b && before >= g_nRxExpected) {
        if (stored) {
            b[before] = 0;
        }
        if (b == g_rxBuffer) {
            ClearNotedBytes();
        }
    } else {
        ClearWhole(b);
        m_pIgnoredBuffer = b;
    }
}

void CReassembly::StreamReceive(std::span<const std::uint8_t> bytes, IFrameSink& sink, Buffer buffer) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int before = g_nRxCount;
        // The run of bytes that stays below the next check point is only stored, as byte by byte.
        if (before >= 0 && before + 1 < g_nRxExpected && before < kBufferSize) {
            const std::size_t room =
                static_cast<std::size_t>(std::min(g_nRxExpected - 1 - before, kBufferSize - before));
            const std::size_t n = std::min(room, bytes.size() - i);
            std::memcpy(buffer.data() + before, bytes.data() + i, n);
            g_nRxCount = before + static_cast<int>(n);
            i += n;
            continue;
        }
        // The sink may reset the reception for its next request; the loop reads the state afresh.
        StreamReceiveByteChecked(bytes[i++], 1, sink, buffer);
    }
}

void CReassembly::DatagramReceive(std::span<const std::uint8_t> datagram, IFrameSink& sink) {
    const std::size_t n = datagram.size();
    if (static_cast<std::size_t>(g_nUdpCount) + n > kRxBufferSize) {
        return;
    }
    if (g_bUdpInFrame) {
        if (n > 0) {
            std::memcpy(g_rxBuffer + g_nUdpCount, datagram.data(), n);
            NoteStoredBytes(static_cast<std::size_t>(g_nUdpCount), n);
        }
        g_nUdpCount += static_cast<int>(n);
    } else {
        if (n < kFrameOverhead) {
            return;
        }
        if (datagram[0] != kSync1 || datagram[1] != kSync2) {
            ResetDatagramReceive();
            return;
        }
        g_nUdpExpected = static_cast<int>(FrameTotalLength(datagram.data()));
        g_bUdpInFrame = true;
        std::memcpy(g_rxBuffer, datagram.data(), n);
        NoteStoredBytes(0, n);
        g_nUdpCount = static_cast<int>(n);
    }
    if (g_nUdpCount >= g_nUdpExpected) {
        // The state is reset before the frame is handed on, so a datagram that arrives while the
        // handler runs (it may wait for events) starts a new frame instead of joining this one.
        const std::size_t stored = static_cast<std::size_t>(g_nUdpCount);
        ResetUdpState();
        sink.OnFrame({g_rxBuffer, stored});
    }
}
