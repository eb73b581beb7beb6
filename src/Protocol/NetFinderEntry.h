#pragma once
// One instrument found by NetFinder discovery, decoded from its reply record, and the texts built
// from it. Std only, so the decoder can be fuzzed.
//
// Reply record (big-endian numbers):
//   0 marker | 1 interface state | 2-3 request id | 4-5 days, 6 hours, 7 minutes (first span)
//   8-9 days, 10 hours, 11 minutes (second span) | 12, 13 seconds of the two spans | 14-19 MAC
//   20-23 IPv4 | 24-31 kept | 32.. four NUL-terminated texts: name, info, first and second label

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr std::size_t kNetFinderRecordMin = 32; // shortest reply datagram accepted
constexpr std::uint16_t kNetFinderPort = 3040;  // discovery broadcast port
constexpr std::uint16_t kDevicePort = 10001;    // the instrument's protocol port

struct RgbColour {
    std::uint8_t r = 255;
    std::uint8_t g = 255;
    std::uint8_t b = 255;
    friend bool operator==(const RgbColour&, const RgbColour&) = default;
};

struct NetFinderSpan {
    int nDays = 0;
    std::uint8_t nHours = 0;
    std::uint8_t nMinutes = 0;
    std::uint8_t nSeconds = 0;
};

class CNetFinderEntry {
public:
    std::uint8_t m_nInterfaceState = 0;
    NetFinderSpan m_firstSpan;
    NetFinderSpan m_secondSpan;
    std::array<std::uint8_t, 6> m_macAddress{};
    std::array<std::uint8_t, 4> m_ipAddress{};
    std::uint16_t m_nSenderPort = 0; // UDP source port of the reply; 0 for serial and USB
    std::array<std::uint8_t, 8> m_reserved{};
    std::string m_strName;
    std::string m_strInfo;
    std::string m_strFirstLabel;  // with ": " appended
    std::string m_strSecondLabel; // with ": " appended
    std::string m_strDisplay;
    RgbColour m_colour;
    bool m_bValid = false;
    std::uint32_t m_dwAddress = 0; // bytes 20-23, lowest first (see Ipv4Address.h)
};

// The 6-byte discovery request for `requestId` (1..32767).
std::array<std::uint8_t, 6> BuildNetFinderBroadcast(int requestId);

// The "SEND NETFINDER PACKET" request frame.
constexpr std::array<std::uint8_t, 8> kNetFinderPacketRequest = {0xF5, 0xFA, 0x03, 0x07,
                                                                 0x00, 0x00, 0xFE, 0x07};

// Maps a 32-bit random value uniformly onto a request id 1..32767 (never 0).
int RequestIdFromRandom(std::uint32_t random);

void ResetEntry(CNetFinderEntry& entry);

// Fills `entry` from a reply record. Fields beyond the end of `record` read as 0, and a text without
// its NUL ends at the end of the record: nothing is read past `record`.
void DecodeNetFinderReply(CNetFinderEntry& entry, std::span<const std::uint8_t> record,
                          std::uint16_t senderPort);

std::string FormatTimeSpan(int days, int hours, int minutes, int seconds);
std::string_view InterfaceStateText(std::uint8_t state);
RgbColour InterfaceStateColour(std::uint8_t state);

// Seven lines for a network device.
std::string FormatNetFinderText(const CNetFinderEntry& entry);
// Five lines for a device behind a COM port or USB; `connection` says which.
std::string FormatNetFinderLocalText(const CNetFinderEntry& entry, std::string_view connection);

// The serial-number text of a name line "Halvex QMD416 - S/N 1234", or empty when the line is not
// of that device or its number is not positive.
std::string ParseDeviceIdentity(std::string_view nameLine);

// What a device text says about the device behind it: whether it carries " - S/N", and whether the
// part before it is our instrument (case ignored). `name` holds that part.
struct DeviceNameCheck {
    bool bHasSerialMark = false;
    bool bIsQmd416 = false;
    std::string name;
};
DeviceNameCheck CheckDeviceName(std::string_view text);
