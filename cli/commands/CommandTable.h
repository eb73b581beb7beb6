#pragma once
// The commands of qmd416ctl, a file a command or a group of commands (cli/commands/*.cpp): each
// gives its words, its usage, its own options and what its arguments mean. CtlArguments.cpp puts
// them on one CLI11 app and makes the help and the bash completion from the same entries.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CommandLine/CommandLine.h"
#include "CtlArguments.h"

namespace CLI {
class App;
}

namespace CtlCommandTable {

// What the words after a command are, for the shell's completion.
enum class Words : std::uint8_t { None, ConfigFile, SettingNames, Switch, CaptureFiles };

// A command: its words, its usage, its line in the overview and what its arguments mean.
struct CommandInfo {
    std::string_view first;
    std::string_view second;
    CtlCommand command;
    std::string_view synopsis;    // after "Usage: qmd416ctl "
    std::string_view description; // whole lines
    std::string_view overview;    // "WORDS ARGS" and what it does, two columns; empty: not listed
    std::string_view overviewText;
    Words words = Words::None;
    // The arguments (the words that are no options) into `options`, after its options; false
    // with the reason.
    bool (*takeWords)(const std::vector<std::string>& words, CtlOptions& options,
                      std::string& strError) = nullptr;
    // Its options that apply only with another ("--count", "--watch"), in the order a missing one
    // is told, and the pairs that exclude each other.
    std::vector<std::pair<std::string_view, std::string_view>> needs;
    std::vector<std::pair<std::string_view, std::string_view>> excludes;
};

// Where an option's help is shown.
enum class Shown : std::uint8_t {
    Never,
    Overview,   // the overview only
    Discover,   // the usage of discover only
    Instrument, // the overview and every command that reaches an instrument
    Command,    // the usage of its commands
};

// An option of the program: a global one, or one of the commands it names, parsed after them.
struct OptionDef {
    CommandLine::Option option;
    Shown shown;
    std::vector<CtlCommand> commands; // empty: a global option
};

// What the options fill in while the line is read.
struct State {
    explicit State(CtlOptions& o) : options(o) {}
    CtlOptions& options;
    // The instrument options in their order (one given twice would silently replace the first).
    std::vector<std::string> instrumentOptions;
    // The group --udp, --serial and --usb stand in: one of them, or as many as a watch has.
    CLI::App* pInstruments = nullptr;
};

// "\"config send\"", as the refusals of a command's arguments begin.
std::string Quoted(CtlCommand command);
// "\"boot\" takes no argument (\"x\" given)" unless `words` is empty.
bool NoWords(const std::vector<std::string>& words, CtlOptions& options, std::string& strError);
std::string Upper(std::string text);
std::string Lower(std::string text);

// The commands and the options of each file.
CommandInfo DiscoverCommand();
CommandInfo StatusCommand();
std::vector<OptionDef> StatusOptions(State& s);
CommandInfo ReportCommand();
std::vector<OptionDef> ReportOptions(State& s);
std::vector<CommandInfo> ConfigCommands();
std::vector<OptionDef> ConfigOptions(State& s);
CommandInfo BootCommand();
CommandInfo SwitchCommand();
std::vector<CommandInfo> MiscCommands();
std::vector<OptionDef> MiscOptions(State& s);
CommandInfo PortsCommand();
CommandInfo InspectCommand();

} // namespace CtlCommandTable
