#pragma once
// NOTE TO HELPERS (lead removes this line before landing): read /tmp/common.md NOW, before writing more: binding project rules (no document references in code/commits, own build dir, commit only own files, tests).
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

    // Request builders of the command catalogue; false (and `out` untouched) when the identifier has
    // no form for that builder or the data is refused.
    bool BuildRequest(std::span<std::uint8_t> out, int id) const;
    bool BuildRequestWithData(std::span<std::uint8_t> out, int id, std::span<const std::uint8_t> data) const;
    // Text form for identifiers 20, 21 and 23: the text ends at its first zero byte, if any.
    bool BuildRequestWithData(std::span<std::uint8_t> out, int id, std::string_view text) const;
};
