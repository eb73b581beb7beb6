#include "Protocol/ConfigText.h"

#include <algorithm>

std::array<bool, kSwitchCount> g_SwitchStates{};
bool g_bSwitchStateSeen = false;
bool g_bSwitchStatesChanged = false;

void ResetSwitchStates() {
    g_SwitchStates.fill(false);
    g_bSwitchStateSeen = false;
    g_bSwitchStatesChanged = false;
}

namespace {

constexpr std::size_t kNameLength = 4;
// Shortest text that can hold a whole command: name, "=", one value character, ";".
constexpr std::size_t kMinCommandText = 7;

// Position of `name` immediately followed by "=", or npos. Refuses what cannot be a command.
std::size_t FindCommand(std::string_view name, std::string_view text) {
    if (text.size() < kMinCommandText || name.size() != kNameLength) {
        return std::string_view::npos;
    }
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t p = text.find(name, from);
        if (p == std::string_view::npos) {
            return p;
        }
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

void CConfigText::ApplySwitchStates(std::string_view text) {
    g_bSwitchStatesChanged = false;
    g_bSwitchStateSeen = false;
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        if (HasConfigCommand(kSwitchNames[i], text)) {
            g_SwitchStates[i] = IsConfigOn(kSwitchNames[i], text);
            g_bSwitchStateSeen = true;
        }
    }
    g_bSwitchStatesChanged = true;
}

std::string CConfigText::FormatReadbackReport(std::string_view text) {
    std::string report;
    report.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        report += c;
        if (c == ';') {
            report += "\r\n";
        }
    }
    return report;
}

std::string CConfigText::ReadbackQuery(std::string_view text) {
    std::string query;
    query.reserve(text.size());
    while (!text.empty()) {
        const std::size_t end = std::min(text.find(';'), text.size());
        const std::string_view command = text.substr(0, end);
        const std::size_t equals = command.find('=');
        if (equals != std::string_view::npos && equals > 0) {
            const std::string_view name = command.substr(0, equals);
            // The SCA number selects which SCA the names after it report: it stays as written.
            const bool bSelector = name.size() == 4 && (name[0] | 0x20) == 's' && (name[1] | 0x20) == 'c' &&
                                   (name[2] | 0x20) == 'a' && (name[3] | 0x20) == 'i';
            query.append(bSelector ? command : name);
            query += bSelector ? ";" : "=?;";
        }
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return query;
}
