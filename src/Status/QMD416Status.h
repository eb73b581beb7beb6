#pragma once
// Decoding of the array status reply and every text built from the array status record: the
// status table, the summary, and the status report file. The class holds no data; callers use a
// temporary instance or call the operations directly.

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>

#include "Files/LocalTime.h"
#include "Protocol/Packet.h"
#include "Status/ArrayStatus.h"

class CQMD416Status {
public:
    // Overwrites every decoded field of `status` from the reply's data. Bytes the reply does not
    // carry (a data field shorter than 100 bytes) count as zero; nothing past `len` is read. The
    // eighth channel slots keep their previous values. `clock` is read only for an instrument clock
    // that cannot be shown (empty: the computer's local time).
    static void DecodeStatus(const RxPacket& packet, ArrayStatus& status, const LocalClock& clock = {});
    static void DecodeStatus(std::span<const std::uint8_t> data, ArrayStatus& status,
                             const LocalClock& clock = {});

    // Name of the state of channel 0-6; empty for an unknown code or channel.
    static std::string GetChannelStateName(const ArrayStatus& status, int channel);

    // Big-endian signed word at n; little-endian serial number at n..n+3; HV select bits 0-1, or
    // 4-5 when `high`. Bytes beyond the data count as zero.
    static std::int16_t ReadWord(std::span<const std::uint8_t> data, std::size_t n);
    static std::uint32_t ReadSerialNumber(std::span<const std::uint8_t> data, std::size_t n);
    static std::uint8_t GetHvSelect(std::uint8_t byte, bool high);

    // The instrument clock (6 bytes from `n`) as "MM/DD/YY hh/mm/ss"; the computer's local time
    // (read from `clock`) in the same layout when any byte is above 99.
    static std::string FormatDeviceDateTime(std::span<const std::uint8_t> data, std::size_t n,
                                            const LocalClock& clock = {});

    static std::string FormatStatusTable(ArrayStatus status);
    static std::string FormatStatusSummary(ArrayStatus status);
    static std::string PadLeft(short width, const std::string& text);
    static std::string FormatFirmwareVersion(std::uint8_t version, std::uint8_t build);
    static std::string FormatDeviceTypeCode(std::uint8_t code);

    // Builds the report and saves it in `folder` (the front end's report folder), stamped with
    // `localTime`, its program lines `versionText` (GetProgramVersionText() in the programs). True
    // only when the whole file was written and put in place under its final name; `pPath` receives
    // that name either way.
    static bool CreateStatusReport(const ArrayStatus& status, const std::string& configText,
                                   const std::string& folder, const std::tm& localTime,
                                   const std::string& versionText, std::string* pPath = nullptr);
    // Writes header and body to a new file "QMD416StatusReport_<YYYYmmdd_HHMMSS>.txt" in `folder`;
    // when that name is taken (a report of the same second, in this process or another, or
    // anything else at the name) to "..._1.txt", "..._2.txt", ... A report that could not be
    // written whole is removed again. An empty folder writes nothing.
    static bool SaveReportFile(const std::string& body, const std::string& folder, const std::tm& localTime,
                               const std::string& versionText, std::string* pPath = nullptr);
    static std::string BuildReportBody(const ArrayStatus& status, const std::string& configText);
    // The program's two version lines, from its version record.
    static std::string GetProgramVersionText();
    // Writes `text` and "\r\n"; `overwrite` creates or truncates, otherwise appends (creating the
    // file when missing). False when the file could not be opened or not all bytes were written.
    static bool WriteTextFile(const std::string& path, const std::string& text, bool overwrite);
    static std::string FormatFloat(float value, int precision);
    static std::string FormatHexByte(short value);

    // Local time formatted with the fixed patterns below, independent of the process locale.
    static std::string FormatLocalTime(const std::tm& time, const char* pattern);
};
