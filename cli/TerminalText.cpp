/*
 * Converts Windows-1252 text to UTF-8 for terminals, JSON and CSV. Each byte is first mapped to a
 * code point and then encoded, and the JSON and CSV forms add their own quoting around that.
 * Nothing is kept between calls.
 */
#include "TerminalText.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace {

// 0x80..0x9F of Windows-1252; the rest of the upper half equals Latin-1.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Three bytes suffice, as no code point from CodePoint lies above 0xFFFF or is a surrogate. 0xE9
// becomes C3 A9, and 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char16_t u) {
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

char16_t CodePoint(char c) {
    // char may be signed; without the cast, bytes from 0x80 up would be negative and miss the
    // table.
    const auto b = static_cast<std::uint8_t>(c);
    return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t{b};
}

} // namespace

std::string CTerminalText::ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        AppendUtf8(out, CodePoint(c));
    }
    return out;
}

std::string CTerminalText::ToUtf8Lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a '\r' directly before '\n' is dropped; a lone one, also at the very end, stays.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        AppendUtf8(out, CodePoint(text[i]));
    }
    return out;
}

std::string CTerminalText::JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const char16_t u = CodePoint(c);
        switch (u) {
        case u'"':
            out += "\\\"";
            break;
        case u'\\':
            out += "\\\\";
            break;
        case u'\n':
            out += "\\n";
            break;
        case u'\r':
            out += "\\r";
            break;
        case u'\t':
            out += "\\t";
            break;
        default:
            if (u < 0x20 || (u >= 0x7F && u < 0xA0)) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(u));
                out += escaped;
            } else {
                AppendUtf8(out, u);
            }
        }
    }
    out += '"';
    return out;
}

std::string CTerminalText::CsvField(std::string_view text) {
    const std::string utf8 = ToUtf8(text);
    // Searching the UTF-8 text is sound because its multi-byte sequences hold no byte below 0x80.
    // The field a"b comes out as "a""b".
    if (utf8.find_first_of(",\"\r\n") == std::string::npos) {
        return utf8;
    }
    std::string out = "\"";
    for (const char c : utf8) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}
