/*
 * Holds the settings as text in maps and lets them change only through a table of known names. A
 * command text is split, each name is looked up, its value is brought to one spelling, and the
 * result goes into a working copy that replaces the live settings once the whole text has passed.
 * The selected SCA number lives outside the maps and decides which numbered key a per-SCA name
 * reaches, in writes and readbacks alike. Writing and powering up both keep one rule: HVSE is not
 * ON unless TECE is ON.
 */
#include "SimConfigStore.h"

#include <cctype>
#include <vector>

#include "SimTypes.h"

namespace {

constexpr int kScaCount = 8;

enum class Kind { Switch, Number, Choice, Reset };

// nMin and nMax, both inclusive, count for Number only; choices is read for Choice and Reset and
// is null for the other kinds.
struct ConfigDef {
    const char* name;
    Kind kind;
    long nMin;
    long nMax;
    const char* choices; // Choice: values separated by '|'
    const char* value;   // power-up default
};

// Every name the instrument knows, with its factory default. SCAL/SCAH/SCAO are kept per SCA number
// under the name followed by the number; SCAI selects the number.
const ConfigDef kConfig[] = {
    {"RESC", Kind::Reset, 0, 0, "YES|NO", "NO"},         {"BOOT", Kind::Switch, 0, 0, nullptr, "ON"},
    {"FANE", Kind::Switch, 0, 0, nullptr, "ON"},         {"ENDL", Kind::Switch, 0, 0, nullptr, "OFF"},
    {"PAVE", Kind::Switch, 0, 0, nullptr, "ON"},         {"HVSE", Kind::Switch, 0, 0, nullptr, "OFF"},
    {"TECE", Kind::Switch, 0, 0, nullptr, "OFF"},        {"HVS1", Kind::Number, -500, 500, nullptr, "-130"},
    {"HVS2", Kind::Number, -500, 500, nullptr, "-110"},  {"HVS3", Kind::Number, -500, 500, nullptr, "-150"},
    {"TEC1", Kind::Number, 180, 300, nullptr, "225"},    {"TEC2", Kind::Number, 180, 300, nullptr, "225"},
    {"TEC3", Kind::Number, 180, 300, nullptr, "225"},    {"TEC4", Kind::Number, 180, 300, nullptr, "225"},
    {"TEC5", Kind::Number, 180, 300, nullptr, "225"},    {"TEC6", Kind::Number, 180, 300, nullptr, "225"},
    {"TEC7", Kind::Number, 180, 300, nullptr, "225"},    {"HSL1", Kind::Number, 0, 3, nullptr, "1"},
    {"HSL2", Kind::Number, 0, 3, nullptr, "1"},          {"HSL3", Kind::Number, 0, 3, nullptr, "1"},
    {"HSL4", Kind::Number, 0, 3, nullptr, "2"},          {"HSL5", Kind::Number, 0, 3, nullptr, "2"},
    {"HSL6", Kind::Number, 0, 3, nullptr, "3"},          {"HSL7", Kind::Number, 0, 3, nullptr, "3"},
    {"BTMD", Kind::Choice, 0, 0, "AUTO|MANUAL", "AUTO"}, {"BTDL", Kind::Number, 0, 60, nullptr, "0"},
    {"BTEC", Kind::Switch, 0, 0, nullptr, "OFF"},        {"BTFN", Kind::Switch, 0, 0, nullptr, "ON"},
    {"BTHV", Kind::Switch, 0, 0, nullptr, "OFF"},        {"BTPA", Kind::Switch, 0, 0, nullptr, "ON"},
    {"SCAW", Kind::Number, 50, 1000, nullptr, "100"},    {"SCAI", Kind::Number, 1, kScaCount, nullptr, "1"},
    {"SCAL", Kind::Number, 0, 8191, nullptr, "0"},       {"SCAH", Kind::Number, 0, 8191, nullptr, "8191"},
    {"SCAO", Kind::Choice, 0, 0, "OFF|HIGH|LOW", "OFF"},
};

const ConfigDef* FindDef(const std::string& name) {
    for (const ConfigDef& d : kConfig) {
        if (name == d.name) {
            return &d;
        }
    }
    return nullptr;
}

bool IsPerSca(const std::string& name) {
    return name == "SCAL" || name == "SCAH" || name == "SCAO";
}

// SCAL with index 3 becomes "SCAL3", while TECE stays "TECE". The maps hold no plain "SCAL", so a
// lookup of a per-SCA name has to go through here.
std::string KeyOf(const std::string& name, int scaIndex) {
    return IsPerSca(name) ? name + std::to_string(scaIndex) : name;
}

std::map<std::string, std::string> FactoryConfig() {
    std::map<std::string, std::string> config;
    for (const ConfigDef& d : kConfig) {
        if (IsPerSca(d.name)) {
            for (int i = 1; i <= kScaCount; ++i) {
                config[KeyOf(d.name, i)] = d.value;
            }
        } else {
            config[d.name] = d.value;
        }
    }
    return config;
}

// Strict integer: optional sign and 1 to 6 digits.
bool ParseNumber(const std::string& text, long& value) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // Refuses an empty text and a lone sign. Six digits at most also keep the sum below from
    // overflowing a long.
    if (i >= text.size() || text.size() - i > 6) {
        return false;
    }
    long v = 0;
    for (std::size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
        v = v * 10 + (text[k] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return true;
}

bool IsChoice(const char* choices, const std::string& value) {
    std::string_view rest = choices;
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        // When no bar is left, find gives npos and substr takes the whole rest, so the last choice
        // needs no case of its own.
        if (rest.substr(0, bar) == value) {
            return true;
        }
        rest = bar == std::string_view::npos ? std::string_view{} : rest.substr(bar + 1);
    }
    return false;
}

// The value as the instrument keeps it, or empty when the value is refused.
std::string Canonical(const ConfigDef& def, const std::string& value) {
    switch (def.kind) {
    case Kind::Switch:
        return value == "ON" || value == "OFF" ? value : std::string{};
    case Kind::Number: {
        long v = 0;
        if (!ParseNumber(value, v) || v < def.nMin || v > def.nMax) {
            return {};
        }
        return std::to_string(v);
    }
    case Kind::Choice:
    case Kind::Reset:
        return IsChoice(def.choices, value) ? value : std::string{};
    }
    return {};
}

struct Command {
    std::string text; // the command as received, without its ";"
    std::string name;
    std::string value;
    bool bWellFormed = false;
};

// Splits "NAME=VALUE;NAME=VALUE;..." into commands; blanks and line ends between commands are
// tolerated, a missing last ";" too.
std::vector<Command> SplitCommands(std::string_view text) {
    std::vector<Command> commands;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find(';', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view part = text.substr(pos, end - pos);
        // Without a last ";" this lands one past the end of the text, which ends the loop.
        pos = end + 1;
        // The cast matters: isspace is undefined for a negative char, and received bytes may be
        // 0x80 or above.
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) {
            part.remove_prefix(1);
        }
        while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) {
            part.remove_suffix(1);
        }
        // Skips empty parts, as in ";;", and parts that start with a zero byte, such as zero
        // padding after the last ";".
        if (part.empty() || part.front() == '\0') {
            continue;
        }
        Command c;
        c.text = std::string(part);
        const std::size_t eq = part.find('=');
        // Every known name has four characters, so "=" must stand at index 4. Anything else is
        // still passed on, marked as not well formed, so that the caller can refuse it and quote
        // its text.
        if (eq == 4) {
            c.name = std::string(part.substr(0, 4));
            c.value = std::string(part.substr(5));
            c.bWellFormed = true;
        }
        commands.push_back(std::move(c));
    }
    return commands;
}

} // namespace

CSimConfigStore::CSimConfigStore() : m_live(FactoryConfig()), m_kept(m_live) {}

void CSimConfigStore::PowerUp() {
    // Live changes that were not kept are lost here. With BTMD at MANUAL the supply switches stay
    // as they were kept; with AUTO the boot settings override them.
    m_live = m_kept;
    m_nScaIndex = 1;
    // Boot settings switch the supplies on at power-up when the boot mode is automatic.
    if (m_live["BTMD"] == "AUTO") {
        m_live["TECE"] = m_live["BTEC"];
        m_live["FANE"] = m_live["BTFN"];
        m_live["PAVE"] = m_live["BTPA"];
        // High voltage follows BTHV only if the cooling is switched on as well: BTHV=ON with
        // BTEC=OFF still gives HVSE=OFF.
        m_live["HVSE"] = m_live["BTEC"] == "ON" ? m_live["BTHV"] : "OFF";
    }
}

const std::string& CSimConfigStore::Value(const std::string& name) const {
    // Throws std::out_of_range for an unknown name; a per-SCA name needs its number here, as in
    // "SCAL3".
    return m_live.at(name);
}

bool CSimConfigStore::IsOn(const std::string& name) const {
    return Value(name) == "ON";
}

long CSimConfigStore::Number(const std::string& name) const {
    return std::stol(Value(name));
}

std::string CSimConfigStore::Current(const std::string& name) const {
    if (FindDef(name) == nullptr) {
        return {};
    }
    // Apply never stores SCAI in the map, where it stays at its factory value, so the number comes
    // from the member.
    if (name == "SCAI") {
        return std::to_string(m_nScaIndex);
    }
    const auto it = m_live.find(KeyOf(name, m_nScaIndex));
    return it == m_live.end() ? std::string{} : it->second;
}

std::uint8_t CSimConfigStore::Apply(std::string_view text, bool bKeep, std::string& refused) {
    // All changes go to copies, so each early return below leaves the live settings and the
    // selected SCA untouched.
    std::map<std::string, std::string> pending = m_live;
    int scaIndex = m_nScaIndex;
    const std::vector<Command> commands = SplitCommands(text);
    if (commands.empty()) {
        return SIM_ACK_BAD_PARAMETER;
    }
    for (const Command& c : commands) {
        // Set before the checks, so that whichever of them returns leaves this command as the
        // refused one.
        refused = c.text + ";";
        const ConfigDef* def = c.bWellFormed ? FindDef(c.name) : nullptr;
        if (def == nullptr) {
            return SIM_ACK_UNRECOGNIZED;
        }
        const std::string value = Canonical(*def, c.value);
        if (value.empty()) {
            return SIM_ACK_BAD_PARAMETER;
        }
        if (def->kind == Kind::Reset) {
            if (value == "YES") {
                // A reset also discards what earlier commands of the same text set; later ones
                // apply on top of the factory values. RESC itself is never stored.
                pending = FactoryConfig();
                scaIndex = 1;
            }
            continue;
        }
        if (c.name == "SCAI") {
            scaIndex = std::stoi(value);
            continue;
        }
        // High voltage on an uncooled detector would damage it.
        if (c.name == "HVSE" && value == "ON" && pending["TECE"] != "ON") {
            return SIM_ACK_TEC_OFF;
        }
        // Uses the number selected so far: "SCAI=3;SCAL=100;" writes "SCAL3".
        pending[KeyOf(c.name, scaIndex)] = value;
    }
    // Switching the cooling off is not refused while high voltage is on; it takes the high voltage
    // down with it.
    if (pending["TECE"] != "ON") {
        pending["HVSE"] = "OFF";
    }
    refused.clear();
    m_live = std::move(pending);
    m_nScaIndex = scaIndex;
    // A write that is not kept, a reset included, leaves the settings a restart restores alone.
    if (bKeep) {
        m_kept = m_live;
    }
    return SIM_ACK_OK;
}

std::uint8_t CSimConfigStore::Readback(std::string_view text, std::string& reply) {
    reply.clear();
    const std::vector<Command> commands = SplitCommands(text);
    if (commands.empty()) {
        return SIM_ACK_BAD_PARAMETER;
    }
    int scaIndex = m_nScaIndex;
    for (const Command& c : commands) {
        const ConfigDef* def = c.bWellFormed ? FindDef(c.name) : nullptr;
        if (def == nullptr) {
            reply = c.text + ";";
            return SIM_ACK_UNRECOGNIZED;
        }
        if (c.name == "SCAI" && c.value != "?") {
            // In a readback the SCA number selects which SCA the following names report.
            const std::string value = Canonical(*def, c.value);
            if (value.empty()) {
                reply = c.text + ";";
                return SIM_ACK_BAD_PARAMETER;
            }
            scaIndex = std::stoi(value);
        }
        // For names other than SCAI the text after "=" is ignored: "TECE=ON" in a readback reports
        // the current value and sets nothing.
        const std::string current =
            c.name == "SCAI" ? std::to_string(scaIndex) : m_live[KeyOf(c.name, scaIndex)];
        reply += c.name + "=" + current + ";";
    }
    // Reached only when every command was answered, so a refused readback does not move the
    // selection.
    m_nScaIndex = scaIndex;
    return SIM_ACK_OK;
}
