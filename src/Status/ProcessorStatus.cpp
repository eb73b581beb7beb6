/*
 * Decodes the processor status reply and writes it as text for the operator. The steps run in
 * order: SetRawStatus fills RawStatus from the reply, DecodeProcessorStatus works out the other
 * fields from those bytes, and FormatProcessorStatus prints the decoded fields without looking at
 * the raw bytes again. The DppStatus record carries everything between the steps, as the class has
 * only static methods. Device type and firmware version decide which fields are decoded and which
 * lines are printed.
 */
#include "Status/ProcessorStatus.h"

#include <algorithm>

#include "Status/TextFormat.h"

using namespace StatusText;
namespace L = ProcessorStatusLayout;

namespace {

constexpr char kDegree = '\xB0'; // Windows-1252 degree sign

void AppendLine(std::string& out, const char* label, double value, int precision, const char* unit) {
    out += label;
    AppendFixed(out, value, precision);
    out += unit;
    out += "\r\n";
}

void AppendBoardTemp(std::string& out, double value) {
    out += "Board Temp: ";
    // The cast drops any fraction; a decoded board temperature has none, as it comes from a single
    // signed byte.
    AppendInt(out, static_cast<int>(value));
    out += kDegree;
    out += "C\r\n";
}

} // namespace

void CProcessorStatus::SetRawStatus(const RxPacket& packet, DppStatus& status) {
    // The span is cut to kRxDataCapacity, so a larger len in the packet cannot stretch it beyond
    // that.
    const std::size_t length = std::min<std::size_t>(packet.len, kRxDataCapacity);
    SetRawStatus(std::span<const std::uint8_t>(packet.data, length), status);
}

void CProcessorStatus::SetRawStatus(std::span<const std::uint8_t> data, DppStatus& status) {
    const std::size_t count = std::min(data.size(), L::kSize);
    // Cleared first so that a short reply does not leave bytes of an earlier, longer one behind to
    // be decoded as new.
    std::fill(std::begin(status.RawStatus), std::end(status.RawStatus), std::uint8_t{0});
    std::copy_n(data.begin(), count, status.RawStatus);
}

double CProcessorStatus::ReadLongWord(const DppStatus& status, int index) {
    // Index 60 is the last that fits; 61 would need byte 64 and gives 0.
    if (index < 0 || static_cast<std::size_t>(index) + 4 > L::kSize) {
        return 0;
    }
    const std::uint8_t* b = status.RawStatus + index;
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more does not
    // turn the value negative. Bytes 10 27 00 00 (hex) give 10000, and a double holds any 32-bit
    // value exactly.
    return static_cast<double>(std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                               (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24));
}

void CProcessorStatus::DecodeProcessorStatus(DppStatus& status) {
    const std::uint8_t* raw = status.RawStatus;
    // Device type and firmware first: they decide how the other fields are read.
    status.DeviceType = raw[L::kDeviceType];
    status.FirmwareVersion = raw[L::kFirmwareVersion];
    status.FpgaVersion = raw[L::kFpgaVersion];

    status.FastCount = ReadLongWord(status, L::kFastCount);
    status.SlowCount = ReadLongWord(status, L::kSlowCount);
    status.GpCount = ReadLongWord(status, L::kGpCount);

    // The largest 24-bit count, 16777215, still fits a float exactly. Bytes 2C 01 00 (hex) are 300
    // tenths, so with a milliseconds byte of 50 the accumulation time is 0.05 + 30 = 30.05 s.
    const float tenths = static_cast<float>(raw[L::kAccumulation100] + raw[L::kAccumulation100 + 1] * 256 +
                                            raw[L::kAccumulation100 + 2] * 65536);
    status.AccumulationTime = raw[L::kAccumulationMs] * 0.001 + tenths * 0.1;
    // Only the NVC3100E from firmware 6.07 (0x67) gets a live time; for the others these bytes are
    // ignored and the field is 0.
    status.LiveTime = (status.DeviceType == DPP_NVC3100E && status.FirmwareVersion >= 0x67)
                          ? ReadLongWord(status, L::kLiveTime) * 0.001
                          : 0.0;
    status.RealTime = ReadLongWord(status, L::kRealTime) * 0.001;

    // A set top bit in the last byte means no serial number, which the record marks as 0xFFFFFFFF.
    status.SerialNumber = raw[L::kSerialNumber + 3] < 0x80
                              ? static_cast<std::uint32_t>(ReadLongWord(status, L::kSerialNumber))
                              : 0xFFFFFFFFu;
    // The cast to 16 bits restores the sign: FC 18 (hex) is -1000 and gives -500 V, where the
    // unsigned value would give 32268 V.
    status.HighVoltage =
        static_cast<std::int16_t>((raw[L::kHighVoltage] << 8) | raw[L::kHighVoltage + 1]) * 0.5;
    // The high nibble is masked off as it is not part of the value: 08 CA (hex) is 2250, or 225.0
    // K.
    status.DetectorTemp = ((raw[L::kDetectorTemp] & 0x0F) * 256 + raw[L::kDetectorTemp + 1]) * 0.1;
    status.BoardTemp = static_cast<std::int8_t>(raw[L::kBoardTemp]);
    // The build exists only above firmware 6.05 (0x65). FormatProcessorStatus tests the same limit
    // before printing it, so the two must change together.
    status.FirmwareBuild = status.FirmwareVersion > 0x65 ? (raw[L::kFirmwareBuild] & 0x0F) : 0;
    // Bytes 05 ED (hex) are 1517, which gives 2 V.
    status.TecVoltage = ((raw[L::kTecVoltage] & 0x0F) * 256 + raw[L::kTecVoltage + 1]) / 758.5;

    const std::uint8_t options = raw[L::kOptions];
    status.OptionsCode = options & 0x0F;
    // Bits 4 and 5 are taken only from a VN3 with options code 1; elsewhere both flags stay false.
    // An options byte of 0x31 on such a VN3 sets both.
    const bool hpgeOptions = status.DeviceType == DPP_VN3 && status.OptionsCode == 1;
    status.InhibitPolarityHigh = hpgeOptions && (options & 0x10) != 0;
    status.HvNotInhibited = hpgeOptions && (options & 0x20) != 0;
}

std::string CProcessorStatus::GetDeviceTypeName(int code) {
    switch (code) {
    case DPP_VN3:
        return "VN3";
    case DPP_RQ3G:
        return "RQ3G";
    case DPP_NVC3100E:
        return "NVC3100E";
    case DPP_ZW2:
        return "ZW2";
    case DPP_RQ3X:
        return "RQ3-X";
    default:
        return "RQ3";
    }
}

// The nibbles are printed as decimal numbers, so 0x67 reads "6.07" and 0x6F reads "6.15".
std::string CProcessorStatus::FormatVersionByte(std::uint8_t version) {
    std::string text;
    AppendInt(text, version >> 4);
    text += '.';
    AppendTwoDigits(text, version & 0x0F);
    return text;
}

// Expects a record already passed through DecodeProcessorStatus; on a fresh one it prints the
// start values as an RQ3. The reserved size only saves regrowth and is no limit.
std::string CProcessorStatus::FormatProcessorStatus(DppStatus status) {
    std::string out;
    out.reserve(320);
    out += "Device Type: ";
    out += GetDeviceTypeName(status.DeviceType);
    out += "\r\nSerial Number: ";
    AppendInt(out, status.SerialNumber);
    out += "\r\nFirmware: ";
    out += FormatVersionByte(status.FirmwareVersion);
    if (status.FirmwareVersion <= 0x65) {
        out += "\r\n";
    } else {
        out += "  Build:  ";
        AppendInt(out, status.FirmwareBuild);
        out += "\r\n";
    }
    out += "FPGA: ";
    out += FormatVersionByte(status.FpgaVersion);
    out += "\r\n";

    // The NVC3100E shows a live time in place of the fast count and accumulation time that the
    // other types print.
    const bool nvc = status.DeviceType == DPP_NVC3100E;
    if (!nvc) {
        AppendLine(out, "Fast Count: ", status.FastCount, 0, "");
    }
    AppendLine(out, "Slow Count: ", status.SlowCount, 0, "");
    AppendLine(out, "GP Count: ", status.GpCount, 0, "");
    if (!nvc) {
        AppendLine(out, "Accumulation Time: ", status.AccumulationTime, 0, "");
    }
    AppendLine(out, "Real Time: ", status.RealTime, 0, "");
    if (nvc) {
        AppendLine(out, "Live Time: ", status.LiveTime, 0, "");
    }

    switch (status.DeviceType) {
    case DPP_RQ3G:
    case DPP_ZW2:
        // For these two types a detector temperature of 0 is left out, while the default case
        // prints it even then.
        if (status.DetectorTemp > 0) {
            AppendLine(out, "Detector Temp: ", status.DetectorTemp, 1, "K");
        }
        AppendLine(out, "HV Set: ", status.HighVoltage, 0, "V");
        break;
    case DPP_NVC3100E:
        AppendBoardTemp(out, status.BoardTemp);
        break;
    // Covers the RQ3, VN3 and RQ3X as well as unknown codes, matching the fallback in
    // GetDeviceTypeName.
    default:
        AppendLine(out, "Detector Temp: ", status.DetectorTemp, 0, "K");
        AppendLine(out, "Detector HV: ", status.HighVoltage, 0, "V");
        AppendBoardTemp(out, status.BoardTemp);
        break;
    }

    if (status.DeviceType == DPP_VN3) {
        out += "VN3 Options: ";
        if (status.OptionsCode == 0) {
            out += "None\r\n";
        } else {
            out += (status.OptionsCode & 0x01) ? "HPGe HVPS\r\n" : "Unknown\r\n";
            out += "HPGe HV: ";
            out += status.HvNotInhibited ? "not inhibited\r\n" : "inhibited\r\n";
            out += "INH Polarity: ";
            out += status.InhibitPolarityHigh ? "high\r\n" : "low\r\n";
        }
        // Printed for every VN3, whatever its options code.
        AppendLine(out, "TEC V: ", status.TecVoltage, 3, "V");
    }
    return out;
}
