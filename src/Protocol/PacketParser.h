#pragma once
// Checks received frames, fills the received-packet record and identifies the packet's kind.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "Protocol/Packet.h"

class CPacketParser {
public:
    // Checks the frame at the start of `frame` and fills `rx` as far as the frame is good. A frame
    // that announces more bytes than `frame` holds is reported as RX_LENGTH_ERROR and leaves the
    // rest of `rx` unchanged; nothing is ever read beyond `frame`.
    void ParseFrame(std::span<const std::uint8_t> frame, RxPacket& rx) const;

    // ParseFrame, then the identification table; an unknown identifier pair sets RX_PID_ERROR.
    PacketKind IdentifyPacket(std::span<const std::uint8_t> frame, RxPacket& rx) const;

    // Kind of a well-formed packet from its identifier pair; PK_ERROR when the pair is unknown.
    static PacketKind KindOfPids(std::uint8_t pid1, std::uint8_t pid2);

    // The prefix followed by the acknowledge code's text; empty for code 0.
    static std::string AckErrorText(std::string_view prefix, int code);
    // The code's text alone (": Bad Parameter"), empty for code 0.
    static std::string_view AckCodeText(int code);
};
