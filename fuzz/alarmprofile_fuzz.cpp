// The alarm limits in a profile text: any text is read without harm, and after the limits are set
// into it the profile reads back exactly those limits, whatever else the text held.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CIni/IniReader.h"
#include "CIni/IniSectionWriter.h"
#include "FuzzCheck.h"
#include "Status/AlarmLimits.h"

namespace {

std::vector<std::string> SectionLines(const CIniReader& reader) {
    const std::string buffer = reader.GetSection(CAlarmLimits::kProfileSection, 32767);
    std::vector<std::string> lines;
    std::string line;
    for (const char c : buffer) {
        if (c == '\0') {
            if (!line.empty()) {
                lines.push_back(line);
            }
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CIniReader reader;
    reader.LoadText(text);
    std::vector<std::string> problems;
    const AlarmLimits read = CAlarmLimits::FromProfileLines(SectionLines(reader), problems);
    FUZZ_CHECK(read.dTecVoltageMinV <= read.dTecVoltageMaxV);

    AlarmLimits wanted;
    wanted.dBoardTempMaxC = 65.5;
    wanted.dTecVoltageMinV = -0.25;
    const std::string written =
        CIniSectionWriter::SetEntries(text, CAlarmLimits::kProfileSection, CAlarmLimits::ProfileLines(wanted));
    CIniReader again;
    again.LoadText(written);
    // NUL bytes end entries in the profile buffer, so a line holding one may hide a key.
    if (text.find('\0') == std::string_view::npos && again.FirstEntryLineWithNul(CAlarmLimits::kProfileSection) == 0) {
        problems.clear();
        FUZZ_CHECK(CAlarmLimits::FromProfileLines(SectionLines(again), problems) == wanted);
    }
    return 0;
}
