#include "Protocol/PacketBuilder.h"

#include <cstring>

std::uint16_t CPacketBuilder::Checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    for (const std::uint8_t b : bytes) {
        sum += b;
    }
    return static_cast<std::uint16_t>((sum ^ 0xFFFFu) + 1u);
}

bool CPacketBuilder::BuildFrame(TxPacket packet, std::span<std::uint8_t> out) const {
    const std::size_t n = packet.len;
    if (n > kMaxTxData || out.size() < n + kFrameOverhead) {
        return false;
    }
    std::uint8_t* f = out.data();
    f[0] = kSync1;
    f[1] = kSync2;
    f[2] = packet.pid1;
    f[3] = packet.pid2;
    f[4] = static_cast<std::uint8_t>(n >> 8);
    f[5] = static_cast<std::uint8_t>(n & 0xFF);
    if (n > 0) {
        std::memcpy(f + 6, packet.data, n);
    }
    const std::uint16_t c = Checksum({f, n + 6});
    f[n + 6] = static_cast<std::uint8_t>(c >> 8);
    f[n + 7] = static_cast<std::uint8_t>(c & 0xFF);
    return true;
}

bool CPacketBuilder::VerifyFrameChecksum(std::span<const std::uint8_t> frame) {
    if (frame.size() < kFrameOverhead) {
        return false;
    }
    const std::size_t total = FrameTotalLength(frame.data());
    if (total > frame.size()) {
        return false;
    }
    const std::size_t n = total - kFrameOverhead;
    const std::uint16_t c = Checksum(frame.first(n + 6));
    return frame[n + 6] == (c >> 8) && frame[n + 7] == (c & 0xFF);
}
