#pragma once
// Reads sections of INI files. One object per read: set the file, test the section, take its lines.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CIni/IniReader.h"

class CINI {
public:
    // Buffers of the two reads: the whole section, and the key-name list of the existence test.
    static constexpr int kSectionBufferChars = 32767;
    static constexpr int kKeyNamesBufferChars = 255;

    CINI();
    virtual ~CINI();
    CINI(const CINI&) = delete;
    CINI& operator=(const CINI&) = delete;

    void SetFileName(const std::string& path);
    // Reads from `text` instead of a file until the next SetFileName (tests, fuzzing).
    void SetText(std::string_view text);

    // True when the section exists and holds at least one key.
    bool SectionExists(const std::string& section);

    // The non-empty lines ("key=value") of the section in file order; empty when it is missing.
    const std::vector<std::string>& GetSectionLines(const std::string& section);

    // Replaces `target` with the section's lines. False, leaving `target` as it was, when the path or
    // section name is empty or the section is missing or has no keys, and when the file cannot be
    // read or the section not taken whole (GetLastError says which).
    bool LoadSection(const std::string& file, const std::string& section, std::vector<std::string>& target);

    int GetLastResult() const { return m_nLastResult; }

    // What kept the last read from taking the file or the section whole; IniResult::Ok otherwise
    // (a missing section is not an error). With NulInEntry, GetErrorLine is that entry's line.
    IniResult GetLastError() const { return m_lastError; }
    std::size_t GetErrorLine() const { return m_nErrorLine; }

private:
    // Loads the current source; records and returns why a file cannot be read.
    IniResult Load(CIniReader& reader);

    std::unique_ptr<std::vector<std::string>> m_pSectionLines;
    int m_nLastResult = 0;
    IniResult m_lastError = IniResult::Ok;
    std::size_t m_nErrorLine = 0;
    std::string m_strIniFile;
    bool m_bFromText = false;
    std::string m_strText;
};
