/*
 * Turns received bytes into a checked RxPacket and a PacketKind, and words the acknowledge codes.
 * IdentifyPacket runs ParseFrame first and looks up the identifier pair through KindOfPids only
 * once sync, length and checksum have passed. The outcome is in rx.status, which must be read
 * first because the other fields can still hold an earlier packet.
 */
#include "Protocol/PacketParser.h"

#include <array>
#include <cstring>

#include "Protocol/ByteSum.h"

void CPacketParser::ParseFrame(std::span<const std::uint8_t> frame, RxPacket& rx) const {
    if (frame.size() < 2 || frame[0] != kSync1 || frame[1] != kSync2) {
        rx.status = RX_SYNC_ERROR;
        return;
    }
    // A header cut short, or a frame that announces more than was received, cannot be checked
    // without reading past what arrived: it counts as a length error, like bit 15 of the field.
    if (frame.size() < kFrameOverhead || frame[4] >= 0x80 || FrameTotalLength(frame.data()) > frame.size()) {
        rx.status = RX_LENGTH_ERROR;
        return;
    }
    // At most 0x7FFF, because bit 15 was refused above, so the data fits the 32768 bytes of
    // rx.data.
    const std::size_t n = (std::size_t{frame[4]} << 8) | frame[5];
    // Filled before the checksum test: a checksum error leaves length and identifiers set while
    // rx.data keeps its old bytes.
    rx.len = static_cast<std::uint16_t>(n);
    rx.pid1 = frame[2];
    rx.pid2 = frame[3];

    // The bytes before the checksum plus the big-endian checksum must give 0 modulo 65536. For F5
    // FA 82 08 00 00 the sum is 0x0279 and the checksum FD 87, together 0x10000.
    std::uint32_t sum = ByteSum(frame.data(), n + 6);
    sum += (std::uint32_t{frame[n + 6]} << 8) | frame[n + 7];
    if ((sum & 0xFFFF) != 0) {
        rx.status = RX_CHECKSUM_ERROR;
        return;
    }
    rx.status = RX_OK;
    if (n > 0) {
        std::memcpy(rx.data, frame.data() + 6, n);
    }
}

PacketKind CPacketParser::KindOfPids(std::uint8_t pid1, std::uint8_t pid2) {
    switch (pid1) {
    case 0x80:
        if (pid2 == 0x01)
            return PK_PROCESSOR_STATUS;
        if (pid2 == 0x03)
            return PK_ARRAY_STATUS;
        break;
    case 0x81:
        if (pid2 >= 0x01 && pid2 <= 0x0C)
            return PK_OTHER;
        break;
    case 0x82:
        switch (pid2) {
        case 0x01:
            return PK_OTHER;
        case 0x02:
            return PK_TEXT_DATA;
        case 0x03:
        case 0x04:
        case 0x05:
            return PK_OTHER;
        case 0x07:
            return PK_CONFIG_READBACK;
        case 0x08:
            return PK_NETFINDER;
        case 0x0C:
            return PK_OTHER;
        default:
            break;
        }
        break;
    case 0x83:
        if (pid2 == 0x01)
            return PK_OTHER;
        break;
    case 0xFF:
        // PID2 is the acknowledge code here, so every value is accepted.
        return PK_ACK;
    default:
        break;
    }
    return PK_ERROR;
}

PacketKind CPacketParser::IdentifyPacket(std::span<const std::uint8_t> frame, RxPacket& rx) const {
    ParseFrame(frame, rx);
    if (rx.status != RX_OK) {
        return PK_ERROR;
    }
    const PacketKind kind = KindOfPids(rx.pid1, rx.pid2);
    if (kind == PK_ERROR) {
        rx.status = RX_PID_ERROR;
    }
    return kind;
}

std::string_view CPacketParser::AckCodeText(int code) {
    static constexpr std::array<std::string_view, 19> kTexts = {
        "",
        ": Sync Error",
        ": PID Error",
        ": Length Error",
        ": Checksum Error",
        ": Bad Parameter",
        ": Bad HEX Record",
        ": Unrecognized Command",
        ": FPGA not initialized",
        ": CP2201 not found",
        ": No scope data",
        ": LM7 not present",
        ": Ethernet sharing request",
        ": Ethernet sharing request",
        ": Unrecognized Error",
        ": Unrecognized Error",
        ": Unrecognized Error",
        ": Calibration data not present",
        ": TEC off error",
    };
    // The code is the index, so the order of kTexts matters; negative codes and those from 19 up
    // get the fallback.
    if (code >= 0 && static_cast<std::size_t>(code) < kTexts.size()) {
        return kTexts[static_cast<std::size_t>(code)];
    }
    return ": Unrecognized Error";
}

std::string CPacketParser::AckErrorText(std::string_view prefix, int code) {
    if (code == 0) {
        return {};
    }
    std::string text(prefix);
    text += AckCodeText(code);
    return text;
}
