/*
 * Turns the device's configuration, condition and link state into either nothing or a one-line
 * refusal. Refusal tests them in that order and the first obstacle found supplies the text.
 */
#include "tango/CommandRules.h"

namespace {

// One row per condition: whether an instrument command may run, and when it may not, why.
struct ConditionRule {
    DeviceCondition condition;
    bool bAllowsInstrument;
    const char* reason;
};

// The empty reasons are not used, because the text is read only from rows that forbid the command.
constexpr ConditionRule kRules[] = {
    {DeviceCondition::Unknown, false, "the device is UNKNOWN: no status reply from the instrument yet"},
    {DeviceCondition::Init, true, ""},
    {DeviceCondition::On, true, ""},
    {DeviceCondition::Alarm, true, ""},
    {DeviceCondition::Fault, false, "the device is in FAULT"},
};

} // namespace

std::optional<std::string> CCommandRules::Refusal(const std::string& command, CommandKind kind,
                                                  const CommandContext& context) {
    const std::string refused = command + " refused: ";
    if (!context.bConfigured) {
        return refused + context.strProblem;
    }
    // Must stay between the two checks: a wrong configuration stops even a reconnect, while the
    // Fault row and the link test below would block the very command that reopens the link.
    if (kind == CommandKind::Reconnect) {
        return std::nullopt;
    }
    for (const ConditionRule& rule : kRules) {
        if (rule.condition != context.condition) {
            continue;
        }
        if (!rule.bAllowsInstrument) {
            return refused + rule.reason +
                   (context.strProblem.empty() ? "" : " (" + context.strProblem + ")");
        }
        // An allowing row settles only the condition; the link still has to pass. Init with a link
        // that is not live is therefore refused below.
        break;
    }
    if (context.link != LinkState::Live) {
        return refused + "the link to the instrument is " +
               std::string(CLinkHealth::StateName(context.link)) + ", not live" +
               (context.strProblem.empty() ? "" : " (" + context.strProblem + ")");
    }
    return std::nullopt;
}
