#pragma once
// IPv4 addresses as the profile and the NetFinder record keep them: one 32-bit value whose bytes,
// lowest first, are the four address bytes in dotted order (192.168.0.255 is 0xFF00A8C0).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint32_t Ipv4FromBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return std::uint32_t{a} | (std::uint32_t{b} << 8) | (std::uint32_t{c} << 16) | (std::uint32_t{d} << 24);
}

constexpr std::array<std::uint8_t, 4> Ipv4Bytes(std::uint32_t address) {
    return {static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
            static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}

// "a.b.c.d".
std::string FormatIpv4(std::uint32_t address);

// Strict dotted form: four decimal fields 0..255, nothing else. False leaves `address` unchanged.
bool ParseIpv4(std::string_view text, std::uint32_t& address);

// Empty when `address` can be one instrument's address; otherwise why not: "a broadcast address"
// (255.255.255.255), "a multicast address" (224.0.0.0/4), "not a host address" (0.0.0.0/8 and the
// reserved 240.0.0.0/4). A network's own broadcast address needs its netmask: see CCommSettings.
std::string_view NonInstrumentAddressKind(std::uint32_t address);
