#pragma once
// Which of a QMD416 device's commands and attribute writes may run in the device's present
// condition, decided before anything is sent. A refusal comes at once with the reason (rather than
// after the instrument's timeouts), so that a client, a sequencer or an operator learns what to
// fix. No TANGO types: the device turns a refusal into a DevFailed.

#include <optional>
#include <string>

#include "Status/LinkHealth.h"
#include "tango/DeviceCondition.h"

// What the device knows when a command arrives.
struct CommandContext {
    bool bConfigured = true; // the properties were accepted (otherwise strProblem says why not)
    DeviceCondition condition = DeviceCondition::Unknown;
    LinkState link = LinkState::Connecting;
    std::string strProblem; // the property error, or the Status's first line in FAULT
};

enum class CommandKind {
    Instrument, // talks to the instrument: the configuration commands, SaveReport, Switch, writes
    Reconnect,  // opens the link again: the remedy for a lost link, so FAULT allows it
};

class CCommandRules {
public:
    // Why `command` may not run now; nothing when it may.
    static std::optional<std::string> Refusal(const std::string& command, CommandKind kind,
                                              const CommandContext& context);
};
