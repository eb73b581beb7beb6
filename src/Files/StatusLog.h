#pragma once
// Status records on disk: one CSV file per local day in a folder, "qmd416-status-YYYY-MM-DD.csv",
// each record one line appended, with the header line in front whenever the file is new or the
// columns change. Files of days older than the retention are removed when a day's file is first
// written, as far as the clock can vouch for it (see DaysToRemove). Only the log's own files are
// written or removed: regular files at the name itself (never a link, pipe or device) that begin
// as the log begins every file, with its header. Std and POSIX only; the caller formats the lines
// and says which day it is, so the clock is the caller's.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CStatusLog {
public:
    static constexpr const char* kPrefix = "qmd416-status-";
    static constexpr const char* kExtension = ".csv";

    // `nRetentionDays` days are kept: today's file and those of the days before it.
    CStatusLog(std::string folder, int nRetentionDays);

    // Appends `line` (and `header` first when needed) to the file of the local day `day`. False
    // with the reason in `strError` (naming the file); a line that could not be written whole is
    // taken back out, so the file never ends in half a record. Something else at the day's name (a
    // link, a pipe, a device, a file this log did not begin) is refused, never waited on.
    bool Write(const std::tm& day, const std::string& header, const std::string& line, std::string& strError);

    // The file name of a day: "qmd416-status-2026-12-15.csv".
    static std::string FileName(const std::tm& day);
    // The path of the file last written (or tried).
    const std::string& CurrentPath() const { return m_strPath; }

    // The days of the log's files (`days`, days since 1970) to remove when `today`'s file is
    // written, keeping `nKeep` days: those `nKeep` or more days before today, except that
    // - today's file and the `nKeep` - 1 newest before it stay whatever their dates;
    // - when even the newest file before today is more than `nKeep` days old (the clock jumped
    //   ahead, or nothing was written for that long), nothing goes: a day must pass at this date;
    // - files dated after today are not removed, and do not count as the newest.
    static std::vector<std::int64_t> DaysToRemove(std::vector<std::int64_t> days, std::int64_t today,
                                                  int nKeep);

    // Removes the log's own files (begun with `header`'s first field) that DaysToRemove names for
    // `today`; other files in the folder are left alone. Returns how many were removed.
    int Prune(const std::tm& today, const std::string& header) const;

private:
    std::string m_strFolder;
    int m_nRetentionDays;
    std::string m_strPath;
    std::string m_strHeader;      // the header in force at the end of m_strPath; empty: not known yet
    bool m_bPrunePending = false; // the day's first write has not succeeded yet
};
