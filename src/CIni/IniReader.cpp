#include "CIni/IniReader.h"

#include "Protocol/AsciiText.h"

#include <cstdio>

namespace {

std::string_view Trim(std::string_view s) {
    return AsciiText::Trim(s, " \t\v\f");
}

} // namespace

bool CIniReader::LoadFile(const std::string& path) {
    m_sections.clear();
    // C stdio: a read error (a folder given as the file, say) comes back as a result, not a throw.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string bytes;
    char chunk[8192];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return false;
    }
    LoadText(bytes);
    return true;
}

void CIniReader::LoadText(std::string_view text) {
    m_sections.clear();
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    Section* current = nullptr;
    while (!text.empty()) {
        std::size_t end = text.find_first_of("\r\n");
        std::string_view raw = text.substr(0, end);
        if (end == std::string_view::npos) {
            text = {};
        } else {
            const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
            text.remove_prefix(end + (crlf ? 2 : 1));
        }
        const std::string_view line = Trim(raw);
        if (line.empty()) {
            continue;
        }
        if (line.front() == '[') {
            // "[name]"; a header without "]" names everything after "[".
            std::string_view name = line.substr(1);
            name = Trim(name.substr(0, name.find(']')));
            if (FindSection(name) != nullptr) {
                current = nullptr; // a repeated section is not read
            } else {
                m_sections.push_back(Section{std::string(name), {}});
                current = &m_sections.back();
            }
            continue;
        }
        if (current == nullptr || line.front() == ';') {
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            current->entries.push_back(Entry{std::string(line), std::string(line)});
        } else {
            const std::string_view key = Trim(line.substr(0, eq));
            const std::string_view value = Trim(line.substr(eq + 1));
            std::string joined;
            joined.reserve(key.size() + 1 + value.size());
            joined.append(key).append(1, '=').append(value);
            current->entries.push_back(Entry{std::string(key), std::move(joined)});
        }
    }
}

const CIniReader::Section* CIniReader::FindSection(std::string_view name) const {
    for (const Section& s : m_sections) {
        if (AsciiText::EqualsIgnoringCase(s.strName, name)) {
            return &s;
        }
    }
    return nullptr;
}

std::string CIniReader::GetKeyNames(std::string_view section, std::size_t nBufferChars) const {
    std::string out;
    const Section* s = FindSection(section);
    if (s == nullptr || nBufferChars < 2) {
        return out;
    }
    const std::size_t room = nBufferChars - 1;
    for (const Entry& e : s->entries) {
        if (out.size() + e.strKey.size() + 1 > room) {
            out.append(e.strKey, 0, room - out.size());
            out.resize(nBufferChars - 2);
            break;
        }
        out.append(e.strKey).push_back('\0');
    }
    return out;
}

std::string CIniReader::GetSection(std::string_view section, std::size_t nBufferChars) const {
    std::string out;
    const Section* s = FindSection(section);
    if (s == nullptr || nBufferChars < 2) {
        return out;
    }
    const std::size_t room = nBufferChars - 1;
    for (const Entry& e : s->entries) {
        if (out.size() + e.strLine.size() + 1 > room) {
            break;
        }
        out.append(e.strLine).push_back('\0');
    }
    return out;
}
