/*
 * Parses INI text into a list of sections with their entries, plus an index from lower-cased name
 * to list position. LoadFile checks and reads a file, then passes its bytes to LoadText, which
 * does all the parsing and replaces whatever was loaded before. The queries are const: they look a
 * section up through the index and pack its keys or lines into one NUL-separated string within the
 * caller's size.
 */
#include "CIni/IniReader.h"

#include "Protocol/AsciiText.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

std::string_view Trim(std::string_view s) {
    return AsciiText::Trim(s, " \t\v\f");
}

std::string LowerName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower) {
        c = AsciiText::Lower(c);
    }
    return lower;
}

} // namespace

IniResult CIniReader::LoadFile(const std::string& path) {
    // Cleared before the checks, so that a failed load leaves no sections from an earlier file.
    m_sections.clear();
    m_index.clear();
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
        return IniResult::CannotOpen;
    }
    // Tested before fopen, because opening a pipe could block. status follows symbolic links, so a
    // link to a regular file passes.
    if (!std::filesystem::is_regular_file(status)) {
        return IniResult::NotAFile;
    }
    // If the size cannot be had, the error is ignored here and the bounded read below enforces the
    // limit.
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxFileBytes) {
        return IniResult::TooLarge;
    }
    // C stdio: a read error comes back as a result, not a throw.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return IniResult::CannotOpen;
    }
    // The read stays bounded even if the file was swapped or grew after the checks above.
    std::string bytes;
    char chunk[8192];
    std::size_t got = 0;
    // At exactly 4194304 bytes (512 full chunks) the loop still reads once more: end of file ends
    // it, while one extra byte takes the size over the limit and is reported as TooLarge.
    while (bytes.size() <= kMaxFileBytes && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, got);
    }
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return IniResult::ReadFailed;
    }
    if (bytes.size() > kMaxFileBytes) {
        return IniResult::TooLarge;
    }
    LoadText(bytes);
    return IniResult::Ok;
}

void CIniReader::LoadText(std::string_view text) {
    m_sections.clear();
    m_index.clear();
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) {
        text.remove_prefix(kBom.size());
    }
    // Every header holds a "[": room for about that many sections up front, so that the list and the
    // index are rarely rebuilt while a long file is read. Capped, so that a text of brackets alone
    // cannot make it reserve far more than the sections it could really hold.
    const auto nBrackets = static_cast<std::size_t>(std::count(text.begin(), text.end(), '['));
    const std::size_t nGuess = std::min(nBrackets, text.size() / 8);
    m_sections.reserve(nGuess);
    m_index.reserve(nGuess);
    Section* current = nullptr;
    std::size_t nLine = 0;
    while (!text.empty()) {
        ++nLine;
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
            // The first "]" ends the name and the rest of the line is dropped: "[ Foo ] x" gives
            // "Foo".
            name = Trim(name.substr(0, name.find(']')));
            // The index stores the position the section is about to take, so it must be computed
            // before the push_back below.
            if (!m_index.try_emplace(LowerName(name), m_sections.size()).second) {
                current = nullptr; // a repeated section is not read
            } else {
                m_sections.push_back(Section{std::string(name), {}});
                // push_back may move the list, so the pointer is taken again after each one.
                current = &m_sections.back();
            }
            continue;
        }
        // Entries before the first header or under a repeated one are dropped. A ";" further along
        // a line stays part of the entry.
        if (current == nullptr || line.front() == ';') {
            continue;
        }
        // Only the first "=" splits: "a = b=c" becomes key "a" and line "a=b=c".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            current->entries.push_back(Entry{std::string(line), std::string(line), nLine});
        } else {
            const std::string_view key = Trim(line.substr(0, eq));
            const std::string_view value = Trim(line.substr(eq + 1));
            std::string joined;
            joined.reserve(key.size() + 1 + value.size());
            joined.append(key).append(1, '=').append(value);
            current->entries.push_back(Entry{std::string(key), std::move(joined), nLine});
        }
    }
}

const CIniReader::Section* CIniReader::FindSection(std::string_view name) const {
    const auto it = m_index.find(LowerName(name));
    // The pointer holds only until the next load, which clears the list.
    return it == m_index.end() ? nullptr : &m_sections[it->second];
}

std::string CIniReader::GetKeyNames(std::string_view section, std::size_t nBufferChars) const {
    std::string out;
    const Section* s = FindSection(section);
    if (s == nullptr || nBufferChars < 2) {
        return out;
    }
    const std::size_t room = nBufferChars - 1;
    for (const Entry& e : s->entries) {
        // With nBufferChars 10, room is 9: "abc" takes 4, "defgh" would need 6 more, so it is
        // added up to 9 characters and the resize leaves 8, "abc\0defg".
        if (out.size() + e.strKey.size() + 1 > room) {
            out.append(e.strKey, 0, room - out.size());
            out.resize(nBufferChars - 2);
            break;
        }
        out.append(e.strKey).push_back('\0');
    }
    return out;
}

std::string CIniReader::GetSection(std::string_view section, std::size_t nBufferChars, bool* pbCut) const {
    std::string out;
    if (pbCut != nullptr) {
        *pbCut = false;
    }
    const Section* s = FindSection(section);
    if (s == nullptr) {
        return out;
    }
    const std::size_t room = nBufferChars < 2 ? 0 : nBufferChars - 1;
    for (const Entry& e : s->entries) {
        if (out.size() + e.strLine.size() + 1 > room) {
            if (pbCut != nullptr) {
                *pbCut = true;
            }
            // Stops at the first entry that does not fit, even if a later one would, so the result
            // is an unbroken run from the section's start.
            break;
        }
        out.append(e.strLine).push_back('\0');
    }
    return out;
}

std::size_t CIniReader::FirstEntryLineWithNul(std::string_view section) const {
    const Section* s = FindSection(section);
    if (s != nullptr) {
        for (const Entry& e : s->entries) {
            // strLine includes the key, so one search covers both sides of the "=".
            if (e.strLine.find('\0') != std::string::npos) {
                return e.nLine;
            }
        }
    }
    return 0;
}
