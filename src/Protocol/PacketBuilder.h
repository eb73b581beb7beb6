#pragma once
// Serialises request records into frames and builds the requests of the command catalogue.

#include <cstdint>
#include <span>
#include <string_view>

#include "Protocol/Packet.h"

class CPacketBuilder {
public:
    // Writes the frame of `packet` (len + 8 bytes) to the start of `out`. Returns false, writing
    // nothing, when `out` cannot hold the frame or len exceeds the request capacity.
    bool BuildFrame(TxPacket packet, std::span<std::uint8_t> out) const;

    // True when the two bytes after the data announced by the frame's own length field equal the
    // checksum of everything before them. A buffer shorter than the announced frame is refused.
    static bool VerifyFrameChecksum(std::span<const std::uint8_t> frame);

    // Checksum (two's complement of the byte sum) of `bytes`.
    static std::uint16_t Checksum(std::span<const std::uint8_t> bytes);

    // Request builders of the command catalogue (CommandCatalogue.h); false (and `out`
    // untouched) when the identifier has no form for that builder, the data is refused, or `out`
    // cannot hold the frame (the largest request frame is kMaxTxFrame bytes).
    bool BuildRequest(std::span<std::uint8_t> out, int id) const;
    // Identifiers 20, 21, 23: `data` is the text, ending at its first zero byte if any; refused when
    // empty or longer than kMaxTxData. 45: the first 512 bytes of `data` (refused when fewer).
    // 59: `data` holds a complete frame of 0 to 4 data bytes with a good checksum, copied unchanged.
    bool BuildRequestWithData(std::span<std::uint8_t> out, int id, std::span<const std::uint8_t> data) const;
    // Text form for identifiers 20, 21 and 23: the text ends at its first zero byte, if any.
    bool BuildRequestWithData(std::span<std::uint8_t> out, int id, std::string_view text) const;

    // "a".."z" to "A".."Z"; every other byte, 0x80 to 0xFF included, is returned unchanged.
    static constexpr std::uint8_t UpperCaseByte(std::uint8_t c) {
        return (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
    }
};
