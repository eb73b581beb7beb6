#pragma once
// The processor status record and the layout of the 64 status bytes of the processor status reply
// (PID1 0x80, PID2 0x01), shared by the decoder and by anything that has to produce such a reply.
//
// Counters and times are little-endian; the high voltage word alone is big-endian and signed.

#include <cstddef>
#include <cstdint>

namespace ProcessorStatusLayout {

constexpr std::size_t kSize = 64; // status bytes of the reply

constexpr std::size_t kFastCount = 0;        // u32 LE
constexpr std::size_t kSlowCount = 4;        // u32 LE
constexpr std::size_t kGpCount = 8;          // u32 LE
constexpr std::size_t kAccumulationMs = 12;  // u8, milliseconds part
constexpr std::size_t kAccumulation100 = 13; // u24 LE, units of 100 ms
constexpr std::size_t kLiveTime = 16;        // u32 LE, ms
constexpr std::size_t kRealTime = 20;        // u32 LE, ms
constexpr std::size_t kFirmwareVersion = 24; // high nibble major, low nibble minor
constexpr std::size_t kFpgaVersion = 25;     // same nibble layout
constexpr std::size_t kSerialNumber = 26;    // u32 LE; top bit set means no serial number
constexpr std::size_t kHighVoltage = 30;     // i16 big-endian, units of 0.5 V
constexpr std::size_t kDetectorTemp = 32;    // 12 bits: low nibble of 32, then 33; units of 0.1 K
constexpr std::size_t kBoardTemp = 34;       // i8, degrees C
constexpr std::size_t kFirmwareBuild = 37;   // low nibble
constexpr std::size_t kDeviceType = 39;
constexpr std::size_t kTecVoltage = 40; // 12 bits: low nibble of 40, then 41; volts = value / 758.5
constexpr std::size_t kOptions = 42; // bits 0-3 options code, bit 4 INH polarity high, bit 5 HV not inhibited

} // namespace ProcessorStatusLayout

// Device type codes of the processor; any other code is named and laid out like the RQ3.
enum DppDeviceType : std::uint8_t {
    DPP_RQ3 = 0,
    DPP_VN3 = 1,
    DPP_RQ3G = 2,
    DPP_NVC3100E = 3,
    DPP_ZW2 = 4,
    DPP_RQ3X = 5,
};

struct DppStatus {
    std::uint8_t RawStatus[ProcessorStatusLayout::kSize] = {};
    std::uint32_t SerialNumber = 0;
    double FastCount = 0;
    double SlowCount = 0;
    std::uint8_t FpgaVersion = 0;
    std::uint8_t FirmwareVersion = 0;
    std::uint8_t FirmwareBuild = 0;
    double AccumulationTime = 0; // s
    double RealTime = 0;         // s
    double LiveTime = 0;         // s
    double HighVoltage = 0;      // V
    double DetectorTemp = 0;     // K
    double BoardTemp = 0;        // degrees C
    double GpCount = 0;
    std::uint8_t DeviceType = 0;
    std::uint8_t OptionsCode = 0;
    bool HvNotInhibited = false;
    bool InhibitPolarityHigh = false;
    double TecVoltage = 0; // V
};
