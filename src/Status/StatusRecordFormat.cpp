/*
 * Turns status structures, discovery entries and alarms into lists of RecordField, then writes
 * such a list as a JSON object or as CSV cells. The builders settle names, order and decimals;
 * Json, CsvHeader and CsvLine then walk a list in its order, so a header fits its rows when both
 * come from lists of the same shape. Values are held as finished text: bText decides whether JSON
 * quotes them, bList whether they become a JSON array and numbered CSV columns. Nothing is kept
 * between calls, and the timestamp functions at the end return text ready for the first column.
 */
#include "Status/StatusRecordFormat.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "Status/ProcessorStatus.h"
#include "Status/QMD416Status.h"
#include "Status/TerminalText.h"
#include "Status/TextFormat.h"

namespace {

constexpr int kChannels = static_cast<int>(ArrayStatusLayout::kChannels);

std::string Int(long long value) {
    std::string out;
    StatusText::AppendInt(out, value);
    return out;
}

// Fixed decimals at the resolution the instrument reports, independent of the process locale.
std::string Fixed(double value, int precision) {
    std::string out;
    StatusText::AppendFixed(out, value, precision);
    return out;
}

// The value reaches JSON unquoted, so it must already be a valid JSON token: a number, true, false
// or null.
RecordField Number(std::string name, std::string value) {
    return {std::move(name), {std::move(value)}, false, false};
}

// Takes the plain Windows-1252 text. Escaping waits until the JSON or CSV output, so a value
// escaped here would be escaped twice.
RecordField Text(std::string name, std::string value) {
    return {std::move(name), {std::move(value)}, false, true};
}

// Calls value at once with the indexes 0 to kChannels - 1. CsvHeader numbers columns from 1, so
// index 0 lands under Name1.
template <typename Fn> RecordField PerChannel(std::string name, bool bText, Fn value) {
    RecordField field{std::move(name), {}, true, bText};
    for (int i = 0; i < kChannels; ++i) {
        field.values.push_back(value(i));
    }
    return field;
}

// Gives the JSON literals; passed through Number, they go out without quotes.
std::string Bool(bool value) {
    return value ? "true" : "false";
}

// Puts a comma before each cell, so it can only extend a line that already has its first cells. A
// list takes one cell per value, matching CsvHeader's columns, and an empty list adds none.
void AppendCsvCells(std::string& out, const std::vector<RecordField>& fields) {
    for (const RecordField& f : fields) {
        for (const std::string& v : f.values) {
            out += ',';
            // JSON's null is an empty cell.
            if (f.bText || v != "null") {
                // A text that happens to read "null" is still written, because bText tells it
                // apart from a missing number.
                out += CTerminalText::CsvField(v);
            }
        }
    }
}

} // namespace

// The order here is the CSV column order, so inserting or moving a field shifts the columns for
// whoever reads the log. The lambdas capture s by reference, which holds because PerChannel calls
// them before it returns.
std::vector<RecordField> CStatusRecordFormat::ArrayStatusFields(const ArrayStatus& s) {
    return {
        Number("DeviceType", Int(s.DeviceType)),
        Number("FirmwareVersion", Int(s.FirmwareVersion)),
        Number("FirmwareBuild", Int(s.FirmwareBuild)),
        Text("Firmware", CQMD416Status::FormatFirmwareVersion(s.FirmwareVersion, s.FirmwareBuild)),
        Number("SerialNumber", Int(s.SerialNumber)),
        Text("DateTime", s.DateTime),
        Number("FeatureSet", Int(s.FeatureSet)),
        Number("GlobalStatus", Int(s.GlobalStatus)),
        Number("UptimeHours", Int(s.UptimeHours)),
        Number("LedState", Int(s.LedState)),
        PerChannel("ChannelState", false, [&](int i) { return Int(s.ChannelState[i]); }),
        PerChannel("ChannelStateName", true, [&](int i) { return CQMD416Status::GetChannelStateName(s, i); }),
        Number("Minus5VMonitor", Int(s.Minus5VMonitor)),
        Number("Plus3V3Monitor", Int(s.Plus3V3Monitor)),
        Number("Plus5VMonitor", Int(s.Plus5VMonitor)),
        Number("TecVMonitor", Int(s.TecVMonitor)),
        PerChannel("HvMonitor", false, [&](int i) { return Fixed(s.HvMonitor[i], 1); }),
        PerChannel("DetectorTemp", false, [&](int i) { return Fixed(s.DetectorTemp[i], 1); }),
        PerChannel("TecVoltage", false, [&](int i) { return Fixed(s.TecVoltage[i], 3); }),
        Number("BoardTemp", Int(s.BoardTemp)),
        Number("CurrentMonitor", Int(s.CurrentMonitor)),
        Number("Hv1Setting", Int(s.Hv1Setting)),
        Number("Hv2Setting", Int(s.Hv2Setting)),
        Number("Hv3Setting", Int(s.Hv3Setting)),
        Number("Word90", Int(s.Word90)),
        PerChannel("HvSelect", false, [&](int i) { return Int(s.HvSelect[i]); }),
        Number("HeatSinkTemp", Int(s.HeatSinkTemp)),
        Number("FanStatus", Int(s.FanStatus)),
        Number("EcoByte", Int(s.EcoByte)),
        Number("Byte99", Int(s.Byte99)),
    };
}

std::vector<RecordField> CStatusRecordFormat::ProcessorStatusFields(const DppStatus& s) {
    std::string raw;
    // Joins the bytes without separators, two digits each: 0x0A followed by 0xFF gives "0AFF".
    for (const std::uint8_t b : s.RawStatus) {
        StatusText::AppendHex2(raw, b);
    }
    return {
        Number("DeviceType", Int(s.DeviceType)),
        Text("DeviceTypeName", CProcessorStatus::GetDeviceTypeName(s.DeviceType)),
        Number("SerialNumber", Int(s.SerialNumber)),
        Number("FirmwareVersion", Int(s.FirmwareVersion)),
        Number("FirmwareBuild", Int(s.FirmwareBuild)),
        Number("FpgaVersion", Int(s.FpgaVersion)),
        Number("FastCount", Fixed(s.FastCount, 0)),
        Number("SlowCount", Fixed(s.SlowCount, 0)),
        Number("GpCount", Fixed(s.GpCount, 0)),
        Number("AccumulationTime", Fixed(s.AccumulationTime, 3)),
        Number("RealTime", Fixed(s.RealTime, 3)),
        Number("LiveTime", Fixed(s.LiveTime, 3)),
        Number("HighVoltage", Fixed(s.HighVoltage, 1)),
        Number("DetectorTemp", Fixed(s.DetectorTemp, 1)),
        Number("BoardTemp", Fixed(s.BoardTemp, 0)),
        Number("TecVoltage", Fixed(s.TecVoltage, 3)),
        Number("OptionsCode", Int(s.OptionsCode)),
        Number("HvNotInhibited", Bool(s.HvNotInhibited)),
        Number("InhibitPolarityHigh", Bool(s.InhibitPolarityHigh)),
        Text("RawStatus", raw),
    };
}

// Before the first reply last_reply is built as a Number, so that null goes out unquoted in JSON
// and as an empty cell in CSV. The column is there in both cases.
std::vector<RecordField> CStatusRecordFormat::LinkFields(std::string_view link,
                                                         const std::string& strLastReply) {
    return {
        Text("link", std::string(link)),
        strLastReply.empty() ? Number("last_reply", "null") : Text("last_reply", strLastReply),
    };
}

// The list is as long as the alarms: none gives [] in JSON. In CSV the number of cells would
// change from row to row, and no alarm would give no cell at all.
RecordField CStatusRecordFormat::AlarmsField(const std::vector<Alarm>& alarms) {
    RecordField field{"alarms", {}, true, true};
    for (const Alarm& a : alarms) {
        field.values.push_back(CAlarmLimits::Name(a));
    }
    return field;
}

std::vector<RecordField> CStatusRecordFormat::NetFinderFields(const CNetFinderEntry& e,
                                                              const std::string& connection) {
    // Trims the end only, so "Up: " becomes "Up" while a colon inside the text stays. A text of
    // nothing but spaces and colons becomes empty.
    auto label = [](std::string text) {
        // Labels come with ": " for the text; the record keeps the words.
        while (!text.empty() && (text.back() == ' ' || text.back() == ':')) {
            text.pop_back();
        }
        return text;
    };
    // Widens the days before multiplying, so that a large day count cannot overflow an int. For
    // example 1 day, 2 hours, 3 minutes and 4 seconds give 86400 + 7200 + 180 + 4 = 93784.
    auto seconds = [](const NetFinderSpan& span) {
        return Int(static_cast<long long>(span.nDays) * 86400 + span.nHours * 3600 + span.nMinutes * 60 +
                   span.nSeconds);
    };
    char mac[24];
    std::snprintf(mac, sizeof mac, "%02x-%02x-%02x-%02x-%02x-%02x", e.m_macAddress[0], e.m_macAddress[1],
                  e.m_macAddress[2], e.m_macAddress[3], e.m_macAddress[4], e.m_macAddress[5]);
    char ip[20];
    std::snprintf(ip, sizeof ip, "%u.%u.%u.%u", e.m_ipAddress[0], e.m_ipAddress[1], e.m_ipAddress[2],
                  e.m_ipAddress[3]);
    // The serial number is the number at the start of the serial-number text ("1234" of
    // "01234 rev B"); without one, or with more digits than a JSON reader keeps exactly, null.
    std::string serial = ParseDeviceIdentity(e.m_strName);
    // The three cuts depend on their order: sign, leading zeros, then everything from the first
    // non-digit. "+01234 rev B" becomes "01234 rev B", "1234 rev B" and at last "1234". The zeros
    // must go because JSON allows no number with leading zeros.
    serial.erase(0, serial.starts_with('+') ? 1 : 0);
    // A number made of zeros alone is erased entirely and so is reported as null.
    serial.erase(0, std::min(serial.find_first_not_of('0'), serial.size()));
    // When only digits are left the search returns npos, and erase throws for a position past the
    // end. The min turns npos into size(), which removes nothing.
    serial.erase(std::min(serial.find_first_not_of("0123456789"), serial.size()));
    // A double holds whole numbers exactly up to 2^53 = 9007199254740992, which has 16 digits, so
    // 15 digits fit whatever they are.
    constexpr std::size_t kMaxExactDigits = 15;
    if (serial.size() > kMaxExactDigits) {
        serial.clear();
    }
    return {
        Text("name", e.m_strName),
        Number("serial_number", serial.empty() ? "null" : serial),
        Text("connection", connection),
        Number("interface_state", Int(e.m_nInterfaceState)),
        Text("ip_address", ip),
        Number("port", Int(e.m_nSenderPort)),
        Text("mac_address", mac),
        Text("info", e.m_strInfo),
        Text("first_span_label", label(e.m_strFirstLabel)),
        Number("first_span_seconds", seconds(e.m_firstSpan)),
        Text("second_span_label", label(e.m_strSecondLabel)),
        Number("second_span_seconds", seconds(e.m_secondSpan)),
    };
}

// Reads only the number of values in `fields`, not their content, so any record of the same shape
// will do, such as the last one received.
std::string CStatusRecordFormat::CsvGapLine(const std::string& strTimestamp, const std::string& strKind,
                                            const std::vector<RecordField>& fields,
                                            const std::vector<RecordField>& linkFields) {
    std::string out = CsvLine(strTimestamp, strKind, {});
    for (const RecordField& f : fields) {
        // One comma per value is what AppendCsvCells writes for empty cells: a list of seven
        // values adds seven commas, and the link cells then fall under their own headers.
        out.append(f.values.size(), ',');
    }
    AppendCsvCells(out, linkFields);
    return out;
}

// A field that is not a list is written without brackets, so it must hold exactly one value; none
// or several would make the object invalid JSON. Neither this nor the CSV functions add a line
// end.
std::string CStatusRecordFormat::Json(const std::string& strTimestamp, const std::string& strKind,
                                      const std::vector<RecordField>& fields) {
    std::string out = "{\"timestamp\":" + CTerminalText::JsonString(strTimestamp) +
                      ",\"kind\":" + CTerminalText::JsonString(strKind);
    for (const RecordField& f : fields) {
        out += ',';
        out += CTerminalText::JsonString(f.strName);
        out += ':';
        if (f.bList) {
            out += '[';
        }
        for (std::size_t i = 0; i < f.values.size(); ++i) {
            if (i > 0) {
                out += ',';
            }
            out += f.bText ? CTerminalText::JsonString(f.values[i]) : f.values[i];
        }
        if (f.bList) {
            out += ']';
        }
    }
    out += '}';
    return out;
}

// Names are written without CSV quoting, so they must hold no comma, quote or line break. A list
// gets as many columns as it has values, so the header needs a filled record, not one with empty
// lists.
std::string CStatusRecordFormat::CsvHeader(const std::vector<RecordField>& fields) {
    std::string out = "timestamp,kind";
    for (const RecordField& f : fields) {
        if (!f.bList) {
            out += ',';
            out += f.strName;
            continue;
        }
        for (std::size_t i = 0; i < f.values.size(); ++i) {
            out += ',';
            out += f.strName;
            out += std::to_string(i + 1);
        }
    }
    return out;
}

std::string CStatusRecordFormat::CsvLine(const std::string& strTimestamp, const std::string& strKind,
                                         const std::vector<RecordField>& fields) {
    std::string out = CTerminalText::CsvField(strTimestamp) + "," + CTerminalText::CsvField(strKind);
    AppendCsvCells(out, fields);
    return out;
}

std::string CStatusRecordFormat::FormatTimestamp(const std::tm& t, int milliseconds, long utcOffsetSeconds) {
    // The sign is split off first, since an offset such as -1800 seconds has zero whole hours and
    // would lose it. -12600 gives '-' and 210 minutes, written as -03:30. Odd seconds of an offset
    // are dropped.
    const char sign = utcOffsetSeconds < 0 ? '-' : '+';
    const long offset = std::labs(utcOffsetSeconds) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, milliseconds % 1000, sign,
                  offset / 60, offset % 60);
    return text;
}

std::string CStatusRecordFormat::Now() {
    // A single clock reading supplies both the seconds and the milliseconds; two readings could
    // fall on either side of a second and disagree.
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // Also sets tm_gmtoff to the offset in force at that moment, daylight saving included.
    localtime_r(&seconds, &local);
    return FormatTimestamp(local, static_cast<int>(ms), local.tm_gmtoff);
}

std::string CStatusRecordFormat::LocalTimestamp(std::int64_t nTimeMs, std::tm* pLocal) {
    // Rounds down for times before 1970 too, where plain division would round towards zero and
    // leave negative milliseconds. -1500 gives -(2499 / 1000) = -2 seconds, and then -1500 + 2000
    // = 500 ms.
    const std::int64_t seconds = nTimeMs >= 0 ? nTimeMs / 1000 : -((-nTimeMs + 999) / 1000);
    const auto ms = static_cast<int>(nTimeMs - seconds * 1000);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    if (pLocal != nullptr) {
        *pLocal = local;
    }
    return FormatTimestamp(local, ms, local.tm_gmtoff);
}
