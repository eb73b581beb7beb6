#pragma once
// Where the programs write and look for their files. The program's own folder comes first, as it
// always has; an installed program usually cannot write there, so reports then go to the user's
// documents and the example configuration is found among the installed data.

#include <string>

namespace Platform {

// Sub-folder of the user's documents folder that takes reports the program's folder cannot take.
inline constexpr const char* kReportFolderName = "QMD416 Reports";
// Profile key (beside the communication settings' section) of the chosen report folder.
inline constexpr const char* kReportFolderKey = "Folders/ReportDir";

// The settings file (the profile): Halvex/QMD416.ini in the user's configuration folder, or where
// the program's --profile-dir put it. It need not exist.
std::string ProfilePath();

// Checks, without opening them, the files the profile is read from (Halvex/QMD416.ini and the
// company's Halvex.ini beside the folder): one that stands there and is not a regular file (a
// pipe, a device, a folder), which reading would wait on or read without end, makes every later
// profile read find nothing and every save go nowhere. Returns that file's name; empty when the
// profile can be used. Call it before the profile is first read, after --profile-dir is applied.
std::string GuardProfile();

// The report folder the operator chose (--report-dir, --dir, the profile key, the status page);
// empty: none chosen, the rule below applies.
void SetChosenReportFolder(const std::string& folder);
const std::string& ChosenReportFolder();
// The profile key: read into the chosen folder at start unless an option chose one; saved when the
// operator picks a folder on the status page.
void LoadChosenReportFolder();
void SaveChosenReportFolder(const std::string& folder);

// Where the next status report goes: the chosen folder as it is (a wrong choice fails with its
// name, it never quietly goes elsewhere); else `programFolder` when it can be written; else
// FallbackReportFolder(), created here when missing.
std::string ReportFolder(const std::string& programFolder);
// The documents folder (QStandardPaths, normally ~/Documents) with "QMD416 Reports" under it.
std::string FallbackReportFolder();

// Where packet captures go: the current folder when it can be written (returned as the empty
// text, so capture names stay relative as they always were), else the report folder.
std::string CaptureFolder(const std::string& programFolder);

// The default configuration file: "QMD416.cfg" in `programFolder` when it is there, else the
// installed one: share/qmd416/QMD416.cfg beside the program's bin folder, then the first
// qmd416/QMD416.cfg of the XDG data dirs; else the program-folder path, missing as it is.
std::string DefaultConfigurationPath(const std::string& programFolder);
// Where the configuration file chooser opens: the folder of DefaultConfigurationPath().
std::string ConfigurationFolder(const std::string& programFolder);

// The status history on disk (opt-in): the profile's keys, beside the report folder's. Enabled
// (true/false) writes the daily files into DefaultHistoryFolder(); Days (1-3650, default 30) is
// how many days of files are kept.
inline constexpr const char* kHistoryEnabledKey = "History/Enabled";
inline constexpr const char* kHistoryDaysKey = "History/Days";
inline constexpr int kDefaultHistoryDays = 30;
inline constexpr int kMaxHistoryDays = 3650;
struct HistoryProfile {
    bool bEnabled = false;
    int nDays = kDefaultHistoryDays; // a missing or bad value is the default
};
HistoryProfile LoadHistoryProfile();
// The user's data folder (QStandardPaths, normally $XDG_DATA_HOME or ~/.local/share) with
// "Halvex/QMD416 History" under it.
std::string DefaultHistoryFolder();

// True when a file can be created in `folder`; found by making and removing a small file there.
bool IsWritableFolder(const std::string& folder);

} // namespace Platform
