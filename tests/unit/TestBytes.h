#pragma once
// Byte-string helpers shared by the codec tests: hex fixtures and a reference frame builder that
// is independent of CPacketBuilder.

#include <cstdint>
#include <string_view>
#include <vector>

namespace qmd416test {

// "F5 FA 01" -> {0xF5, 0xFA, 0x01}; spaces are ignored.
inline std::vector<std::uint8_t> Hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    int hi = -1;
    for (const char ch : text) {
        int v;
        if (ch >= '0' && ch <= '9')
            v = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            v = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f')
            v = ch - 'a' + 10;
        else
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(hi * 16 + v));
            hi = -1;
        }
    }
    return out;
}

// The protocol frame, computed the plain way.
inline std::vector<std::uint8_t> Frame(std::uint8_t pid1, std::uint8_t pid2,
                                       const std::vector<std::uint8_t>& data) {
    const std::size_t n = data.size();
    // Appended byte by byte: the bulk forms trip false bounds warnings in g++ 12.
    std::vector<std::uint8_t> f;
    f.reserve(n + 8);
    for (const std::uint8_t b : {std::uint8_t{0xF5}, std::uint8_t{0xFA}, pid1, pid2,
                                 static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)})
        f.push_back(b);
    for (const std::uint8_t b : data)
        f.push_back(b);
    unsigned sum = 0;
    for (std::size_t i = 0; i < n + 6; ++i)
        sum += f[i];
    const unsigned c = ((sum ^ 0xFFFFu) + 1u) & 0xFFFFu;
    f.push_back(static_cast<std::uint8_t>(c >> 8));
    f.push_back(static_cast<std::uint8_t>(c));
    return f;
}

} // namespace qmd416test
