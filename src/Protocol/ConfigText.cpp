/*
 * Searches, splits, compares and builds texts of "NAME=value;" commands. FindCommand looks for a
 * single name, case-sensitively, and serves the value lookup and the switch states; SplitCommands
 * cuts a whole text into name and value views and serves the methods that compare or rebuild
 * texts, where case is ignored. ConfirmationReadback turns a written text into a question with the
 * same commands in the same order, and ConfirmWrite needs the reply to exactly that question,
 * because it compares by position. The views point into the caller's text, which must outlive
 * them.
 */
#include "Protocol/ConfigText.h"

#include <algorithm>
#include <charconv>

#include "Protocol/AsciiText.h"

namespace {

constexpr std::size_t kNameLength = 4;
// Shortest text that can hold a whole command: name, "=", one value character, ";".
constexpr std::size_t kMinCommandText = 7;

// Position of `name` immediately followed by "=", or npos. Refuses what cannot be a command.
std::size_t FindCommand(std::string_view name, std::string_view text) {
    // A name of any other length never matches, which lets the code below step over it by
    // kNameLength.
    if (text.size() < kMinCommandText || name.size() != kNameLength) {
        return std::string_view::npos;
    }
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t p = text.find(name, from);
        if (p == std::string_view::npos) {
            return p;
        }
        // The bounds check comes first because the name may be the last thing in the text. For
        // HVS1 in "HVS1;HVS1=5;" the match at 0 is followed by ";", the search goes on from 1, and
        // the match at 5 is returned.
        if (p + kNameLength < text.size() && text[p + kNameLength] == '=') {
            return p;
        }
        from = p + 1;
    }
    return std::string_view::npos;
}

} // namespace

bool CConfigText::HasConfigCommand(std::string_view name, std::string_view text) {
    return FindCommand(name, text) != std::string_view::npos;
}

std::string CConfigText::GetConfigValue(std::string_view name, std::string_view text) {
    const std::size_t p = FindCommand(name, text);
    if (p == std::string_view::npos) {
        return {};
    }
    // In "HVS1=-500;" e is 4 and s is 9, so the value is the 4 characters from index 5.
    const std::size_t e = text.find('=', p);
    const std::size_t s = text.find(';', p);
    if (e == std::string_view::npos || s == std::string_view::npos || e >= s) {
        return {};
    }
    return std::string(text.substr(e + 1, s - e - 1));
}

bool CConfigText::IsConfigOn(std::string_view name, std::string_view text) {
    return GetConfigValue(name, text) == "ON";
}

void CConfigText::ApplySwitchStates(std::string_view text, CSwitchStates& states) {
    states.g_bSwitchStatesChanged = false;
    states.g_bSwitchStateSeen = false;
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        // IsConfigOn is false for an absent switch as well as for one that is off, so presence is
        // tested first; otherwise a reply that leaves a switch out would turn its state off. The
        // index is shared: g_SwitchStates follows the order of kSwitchNames.
        if (HasConfigCommand(kSwitchNames[i], text)) {
            states.g_SwitchStates[i] = IsConfigOn(kSwitchNames[i], text);
            states.g_bSwitchStateSeen = true;
        }
    }
    states.g_bSwitchStatesChanged = true;
}

std::string CConfigText::FormatReadbackReport(std::string_view text) {
    std::string report;
    // Room for two more bytes per eight of text. This is only an estimate; the string still grows
    // when commands are shorter.
    report.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        report += c;
        if (c == ';') {
            report += "\r\n";
        }
    }
    return report;
}

namespace {

using WrittenCommand = ConfigCommand;

// A last command without ";" is still taken. Only the first "=" separates, so a value may contain
// another one, and neither the length nor the characters of a name are checked.
// "HVS1=-500;;TEC1=220" gives two commands, as the empty piece has no "=".
std::vector<WrittenCommand> SplitCommands(std::string_view text) {
    std::vector<WrittenCommand> commands;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view command = text.substr(start, end - start);
        if (const std::size_t eq = command.find('='); eq != std::string_view::npos) {
            commands.push_back({command.substr(0, eq), command.substr(eq + 1)});
        }
        start = end + 1;
    }
    return commands;
}

constexpr std::string_view kScaSelector = "SCAI";
constexpr std::string_view kReset = "RESC";

// The instrument upper-cases what it receives.
bool Is(std::string_view name, std::string_view wanted) {
    return AsciiText::EqualsIgnoringCase(name, wanted);
}

bool IsPerSca(std::string_view name) {
    return Is(name, "SCAL") || Is(name, "SCAH") || Is(name, "SCAO");
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
}

// Tries the texts first, then whole numbers. Both must be numbers to the last character: "+0500"
// matches "500", but "5.0" does not match "5", and a number too large for long matches only the
// same text.
bool ValuesMatch(std::string_view a, std::string_view b) {
    if (Is(a, b)) {
        return true;
    }
    auto number = [](std::string_view text, long& value) {
        // std::from_chars takes a leading minus but no plus, so the plus is removed beforehand.
        if (!text.empty() && text.front() == '+') {
            text.remove_prefix(1);
        }
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
    };
    long x = 0;
    long y = 0;
    return number(a, x) && number(b, y) && x == y;
}

} // namespace

std::vector<ConfigCommand> CConfigText::Commands(std::string_view text) {
    return SplitCommands(text);
}

bool CConfigText::SameValue(std::string_view a, std::string_view b) {
    return ValuesMatch(a, b);
}

// Fills each part with as many whole commands as fit. With a limit of 10, "HVS1=5;TEC1=220;" is
// cut after the ";" at index 6, and the remaining 9 bytes form the second part. An empty text
// succeeds with no parts.
bool CConfigText::SplitIntoRequests(std::string_view text, std::vector<std::string>& parts,
                                    std::size_t limit) {
    parts.clear();
    std::size_t start = 0;
    while (start < text.size()) {
        if (text.size() - start <= limit) {
            parts.emplace_back(text.substr(start));
            break;
        }
        const std::size_t cut = text.rfind(';', start + limit - 1);
        // A ";" before `start` belongs to an earlier part, so the command at `start` does not end
        // within the limit. The parts already cut are dropped, so that a caller cannot send half a
        // configuration.
        if (cut == std::string_view::npos || cut < start) {
            parts.clear();
            return false;
        }
        parts.emplace_back(text.substr(start, cut + 1 - start));
        start = cut + 1;
    }
    return true;
}

// Looks only for names that were not asked for; a reply that leaves names out, or holds no
// command, passes.
bool CConfigText::ReadbackAnswers(std::string_view request, std::string_view reply) {
    const std::vector<WrittenCommand> asked = Commands(request);
    for (const WrittenCommand& c : Commands(reply)) {
        if (std::none_of(asked.begin(), asked.end(),
                         [&](const WrittenCommand& a) { return Is(a.name, c.name); })) {
            return false;
        }
    }
    return true;
}

// Repeated names are kept, since ConfirmWrite expects one answer for each command written.
std::string CConfigText::ConfirmationReadback(std::string_view written) {
    std::string text;
    for (const WrittenCommand& c : Commands(written)) {
        text.append(c.name);
        text += '=';
        if (Is(c.name, kScaSelector)) {
            text.append(c.value);
        } else {
            text += '?';
        }
        text += ';';
    }
    return text;
}

bool CConfigText::ConfirmWrite(std::string_view written, std::string_view readback,
                               std::string& strMismatch) {
    const std::vector<WrittenCommand> sent = Commands(written);
    const std::vector<WrittenCommand> read = Commands(readback);
    // The readback answers the confirmation request name by name, in its order.
    if (read.size() != sent.size()) {
        strMismatch = "the readback names " + std::to_string(read.size()) + " of the " +
                      std::to_string(sent.size()) + " settings written";
        return false;
    }
    // A reset puts back every setting written before it.
    std::size_t first = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (Is(sent[i].name, kReset) && Is(sent[i].value, "YES")) {
            first = i + 1;
        }
    }
    // SCA 1 is selected until the text says otherwise. The numbering runs over the whole text,
    // even the part before the last reset, so a selection made there still applies after it.
    std::string_view sca = "1";
    std::vector<std::string> keys(sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (Is(sent[i].name, kScaSelector)) {
            sca = sent[i].value;
        }
        // The key tells settings apart: "SCAI=2;SCAL=10;SCAI=3;SCAL=20;" gives SCAL#2 and SCAL#3,
        // so both values are checked. Without the number, the first would pass for overwritten and
        // be skipped.
        keys[i] = Upper(sent[i].name);
        if (IsPerSca(sent[i].name)) {
            keys[i].append("#").append(sca);
        }
    }
    for (std::size_t i = first; i < sent.size(); ++i) {
        const WrittenCommand& c = sent[i];
        // A selector only chooses the SCA, and a reset is an action that does not read back the
        // value written, so neither is compared.
        if (Is(c.name, kScaSelector) || Is(c.name, kReset)) {
            continue;
        }
        // Only the last value written to a setting is in effect.
        if (std::find(keys.begin() + static_cast<long>(i) + 1, keys.end(), keys[i]) != keys.end()) {
            continue;
        }
        if (!Is(read[i].name, c.name) || !ValuesMatch(read[i].value, c.value)) {
            strMismatch = std::string(read[i].name) + "=" + std::string(read[i].value) + " (written " +
                          std::string(c.value) + ")";
            return false;
        }
    }
    return true;
}

bool CConfigText::IsSettingName(std::string_view name) {
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
           });
}

std::string CConfigText::NotASettingNameText(std::string_view name) {
    std::string text = "\"";
    text += name;
    text += "\" is not a configuration name (four-character: letters or digits, e.g. HVS1)";
    return text;
}

// Use `request` only when the result is true: after a bad name it still holds the names taken
// before it.
bool CConfigText::SettingsRequest(std::string_view text, std::string& request, std::string& strError) {
    request.clear();
    std::size_t nNames = 0;
    for (std::size_t at = 0; at < text.size();) {
        // At the last word find_first_of gives npos, which the minimum turns into the end of the
        // text. Neighbouring separators, as in "HVS1, TEC3", yield an empty word that is skipped.
        const std::size_t end = std::min(text.find_first_of(" ,;\t\r\n", at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end + 1;
        if (word.empty()) {
            continue;
        }
        if (!IsSettingName(word)) {
            strError = NotASettingNameText(word);
            return false;
        }
        request += Upper(word) + "=?;";
        ++nNames;
    }
    // Each name takes 7 bytes, so 73 names make 511 bytes and fit within 512, while 74 make 518
    // and do not.
    if (request.size() > kMaxRequestText) {
        strError = "too many names for one readback (at most " + std::to_string(kMaxRequestText / 7) + ")";
        return false;
    }
    if (nNames == 0) {
        request = std::string(kConfigurationReadback);
    }
    return true;
}
