#pragma once
// Configuration files: the section "QMD416 Configuration" of an INI file becomes one configuration
// text, its accepted entries each ended by ";" and joined without separators.

#include <string>
#include <string_view>
#include <vector>

class CConfigFile {
public:
    static constexpr std::string_view kSectionName = "QMD416 Configuration";
    static constexpr std::string_view kDefaultFileName = "QMD416.cfg";

    // The configuration text of the file; empty when the file, the section or usable entries are
    // missing, and when the file is refused (see below).
    static std::string ReadConfigurationFile(const std::string& path);

    // The same, but a file that cannot be taken whole is refused: false, and the reason for the
    // operator in `strError` (missing or unreadable file, not a regular file, larger than the
    // reader's limit, a section longer than its buffer, a NUL byte inside an entry). True with an
    // empty text when the section or usable entries are missing.
    static bool ReadConfigurationFile(const std::string& path, std::string& text, std::string& strError);

    // The same for a configuration file's contents already in memory (a device server's command
    // argument), with the file reader's rules; `name` stands for the file in the reasons ("the
    // configuration").
    static bool ReadConfigurationText(std::string_view fileText, const std::string& name, std::string& text,
                                      std::string& strError);

    // The same for "QMD416.cfg" in `programFolder`; empty when that folder is unknown (empty).
    static std::string ReadDefaultConfiguration(const std::string& programFolder);
    // Full path of the default file in `programFolder` (a trailing "/" is dropped), or empty when
    // the folder is unknown.
    static std::string DefaultConfigurationPath(const std::string& programFolder);

    // Joins the lines: each one trimmed and, with `bNormalize`, cut at its first ";" (kept when the
    // ";" stands at index 6 or later, dropped when earlier) or, without ";", passed through
    // NormalizeEntry. `bLineBreaks` ends each kept line with "\r\n".
    static std::string SectionToText(const std::vector<std::string>& lines, bool bLineBreaks,
                                     bool bNormalize);

    // A trimmed "NAME=value" line (first "=" at index 4, at least one value character) followed by
    // ";"; anything else gives the empty text.
    static std::string NormalizeEntry(std::string_view line);
};
