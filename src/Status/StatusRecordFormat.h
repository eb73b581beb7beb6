#pragma once
// The array status and processor status records as JSON objects and CSV lines, for scripts that log
// what `status` receives. One field list per record serves both forms, so a CSV column and a JSON
// key always carry the same value. Std only.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol/NetFinderEntry.h"
#include "Status/AlarmLimits.h"
#include "Status/ArrayStatus.h"
#include "Status/DppStatus.h"

// One field: a number or text, or one value per channel (per-channel lists hold channels 1-7).
struct RecordField {
    std::string strName;
    std::vector<std::string> values; // numbers as JSON number text; texts as Windows-1252
    bool bList = false;
    bool bText = false;
};

class CStatusRecordFormat {
public:
    static std::vector<RecordField> ArrayStatusFields(const ArrayStatus& status);
    static std::vector<RecordField> ProcessorStatusFields(const DppStatus& status);
    // What a watch adds to every record: "link" (the link's state name) and "last_reply" (the
    // timestamp of the last good reply; null, an empty CSV cell, before the first).
    static std::vector<RecordField> LinkFields(std::string_view link, const std::string& strLastReply);

    // "alarms": the names of the fields out of range ("HvMonitor3", "BoardTemp"), a JSON list.
    static RecordField AlarmsField(const std::vector<Alarm>& alarms);
    // An instrument found by discovery: its record's fields; `connection` as its text shows it.
    static std::vector<RecordField> NetFinderFields(const CNetFinderEntry& entry,
                                                    const std::string& connection);

    // {"timestamp":…,"kind":…, fields…} on one line.
    static std::string Json(const std::string& strTimestamp, const std::string& strKind,
                            const std::vector<RecordField>& fields);
    // "timestamp,kind," then the fields; per-channel fields become Name1 … Name7.
    static std::string CsvHeader(const std::vector<RecordField>& fields);
    static std::string CsvLine(const std::string& strTimestamp, const std::string& strKind,
                               const std::vector<RecordField>& fields);
    // A line under the header of `fields` + `linkFields` that leaves every cell of `fields` empty:
    // a poll that got no reply keeps the columns of the records around it.
    static std::string CsvGapLine(const std::string& strTimestamp, const std::string& strKind,
                                  const std::vector<RecordField>& fields,
                                  const std::vector<RecordField>& linkFields);

    // Local time as ISO 8601 with milliseconds and the offset from UTC: 2024-11-21T09:05:07.123+01:00.
    static std::string FormatTimestamp(const std::tm& localTime, int milliseconds, long utcOffsetSeconds);
    // The current local time in that form.
    static std::string Now();
    // A wall-clock time (milliseconds since 1970) as local time in that form; `pLocal` takes the
    // local date and time it stands for.
    static std::string LocalTimestamp(std::int64_t nTimeMs, std::tm* pLocal = nullptr);
};
