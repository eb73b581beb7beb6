#include "CIni/IniSectionWriter.h"

#include "Protocol/AsciiText.h"

namespace {

std::string_view Trim(std::string_view s) {
    return AsciiText::Trim(s, " \t\v\f");
}

std::string_view KeyOf(std::string_view line) {
    return Trim(line.substr(0, line.find('=')));
}

struct Line {
    std::string_view text; // without its end
    std::string_view end;  // "\r\n", "\n", "\r" or empty for a last line without one
};

std::vector<Line> SplitLines(std::string_view text) {
    std::vector<Line> lines;
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            lines.push_back({text, {}});
            break;
        }
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        const std::size_t width = crlf ? 2 : 1;
        lines.push_back({text.substr(0, end), text.substr(end, width)});
        text.remove_prefix(end + width);
    }
    return lines;
}

bool IsHeader(std::string_view line) {
    line = Trim(line);
    return !line.empty() && line.front() == '[';
}

std::string_view HeaderName(std::string_view line) {
    std::string_view name = Trim(line).substr(1);
    return Trim(name.substr(0, name.find(']')));
}

} // namespace

std::string CIniSectionWriter::SetEntries(std::string_view text, std::string_view section,
                                          const std::vector<std::string>& entries) {
    // A byte-order mark is kept in front and is no part of the first line, as the reader has it.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    const bool bBom = text.substr(0, kBom.size()) == kBom;
    if (bBom) {
        text.remove_prefix(kBom.size());
    }
    const std::vector<Line> lines = SplitLines(text);
    const std::string_view newline = !lines.empty() && lines.front().end == "\r\n" ? "\r\n" : "\n";

    // The section's header line and the line after its last entry (its end, blank lines and
    // comments after the last entry stay after the added ones).
    std::size_t header = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (IsHeader(lines[i].text) && AsciiText::EqualsIgnoringCase(HeaderName(lines[i].text), section)) {
            header = i;
            break;
        }
    }
    std::vector<std::string> pending = entries;
    std::vector<std::string> out;
    out.reserve(lines.size() + entries.size() + 2);
    std::size_t insertAt = lines.size();
    if (header < lines.size()) {
        insertAt = header + 1;
        for (std::size_t i = header + 1; i < lines.size() && !IsHeader(lines[i].text); ++i) {
            const std::string_view line = Trim(lines[i].text);
            if (!line.empty() && line.front() != ';') {
                insertAt = i + 1;
            }
        }
    }
    std::vector<std::string> done; // keys already set: a later line of the same key would win on reading
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string line(lines[i].text);
        if (header < lines.size() && i > header && i < insertAt) {
            const std::string_view trimmed = Trim(lines[i].text);
            if (!trimmed.empty() && trimmed.front() != ';') {
                bool bDrop = false;
                for (const std::string& key : done) {
                    bDrop = bDrop || AsciiText::EqualsIgnoringCase(key, KeyOf(trimmed));
                }
                if (bDrop) {
                    continue;
                }
                for (auto it = pending.begin(); it != pending.end(); ++it) {
                    if (AsciiText::EqualsIgnoringCase(KeyOf(*it), KeyOf(trimmed))) {
                        line = *it;
                        done.emplace_back(KeyOf(*it));
                        pending.erase(it);
                        break;
                    }
                }
            }
        }
        if (i == insertAt && header < lines.size()) {
            for (const std::string& p : pending) {
                out.push_back(p + std::string(newline));
            }
            pending.clear();
        }
        // A last line without an end gets one when something follows it.
        out.push_back(line + std::string(lines[i].end.empty() ? newline : lines[i].end));
    }
    if (header < lines.size()) {
        for (const std::string& p : pending) {
            out.push_back(p + std::string(newline));
        }
    } else {
        if (!out.empty() && Trim(lines.back().text).size() > 0) {
            out.push_back(std::string(newline));
        }
        std::string head(1, '[');
        head.append(section).append(1, ']').append(newline);
        out.push_back(std::move(head));
        for (const std::string& p : pending) {
            out.push_back(p + std::string(newline));
        }
    }
    std::string result(bBom ? kBom : std::string_view{});
    for (const std::string& o : out) {
        result += o;
    }
    return result;
}
