#pragma once
// Sets keys of one section of INI text and leaves everything else as it was: other sections,
// comments, other keys of the section, the order of lines and their line ends. The reader's rules
// apply: section names and keys match without regard to ASCII case, and only the first section of
// a name counts. Std only; the caller reads and writes the file.

#include <string>
#include <string_view>
#include <vector>

class CIniSectionWriter {
public:
    // `entries` are "key=value" lines. Each replaces the line of its key in `section` when there is
    // one, or is added at the end of the section's entries; a missing section is added at the end
    // of the text. New lines end like the text's first line ("\r\n" or "\n"; "\n" for an empty
    // text).
    static std::string SetEntries(std::string_view text, std::string_view section,
                                  const std::vector<std::string>& entries);
};
