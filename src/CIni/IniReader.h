#pragma once
// Reader of INI text with the profile semantics the program relies on:
//  - "[name]" opens a section; names match without regard to ASCII case, the first section of a
//    name is the one read;
//  - inside a section every non-blank line is an entry, except a line whose first non-blank
//    character is ";" (a comment); "key = value" is kept as "key=value" (blanks around key and
//    value removed), a line without "=" is kept as written, trimmed;
//  - lines end with "\r\n", "\n" or "\r"; a UTF-8 byte-order mark at the start is skipped; every
//    other byte (8-bit code pages included) is kept as it is.
// The two queries fill a character buffer of a given size the way the profile calls do: every item
// ended by a NUL, and the count of characters stored returned.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Why a file or a section could not be read as a whole.
enum class IniResult {
    Ok,
    CannotOpen,     // missing, or no permission
    NotAFile,       // a folder, a device, a pipe: only regular files are read
    TooLarge,       // more than CIniReader::kMaxFileBytes
    ReadFailed,     // an error while reading
    SectionTooLong, // the section does not fit the read buffer whole
    NulInEntry,     // an entry holds a NUL byte, which would end it early in the buffer
};

class CIniReader {
public:
    // No INI file the program reads comes near this; it keeps a device or a huge file from being
    // read into memory.
    static constexpr std::uintmax_t kMaxFileBytes = 4u * 1024u * 1024u;

    // Reads a regular file of at most kMaxFileBytes whole; anything else loads nothing and says why.
    IniResult LoadFile(const std::string& path);
    // Reads INI text already in memory.
    void LoadText(std::string_view text);

    // Key names of `section`, each followed by a NUL, within `nBufferChars` characters (one is kept
    // for the list's closing NUL). Returns the text stored; its size is the count the caller sees.
    // A key list that does not fit is cut, as the profile call does: count = nBufferChars - 2.
    std::string GetKeyNames(std::string_view section, std::size_t nBufferChars) const;

    // The entries ("key=value") of `section` in file order, each followed by a NUL, within
    // `nBufferChars` characters (one kept for the closing NUL). Entries that do not fit whole are
    // left out rather than cut, so no shortened command ever comes out of a long section.
    // `pbCut`, when given, is set when some entries were left out.
    std::string GetSection(std::string_view section, std::size_t nBufferChars, bool* pbCut = nullptr) const;

    // Line number (from 1) of the first entry of `section` that holds a NUL byte; 0 when none does.
    std::size_t FirstEntryLineWithNul(std::string_view section) const;

private:
    struct Entry {
        std::string strKey;
        std::string strLine;
        std::size_t nLine = 0;
    };
    struct Section {
        std::string strName;
        std::vector<Entry> entries;
    };

    const Section* FindSection(std::string_view name) const;

    std::vector<Section> m_sections;
    // Lower-cased name to index in m_sections: a file of many sections is read in linear time.
    std::unordered_map<std::string, std::size_t> m_index;
};
