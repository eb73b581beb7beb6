/*
 * Turns one INI section into a single configuration text. Both full readers, one for a path and
 * one for contents in memory, fetch the section's lines through CINI and join them in
 * SectionToText. Refusal translates the CINI error state into the operator's message, and it
 * separates a refused input from one that merely lacks the section, which succeeds with an empty
 * text. The default-file functions only build a path and use the short reader, which drops the
 * reason.
 */
#include "Files/ConfigFile.h"

#include "CIni/INI.h"

namespace {

// Unlike std::isspace, this accepts a negative char and does not depend on the locale.
bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The result is a view into the caller's characters, so it must not outlive them; a line of white
// space only gives an empty view.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsWhite(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsWhite(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// A name of four characters, "=", then at least one value character.
constexpr std::size_t kNameLength = 4;
constexpr std::size_t kMinEntry = kNameLength + 2;

// Where a ";" ends the usable part of a line: before this index it cuts into the name or "=".
constexpr std::size_t kFirstCommentIndex = 6;

} // namespace

std::string CConfigFile::ReadConfigurationFile(const std::string& path) {
    std::string text;
    std::string error;
    return ReadConfigurationFile(path, text, error) ? text : std::string();
}

namespace {

// Why `ini` did not take the section whole, naming the input `name`; false when it did.
bool Refusal(const CINI& ini, const std::string& name, std::string& strError) {
    // Only Ok leaves early; each other case fills strError and reaches the shared return true.
    switch (ini.GetLastError()) {
    case IniResult::Ok:
        return false; // no such section, or no keys in it
    case IniResult::CannotOpen:
        strError = "cannot open " + name;
        break;
    case IniResult::NotAFile:
        strError = name + " is not a regular file";
        break;
    case IniResult::TooLarge:
        strError = name + " is larger than " + std::to_string(CIniReader::kMaxFileBytes / (1024 * 1024)) +
                   " MB, too large for a configuration file";
        break;
    case IniResult::ReadFailed:
        strError = "cannot read " + name;
        break;
    case IniResult::SectionTooLong:
        strError = name + ": the [" + std::string(CConfigFile::kSectionName) + "] section is longer than " +
                   std::to_string(CINI::kSectionBufferChars) + " characters";
        break;
    case IniResult::NulInEntry:
        strError = name + " line " + std::to_string(ini.GetErrorLine()) + " holds a NUL byte";
        break;
    }
    return true;
}

} // namespace

bool CConfigFile::ReadConfigurationFile(const std::string& path, std::string& text, std::string& strError) {
    text.clear();
    strError.clear();
    CINI ini;
    std::vector<std::string> lines;
    if (ini.LoadSection(path, std::string(kSectionName), lines)) {
        text = SectionToText(lines, false, true);
        return true;
    }
    // No lines is a failure only if CINI recorded an error, hence the negation: a missing section
    // returns true with the text still empty.
    return !Refusal(ini, path, strError);
}

bool CConfigFile::ReadConfigurationText(std::string_view fileText, const std::string& name, std::string& text,
                                        std::string& strError) {
    text.clear();
    strError.clear();
    // These contents do not come through the file reader, so its size limit is applied here,
    // before CINI gets them.
    if (fileText.size() > CIniReader::kMaxFileBytes) {
        strError = name + " is larger than " + std::to_string(CIniReader::kMaxFileBytes / (1024 * 1024)) +
                   " MB, too large for a configuration file";
        return false;
    }
    CINI ini;
    ini.SetText(fileText);
    const std::string section(kSectionName);
    if (!ini.SectionExists(section)) {
        return !Refusal(ini, name, strError);
    }
    const std::vector<std::string>& all = ini.GetSectionLines(section);
    // Asked again after the lines are fetched, so that an error recorded by then refuses the input
    // before any line is used.
    if (Refusal(ini, name, strError)) {
        return false;
    }
    std::vector<std::string> lines;
    for (const std::string& line : all) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    text = SectionToText(lines, false, true);
    return true;
}

std::string CConfigFile::DefaultConfigurationPath(const std::string& programFolder) {
    if (programFolder.empty()) {
        return {};
    }
    std::string dir = programFolder;
    // One slash is dropped, so "/opt/app/" and "/opt/app" both give "/opt/app/QMD416.cfg".
    if (dir.back() == '/') {
        dir.pop_back(); // the root folder gives "/QMD416.cfg"
    }
    return dir + "/" + std::string(kDefaultFileName);
}

std::string CConfigFile::ReadDefaultConfiguration(const std::string& programFolder) {
    const std::string path = DefaultConfigurationPath(programFolder);
    if (path.empty()) {
        return {};
    }
    return ReadConfigurationFile(path);
}

std::string CConfigFile::SectionToText(const std::vector<std::string>& lines, bool bLineBreaks,
                                       bool bNormalize) {
    std::string text;
    for (const std::string& raw : lines) {
        std::string_view line = Trim(raw);
        std::string entry;
        // The line is already trimmed, so indexes count from its first visible character.
        // "ABCD=12;note" has its ";" at index 7 and becomes "ABCD=12;", while "ABCD=;note" has it
        // at 5, leaves the entry empty and is skipped below.
        if (bNormalize && !line.empty()) {
            const std::size_t semi = line.find(';');
            if (semi == std::string_view::npos) {
                entry = NormalizeEntry(line);
            } else if (semi >= kFirstCommentIndex) {
                entry.assign(Trim(line.substr(0, semi)));
                entry.push_back(';');
            }
        } else {
            entry.assign(line);
        }
        if (entry.empty()) {
            continue;
        }
        if (bLineBreaks) {
            entry.append("\r\n");
        }
        text.append(entry);
    }
    return text;
}

std::string CConfigFile::NormalizeEntry(std::string_view line) {
    line = Trim(line);
    // "ABCD=1" is the shortest line accepted, with six characters. "ABCD=" is too short, and
    // "ABC=12" has its "=" at index 3. Only the first "=" counts, so a value may contain more of
    // them.
    if (line.size() < kMinEntry || line.find('=') != kNameLength) {
        return {};
    }
    std::string entry(line);
    entry.push_back(';');
    return entry;
}
