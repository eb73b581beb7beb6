#include "Protocol/Reassembly.h"

#include <algorithm>
#include <cstring>

std::uint8_t g_rxBuffer[kRxBufferSize];

int g_nRxCount = 0;
int g_nRxExpected = static_cast<int>(kFrameOverhead);
bool g_bRxHeaderSeen = false;

int g_nUdpCount = 0;
int g_nUdpExpected = 0;
bool g_bUdpInFrame = false;

namespace {

constexpr int kBufferSize = static_cast<int>(kRxBufferSize);

bool StartsWithSync(const std::uint8_t* buffer) { return buffer[0] == kSync1 && buffer[1] == kSync2; }

void ResetUdpState() {
    g_nUdpCount = 0;
    g_nUdpExpected = 0;
    g_bUdpInFrame = false;
}

}  // namespace

void ResetStreamReceive(std::span<std::uint8_t, kRxBufferSize> buffer) {
    std::memset(buffer.data(), 0, buffer.size());
    g_nRxCount = 0;
    g_bRxHeaderSeen = false;
    g_nRxExpected = static_cast<int>(kFrameOverhead);
}

void ResetDatagramReceive() {
    std::memset(g_rxBuffer, 0, sizeof g_rxBuffer);
    ResetUdpState();
}

void StreamReceiveByte(std::uint8_t byte, int count, IFrameSink& sink,
                       std::span<std::uint8_t, kRxBufferSize> buffer) {
    if (count <= 0) {
        return;
    }
    const int before = g_nRxCount;
    if (before >= kBufferSize) {
        return;  // full: dropped until the next reset
    }
    buffer[static_cast<std::size_t>(before)] = byte;
    g_nRxCount = std::min(before + count, kBufferSize);

    // Only the crossing of the expected count is examined, so bytes between the check points (and
    // every byte of an ignored stream) cost nothing more than their store.
    const bool reached = g_nRxExpected == 0 || (before < g_nRxExpected && g_nRxCount >= g_nRxExpected);
    if (!reached) {
        return;
    }
    std::uint8_t* b = buffer.data();
    if (g_nRxCount >= static_cast<int>(kFrameOverhead) && StartsWithSync(b)) {
        const int total = static_cast<int>(FrameTotalLength(b));
        if (total <= g_nRxCount) {
            g_bRxHeaderSeen = false;
            sink.OnFrame({b, static_cast<std::size_t>(g_nRxCount)});
            ResetStreamReceive(buffer);
            return;
        }
    }
    if (g_bRxHeaderSeen) {
        g_bRxHeaderSeen = false;
        if (g_nRxCount == g_nRxExpected) {
            sink.OnFrame({b, static_cast<std::size_t>(g_nRxCount)});
        }
        g_nRxExpected = static_cast<int>(kFrameOverhead);
        return;
    }
    if (g_nRxCount >= static_cast<int>(kFrameOverhead) && StartsWithSync(b)) {
        g_nRxExpected = static_cast<int>(FrameTotalLength(b));
        g_bRxHeaderSeen = true;
        return;
    }
    // Bad sync: the buffer no longer starts with the sync bytes, so the stream stays ignored until
    // the next reset.
    std::memset(b, 0, buffer.size());
}

void DatagramReceive(std::span<const std::uint8_t> datagram, IFrameSink& sink) {
    const std::size_t n = datagram.size();
    if (static_cast<std::size_t>(g_nUdpCount) + n > kRxBufferSize) {
        return;
    }
    if (g_bUdpInFrame) {
        std::memcpy(g_rxBuffer + g_nUdpCount, datagram.data(), n);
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
        g_nUdpCount = 0;
        g_bUdpInFrame = true;
        std::memcpy(g_rxBuffer, datagram.data(), n);
        g_nUdpCount = static_cast<int>(n);
    }
    if (g_nUdpCount >= g_nUdpExpected) {
        const std::size_t stored = static_cast<std::size_t>(g_nUdpCount);
        ResetUdpState();
        sink.OnFrame({g_rxBuffer, stored});
    }
}
