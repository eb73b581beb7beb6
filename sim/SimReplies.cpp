/*
 * Turns the identity, settings and readings into the bytes of replies. The data builders fill
 * fixed-offset records through the small Put helpers, and MakeFrame wraps finished data with sync
 * bytes, identifiers, length and checksum. Byte order is mixed: PutWord writes big-endian words,
 * PutLe little-endian counters and serial numbers, so the helper chosen is part of the format. The
 * builders take the physics as const and draw nothing from its noise generator, so asking for a
 * status does not alter later readings.
 */
#include "SimReplies.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Protocol/Packet.h"
#include "Protocol/PacketBuilder.h"
#include "SimConfigStore.h"
#include "SimPhysics.h"
#include "Status/ArrayStatus.h"
#include "Status/DppStatus.h"

namespace {

constexpr std::size_t kDiagnosticBytes = 192;

// Clamps before narrowing, so 40000 is sent as 7F FF and does not turn negative. -5010 becomes EC
// 6E, high byte first.
void PutWord(std::uint8_t* data, std::size_t offset, long value) {
    const auto w = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(value, -32768L, 32767L)));
    data[offset] = static_cast<std::uint8_t>(w >> 8);
    data[offset + 1] = static_cast<std::uint8_t>(w & 0xFF);
}

// Writes the low `bytes` bytes, lowest first: 0x012345 in 3 bytes gives 45 23 01. Higher bits are
// dropped silently, so callers that want saturation must clamp first.
void PutLe(std::uint8_t* data, std::size_t offset, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        data[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Rounds, then saturates to a two's complement byte: 31.4 gives 31 and -5.0 gives FB.
std::uint8_t SignedByte(double value) {
    return static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(std::lround(value), -128L, 127L)));
}

// Days since 1970-01-01 to a civil date.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    // Moves day 0 to 1 March of year 0, so that a leap day falls at the end of the counted year.
    // Day 20048 becomes 739516: era 5, day 9031 of the era, year 24 of the era, day 265 of the
    // year and month index 8, which gives 2024-11-21.
    z += 719468;
    // Division truncates towards zero, so negative days are shifted first to round down to the
    // right 400-year era.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // mp counts months from March: 0 to 9 are March to December, 10 and 11 are January and
    // February, which belong to the next calendar year, hence the added 1 below.
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe) + static_cast<int>(era) * 400 + (month <= 2 ? 1 : 0);
}

// Days take two bytes, hours and minutes one each, and the seconds go to an offset of their own.
// 93784 s is 1 day 02:03:04, so 00 01 02 03 are written at dayOffset and 04 at secondOffset. Days
// stop at 65535 while the other fields go on turning.
void PutSpan(std::uint8_t* rec, std::size_t dayOffset, std::size_t secondOffset,
             std::chrono::milliseconds span) {
    const std::int64_t total = span.count() / 1000;
    const std::int64_t days = std::min<std::int64_t>(total / 86400, 0xFFFF);
    rec[dayOffset] = static_cast<std::uint8_t>(days >> 8);
    rec[dayOffset + 1] = static_cast<std::uint8_t>(days & 0xFF);
    rec[dayOffset + 2] = static_cast<std::uint8_t>((total / 3600) % 24);
    rec[dayOffset + 3] = static_cast<std::uint8_t>((total / 60) % 60);
    rec[secondOffset] = static_cast<std::uint8_t>(total % 60);
}

} // namespace

namespace SimReplies {

// Six bytes of head precede the data and two of checksum follow it. The length field holds the
// data size after the cut, so it agrees with what is sent.
Frame MakeFrame(std::uint8_t pid1, std::uint8_t pid2, std::span<const std::uint8_t> data) {
    const std::size_t n = std::min<std::size_t>(data.size(), kMaxFrameData);
    Frame frame(n + kFrameOverhead);
    frame[0] = kSync1;
    frame[1] = kSync2;
    frame[2] = pid1;
    frame[3] = pid2;
    frame[4] = static_cast<std::uint8_t>(n >> 8);
    frame[5] = static_cast<std::uint8_t>(n & 0xFF);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) {
        std::memcpy(frame.data() + 6, data.data(), n);
    }
    // Covers head and data, so the length and data have to be in place before it is computed.
    const std::uint16_t c = CPacketBuilder::Checksum({frame.data(), n + 6});
    frame[n + 6] = static_cast<std::uint8_t>(c >> 8);
    frame[n + 7] = static_cast<std::uint8_t>(c & 0xFF);
    return frame;
}

Frame MakeFrame(std::uint16_t pids, std::span<const std::uint8_t> data) {
    return MakeFrame(static_cast<std::uint8_t>(pids >> 8), static_cast<std::uint8_t>(pids & 0xFF), data);
}

Frame Ack(std::uint8_t code, std::span<const std::uint8_t> data) {
    return MakeFrame(0xFF, code, data);
}

std::array<std::uint8_t, kSimArrayStatusSize> ArrayStatus(const SimIdentity& identity,
                                                          const CSimConfigStore& config,
                                                          const CSimPhysics& physics, int activeImage) {
    namespace L = ArrayStatusLayout;
    const SimReadings& r = physics.Readings();
    std::array<std::uint8_t, kSimArrayStatusSize> s{};
    s[L::kDeviceType] = identity.nDeviceType;
    s[L::kFirmwareVersion] = identity.nFirmwareVersion;
    // Image in the high four bits, build in the low four: image 1 with build 5 gives 0x15. A build
    // above 15 loses its upper bits.
    s[L::kFirmwareBuild] = static_cast<std::uint8_t>((activeImage << 4) | (identity.nFirmwareBuild & 0x0F));
    PutLe(s.data(), L::kSerialNumber, identity.nSerialNumber, 4);

    int year = 0;
    int month = 0;
    int day = 0;
    CivilFromDays(r.nClockSeconds / 86400, year, month, day);
    const std::int64_t secOfDay = r.nClockSeconds % 86400;
    s[L::kClock + 0] = static_cast<std::uint8_t>(month);
    s[L::kClock + 1] = static_cast<std::uint8_t>(day);
    s[L::kClock + 2] = static_cast<std::uint8_t>(year % 100);
    s[L::kClock + 3] = static_cast<std::uint8_t>(secOfDay / 3600);
    s[L::kClock + 4] = static_cast<std::uint8_t>((secOfDay / 60) % 60);
    s[L::kClock + 5] = static_cast<std::uint8_t>(secOfDay % 60);

    const bool bHv = config.IsOn("HVSE");
    const bool bTec = config.IsOn("TECE");
    const bool bFan = config.IsOn("FANE");
    bool bAnyFault = false;
    bool bAllReady = true;
    for (const SimChannel& c : r.channels) {
        bAnyFault = bAnyFault || c.nState == SIM_FAULT;
        // A disabled channel counts as ready; otherwise one switched-off channel would keep the
        // LED from ever turning green.
        bAllReady = bAllReady && (c.nState == SIM_READY || c.nState == SIM_DISABLED);
    }
    s[L::kFeatureSet] = identity.nFeatureSet;
    // Global status: one bit per supply in the order of the switches, bit 7 any channel in fault.
    s[L::kGlobalStatus] = static_cast<std::uint8_t>(
        (bHv ? 0x01 : 0) | (bTec ? 0x02 : 0) | (config.IsOn("BOOT") ? 0x04 : 0) | (bFan ? 0x08 : 0) |
        (config.IsOn("PAVE") ? 0x10 : 0) | (config.IsOn("ENDL") ? 0x20 : 0) | (bAnyFault ? 0x80 : 0));
    s[L::kUptimeHours] = static_cast<std::uint8_t>((r.uptime.count() / 3600000) % 256);
    // LED: 1 green (all ready), 2 amber (busy), 3 red (fault).
    s[L::kLedState] = static_cast<std::uint8_t>(bAnyFault ? 3 : (bAllReady ? 1 : 2));

    // The supply monitors wander by a few millivolts, the same way for the same seed and time.
    std::uint64_t state = physics.Seed() ^ static_cast<std::uint64_t>(r.uptime.count() / 100);
    // wobble(6) takes the draw modulo 13 and subtracts 6, giving -6 to 6. The state is local and
    // set anew in each call, so two statuses within the same 100 ms of uptime agree. The calls
    // below share it, so their order decides which monitor gets which value.
    auto wobble = [&state](long amplitude) {
        return static_cast<long>(CSimPhysics::SplitMix(state) %
                                 static_cast<std::uint64_t>(2 * amplitude + 1)) -
               amplitude;
    };
    double tecSum = 0.0;
    for (int i = 0; i < kSimChannels; ++i) {
        const SimChannel& c = r.channels[static_cast<std::size_t>(i)];
        const auto k = static_cast<std::size_t>(i);
        s[L::kChannelState + k] = c.nState;
        // Scales differ by field: HV in half volts (130 V is 260), temperature in tenths of a
        // kelvin (220.5 K is 2205), cooler voltage in millivolts (3.3 V is 3300). Each channel
        // takes two bytes, hence 2 * k.
        PutWord(s.data(), L::kHvMonitor + 2 * k, std::lround(c.dHvVolts * 2.0));
        PutWord(s.data(), L::kDetectorTemp + 2 * k, std::lround(c.dDetectorTempK * 10.0));
        PutWord(s.data(), L::kTecVoltage + 2 * k, std::lround(c.dTecVolts * 1000.0));
        tecSum += c.dTecVolts;
    }
    PutWord(s.data(), L::kMinus5VMonitor, -5010 + wobble(6));
    PutWord(s.data(), L::kPlus3V3Monitor, 3298 + wobble(4));
    // The 5 V supply sags by 3 mV for each volt of total cooler drive: a sum of 20 V gives 4944
    // before the wobble.
    PutWord(s.data(), L::kPlus5VMonitor, 5004 - std::lround(tecSum * 3.0) + wobble(6));
    PutWord(s.data(), L::kTecVMonitor, std::lround(tecSum / kSimChannels * 1000.0) + (bTec ? 120 : 0));
    s[L::kBoardTemp] = SignedByte(r.dBoardTempC);
    const long current = 310 + (config.IsOn("PAVE") ? 85 : 0) + (config.IsOn("BOOT") ? 40 : 0) +
                         (config.IsOn("ENDL") ? 250 : 0) + (bFan ? 60 : 0) + (bHv ? 15 : 0) +
                         std::lround(tecSum * 95.0) + wobble(3);
    PutWord(s.data(), L::kCurrentMonitor, current);
    PutWord(s.data(), L::kHv1Setting, config.Number("HVS1"));
    PutWord(s.data(), L::kHv2Setting, config.Number("HVS2"));
    PutWord(s.data(), L::kHv3Setting, config.Number("HVS3"));
    PutWord(s.data(), L::kWord90, 0);
    for (int i = 0; i < kSimChannels; ++i) {
        const std::uint8_t sel = r.channels[static_cast<std::size_t>(i)].nHvSelect & 3;
        // Two channels share a byte, the even one in the low half: selects 2 and 3 give 0x32. The
        // OR relies on the array starting at zero, and the mask to two bits keeps a select out of
        // its neighbour's half.
        s[L::kHvSelect + static_cast<std::size_t>(i / 2)] |=
            static_cast<std::uint8_t>(i % 2 == 0 ? sel : sel << 4);
    }
    s[L::kHeatSinkTemp] = SignedByte(r.dHeatSinkTempC);
    s[L::kFanStatus] = bFan ? 1 : 0;
    s[L::kEcoByte] = 0;
    s[L::kByte99] = 0;
    return s;
}

std::array<std::uint8_t, kSimProcessorStatusSize>
ProcessorStatus(const SimIdentity& identity, const CSimConfigStore& config, const CSimPhysics& physics) {
    namespace L = ProcessorStatusLayout;
    const SimReadings& r = physics.Readings();
    std::array<std::uint8_t, kSimProcessorStatusSize> s{};
    // This status has room for one detector, so its HV, temperature and cooler voltage come from
    // the first channel alone.
    const SimChannel& c = r.channels[0];
    PutLe(s.data(), L::kFastCount, r.nFastCount & 0xFFFFFFFFu, 4);
    PutLe(s.data(), L::kSlowCount, r.nSlowCount & 0xFFFFFFFFu, 4);
    PutLe(s.data(), L::kGpCount, r.nGpCount, 4);
    const auto acqMs = static_cast<std::uint64_t>(r.acquisition.count());
    // Splits the time into a byte of 0 to 99 ms and a 3-byte count of 100 ms units: 123456 ms
    // gives 56 and 1234.
    s[L::kAccumulationMs] = static_cast<std::uint8_t>(acqMs % 100);
    PutLe(s.data(), L::kAccumulation100, (acqMs / 100) & 0xFFFFFF, 3);
    // Live time is modelled as 97 % of real time: 10000 ms gives 9700.
    PutLe(s.data(), L::kLiveTime, (acqMs * 97 / 100) & 0xFFFFFFFFu, 4);
    PutLe(s.data(), L::kRealTime, acqMs & 0xFFFFFFFFu, 4);
    s[L::kFirmwareVersion] = identity.nProcessorFirmware;
    s[L::kFpgaVersion] = identity.nFpgaVersion;
    PutLe(s.data(), L::kSerialNumber, identity.nSerialNumber & 0x7FFFFFFFu, 4);
    PutWord(s.data(), L::kHighVoltage, std::lround(c.dHvVolts * 2.0));
    // Kept to 12 bits, so the upper half of the first byte is zero: 220.5 K is 2205, sent as 08
    // 9D. Below zero and above 4095 it saturates. The cooler voltage further down is packed the
    // same way.
    const long temp = std::clamp(std::lround(c.dDetectorTempK * 10.0), 0L, 4095L);
    s[L::kDetectorTemp] = static_cast<std::uint8_t>(temp >> 8);
    s[L::kDetectorTemp + 1] = static_cast<std::uint8_t>(temp & 0xFF);
    s[L::kBoardTemp] = SignedByte(r.dBoardTempC);
    s[L::kFirmwareBuild] = identity.nFirmwareBuild & 0x0F;
    s[L::kDeviceType] = identity.nProcessorDeviceType;
    const long tec = std::clamp(std::lround(c.dTecVolts * 758.5), 0L, 4095L);
    s[L::kTecVoltage] = static_cast<std::uint8_t>(tec >> 8);
    s[L::kTecVoltage + 1] = static_cast<std::uint8_t>(tec & 0xFF);
    // HV supply option fitted; the HV is not inhibited while it is switched on.
    s[L::kOptions] = static_cast<std::uint8_t>(0x01 | (config.IsOn("HVSE") ? 0x20 : 0x00));
    return s;
}

std::vector<std::uint8_t> SpectrumAndStatus(const SimIdentity& identity, const CSimConfigStore& config,
                                            const CSimPhysics& physics) {
    const auto& spectrum = physics.Readings().spectrum;
    std::vector<std::uint8_t> data(kSimSpectrumChannels * 3 + kSimProcessorStatusSize);
    for (std::size_t i = 0; i < kSimSpectrumChannels; ++i) {
        // A count past 16777215 stays there; without the min, PutLe would drop its top byte and
        // the channel would seem to start over.
        PutLe(data.data(), i * 3, std::min<std::uint32_t>(spectrum[i], 0xFFFFFF), 3);
    }
    const auto status = ProcessorStatus(identity, config, physics);
    std::copy(status.begin(), status.end(), data.begin() + static_cast<long>(kSimSpectrumChannels * 3));
    return data;
}

std::vector<std::uint8_t> Diagnostic(const std::array<std::uint8_t, kSimArrayStatusSize>& arrayStatus,
                                     std::uint64_t requests, int activeImage, int erasures) {
    // Raw converter readings of the monitors, then the channel temperatures, big-endian words.
    std::vector<std::uint8_t> data(kDiagnosticBytes);
    std::copy(arrayStatus.begin(), arrayStatus.end(), data.begin());
    // The fields from here on have fixed offsets, so the copied status must end by byte 100 to
    // stay whole.
    PutLe(data.data(), 100, requests, 8);
    data[108] = static_cast<std::uint8_t>(activeImage);
    // Capped, since a plain cast would show 256 erasures as 0.
    data[109] = static_cast<std::uint8_t>(std::min(erasures, 255));
    return data;
}

std::vector<std::uint8_t> NetFinderRecord(const SimIdentity& identity, const CSimPhysics& physics,
                                          std::uint8_t marker, std::uint16_t requestId) {
    // The head is sized first so the fixed offsets can be written in place; the texts are then
    // appended and the record grows.
    std::vector<std::uint8_t> rec(32);
    rec[0] = marker;
    rec[1] = identity.nInterfaceState;
    rec[2] = static_cast<std::uint8_t>(requestId >> 8);
    rec[3] = static_cast<std::uint8_t>(requestId & 0xFF);
    // The two spans interleave: uptime fills bytes 4 to 7 with its seconds at 12, and the time
    // since contact fills 8 to 11 with its seconds at 13.
    PutSpan(rec.data(), 4, 12, physics.Readings().uptime);
    PutSpan(rec.data(), 8, 13, physics.Readings().sinceContact);
    std::copy(identity.mac.begin(), identity.mac.end(), rec.begin() + 14);
    std::copy(identity.ipv4.begin(), identity.ipv4.end(), rec.begin() + 20);
    // Kept bytes: firmware, build, device type and serial number, for tools that want them.
    rec[24] = identity.nFirmwareVersion;
    rec[25] = identity.nFirmwareBuild;
    rec[26] = identity.nDeviceType;
    PutLe(rec.data(), 27, identity.nSerialNumber, 4);
    for (const std::string& text :
         {identity.NameLine(), identity.strInfo, identity.strFirstLabel, identity.strSecondLabel}) {
        rec.insert(rec.end(), text.begin(), text.end());
        // An empty text still gets its zero, so the later texts keep their place in the sequence.
        rec.push_back(0);
    }
    return rec;
}

} // namespace SimReplies
