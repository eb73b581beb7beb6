/*
 * Converts packed IPv4 addresses to and from dotted text and names the ranges that cannot belong
 * to one instrument.
 */
#include "Protocol/Ipv4Address.h"

#include <cstdio>

std::string FormatIpv4(std::uint32_t address) {
    const auto b = Ipv4Bytes(address);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return text;
}

bool ParseIpv4(std::string_view text, std::uint32_t& address) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t pos = 0;
    for (std::size_t field = 0; field < bytes.size(); ++field) {
        if (field > 0) {
            if (pos >= text.size() || text[pos] != '.') {
                return false;
            }
            ++pos;
        }
        unsigned value = 0;
        std::size_t digits = 0;
        // At most three digits are taken, so the value stays below 1000; a fourth digit fails the
        // next "." test or the end test.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || value > 255) {
            return false;
        }
        bytes[field] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) {
        return false;
    }
    address = Ipv4FromBytes(bytes[0], bytes[1], bytes[2], bytes[3]);
    return true;
}

std::string_view NonInstrumentAddressKind(std::uint32_t address) {
    const std::uint8_t first = Ipv4Bytes(address)[0];
    // Tested before the ranges, since a first byte of 255 would otherwise be reported as "not a
    // host address".
    if (address == 0xFFFFFFFFu) {
        return "a broadcast address";
    }
    if (first >= 224 && first < 240) {
        return "a multicast address";
    }
    if (first == 0 || first >= 240) {
        return "not a host address";
    }
    return {};
}
