#include "Status/TextFormat.h"

#include <charconv>
#include <cmath>

namespace StatusText {

void AppendInt(std::string& out, long long value) {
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
    char local[400];
    if (precision <= 64) {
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
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    if (result.ptr - buffer < 2) {
        out += '0';
    }
    for (const char* p = buffer; p != result.ptr; ++p) {
        out += (*p >= 'a' && *p <= 'f') ? static_cast<char>(*p - 'a' + 'A') : *p;
    }
}

void AppendTwoDigits(std::string& out, unsigned value) {
    out += static_cast<char>('0' + (value / 10) % 10);
    out += static_cast<char>('0' + value % 10);
}

} // namespace StatusText
