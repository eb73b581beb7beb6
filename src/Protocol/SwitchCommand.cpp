/*
 * Words the command that flips one switch and the sentence shown afterwards, and resolves switch
 * names through kAliases. Callers pass the state from before the command; Text and ResultText both
 * negate it, so they name the same setting.
 */
#include "Protocol/SwitchCommand.h"

#include "Protocol/AsciiText.h"
#include "Protocol/ConfigText.h"

namespace {

constexpr std::size_t kHighVoltage = 0;
// Reordering kSwitchNames then fails to compile instead of moving the confirmation to another
// switch.
static_assert(CConfigText::kSwitchNames[kHighVoltage] == "HVSE");

std::string Setting(std::size_t nIndex, bool bOn) {
    return std::string(CConfigText::kSwitchNames.at(nIndex)) + "=" + (bOn ? "ON" : "OFF");
}

} // namespace

bool CSwitchCommand::NeedsConfirmation(std::size_t nIndex, bool bCurrentlyOn) {
    return nIndex == kHighVoltage && !bCurrentlyOn;
}

std::string CSwitchCommand::Text(std::size_t nIndex, bool bCurrentlyOn) {
    return Setting(nIndex, !bCurrentlyOn) + ";";
}

std::string CSwitchCommand::ResultText(std::size_t nIndex, bool bWasOn, bool bNowOn, bool bRefused,
                                       const std::string& strAck) {
    const std::string sent = Setting(nIndex, !bWasOn);
    if (bRefused) {
        return sent + " was refused: " + strAck;
    }
    if (bNowOn == bWasOn) {
        return sent + " was sent; the instrument still reads back " + Setting(nIndex, bNowOn) + ".";
    }
    return sent + ": done.";
}

std::string CSwitchCommand::ReadbackName(std::string_view name) {
    for (const Alias& a : kAliases) {
        // The labels include every readback name in lower case, so one comparison covers both
        // forms: "HVSE" matches "hvse".
        if (AsciiText::EqualsIgnoringCase(a.label, name)) {
            return std::string(a.readback);
        }
    }
    return {};
}

std::string CSwitchCommand::UnknownText(std::string_view name) {
    return "\"" + std::string(name) + "\" is not a switch (" + std::string(kSwitchList) + ")";
}
