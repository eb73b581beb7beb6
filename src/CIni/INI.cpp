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

bool CINI::Load(CIniReader& reader) const {
    if (m_bFromText) {
        reader.LoadText(m_strText);
        return true;
    }
    return reader.LoadFile(m_strIniFile);
}

bool CINI::SectionExists(const std::string& section) {
    CIniReader reader;
    m_nLastResult = 0;
    if (Load(reader)) {
        m_nLastResult = static_cast<int>(reader.GetKeyNames(section, kKeyNamesBufferChars).size());
    }
    return m_nLastResult > 0;
}

const std::vector<std::string>& CINI::GetSectionLines(const std::string& section) {
    m_pSectionLines->clear();
    CIniReader reader;
    std::string buffer;
    if (Load(reader)) {
        buffer = reader.GetSection(section, kSectionBufferChars);
    }
    m_nLastResult = static_cast<int>(buffer.size());

    std::string piece;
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
    if (file.empty() || section.empty()) {
        return false;
    }
    SetFileName(file);
    if (!SectionExists(section)) {
        return false;
    }
    const std::vector<std::string>& lines = GetSectionLines(section);
    target.clear();
    for (const std::string& line : lines) {
        if (!line.empty()) {
            target.push_back(line);
        }
    }
    return true;
}
