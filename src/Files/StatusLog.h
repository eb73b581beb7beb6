#pragma once
// Status records on disk: one CSV file per local day in a folder, "qmd416-status-YYYY-MM-DD.csv",
// each record one line appended, with the header line in front whenever the file is new or the
// columns change. Files of days older than the retention are removed when a day's file is first
// written. Std only; the caller formats the lines and says which day it is.

#include <cstdint>
#include <ctime>
#include <string>

class CStatusLog {
public:
    static constexpr const char* kPrefix = "qmd416-status-";
    static constexpr const char* kExtension = ".csv";

    // `nRetentionDays` days are kept: today's file and those of the days before it.
    CStatusLog(std::string folder, int nRetentionDays);

    // Appends `line` (and `header` first when needed) to the file of the local day `day`. False
    // with the reason in `strError`; a line that could not be written whole is taken back out, so
    // the file never ends in half a record.
    bool Write(const std::tm& day, const std::string& header, const std::string& line, std::string& strError);

    // The file name of a day: "qmd416-status-2026-12-15.csv".
    static std::string FileName(const std::tm& day);
    // The path of the file last written (or tried).
    const std::string& CurrentPath() const { return m_strPath; }

    // Removes the files of this log whose day is `nRetentionDays` or more before `today`; other
    // files in the folder are left alone. Returns how many were removed.
    int Prune(const std::tm& today) const;

private:
    std::string m_strFolder;
    int m_nRetentionDays;
    std::string m_strPath;
    std::string m_strHeader; // the header in force at the end of m_strPath; empty: not known yet
};
