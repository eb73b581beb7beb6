/*
 * Converts between Windows-1252 and UTF-8 and prepares text for terminals, JSON and CSV. On the
 * way out CodePoint maps a byte to its Unicode value and AppendUtf8 encodes that; FromUtf8 goes
 * the other way, decoding a character and looking for the byte that stands for it. The functions
 * share only the constant table. Apart from FromUtf8 they take their input as Windows-1252, so
 * text that is already UTF-8 would be encoded twice.
 */
#include "Status/TerminalText.h"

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

// Three bytes are enough for a char16_t. 0x20AC, for example, becomes E2 82 AC.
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
    // table range.
    const auto b = static_cast<std::uint8_t>(c);
    return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : char16_t{b};
}

// Expects the code point, not the byte: byte 0x80 maps to 0x20AC and is printable, while 0x81 maps
// to itself and counts as a control.
bool IsControl(char16_t u) {
    return u < 0x20 || (u >= 0x7F && u < 0xA0);
}

void AppendEscaped(std::string& out, char c) {
    char escaped[8];
    // The inner cast keeps a negative char from widening to eight hex digits, which would not fit
    // the buffer.
    std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
    out += escaped;
}

// The code point at `text[i]` (advancing `i`), or -1 for a malformed sequence.
long DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<std::uint8_t>(text[i]);
    int nMore = 0;
    long u = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    // 0xC0 and 0xC1 are left out because they could only start overlong forms; 0x80 to 0xBF are
    // continuation bytes and cannot start a character.
    if (b0 >= 0xC2 && b0 < 0xE0) {
        nMore = 1;
        u = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 < 0xF0) {
        nMore = 2;
        u = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 < 0xF5) {
        nMore = 3;
        u = b0 & 0x07;
    } else {
        return -1;
    }
    // The bytes left include the lead byte, so there must be more than nMore of them.
    if (text.size() - i <= static_cast<std::size_t>(nMore)) {
        return -1;
    }
    for (int k = 1; k <= nMore; ++k) {
        const auto b = static_cast<std::uint8_t>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            return -1;
        }
        u = (u << 6) | (b & 0x3F);
    }
    // Smallest value allowed for each count of continuation bytes. It rejects overlong forms such
    // as E0 80 80, which would decode to 0.
    static constexpr long kMin[] = {0, 0x80, 0x800, 0x10000};
    if (u < kMin[nMore] || u > 0x10FFFF || (u >= 0xD800 && u < 0xE000)) {
        return -1;
    }
    // The index moves only on success, so a caller has to stop or step on by itself after -1, or
    // it would loop forever.
    i += static_cast<std::size_t>(nMore) + 1;
    return u;
}

} // namespace

std::string CTerminalText::ForTerminal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Skips just the "\r" of a pair; the "\n" is written on the next turn. A lone "\r" goes on
        // to be escaped as "\x0d".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        const char16_t u = CodePoint(c);
        if (IsControl(u) && c != '\n' && c != '\t') {
            AppendEscaped(out, c);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

// windowsText is set only on success and badOffset only on failure, so a failed call leaves the
// caller's text as it was.
bool CTerminalText::FromUtf8(std::string_view utf8, std::string& windowsText, std::size_t& badOffset) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t at = i;
        const long u = DecodeUtf8(utf8, i);
        int byte = -1;
        if (u >= 0 && (u < 0x80 || (u >= 0xA0 && u < 0x100))) {
            byte = static_cast<int>(u);
        } else if (u >= 0x80) {
            // Searches the table backwards: U+20AC is at index 0 and gives byte 0x80. U+0080 is
            // not in the table, so it is refused although it is below 0x100.
            for (std::size_t k = 0; k < kHigh.size(); ++k) {
                if (kHigh[k] == u) {
                    byte = static_cast<int>(0x80 + k);
                    break;
                }
            }
        }
        // Malformed input and characters without a byte both end here.
        if (byte < 0) {
            badOffset = at;
            return false;
        }
        out.push_back(static_cast<char>(byte));
    }
    windowsText = std::move(out);
    return true;
}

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
    // Searching after the conversion is sound because bytes of a multi-byte UTF-8 character are
    // all 0x80 or above and cannot match these ASCII characters.
    if (utf8.find_first_of(",\"\r\n") == std::string::npos) {
        return utf8;
    }
    std::string out = "\"";
    for (const char c : utf8) {
        // Doubles the quote: a"b becomes "a""b" with the outer quotes.
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}
