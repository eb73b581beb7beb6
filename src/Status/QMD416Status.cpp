/*
 * Turns the array status reply into an ArrayStatus record, and that record into the on-screen
 * table, the short summary and the report file. DecodeStatus reads fixed offsets through ByteAt,
 * so a short reply decodes with zeros instead of failing. The formatting methods take only the
 * record and build CRLF text in Windows-1252, independent of the locale. For a report,
 * CreateStatusReport passes the text of BuildReportBody to SaveReportFile, which adds the header
 * and picks the file name. No state is kept between calls, so the record must be decoded before it
 * is formatted.
 */
#include "Status/QMD416Status.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "Controls/VersionInfo.h"
#include "Files/NewFile.h"
#include "Status/TextFormat.h"

using namespace StatusText;
namespace L = ArrayStatusLayout;

namespace {

// The text followed by "\r\n"; false when it could not all be written.
bool WriteText(std::FILE* file, const std::string& text) {
    // The line end is written even after a short write of the text; the result is true only when
    // both went out whole.
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fwrite("\r\n", 1, 2, file) == 2 && ok;
}

// Indexed by the channel state code, so the order is part of the protocol. Readers compare the
// code with std::size first, and a name added at the end is picked up without further change.
constexpr const char* kStateNames[] = {"INIT", "COOLING", "PREP", "READY", "FAULT", "DISABLED"};
constexpr char kDegree = '\xB0'; // Windows-1252 degree sign

// The single place where the data's length is checked; every decoder below reads through it, which
// is why none of them tests the size itself.
std::uint8_t ByteAt(std::span<const std::uint8_t> data, std::size_t n) {
    return n < data.size() ? data[n] : 0;
}

// Right-aligns the text in its column. A text longer than the width is appended whole, so a wide
// value shifts the rest of its row but loses no digits.
void AppendPadded(std::string& out, std::size_t width, const char* text, std::size_t length) {
    if (length < width) {
        out.append(width - length, ' ');
    }
    out.append(text, length);
}

void AppendPadded(std::string& out, std::size_t width, const std::string& text) {
    AppendPadded(out, width, text.data(), text.size());
}

void AppendSeparator(std::string& out) {
    out.append(40, '-');
    out += "\r\n";
}

void AppendHexByte(std::string& out, unsigned value) {
    out += "0x";
    AppendHex2(out, value & 0xFFFF);
}

// The board temperature line of the status table and of the report: label, degrees, " ", the degree
// sign, "C", line end.
void AppendBoardTempLine(std::string& out, const char* label, long long degrees) {
    out += label;
    AppendInt(out, degrees);
    out += " ";
    out += kDegree;
    out += "C\r\n";
}

} // namespace

// The length in the packet is capped at kRxDataCapacity before the span is made, so a wrong length
// cannot carry reads beyond that capacity.
void CQMD416Status::DecodeStatus(const RxPacket& packet, ArrayStatus& status, const LocalClock& clock) {
    const std::size_t length = packet.len < kRxDataCapacity ? packet.len : kRxDataCapacity;
    DecodeStatus(std::span<const std::uint8_t>(packet.data, length), status, clock);
}

void CQMD416Status::DecodeStatus(std::span<const std::uint8_t> data, ArrayStatus& status,
                                 const LocalClock& clock) {
    status.DeviceType = ByteAt(data, L::kDeviceType);
    status.FirmwareVersion = ByteAt(data, L::kFirmwareVersion);
    // Only the low nibble holds the build; the upper bits are dropped here so that they do not
    // reach the record.
    status.FirmwareBuild = ByteAt(data, L::kFirmwareBuild) & 0x0F;
    status.SerialNumber = ReadSerialNumber(data, L::kSerialNumber);
    status.DateTime = FormatDeviceDateTime(data, L::kClock, clock);
    status.FeatureSet = ByteAt(data, L::kFeatureSet);
    status.GlobalStatus = ByteAt(data, L::kGlobalStatus);
    status.UptimeHours = ByteAt(data, L::kUptimeHours);
    status.LedState = ByteAt(data, L::kLedState);
    for (std::size_t i = 0; i < L::kChannels; ++i) {
        status.ChannelState[i] = ByteAt(data, L::kChannelState + i);
    }
    status.Minus5VMonitor = ReadWord(data, L::kMinus5VMonitor);
    status.Plus3V3Monitor = ReadWord(data, L::kPlus3V3Monitor);
    status.Plus5VMonitor = ReadWord(data, L::kPlus5VMonitor);
    status.TecVMonitor = ReadWord(data, L::kTecVMonitor);
    for (std::size_t i = 0; i < L::kChannels; ++i) {
        // Dividing by a floating-point constant keeps the fraction: a raw 261 becomes 130.5 V,
        // where an integer division would give 130. The two lines below scale the same way, 2731
        // to 273.1 K and 1234 to 1.234 V.
        status.HvMonitor[i] = static_cast<float>(ReadWord(data, L::kHvMonitor + 2 * i) / 2.0);
        status.DetectorTemp[i] = static_cast<float>(ReadWord(data, L::kDetectorTemp + 2 * i) / 10.0);
        status.TecVoltage[i] = static_cast<float>(ReadWord(data, L::kTecVoltage + 2 * i) / 1000.0);
    }
    // The cast restores the sign of the byte: 0xF6 is -10 degrees, not 246.
    status.BoardTemp = static_cast<std::int8_t>(ByteAt(data, L::kBoardTemp));
    status.CurrentMonitor = ReadWord(data, L::kCurrentMonitor);
    status.Hv1Setting = ReadWord(data, L::kHv1Setting);
    status.Hv2Setting = ReadWord(data, L::kHv2Setting);
    status.Hv3Setting = ReadWord(data, L::kHv3Setting);
    status.Word90 = ReadWord(data, L::kWord90);
    for (std::size_t i = 0; i < L::kChannels; ++i) {
        // Two channels share one byte, the even index in bits 0-1 and the odd one in bits 4-5.
        // Index 5 therefore reads the third byte (5 / 2 = 2) and its high pair.
        status.HvSelect[i] = GetHvSelect(ByteAt(data, L::kHvSelect + i / 2), (i % 2) != 0);
    }
    status.HeatSinkTemp = static_cast<std::int8_t>(ByteAt(data, L::kHeatSinkTemp));
    status.FanStatus = ByteAt(data, L::kFanStatus);
    status.EcoByte = ByteAt(data, L::kEcoByte);
    status.Byte99 = ByteAt(data, L::kByte99);
}

std::string CQMD416Status::GetChannelStateName(const ArrayStatus& status, int channel) {
    // The limit is the number of slots in the record, not of decoded channels, because this guards
    // the array access below.
    if (channel < 0 || channel >= static_cast<int>(L::kSlots)) {
        return {};
    }
    const std::uint8_t code = status.ChannelState[channel];
    return code < std::size(kStateNames) ? kStateNames[code] : std::string();
}

// The bytes are joined as an int and only then narrowed, which brings the sign back: 0xFF, 0x38
// gives 65336 and, as a signed word, -200. When only the first byte is present, the low half is
// zero.
std::int16_t CQMD416Status::ReadWord(std::span<const std::uint8_t> data, std::size_t n) {
    return static_cast<std::int16_t>((ByteAt(data, n) << 8) | ByteAt(data, n + 1));
}

// Each byte is widened to unsigned before its shift, since a top byte of 0x80 or more shifted by
// 24 as an int would run into the sign bit. Bytes 0x39 0x30 0x00 0x00 give 12345.
std::uint32_t CQMD416Status::ReadSerialNumber(std::span<const std::uint8_t> data, std::size_t n) {
    return std::uint32_t{ByteAt(data, n)} | (std::uint32_t{ByteAt(data, n + 1)} << 8) |
           (std::uint32_t{ByteAt(data, n + 2)} << 16) | (std::uint32_t{ByteAt(data, n + 3)} << 24);
}

// For 0x21 the low pair is 1 and the high pair is 2. Bits 2-3 and 6-7 are ignored.
std::uint8_t CQMD416Status::GetHvSelect(std::uint8_t byte, bool high) {
    return high ? static_cast<std::uint8_t>((byte & 0x30) >> 4) : static_cast<std::uint8_t>(byte & 0x03);
}

// Each byte is a plain binary number, not BCD: 9 is shown as "09". Bytes missing from a short
// reply are zero and pass the range test, so they show as "00" and do not bring in the computer's
// time.
std::string CQMD416Status::FormatDeviceDateTime(std::span<const std::uint8_t> data, std::size_t n,
                                                const LocalClock& clock) {
    std::string text;
    text.reserve(18);
    for (std::size_t i = 0; i < L::kClockBytes; ++i) {
        const std::uint8_t value = ByteAt(data, n + i);
        // A value of three digits would break the fixed layout, so the partly built text is
        // dropped and the whole stamp comes from the local clock, never a mix of both.
        if (value > 99) {
            return FormatLocalTime(ReadLocalClock(clock), "%m/%d/%y %H/%M/%S");
        }
        AppendTwoDigits(text, value);
        text += '/';
    }
    // The loop leaves a slash after each pair. The last one is removed, and the one at index 8,
    // after the third pair, becomes the space between date and time: "03/14/24/09/05/07/" ends as
    // "03/14/24 09/05/07".
    text.pop_back();
    text[8] = ' ';
    return text;
}

// A negative width is treated as 0; converted directly to size_t it would become huge and ask for
// that many spaces.
std::string CQMD416Status::PadLeft(short width, const std::string& text) {
    std::string out;
    AppendPadded(out, width > 0 ? static_cast<std::size_t>(width) : 0, text);
    return out;
}

// The version byte holds major and minor as nibbles: 0x63 with build 5 gives "6.03.05".
std::string CQMD416Status::FormatFirmwareVersion(std::uint8_t version, std::uint8_t build) {
    std::string text;
    AppendInt(text, version >> 4);
    text += '.';
    AppendTwoDigits(text, version & 0x0F);
    text += '.';
    AppendTwoDigits(text, build & 0x0F);
    return text;
}

std::string CQMD416Status::FormatDeviceTypeCode(std::uint8_t code) {
    std::string text;
    AppendHex2(text, code);
    return text;
}

// Lays out 53 columns, one of 5 and four of 12, with the same widths for the headings and the
// rows. Change a width in both places or the columns no longer line up.
std::string CQMD416Status::FormatStatusTable(ArrayStatus status) {
    std::string out;
    out.reserve(768);
    out += " DeviceType QM";
    AppendHex2(out, status.DeviceType);
    out += "\r\n";
    // The last argument is the length of the heading, counted by hand; it must change with the
    // text, or the heading is cut or read past its end.
    AppendPadded(out, 5, "Ch", 2);
    AppendPadded(out, 12, "Status", 6);
    AppendPadded(out, 12, "HV Mon", 6);
    AppendPadded(out, 12, "Det Temp", 8);
    AppendPadded(out, 12, "TEC V", 5);
    out += "\r\n";

    // Each cell is formatted into a small scratch text, then right-aligned.
    std::string cell;
    cell.reserve(64);
    for (std::size_t i = 0; i < L::kChannels; ++i) {
        cell.clear();
        AppendInt(cell, static_cast<long long>(i + 1));
        AppendPadded(out, 5, cell);
        const std::uint8_t code = status.ChannelState[i];
        // An unknown state code leaves an empty name, which is still padded to 12 so that the
        // later columns stay in place.
        const char* name = code < std::size(kStateNames) ? kStateNames[code] : "";
        AppendPadded(out, 12, name, std::char_traits<char>::length(name));
        cell.clear();
        AppendFixed(cell, status.HvMonitor[i], 1);
        AppendPadded(out, 12, cell);
        cell.clear();
        AppendFixed(cell, status.DetectorTemp[i], 1);
        AppendPadded(out, 12, cell);
        cell.clear();
        AppendFixed(cell, status.TecVoltage[i], 3);
        AppendPadded(out, 12, cell);
        out += "\r\n";
    }
    out += "\r\n";

    AppendBoardTempLine(out, "Board Temp: ", status.BoardTemp);
    out += " +5:  ";
    // The monitors are kept in millivolts, so 5023 prints as 5.02.
    AppendFixed(out, status.Plus5VMonitor / 1000.0, 2);
    out += "V\r\n";
    // One space fewer than the +5 label, because the minus sign of a negative reading takes that
    // column.
    out += " -5: ";
    AppendFixed(out, status.Minus5VMonitor / 1000.0, 2);
    out += "V\r\n";
    out += "3.3:  ";
    AppendFixed(out, status.Plus3V3Monitor / 1000.0, 2);
    out += "V\r\n";
    out += "\r\n";

    const std::int16_t settings[3] = {status.Hv1Setting, status.Hv2Setting, status.Hv3Setting};
    for (int k = 0; k < 3; ++k) {
        out += "HV";
        out += static_cast<char>('1' + k);
        out += " Supply Setting: ";
        // The space lines positive settings up with negative ones.
        if (settings[k] > 0) {
            out += ' ';
        }
        AppendInt(out, settings[k]);
        out += "V\r\n";
    }
    out += "\r\n";
    return out;
}

std::string CQMD416Status::FormatStatusSummary(ArrayStatus status) {
    std::string out;
    AppendSeparator(out);
    out += "Device Type: QM";
    AppendHex2(out, status.DeviceType);
    out += "00\r\n";
    out += "Firmware Version: ";
    out += FormatFirmwareVersion(status.FirmwareVersion, status.FirmwareBuild);
    out += "\r\n";
    out += "QMD416 Serial Number: ";
    // Shown as a signed number, so a serial number with its top bit set prints as negative:
    // 0xFFFFFFFF appears as -1.
    AppendInt(out, static_cast<std::int32_t>(status.SerialNumber));
    out += "\r\n";
    return out;
}

std::string CQMD416Status::FormatFloat(float value, int precision) {
    std::string text;
    AppendFixed(text, static_cast<double>(value), precision, true);
    return text;
}

// Going through unsigned short stops a negative value from being sign-extended to 32 bits: -1 is
// passed on as 0xFFFF.
std::string CQMD416Status::FormatHexByte(short value) {
    std::string text;
    AppendHexByte(text, static_cast<unsigned short>(value));
    return text;
}

// Builds the whole report in memory, so the file is written in one go. The three helpers below
// append to the same text, and the order of the calls is the order of the sections.
std::string CQMD416Status::BuildReportBody(const ArrayStatus& status, const std::string& configText) {
    std::string out;
    out.reserve(2048 + configText.size());
    // Writes one line per decoded channel, numbered from 1, and closes the section with a
    // separator. The callback appends its value and unit directly to the output and must not add a
    // line end.
    auto channelLines = [&](const char* prefix, const char* label, auto&& appendValue) {
        for (std::size_t i = 0; i < L::kChannels; ++i) {
            out += prefix;
            AppendInt(out, static_cast<long long>(i + 1));
            out += label;
            appendValue(i);
            out += "\r\n";
        }
        AppendSeparator(out);
    };
    // Adds no separator, unlike the channel helper, because four of these lines form one section.
    auto monitorLine = [&](const char* label, std::int16_t millivolts) {
        out += label;
        // Divided in double precision, then rounded to single precision like every report value.
        out += FormatFloat(static_cast<float>(millivolts / 1000.0), 2);
        out += "V\r\n";
    };
    auto hexLine = [&](const char* label, std::uint8_t value) {
        out += label;
        AppendHexByte(out, value);
        out += "\r\n";
    };

    AppendSeparator(out);
    out += "QMD416 Orvalis Status Report\r\n";
    AppendSeparator(out);
    out += "Device Type: QM";
    AppendHex2(out, status.DeviceType);
    out += "00\r\n";
    out += "Firmware Version: ";
    out += FormatFirmwareVersion(status.FirmwareVersion, status.FirmwareBuild);
    out += "\r\n";
    AppendSeparator(out);
    out += "QMD416 Serial Number: ";
    AppendInt(out, static_cast<std::int32_t>(status.SerialNumber));
    out += "\r\n";
    out += "Date / Time: ";
    out += status.DateTime;
    out += "\r\n";
    hexLine("Feature Set: ", status.FeatureSet);
    hexLine("Global Status: ", status.GlobalStatus);
    out += "Uptime Hours: ";
    AppendInt(out, status.UptimeHours);
    out += "\r\n";
    hexLine("SYSTEM LED_STATE: ", status.LedState);
    AppendSeparator(out);

    // An unknown state leaves the text after the label empty, but the channel keeps its line.
    channelLines("Channel ", " Status: ", [&](std::size_t i) { out += GetChannelStateName(status, int(i)); });

    monitorLine("+5.0V Monitor: ", status.Plus5VMonitor);
    monitorLine("-5.0V Monitor: ", status.Minus5VMonitor);
    monitorLine("+3.3V Monitor: ", status.Plus3V3Monitor);
    monitorLine("TEC V Monitor: ", status.TecVMonitor);
    AppendSeparator(out);

    channelLines("CH ", " HV Monitor: ", [&](std::size_t i) {
        out += FormatFloat(status.HvMonitor[i], 1);
        out += 'V';
    });
    channelLines("CH ", " Detector Temperature: ", [&](std::size_t i) {
        out += FormatFloat(status.DetectorTemp[i], 1);
        out += 'K';
    });
    channelLines("CH ", " TEC V Monitor: ", [&](std::size_t i) {
        out += FormatFloat(status.TecVoltage[i], 3);
        out += 'V';
    });

    AppendBoardTempLine(out, "Control Board Temperature: ", status.BoardTemp);
    out += "Current Monitor: ";
    AppendInt(out, status.CurrentMonitor);
    out += "mA\r\n";
    AppendSeparator(out);

    // Unlike the status table, positive settings get no extra space here.
    const std::int16_t settings[3] = {status.Hv1Setting, status.Hv2Setting, status.Hv3Setting};
    for (int k = 0; k < 3; ++k) {
        out += "HV";
        out += static_cast<char>('1' + k);
        out += " Supply Setting: ";
        AppendInt(out, settings[k]);
        out += "V\r\n";
    }
    AppendSeparator(out);

    channelLines("Channel ", " HV Select: ", [&](std::size_t i) { AppendInt(out, status.HvSelect[i]); });

    out += "Heat Sink Temperature ";
    out += kDegree;
    out += "C: ";
    AppendInt(out, status.HeatSinkTemp);
    out += "\r\n";
    hexLine("Fan Status: ", status.FanStatus);
    hexLine("ECO byte: ", status.EcoByte);
    hexLine("BYTE99 (Currently unused): ", status.Byte99);
    AppendSeparator(out);

    // The configuration is copied as it is and no line end is added, so it has to end with one for
    // the separator to start on its own line. Without a configuration the heading is left out too.
    if (!configText.empty()) {
        out += "[QMD416 Configuration]\r\n";
        out += configText;
        AppendSeparator(out);
    }
    out += "\r\n";
    AppendSeparator(out);
    // 18 dashes, the word and 18 more make 40 characters, the width of the separators around it.
    out.append(18, '-');
    out += "DONE";
    out.append(18, '-');
    out += "\r\n";
    AppendSeparator(out);
    return out;
}

bool CQMD416Status::CreateStatusReport(const ArrayStatus& status, const std::string& configText,
                                       const std::string& folder, const std::tm& localTime,
                                       const std::string& versionText, std::string* pPath) {
    return SaveReportFile(BuildReportBody(status, configText), folder, localTime, versionText, pPath);
}

bool CQMD416Status::SaveReportFile(const std::string& body, const std::string& folder,
                                   const std::tm& localTime, const std::string& versionText,
                                   std::string* pPath) {
    // One reading of the clock for both texts, so title and name cannot straddle a second.
    const std::tm& now = localTime;
    // The title uses the 12-hour clock for reading, the file name the 24-hour clock so that names
    // sort by time: 14:05:09 gives "02:05:09 PM" in one and "140509" in the other.
    const std::string title = FormatLocalTime(now, "%m/%d/%Y %I:%M:%S %p");
    const std::string stamp = FormatLocalTime(now, "%Y%m%d_%H%M%S");
    const std::string path = folder + "/QMD416StatusReport_" + stamp + ".txt";
    // Filled in before anything can fail, so the caller has a name to show even when the folder is
    // empty.
    if (pPath != nullptr) {
        *pPath = path;
    }
    // With an empty folder the path would begin with "/" and point at the root of the drive.
    if (folder.empty()) {
        return false;
    }

    std::string header;
    header.append(41, '-');
    header += "\r\nQMD416 Status Report ";
    header += title;
    header += "\r\n";
    header.append(41, '-');
    header += "\r\n";
    header += versionText;
    header += "\r\n";

    // A name taken (a report earlier in the same second, by this process or another, or anything
    // else standing there) moves on to "_1", "_2", ...; a report that could not be written whole is
    // removed again.
    std::string written;
    int error = 0;
    // Header and body each end in a line break of their own.
    const bool ok =
        CNewFile::Write(path, header + "\r\n" + body + "\r\n", written, error) == CNewFile::Written;
    // Replaces the planned name with the one CNewFile reports, which may carry a number suffix.
    if (pPath != nullptr) {
        *pPath = written;
    }
    return ok;
}

// The first line is the product name; the second joins file name, product version, build date and
// build time. The text ends in a line break of its own, and SaveReportFile adds another after it.
std::string CQMD416Status::GetProgramVersionText() {
    const CVersionInfo version;
    std::string text = version.GetProductName();
    text += "\r\n";
    text += version.m_strFileName;
    text += ' ';
    text += version.GetProductVersion();
    text += ' ';
    text += CVersionInfo::GetBuildDate();
    text += ' ';
    text += CVersionInfo::GetBuildTime();
    text += "\r\n";
    return text;
}

// Both modes are binary; in text mode Windows would turn each "\r\n" into "\r\r\n".
bool CQMD416Status::WriteTextFile(const std::string& path, const std::string& text, bool overwrite) {
    std::FILE* file = std::fopen(path.c_str(), overwrite ? "wb" : "ab");
    if (file == nullptr) {
        return false;
    }
    // A failed write does not return here, because the file still has to be closed; fclose stands
    // first in its condition so that it runs in either case.
    bool ok = WriteText(file, text);
    // Buffered bytes that cannot be flushed (a full disk) only show up here.
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// Handles only the conversions listed in the switch, and takes AM and PM from the code instead of
// the locale, as strftime would not.
std::string CQMD416Status::FormatLocalTime(const std::tm& time, const char* pattern) {
    std::string out;
    for (const char* p = pattern; *p != '\0'; ++p) {
        // A percent sign at the very end has no letter after it and is copied as text, which keeps
        // the step below from running past the terminator.
        if (*p != '%' || p[1] == '\0') {
            out += *p;
            continue;
        }
        // Moves on to the conversion letter; the loop's own increment then skips it.
        switch (*++p) {
        case 'Y':
            AppendInt(out, time.tm_year + 1900LL);
            break;
        case 'y':
            // In C++ the remainder of a negative number is negative, so 100 is added before the
            // second remainder: a tm_year of 124 gives 24, and -1 (the year 1899) gives 99.
            AppendTwoDigits(out, static_cast<unsigned>(((time.tm_year % 100) + 100) % 100));
            break;
        case 'm':
            // tm_mon counts from 0.
            AppendTwoDigits(out, static_cast<unsigned>(time.tm_mon + 1));
            break;
        case 'd':
            AppendTwoDigits(out, static_cast<unsigned>(time.tm_mday));
            break;
        case 'H':
            AppendTwoDigits(out, static_cast<unsigned>(time.tm_hour));
            break;
        case 'I':
            // Hours 0 and 12 both show as 12, and 13 shows as 1.
            AppendTwoDigits(out, static_cast<unsigned>(time.tm_hour % 12 == 0 ? 12 : time.tm_hour % 12));
            break;
        case 'M':
            AppendTwoDigits(out, static_cast<unsigned>(time.tm_min));
            break;
        case 'S':
            AppendTwoDigits(out, static_cast<unsigned>(time.tm_sec));
            break;
        case 'p':
            out += time.tm_hour < 12 ? "AM" : "PM";
            break;
        // An unknown conversion is copied with its percent sign, so "%q" stays visible in the
        // output.
        default:
            out += '%';
            out += *p;
            break;
        }
    }
    return out;
}
