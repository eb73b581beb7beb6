/*
 * Reads one section of an INI source, either a file or text held in memory, and splits it into
 * separate strings. Each query builds its own reader and loads the source afresh, so no parsed
 * data is kept between calls, only the source, the last result, the error and the lines.
 * LoadSection chains the steps: set the file, test the section, take its lines, and fill the
 * target only when no error was recorded.
 */
#include "CIni/INI.h"

#include "CIni/IniReader.h"

CINI::CINI() : m_pSectionLines(std::make_unique<std::vector<std::string>>()) {}

CINI::~CINI() = default;

void CINI::SetFileName(const std::string& path) {
    m_strIniFile = path;
    m_bFromText = false;
    m_strText.clear();
}

void CINI::SetText(std::string_view text) {
    m_strIniFile.clear();
    m_bFromText = true;
    m_strText.assign(text);
}

IniResult CINI::Load(CIniReader& reader) {
    // Reset on each load, so that a line number from an earlier NulInEntry does not outlive it.
    m_nErrorLine = 0;
    if (m_bFromText) {
        reader.LoadText(m_strText);
        m_lastError = IniResult::Ok;
    } else {
        m_lastError = reader.LoadFile(m_strIniFile);
    }
    return m_lastError;
}

bool CINI::SectionExists(const std::string& section) {
    CIniReader reader;
    m_nLastResult = 0;
    if (Load(reader) == IniResult::Ok) {
        m_nLastResult = static_cast<int>(reader.GetKeyNames(section, kKeyNamesBufferChars).size());
    }
    return m_nLastResult > 0;
}

const std::vector<std::string>& CINI::GetSectionLines(const std::string& section) {
    m_pSectionLines->clear();
    CIniReader reader;
    std::string buffer;
    if (Load(reader) == IniResult::Ok) {
        bool bCut = false;
        buffer = reader.GetSection(section, kSectionBufferChars, &bCut);
        // The lines are still returned as the buffer holds them; the error tells LoadSection (and any
        // caller that must not act on part of a section) that they are not the whole section.
        m_nErrorLine = reader.FirstEntryLineWithNul(section);
        // The NUL search covers the whole section, even entries left out of the buffer, and its
        // error wins when both apply.
        if (m_nErrorLine != 0) {
            m_lastError = IniResult::NulInEntry;
        } else if (bCut) {
            m_lastError = IniResult::SectionTooLong;
        }
    }
    m_nLastResult = static_cast<int>(buffer.size());

    std::string piece;
    // "a=1\0b=2\0" gives two lines; an entry with an inner NUL would come out in pieces.
    for (char c : buffer) {
        if (c != '\0') {
            piece.push_back(c);
        } else if (!piece.empty()) {
            m_pSectionLines->push_back(std::move(piece));
            piece.clear();
        }
    }
    return *m_pSectionLines;
}

bool CINI::LoadSection(const std::string& file, const std::string& section,
                       std::vector<std::string>& target) {
    m_lastError = IniResult::Ok;
    m_nErrorLine = 0;
    if (file.empty() || section.empty()) {
        return false;
    }
    SetFileName(file);
    if (!SectionExists(section)) {
        return false;
    }
    // This refers to the object's own list, which the next GetSectionLines call clears, so the
    // lines are copied out.
    const std::vector<std::string>& lines = GetSectionLines(section);
    if (m_lastError != IniResult::Ok) {
        return false;
    }
    target.clear();
    for (const std::string& line : lines) {
        if (!line.empty()) {
            target.push_back(line);
        }
    }
    return true;
}
