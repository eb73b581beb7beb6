/*
 * Builds the six-byte NetFinder request, decodes a reply into a CNetFinderEntry and renders the
 * entry as text. DecodeNetFinderReply reads numbers at fixed offsets and then four NUL-terminated
 * texts in a row, and derives the colour, packed address and display text from them. Reads past
 * the end of a record give 0 or an empty text, so a short record still fills the entry.
 * ParseDeviceIdentity and CheckDeviceName work separately, on a line that holds the device name
 * and serial number.
 */
#include "Protocol/NetFinderEntry.h"

#include "Protocol/AsciiText.h"

#include <cstdio>

namespace {

constexpr std::string_view kDeviceName = "Halvex QMD416";

std::uint8_t ByteAt(std::span<const std::uint8_t> record, std::size_t offset) {
    return offset < record.size() ? record[offset] : 0;
}

int Word(std::span<const std::uint8_t> record, std::size_t offset) {
    // High byte first: 0x01 0x2C is 300.
    return (ByteAt(record, offset) << 8) | ByteAt(record, offset + 1);
}

// The text starting at `pos`, up to its NUL or the end of the record; `pos` moves past the NUL.
std::string NextText(std::span<const std::uint8_t> record, std::size_t& pos) {
    std::string text;
    while (pos < record.size() && record[pos] != 0) {
        text.push_back(static_cast<char>(record[pos]));
        ++pos;
    }
    // Without a NUL, pos stays at the end of the record, so the calls that follow return empty
    // texts.
    if (pos < record.size()) {
        ++pos;
    }
    return text;
}

std::string_view Trim(std::string_view text) {
    return AsciiText::Trim(text, " \t\r\n\v\f");
}

// Whether the decimal number at the start of `text` (optional sign, then digits) is above 0.
bool LeadingNumberIsPositive(std::string_view text) {
    std::size_t pos = 0;
    bool bNegative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        bNegative = text[pos] == '-';
        ++pos;
    }
    // Only digits are inspected and no number is formed, so a long serial number cannot overflow.
    // "007" and "12A" pass; "000", "-5" and a text without leading digits do not.
    bool bNonZero = false;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        bNonZero = bNonZero || text[pos] != '0';
        ++pos;
    }
    return bNonZero && !bNegative;
}

std::string SpanLine(const std::string& label, const NetFinderSpan& span) {
    return label + " " + FormatTimeSpan(span.nDays, span.nHours, span.nMinutes, span.nSeconds) + "\r\n";
}

std::string MacLine(const CNetFinderEntry& entry) {
    const auto& m = entry.m_macAddress;
    char line[64];
    std::snprintf(line, sizeof line, "MAC Address: %02x-%02x-%02x-%02x-%02x-%02x\r\n", m[0], m[1], m[2], m[3],
                  m[4], m[5]);
    return line;
}

} // namespace

std::array<std::uint8_t, 6> BuildNetFinderBroadcast(int requestId) {
    // The low 16 bits of the identifier go out high byte first: 0x1234 fills bytes 2 and 3 with
    // 0x12 and 0x34.
    return {0x00,
            0x00,
            static_cast<std::uint8_t>((requestId >> 8) & 0xFF),
            static_cast<std::uint8_t>(requestId & 0xFF),
            0xF4,
            0xFA};
}

int RequestIdFromRandom(std::uint32_t random) {
    // Scales the random value to 1..32767 by keeping the upper half of a 64-bit product: 0 gives
    // 1, 0x80000000 gives 16384 and 0xFFFFFFFF gives 32767. A 32-bit product would lose that upper
    // half, and adding 1 keeps 0 out of the range.
    return static_cast<int>((std::uint64_t{random} * 32767u) >> 32) + 1;
}

void ResetEntry(CNetFinderEntry& entry) {
    entry = CNetFinderEntry{};
}

void DecodeNetFinderReply(CNetFinderEntry& entry, std::span<const std::uint8_t> record,
                          std::uint16_t senderPort) {
    entry.m_nInterfaceState = ByteAt(record, 1);
    // The spans are not contiguous in the record: the first takes bytes 4 to 7 and 12, the second
    // bytes 8 to 11 and 13.
    entry.m_firstSpan = {Word(record, 4), ByteAt(record, 6), ByteAt(record, 7), ByteAt(record, 12)};
    entry.m_secondSpan = {Word(record, 8), ByteAt(record, 10), ByteAt(record, 11), ByteAt(record, 13)};
    for (std::size_t i = 0; i < entry.m_macAddress.size(); ++i) {
        entry.m_macAddress[i] = ByteAt(record, 14 + i);
    }
    for (std::size_t i = 0; i < entry.m_ipAddress.size(); ++i) {
        entry.m_ipAddress[i] = ByteAt(record, 20 + i);
    }
    for (std::size_t i = 0; i < entry.m_reserved.size(); ++i) {
        entry.m_reserved[i] = ByteAt(record, 24 + i);
    }
    entry.m_nSenderPort = senderPort;
    // The four calls below must keep the order of the texts in the record, because each one moves
    // pos on to the next.
    std::size_t pos = kNetFinderRecordMin;
    entry.m_strName = NextText(record, pos);
    entry.m_strInfo = NextText(record, pos);
    entry.m_strFirstLabel = NextText(record, pos) + ": ";
    entry.m_strSecondLabel = NextText(record, pos) + ": ";
    entry.m_colour = InterfaceStateColour(entry.m_nInterfaceState);
    entry.m_bValid = true;
    const auto& ip = entry.m_ipAddress;
    entry.m_dwAddress = std::uint32_t{ip[0]} | (std::uint32_t{ip[1]} << 8) | (std::uint32_t{ip[2]} << 16) |
                        (std::uint32_t{ip[3]} << 24);
    // Has to come last, since it reads the name, labels, spans and addresses set above.
    entry.m_strDisplay = FormatNetFinderText(entry);
}

std::string FormatTimeSpan(int days, int hours, int minutes, int seconds) {
    char text[96];
    // The largest non-zero unit picks the form, and the units below it appear even when 0: the
    // values 1, 0, 0, 5 give "1 days, 0 hours, 0 minutes, 5 seconds".
    if (days != 0) {
        std::snprintf(text, sizeof text, "%i days, %i hours, %i minutes, %i seconds", days, hours, minutes,
                      seconds);
    } else if (hours != 0) {
        std::snprintf(text, sizeof text, "%i hours, %i minutes, %i seconds", hours, minutes, seconds);
    } else if (minutes != 0) {
        std::snprintf(text, sizeof text, "%i minutes, %i seconds", minutes, seconds);
    } else {
        std::snprintf(text, sizeof text, "%i seconds", seconds);
    }
    return text;
}

std::string_view InterfaceStateText(std::uint8_t state) {
    switch (state) {
    case 0:
        return "Interface is open (unconnected)";
    case 1:
        return "Interface is connected (sharing is allowed)";
    case 2:
        return "Interface is connected (sharing is not allowed)";
    case 3:
        return "Interface is locked";
    case 4:
        return "Interface is unavailable because USB is connected";
    default:
        return "Interface configuration unknown";
    }
}

// Switches on the same state numbers as InterfaceStateText, so a new state needs a case in both.
// States 2 and 3 differ in text but share red.
RgbColour InterfaceStateColour(std::uint8_t state) {
    switch (state) {
    case 0:
        return {0, 128, 0};
    case 1:
        return {255, 255, 0};
    case 2:
    case 3:
        return {255, 0, 0};
    case 4:
        return {192, 192, 192};
    default:
        return {255, 255, 255};
    }
}

std::string FormatNetFinderText(const CNetFinderEntry& entry) {
    const auto& ip = entry.m_ipAddress;
    // The longest line takes 29 characters and the NUL.
    char ipLine[40];
    std::snprintf(ipLine, sizeof ipLine, "IP Address: %u.%u.%u.%u\r\n", ip[0], ip[1], ip[2], ip[3]);
    std::string text = entry.m_strName + "\r\n";
    text += "Connection: ";
    text += InterfaceStateText(entry.m_nInterfaceState);
    text += "\r\n";
    text += ipLine;
    text += entry.m_strInfo + "\r\n";
    text += MacLine(entry);
    text += SpanLine(entry.m_strFirstLabel, entry.m_firstSpan);
    text += SpanLine(entry.m_strSecondLabel, entry.m_secondSpan);
    return text;
}

// Unlike FormatNetFinderText, this takes the connection text from the caller instead of the state
// byte, and leaves out the IP address and the second span.
std::string FormatNetFinderLocalText(const CNetFinderEntry& entry, std::string_view connection) {
    std::string text = entry.m_strName + "\r\n";
    text += "Connection: ";
    text += connection;
    text += "\r\n";
    text += entry.m_strInfo + "\r\n";
    text += MacLine(entry);
    text += SpanLine(entry.m_strFirstLabel, entry.m_firstSpan);
    return text;
}

// For the device name followed by " - S/N 0042" the result is "0042", kept as text with its zeros.
// Everything after the mark is returned, trimmed, provided its leading number is above 0; each
// refusal gives an empty string. The name must match in case here, unlike in CheckDeviceName.
std::string ParseDeviceIdentity(std::string_view nameLine) {
    const std::size_t dash = nameLine.find(" -");
    if (dash == std::string_view::npos || Trim(nameLine.substr(0, dash)) != kDeviceName) {
        return {};
    }
    const std::size_t mark = nameLine.find("S/N");
    if (mark == std::string_view::npos) {
        return {};
    }
    const std::string_view number = Trim(nameLine.substr(mark + 3));
    return LeadingNumberIsPositive(number) ? std::string(number) : std::string{};
}

DeviceNameCheck CheckDeviceName(std::string_view text) {
    DeviceNameCheck check;
    // The mark includes the space and dash before "S/N", so the name in front of it is compared
    // without trimming. That name is stored even when it is another device's; without a mark the
    // default values are returned.
    const std::size_t mark = text.find(" - S/N");
    if (mark == std::string_view::npos) {
        return check;
    }
    check.bHasSerialMark = true;
    check.name = std::string(text.substr(0, mark));
    check.bIsQmd416 = AsciiText::EqualsIgnoringCase(check.name, kDeviceName);
    return check;
}
