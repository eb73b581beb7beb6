#pragma once
// The alarm limits in the profile (the settings file, an INI file): section "Alarms", one key per
// limit (CAlarmLimits::Keys). Std only.

#include <string>
#include <vector>

#include "Status/AlarmLimits.h"

class CAlarmProfile {
public:
    // The limits of the profile at `path`; defaults for what it does not set (or when the file or
    // the section is missing). Lines that cannot be used, and a file that cannot be read, are
    // described in `problems`.
    static AlarmLimits Load(const std::string& path, std::vector<std::string>& problems);
    // Sets every limit key in the profile at `path` (made when missing), keeping all else in it.
    // The file is replaced whole. False with the reason in `strError`.
    static bool Save(const std::string& path, const AlarmLimits& limits, std::string& strError);
};
