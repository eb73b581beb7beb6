/*
 * Appends numbers to a string through std::to_chars, which ignores the locale, so the decimal mark
 * is a point on any system. Each function adds to the end of the text and leaves what is there
 * alone.
 */
#include "Status/TextFormat.h"

#include <charconv>
#include <cmath>

namespace StatusText {

void AppendInt(std::string& out, long long value) {
    // The longest value, the smallest long long, takes 20 characters.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void AppendFixed(std::string& out, double value, int precision, bool alternate) {
    if (precision < 0) {
        precision = 6;
    }
    if (!std::isfinite(value)) {
        out += std::isnan(value) ? (std::signbit(value) ? "-nan" : "nan") : (value < 0 ? "-inf" : "inf");
        return;
    }
    // The largest double has 309 integer digits; sign, point and the fraction come on top.
    if (precision <= 64) {
        // The worst case is 309 digits, sign, point and 64 decimals: 375 characters.
        char local[400];
        const auto result =
            std::to_chars(local, local + sizeof local, value, std::chars_format::fixed, precision);
        out.append(local, result.ptr);
    } else {
        std::string wide(static_cast<std::size_t>(precision) + 320, '\0');
        const auto result =
            std::to_chars(wide.data(), wide.data() + wide.size(), value, std::chars_format::fixed, precision);
        out.append(wide.data(), result.ptr);
    }
    if (alternate && precision == 0) {
        out += '.';
    }
}

void AppendHex2(std::string& out, unsigned value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char reversed[2 * sizeof value];
    std::size_t count = 0;
    // Digits come out lowest first and are reversed below. Zero still yields one digit, which is
    // padded to "00"; 0x1A3 keeps all three.
    do {
        reversed[count++] = kDigits[value & 0x0F];
        value >>= 4;
    } while (value != 0);
    if (count < 2) {
        out += '0';
    }
    while (count > 0) {
        out += reversed[--count];
    }
}

void AppendTwoDigits(std::string& out, unsigned value) {
    out += static_cast<char>('0' + (value / 10) % 10);
    out += static_cast<char>('0' + value % 10);
}

} // namespace StatusText
