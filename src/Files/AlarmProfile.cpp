/*
 * Loads and saves the alarm limits held in one section of the profile. Loading hands that
 * section's lines to CAlarmLimits, which turns them into limits. Saving reads the present file as
 * raw text, has the limit entries set in it and passes the result to CAtomicFile.
 */
#include "Files/AlarmProfile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "CIni/INI.h"
#include "CIni/IniSectionWriter.h"
#include "Files/AtomicFile.h"

AlarmLimits CAlarmProfile::Load(const std::string& path, std::vector<std::string>& problems) {
    CINI ini;
    std::vector<std::string> lines;
    if (!ini.LoadSection(path, std::string(CAlarmLimits::kProfileSection), lines)) {
        // Ok means the section is absent or has no keys, and CannotOpen includes a profile not
        // made yet, so both give the defaults without reporting a problem.
        if (ini.GetLastError() != IniResult::Ok && ini.GetLastError() != IniResult::CannotOpen) {
            problems.push_back("cannot read the alarm limits in " + path + "; the defaults apply");
        }
        return AlarmLimits{};
    }
    return CAlarmLimits::FromProfileLines(lines, problems);
}

bool CAlarmProfile::Save(const std::string& path, const AlarmLimits& limits, std::string& strError) {
    std::string text;
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        CIniReader probe;
        // A profile the INI reader refuses is left untouched; the probe's own copy is not used,
        // since the raw bytes read below are what gets edited.
        if (const IniResult result = probe.LoadFile(path); result != IniResult::Ok) {
            strError = "cannot read " + path;
            return false;
        }
        std::FILE* file = std::fopen(path.c_str(), "rb");
        if (file == nullptr) {
            strError = "cannot read " + path;
            return false;
        }
        char chunk[8192];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0 && text.size() <= CIniReader::kMaxFileBytes) {
            text.append(chunk, got);
        }
        // fread returns 0 both at the end and on an error; ferror tells them apart and has to be
        // asked before fclose ends the stream.
        const bool bFailed = std::ferror(file) != 0;
        std::fclose(file);
        if (bFailed) {
            strError = "cannot read " + path;
            return false;
        }
    } else if (const std::filesystem::path folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
        std::filesystem::create_directories(folder, error);
    }
    const std::string updated = CIniSectionWriter::SetEntries(text, CAlarmLimits::kProfileSection,
                                                              CAlarmLimits::ProfileLines(limits));
    return CAtomicFile::Write(path, updated, strError);
}
