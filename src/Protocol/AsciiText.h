#pragma once
// Small ASCII text helpers for the byte strings the instrument and its files use. Bytes 0x80 to
// 0xFF are never changed or matched case-insensitively: they are Windows-1252 text, not ASCII.

#include <cstddef>
#include <string_view>

namespace AsciiText {

constexpr char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// `text` without the characters of `chars` at either end.
constexpr std::string_view Trim(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

} // namespace AsciiText
