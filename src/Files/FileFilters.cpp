/*
 * Rewrites bar-separated filter text into the form the Qt dialog takes. Fields splits the text,
 * ToDialogFilter walks the fields as description and pattern pairs, and ConvertPatterns rewrites
 * the second half of each pair. The intermediate pieces are views into the caller's text; only the
 * finished string owns its characters.
 */
#include "Files/FileFilters.h"

#include <vector>

namespace {

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ') {
        s.remove_prefix(1);
    }
    while (!s.empty() && s.back() == ' ') {
        s.remove_suffix(1);
    }
    return s;
}

// Splits at "|" up to the closing "||" (an empty field) or the end.
std::vector<std::string_view> Fields(std::string_view filter) {
    std::vector<std::string_view> fields;
    while (!filter.empty()) {
        const std::size_t bar = filter.find('|');
        const std::string_view field = filter.substr(0, bar);
        // An empty field ends the list wherever it stands, so text after "||" is ignored and a
        // leading "|" gives no fields.
        if (field.empty()) {
            break;
        }
        fields.push_back(field);
        if (bar == std::string_view::npos) {
            break;
        }
        filter.remove_prefix(bar + 1);
    }
    return fields;
}

// Empty patterns between semicolons vanish: "*.bmp; ;*.*" becomes "*.bmp *".
std::string ConvertPatterns(std::string_view patterns) {
    std::string out;
    while (!patterns.empty()) {
        const std::size_t semi = patterns.find(';');
        const std::string_view one = TrimBlanks(patterns.substr(0, semi));
        if (!one.empty()) {
            if (!out.empty()) {
                out.push_back(' ');
            }
            out.append(one == "*.*" ? std::string_view("*") : one);
        }
        if (semi == std::string_view::npos) {
            break;
        }
        patterns.remove_prefix(semi + 1);
    }
    return out;
}

} // namespace

std::string_view CFileFilters::GetFilter(int nRow) {
    if (nRow < 0 || static_cast<std::size_t>(nRow) >= kRows.size()) {
        return kRows[FILTER_ALL];
    }
    return kRows[static_cast<std::size_t>(nRow)];
}

std::string CFileFilters::ToDialogFilter(std::string_view filter) {
    const std::vector<std::string_view> fields = Fields(filter);
    std::string out;
    // Steps by pairs; a last description without a pattern field fails the bound and is dropped.
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) {
        std::string_view description = TrimBlanks(fields[i]);
        const std::string patterns = ConvertPatterns(fields[i + 1]);
        if (patterns.empty()) {
            continue;
        }
        // "Text Files (*.txt)" is cut to "Text Files" so the patterns do not appear twice. A
        // description that is nothing but "(*.txt)" is kept, since cutting it would leave no name.
        if (!description.empty() && description.back() == ')') {
            const std::size_t open = description.rfind('(');
            if (open != std::string_view::npos && !TrimBlanks(description.substr(0, open)).empty()) {
                description = TrimBlanks(description.substr(0, open));
            }
        }
        if (description.empty()) {
            continue;
        }
        if (!out.empty()) {
            out.append(";;");
        }
        out.append(description).append(" (").append(patterns).append(")");
    }
    return out;
}
