// Arbitrary file bytes through the INI section reader and the configuration text builder. The
// section read is the configuration section, then one named by the input's first line, so that
// unusual names (case, blanks, 8-bit bytes) are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "CIni/INI.h"
#include "Files/ConfigFile.h"
#include "FuzzCheck.h"

namespace {

void CheckSection(CINI& ini, const std::string& section) {
    const bool exists = ini.SectionExists(section);
    const std::vector<std::string> lines = ini.GetSectionLines(section);
    std::size_t stored = 0;
    for (const std::string& line : lines) {
        FUZZ_CHECK(!line.empty());
        FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
        stored += line.size() + 1;
    }
    FUZZ_CHECK(stored <= static_cast<std::size_t>(CINI::kSectionBufferChars - 1));
    FUZZ_CHECK(lines.empty() || exists);
    // Lines that are not the whole section say so; a NUL inside an entry names its line.
    const IniResult error = ini.GetLastError();
    FUZZ_CHECK(error == IniResult::Ok || error == IniResult::NulInEntry ||
               error == IniResult::SectionTooLong);
    FUZZ_CHECK((error == IniResult::NulInEntry) == (ini.GetErrorLine() > 0));

    // Normalised entries: each ends with its only ";" and never holds a line break.
    const std::string text = CConfigFile::SectionToText(lines, false, true);
    const std::string broken = CConfigFile::SectionToText(lines, true, true);
    FUZZ_CHECK(text.empty() || text.back() == ';');
    FUZZ_CHECK(text.find_first_of("\r\n") == std::string::npos);
    std::string expected;
    for (char c : text) {
        expected.push_back(c);
        if (c == ';') {
            expected.append("\r\n");
        }
    }
    FUZZ_CHECK(broken == expected);
    FUZZ_CHECK(text.size() <= stored + lines.size());

    const std::string raw = CConfigFile::SectionToText(lines, true, false);
    FUZZ_CHECK(raw.size() <= stored + lines.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CINI ini;
    ini.SetText(bytes);
    CheckSection(ini, std::string(CConfigFile::kSectionName));

    std::string_view first = bytes.substr(0, bytes.find_first_of("\r\n"));
    if (first.size() > 2 && first.front() == '[') {
        first = first.substr(1, first.find(']') == std::string_view::npos ? std::string_view::npos
                                                                          : first.find(']') - 1);
    }
    if (!first.empty()) {
        CheckSection(ini, std::string(first));
    }
    return 0;
}
