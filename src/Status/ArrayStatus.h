#pragma once
// The array status record and the layout of the 100 data bytes of the array status reply
// (PID1 0x80, PID2 0x03), shared by the decoder and by anything that has to produce such a reply.
//
// Words are big-endian two's complement; the serial number alone is little-endian. The wire and
// the record keep 8 slots for every per-channel quantity, but the instrument has 7 channels: the
// eighth slot is carried on the wire and never decoded.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ArrayStatusLayout {

constexpr std::size_t kSize = 100;   // data bytes of the reply
constexpr std::size_t kChannels = 7; // channels decoded and shown, numbered 1-7 in texts
constexpr std::size_t kSlots = 8;    // per-channel slots on the wire and in the record

constexpr std::size_t kDeviceType = 0;
constexpr std::size_t kFirmwareVersion = 1; // high nibble major, low nibble minor
constexpr std::size_t kFirmwareBuild = 2;   // low nibble only
constexpr std::size_t kSerialNumber = 3;    // u32, little-endian, bytes 3-6
constexpr std::size_t kClock = 7;           // month, day, year, hour, minute, second; each 0-99
constexpr std::size_t kClockBytes = 6;
constexpr std::size_t kFeatureSet = 13;
constexpr std::size_t kGlobalStatus = 14;
constexpr std::size_t kUptimeHours = 15;
constexpr std::size_t kLedState = 16;
constexpr std::size_t kChannelState = 17;   // 8 bytes, state code per channel
constexpr std::size_t kMinus5VMonitor = 25; // i16, mV
constexpr std::size_t kPlus3V3Monitor = 27; // i16, mV
constexpr std::size_t kPlus5VMonitor = 29;  // i16, mV
constexpr std::size_t kTecVMonitor = 31;    // i16, mV
constexpr std::size_t kHvMonitor = 33;      // 8 x i16, units of 0.5 V
constexpr std::size_t kDetectorTemp = 49;   // 8 x i16, units of 0.1 K
constexpr std::size_t kTecVoltage = 65;     // 8 x i16, mV
constexpr std::size_t kBoardTemp = 81;      // i8, degrees C
constexpr std::size_t kCurrentMonitor = 82; // i16, mA
constexpr std::size_t kHv1Setting = 84;     // i16, V
constexpr std::size_t kHv2Setting = 86;     // i16, V
constexpr std::size_t kHv3Setting = 88;     // i16, V
constexpr std::size_t kWord90 = 90;         // i16, not named by the instrument's documents
constexpr std::size_t kHvSelect = 92;       // 4 bytes: channel 2k in bits 0-1, channel 2k+1 in bits 4-5
constexpr std::size_t kHeatSinkTemp = 96;   // i8, degrees C
constexpr std::size_t kFanStatus = 97;
constexpr std::size_t kEcoByte = 98;
constexpr std::size_t kByte99 = 99;

} // namespace ArrayStatusLayout

// Channel state codes; any other code has an empty name.
enum ChannelStateCode : std::uint8_t {
    CHANNEL_INIT = 0,
    CHANNEL_COOLING = 1,
    CHANNEL_PREP = 2,
    CHANNEL_READY = 3,
    CHANNEL_FAULT = 4,
    CHANNEL_DISABLED = 5,
};

// HV select codes: 1-3 name the supply (HV1-HV3) feeding the channel, 0 none (0 V).
constexpr std::uint8_t kHvSelectNone = 0;

struct ArrayStatus {
    std::uint8_t DeviceType = 0;
    std::uint8_t FirmwareVersion = 0;
    std::uint8_t FirmwareBuild = 0;
    std::uint32_t SerialNumber = 0;
    std::string DateTime; // "MM/DD/YY hh/mm/ss"
    std::uint8_t FeatureSet = 0;
    std::uint8_t GlobalStatus = 0;
    std::uint8_t UptimeHours = 0;
    std::uint8_t LedState = 0;
    std::uint8_t ChannelState[ArrayStatusLayout::kSlots] = {};
    std::int16_t Minus5VMonitor = 0;                    // mV
    std::int16_t Plus3V3Monitor = 0;                    // mV
    std::int16_t Plus5VMonitor = 0;                     // mV
    std::int16_t TecVMonitor = 0;                       // mV
    float HvMonitor[ArrayStatusLayout::kSlots] = {};    // V
    float DetectorTemp[ArrayStatusLayout::kSlots] = {}; // K
    float TecVoltage[ArrayStatusLayout::kSlots] = {};   // V
    std::int16_t BoardTemp = 0;                         // degrees C
    std::int16_t CurrentMonitor = 0;                    // mA
    std::int16_t Hv1Setting = 0;                        // V
    std::int16_t Hv2Setting = 0;                        // V
    std::int16_t Hv3Setting = 0;                        // V
    std::int16_t Word90 = 0;
    std::uint8_t HvSelect[ArrayStatusLayout::kSlots] = {};
    std::int16_t HeatSinkTemp = 0; // degrees C
    std::uint8_t FanStatus = 0;
    std::uint8_t EcoByte = 0;
    std::uint8_t Byte99 = 0;
};
