/*
 * Turns qmd416ctl's arguments into a filled CtlOptions, and writes the usage texts and the bash
 * completion from the same command and option tables. Parse resets the options and calls
 * ParseLine, which builds a CLI11 tree from the tables, reorders the line with SplitLine, runs the
 * parser and then reports one error by a fixed precedence. The option actions write straight into
 * the options while the parser runs, so after a failure these may be partly filled. Usage and
 * CompletionScript build the same definitions on throwaway options.
 */
#include "CtlArguments.h"

#include "commands/CommandTable.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>
#include <tuple>

#include "CommandLine/CliTable.h"
#include "CommandLine/CommandLine.h"
#include "DeviceIO/ComPortNames.h"
#include "Log/Log.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/SwitchCommand.h"

namespace {

using CommandLine::Takes;

using namespace CtlCommandTable;

// Every command, in the order of the overview.
const std::vector<CommandInfo>& Commands() {
    // Built on the first call and kept for the rest of the run, so the pointers FindCommand
    // returns stay valid. The order here is also the order of the overview and of the words the
    // completion offers.
    static const std::vector<CommandInfo> commands = [] {
        std::vector<CommandInfo> all = {DiscoverCommand(), StatusCommand(), ReportCommand()};
        for (const std::vector<CommandInfo>& group :
             {ConfigCommands(), std::vector{BootCommand(), SwitchCommand()}, MiscCommands(),
              std::vector{PortsCommand(), InspectCommand()}}) {
            all.insert(all.end(), group.begin(), group.end());
        }
        return all;
    }();
    return commands;
}

// Null when the table has no entry for the command. CommandName and Usage test for that; ParseLine
// does not need to, because its command was taken from this same table.
const CommandInfo* FindCommand(CtlCommand command) {
    for (const CommandInfo& c : Commands()) {
        if (c.command == command) {
            return &c;
        }
    }
    return nullptr;
}

// The text of a first word that needs a second one.
std::string SecondWordError(const std::string& first) {
    // Any first word but "config" gets "read or write", so a new group with other second words
    // needs its own text here.
    return "\"" + first + "\" needs a second word: " +
           (first == "config" ? "send or read, or diff to compare a file" : "read or write");
}

bool IsFirstWord(const std::string& word) {
    return std::any_of(Commands().begin(), Commands().end(),
                       [&](const CommandInfo& c) { return c.first == word; });
}

// Commands of a single word have an empty second word and are passed over, so no word can match
// them.
bool IsSecondWord(const std::string& first, const std::string& word) {
    return std::any_of(Commands().begin(), Commands().end(), [&](const CommandInfo& c) {
        return !c.second.empty() && c.first == first && c.second == word;
    });
}

using SwitchAlias = CSwitchCommand::Alias;
constexpr const auto& kSwitchAliases = CSwitchCommand::kAliases;

// Names the exceptions: a command added to the enumeration counts as needing an instrument until
// it is listed here.
bool NeedsInstrument(CtlCommand command) {
    return command != CtlCommand::Inspect && command != CtlCommand::Discover &&
           command != CtlCommand::Ports && command != CtlCommand::None;
}

// The cast is needed because isalnum is undefined for negative values, which a plain char holds
// for bytes from 0x80 up on many platforms.
bool IsNameCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
}

// The instrument named by a transport option's value: "--udp", "--serial" or "--usb" (an empty
// value: device 1). False with the reason in `error` or, left empty, the option's bad-value text.
bool ParseInstrumentValue(std::string_view option, const std::string& value, CtlInstrument& instrument,
                          std::string& error) {
    if (option == "--udp") {
        instrument.transport = Transport::Udp;
        if (!CCtlArguments::ParseHostPort(value, instrument.dwUdpAddress, instrument.nUdpPort)) {
            return false;
        }
        // Only discovery broadcasts; the network's own broadcast address is checked once the
        // settings are known.
        if (const std::string_view kind = NonInstrumentAddressKind(instrument.dwUdpAddress); !kind.empty()) {
            error = "--udp: " + FormatIpv4(instrument.dwUdpAddress) + " is not an instrument address (" +
                    std::string(kind) + ")";
            return false;
        }
        return true;
    }
    if (option == "--serial") {
        // "COMn" (any case) resolves through the port names; anything with a "/" is a device path.
        instrument.transport = Transport::Serial;
        // A result of 0 means the value is no COM name. "COM3" gives port 3 and an empty path;
        // "/dev/ttyS0" gives port 0 and is kept as the path; a word that is neither a port name
        // nor has a "/" is refused.
        instrument.nSerialPort = CComPortNames::ParsePortName(value);
        instrument.strSerialPath = instrument.nSerialPort == 0 ? value : std::string{};
        return instrument.nSerialPort != 0 || value.find('/') != std::string::npos;
    }
    instrument.transport = Transport::Usb;
    // An empty value leaves the device number at its default, so this case cannot fail; ParseLine
    // counts on that when it adds the USB instrument of a watch itself.
    return value.empty() || CommandLine::ParseNumber(value, instrument.nUsbDevice, 1, 127);
}

// Keeps the instrument of a transport option, named as it was given, in `options`' list, and as
// the one instrument of a command that takes one.
bool TakeInstrument(CtlOptions& o, std::string_view option, const std::string& value, std::string& error) {
    // The value is parsed into a local first, so a refused one leaves the options as they were.
    // With several instruments the single fields hold the last one and the list holds them all in
    // the order given. The move into the list comes last because the lines before it still copy
    // the strings.
    CtlInstrument instrument;
    if (!ParseInstrumentValue(option, value, instrument, error)) {
        return false;
    }
    instrument.strName = CCtlArguments::DefaultName(instrument);
    o.transport = instrument.transport;
    o.dwUdpAddress = instrument.dwUdpAddress;
    o.nUdpPort = instrument.nUdpPort;
    o.nSerialPort = instrument.nSerialPort;
    o.strSerialPath = instrument.strSerialPath;
    o.nUsbDevice = instrument.nUsbDevice;
    o.instruments.push_back(std::move(instrument));
    return true;
}

// The global options, then each command's own.
std::vector<OptionDef> Definitions(State& s) {
    // The actions below keep references to the State and its options, so both must outlive the
    // returned definitions and any table or tree made from them. Building the list writes nothing
    // into the options; that happens when the parser runs an action.
    CtlOptions& o = s.options;
    const std::string instrument = "Instrument (one of)";
    const std::string waiting = "Waiting";
    std::vector<OptionDef> defs = {
        {{"-h,--help", Takes::Nothing, "", "", CommandLine::Set(o.bHelp), "", "", ""}, Shown::Never, {}},
        {{"--udp", Takes::Value, "HOST[:PORT]",
          "Ethernet: the instrument's IPv4 address, port 10001 by default",
          [&s](const std::string& value, std::string& error) {
              // The name is noted before the value is checked, as with the other instrument
              // options. ParseLine later looks through these names for an option given more than
              // once.
              s.instrumentOptions.emplace_back("--udp");
              return TakeInstrument(s.options, "--udp", value, error);
          },
          "needs an IPv4 address with an optional port, e.g. 127.0.0.1:10001", "", instrument},
         Shown::Instrument,
         {}},
        {{"--serial", Takes::Value, "COMn|PATH",
          "RS232: a port name (resolved like the program's port list) or a device",
          [&s](const std::string& value, std::string& error) {
              s.instrumentOptions.emplace_back("--serial");
              return TakeInstrument(s.options, "--serial", value, error);
          },
          "needs a port name COM1 to COM254 or a device path", "", instrument},
         Shown::Instrument,
         {}},
        {{"--usb", Takes::OptionalNumber, "N", "USB: device N in bus order (default 1)",
          [&s](const std::string& value, std::string& error) {
              s.instrumentOptions.emplace_back("--usb");
              return TakeInstrument(s.options, "--usb", value, error);
          },
          "takes a device number from 1 to 127", "", instrument},
         Shown::Instrument,
         {}},
        {{"--usb-sim", Takes::OptionalNumber, "COUNT",
          "USB on COUNT simulated instruments in this process (default 1)",
          [&s](const std::string& value, std::string&) {
              // Chooses the transport but adds nothing to the instrument list. A watch that finds
              // no USB instrument in the list gets device 1 from ParseLine; other commands use the
              // single fields.
              s.instrumentOptions.emplace_back("--usb-sim");
              s.options.transport = Transport::Usb;
              s.options.bUsbSim = true;
              return value.empty() || CommandLine::ParseNumber(value, s.options.nUsbSimDevices, 0,
                                                               CCtlArguments::kMaxUsbSimDevices);
          },
          "takes a number of simulated instruments from 0 to " +
              std::to_string(CCtlArguments::kMaxUsbSimDevices),
          "", instrument},
         Shown::Instrument,
         {}},
        {{"--timeout", Takes::Value, "SECONDS", "wait this long for each reply (default 1)",
          [&o](const std::string& value, std::string&) {
              return CCtlArguments::ParseSeconds(value, CCtlArguments::kMinTimeoutMs,
                                                 CCtlArguments::kMaxTimeoutMs, o.nTimeoutMs);
          },
          "needs seconds from 0.01 to 60", "", waiting},
         Shown::Instrument,
         {}},
        {{"--retries", Takes::Value, "N", "send a request again up to N times when no reply came (default 2)",
          CommandLine::Number(o.nRetries, 0, CCtlArguments::kMaxRetries), "needs a number from 0 to 10", "",
          waiting},
         Shown::Instrument,
         {}},
        {{"--capture", Takes::Nothing, "",
          "also save every reply as a capture file Packet_<date>_<time>.hm in\n"
          "the current folder, else the report folder; a name already taken\n"
          "gets _1, _2, ... before .hm (see inspect)",
          CommandLine::Set(o.bCapture), "", "", waiting},
         Shown::Instrument,
         {}},
        // Parsed once, here; the communication settings put them over the environment.
        {{"--broadcast", Takes::Value, "ADDR",
          "broadcast address (default 255.255.255.255; env QMD416_BROADCAST)",
          [&o](const std::string& value, std::string& error) {
              // Set gets the error text to fill, which is why the hint for a bad value is left
              // empty here.
              return o.network.Set(CCommSettings::kOptBroadcast, value, error);
          },
          "", "", ""},
         Shown::Discover,
         {}},
        {{"--netfinder-port", Takes::Value, "PORT",
          "discovery port (default 3040; env QMD416_NETFINDER_PORT)",
          [&o](const std::string& value, std::string& error) {
              return o.network.Set(CCommSettings::kOptNetFinderPort, value, error);
          },
          "", "", ""},
         Shown::Discover,
         {}},
        {{"--version", Takes::Nothing, "", "print the program's version", CommandLine::Set(o.bVersion), "",
          "", ""},
         Shown::Overview,
         {}},
        {Log::LevelOption(""), Shown::Overview, {}},

    };
    // The commands' own options come from these functions, all bound to the same State. The global
    // definitions above have an empty list of commands; that is how BuildTree, ParseLine and the
    // completion tell the two sorts apart.
    for (std::vector<OptionDef> (*options)(State&) :
         {StatusOptions, ConfigOptions, ReportOptions, MiscOptions}) {
        for (OptionDef& def : options(s)) {
            defs.push_back(std::move(def));
        }
    }
    return defs;
}

// ParseLine also calls some of these itself for errors it finds outside the parser. The
// unknown-option text cuts the argument at "=", so "--foo=3" is reported as "--foo".
const CommandLine::Messages kMessages = {
    [](const std::string& arg) { return "unknown option " + arg.substr(0, arg.find('=')); },
    [](const std::string& name) { return name + " needs a value"; },
    [](const std::string& name) { return name + " takes no value"; },
    [](const std::string& name, const std::string& value, const std::string& hint) {
        return name + " " + hint + ", not \"" + value + "\"";
    },
};

// The last of the comma-separated names: "-h,--help" gives "--help". Without a comma rfind returns
// npos, and npos + 1 wraps to 0, so the whole name is kept. The long name must stand last, because
// this result is compared with what the user typed.
std::string OptionName(const OptionDef& def) {
    const std::string& names = def.option.names;
    return names.substr(names.rfind(',') + 1);
}

// The help of the options shown in the overview (None) or with `command`.
std::string OptionsHelp(CtlCommand command) {
    // Definitions needs a State to bind its actions to. None of them runs here, so these options
    // stay untouched.
    CtlOptions unused;
    State state{unused};
    std::vector<CommandLine::Option> shown;
    auto add = [&](Shown which) {
        for (const OptionDef& def : Definitions(state)) {
            // The list of commands matters only for Shown::Command; the other sections are shown
            // whole. Each call of add goes through the definitions again, so the order of the
            // calls below is the order of the sections in the help.
            const bool bMine =
                std::find(def.commands.begin(), def.commands.end(), command) != def.commands.end();
            if (def.shown == which && (which != Shown::Command || bMine)) {
                shown.push_back(def.option);
            }
        }
    };
    if (command == CtlCommand::None) {
        add(Shown::Instrument);
        add(Shown::Overview);
    } else {
        add(Shown::Command);
        if (command == CtlCommand::Discover) {
            add(Shown::Discover);
        }
        // Inspect reads files, so the options that choose and reach an instrument are left out of
        // its help.
        if (command != CtlCommand::Inspect) {
            add(Shown::Instrument);
        }
    }
    return CommandLine::Help(shown, 24);
}

} // namespace

bool CCtlArguments::ParseSeconds(const std::string& text, int minMs, int maxMs, int& milliseconds) {
    // Digits with at most one point and three decimals: no exponent, sign or locale surprises.
    if (text.empty() || text.size() > 12) {
        return false;
    }
    const std::size_t point = text.find('.');
    // Without a point find gives npos, and substr then takes the whole text. A second point ends
    // up in the fraction, where ParseNumber has to refuse it.
    const std::string_view whole = std::string_view(text).substr(0, point);
    const std::string_view fraction =
        point == std::string::npos ? std::string_view{} : std::string_view(text).substr(point + 1);
    long long nWhole = 0;
    long long nFraction = 0;
    // One side may be empty but not both: ".5" and "2." pass, "." does not. More than three
    // decimals are refused rather than rounded.
    if ((whole.empty() && fraction.empty()) || fraction.size() > 3 ||
        (!whole.empty() && !CommandLine::ParseNumber(whole, nWhole, 0LL, 999999999999LL)) ||
        (!fraction.empty() && !CommandLine::ParseNumber(fraction, nFraction, 0LL, 999LL))) {
        return false;
    }
    // Scales the fraction to thousandths by the number of digits written, since the parsed number
    // has lost its leading zeros. "0.2" gives 2, then 20 and 200; "1.05" gives 5, then 50, and so
    // 1050 ms in all.
    for (std::size_t digits = fraction.size(); digits < 3; ++digits) {
        nFraction *= 10;
    }
    // Twelve characters at most keep this product below 10^15, far inside long long. The cast to
    // int below is exact because the range test against two int limits comes first.
    const long long ms = nWhole * 1000 + nFraction;
    if (ms < minMs || ms > maxMs) {
        return false;
    }
    milliseconds = static_cast<int>(ms);
    return true;
}

// The results are written only when both parts are good, so a failure leaves the caller's values
// alone. Port 0 means that none was given: the accepted range starts at 1, and DefaultName leaves
// a port of 0 out of the name.
bool CCtlArguments::ParseHostPort(const std::string& text, std::uint32_t& address, std::uint16_t& port) {
    std::string host = text;
    std::uint16_t nPort = 0;
    if (const std::size_t colon = text.find(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        if (!CommandLine::ParseNumber<std::uint16_t>(std::string_view(text).substr(colon + 1), nPort, 1,
                                                     65535)) {
            return false;
        }
    }
    std::uint32_t dwAddress = 0;
    if (!ParseIpv4(host, dwAddress)) {
        return false;
    }
    address = dwAddress;
    port = nPort;
    return true;
}

std::string CCtlArguments::DefaultName(const CtlInstrument& instrument) {
    switch (instrument.transport) {
    case Transport::Udp:
        return FormatIpv4(instrument.dwUdpAddress) +
               (instrument.nUdpPort == 0 ? std::string() : ":" + std::to_string(instrument.nUdpPort));
    case Transport::Serial:
        return instrument.nSerialPort != 0 ? CComPortNames::PortName(instrument.nSerialPort)
                                           : instrument.strSerialPath;
    case Transport::Usb:
        break;
    }
    return "usb" + std::to_string(instrument.nUsbDevice);
}

std::string CCtlArguments::FolderName(const std::string& strName) {
    std::string folder = strName;
    for (char& c : folder) {
        c = IsNameCharacter(c) ? c : '_';
    }
    // A leading point would make a hidden folder, and ".." would name the parent folder; it
    // becomes "_." instead.
    if (!folder.empty() && folder.front() == '.') {
        folder.front() = '_';
    }
    return folder;
}

// Reads lines of the form NAME KIND [VALUE] and appends to `instruments` without clearing it. A
// bad line ends the reading, and the entries of the lines before it stay in the vector.
bool CCtlArguments::ParseInstrumentList(const std::string& text, std::vector<CtlInstrument>& instruments,
                                        std::string& strError) {
    constexpr std::size_t kMaxName = 64;
    std::size_t nLine = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line break ends with the text; `start` then lies past the size and
        // the loop stops.
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++nLine;
        std::vector<std::string> words;
        for (std::size_t at = 0; at < line.size();) {
            // "\r" counts as a blank, so a file with Windows line ends gives the same words as one
            // without.
            at = line.find_first_not_of(" \t\r", at);
            if (at == std::string::npos) {
                break;
            }
            const std::size_t stop = std::min(line.find_first_of(" \t\r", at), line.size());
            words.push_back(line.substr(at, stop - at));
            at = stop;
        }
        // Empty lines and comments are skipped only after nLine has counted them, so the number in
        // an error is the one an editor shows. Each word has at least one character, so the first
        // one can be read.
        if (words.empty() || words.front().front() == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(nLine) + ": ";
        const std::string& name = words[0];
        // These are the characters FolderName keeps, and a leading point is refused, so an
        // accepted name passes through FolderName unchanged.
        if (name.size() > kMaxName || name.front() == '.' ||
            !std::all_of(name.begin(), name.end(), IsNameCharacter)) {
            strError = where + "\"" + name +
                       "\" is no instrument name (letters, digits, \".\", \"_\" and \"-\", at most 64)";
            return false;
        }
        const std::string kind = words.size() > 1 ? Lower(words[1]) : std::string();
        const bool bUsb = kind == "usb";
        // "usb" may stand with or without a device number, two or three words; the other kinds
        // need exactly three. A line with a name alone has an empty kind and is refused here too.
        if ((kind != "udp" && kind != "serial" && !bUsb) || words.size() > 3 ||
            (!bUsb && words.size() != 3)) {
            strError =
                where + "needs \"NAME udp HOST[:PORT]\", \"NAME serial COMn|PATH\" or \"NAME usb [N]\"";
            return false;
        }
        CtlInstrument instrument;
        instrument.strName = name;
        const std::string value = words.size() > 2 ? words[2] : std::string();
        // The same parser serves the command line, hence the "--" before the kind. It leaves `why`
        // empty for a value it cannot read, and the hint for the kind is used then; an address
        // that names no instrument comes with its own reason.
        if (std::string why; !ParseInstrumentValue("--" + kind, value, instrument, why)) {
            const std::string hint = kind == "udp"      ? "needs an IPv4 address with an optional port"
                                     : kind == "serial" ? "needs a port name COM1 to COM254 or a device path"
                                                        : "takes a device number from 1 to 127";
            strError = where + (why.empty() ? kind + " " + hint + ", not \"" + value + "\"" : why);
            return false;
        }
        instruments.push_back(std::move(instrument));
    }
    return true;
}

std::string CCtlArguments::SwitchReadbackName(const std::string& name) {
    return CSwitchCommand::ReadbackName(name);
}

namespace {

// A lone "-" and words such as "-5" count as ordinary words, so a negative number can be an
// argument. "--" is left to SplitLine, which ends the options there.
bool IsOptionWord(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1])) &&
           word != "--";
}

// The app of the command line: the global options on it, the instrument options in their group, a
// subcommand for each command with its own options, their needs and excludes.
struct CommandTree {
    CLI::App app;
    // The pointers here and in `groups` lead to subcommands owned by `app`, so they are good only
    // as long as the tree lives.
    std::vector<std::pair<CLI::App*, CtlCommand>> commands;
    std::vector<std::pair<CLI::App*, std::string>> groups; // "config", "misc"
};

void BuildTree(CommandTree& tree, const std::vector<OptionDef>& defs, CommandLine::CCliTable& table,
               State& state) {
    CLI::App& app = tree.app;
    app.set_help_flag(); // the program's own help
    app.allow_extras();  // unknown options and the words are told in the program's words
    app.require_subcommand(0, 1);
    CLI::App* instruments = app.add_option_group("Instrument");
    // At most one of --udp, --serial and the nested USB group may be used. The parser reports a
    // breach as RequiredError, which ParseLine turns into "choose one transport".
    instruments->require_option(0, 1);
    // --usb and --usb-sim together name one USB instrument.
    CLI::App* usb = instruments->add_option_group("USB");
    state.pInstruments = instruments;
    for (const OptionDef& def : defs) {
        // Options that belong to commands are added to their subcommands in the second loop.
        if (!def.commands.empty()) {
            continue;
        }
        const std::string name = OptionName(def);
        // The place is chosen by name. A new transport option has to be named here, or it would
        // land on the app itself and escape the rule of one transport.
        CLI::App& where = name == "--usb" || name == "--usb-sim"  ? *usb
                          : name == "--udp" || name == "--serial" ? *instruments
                                                                  : app;
        table.Add(where, def.option);
    }
    for (const CommandInfo& c : Commands()) {
        CLI::App* parent = &app;
        if (!c.second.empty()) {
            // The first command of a group creates the subcommand for its first word and the later
            // ones reuse it: "config" is added once, then "send", "read" and "diff" below it. With
            // fallthrough an option the subcommand does not know goes up to its parent.
            const auto group = std::find_if(tree.groups.begin(), tree.groups.end(),
                                            [&](const auto& g) { return g.second == c.first; });
            if (group == tree.groups.end()) {
                CLI::App* added = app.add_subcommand(std::string(c.first));
                added->fallthrough()->require_subcommand(0, 1);
                tree.groups.emplace_back(added, std::string(c.first));
                parent = added;
            } else {
                parent = group->first;
            }
        }
        CLI::App* command = parent->add_subcommand(std::string(c.second.empty() ? c.first : c.second));
        command->fallthrough(); // the global options stand after the command too
        tree.commands.emplace_back(command, c.command);
        std::vector<std::pair<std::string, CLI::Option*>> added;
        // `added` holds the options of this command alone, so the needs and excludes below are
        // resolved among them. The result is null for any other name.
        const auto find = [&added](std::string_view name) -> CLI::Option* {
            const auto it =
                std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == name; });
            return it == added.end() ? nullptr : it->second;
        };
        const auto needsSomething = [&c](const std::string& name) {
            return std::any_of(c.needs.begin(), c.needs.end(),
                               [&](const auto& n) { return n.first == name; });
        };
        const auto mine = [&c](const OptionDef& def) {
            return std::find(def.commands.begin(), def.commands.end(), c.command) != def.commands.end();
        };
        // The options that need another one go last, in the order their refusals are told.
        for (const OptionDef& def : defs) {
            if (mine(def) && !needsSomething(OptionName(def))) {
                added.emplace_back(OptionName(def), table.Add(*command, def.option));
            }
        }
        // Each pair adds its first option to the command, so an option may stand only once as the
        // first of a pair in `needs`.
        for (const auto& [name, needed] : c.needs) {
            for (const OptionDef& def : defs) {
                if (mine(def) && OptionName(def) == name) {
                    added.emplace_back(OptionName(def), table.Add(*command, def.option));
                }
            }
        }
        // Runs after all options are added, since both ends of a pair must exist by then. Each
        // name in `needs` and `excludes` has to be an option of this same command.
        for (const auto& [name, needed] : c.needs) {
            find(name)->needs(find(needed));
        }
        for (const auto& [name, other] : c.excludes) {
            find(name)->excludes(find(other));
        }
    }
}

// The line as the parser takes it, and the command's arguments apart from it.
struct Line {
    std::vector<std::string> parsed; // the options, the command's options behind its words
    std::vector<std::string> words;  // neither options nor their values, and every word after "--"
    std::string command;             // the first word
    bool bCommand = false;           // there is one (it may be "")
    bool bHelp = false;              // "help" before the command
    bool bMissingValue = false;      // the line ends in an option that takes a value
    std::string missing;
};

// A command's options are taken anywhere on the line, but the parser takes a subcommand's options
// only after it: those before the command (or between its two words) go behind it. The words
// are kept apart: the parser would read "" as an option group's name and split "[a,b]" in two.
template <typename TakesValue, typename IsCommandOption>
Line SplitLine(const std::vector<std::string>& list, const TakesValue& takesValue,
               const IsCommandOption& isCommandOption) {
    Line line;
    std::vector<std::string> before;
    std::vector<std::string> moved;
    std::vector<std::string> after;
    std::string second;
    bool bMark = false;
    bool bSecondAhead = false; // the word after the first may be its second
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string& word = list[i];
        // The first "--" is dropped and ends the options. Whatever follows is a word, a second
        // "--" included.
        if (!bMark && word == "--") {
            bMark = true;
            continue;
        }
        if (!bMark && IsOptionWord(word)) {
            // Until the command is complete, which for "config" means after its second word, a
            // command's own option has to be moved. Afterwards it already stands where the parser
            // accepts it.
            std::vector<std::string>& to =
                !line.bCommand || bSecondAhead ? (isCommandOption(word) ? moved : before) : after;
            to.push_back(word);
            // The next word goes along with its option whatever it looks like, so it cannot be
            // mistaken for the command. At the end of the line the name is kept for the message in
            // ParseLine.
            if (takesValue(word)) {
                if (i + 1 < list.size()) {
                    to.push_back(list[++i]);
                } else {
                    line.bMissingValue = true;
                    line.missing = word;
                }
            }
            continue;
        }
        if (!line.bCommand) {
            // Only the first "help" before the command has this meaning; a second one is taken as
            // the command and is then unknown.
            if (word == "help" && !line.bHelp) {
                line.bHelp = true; // "help [command]" is the same as "[command] --help"
                continue;
            }
            line.command = word;
            line.bCommand = true;
            bSecondAhead = std::any_of(Commands().begin(), Commands().end(), [&](const CommandInfo& c) {
                return c.first == word && !c.second.empty();
            });
            continue;
        }
        // A word that is no second word of this group stays with the arguments. "config foo"
        // leaves `second` empty, so the parser sees "config" alone and ParseLine asks for the
        // second word.
        if (bSecondAhead && IsSecondWord(line.command, word)) {
            second = word;
        } else {
            line.words.push_back(word);
        }
        // Only the word directly after the first can be the second one, whatever options stand
        // between them.
        bSecondAhead = false;
    }
    line.parsed = std::move(before);
    // An unknown first word is kept from the parser; ParseLine finds no command chosen and reports
    // it from line.command.
    if (IsFirstWord(line.command)) {
        line.parsed.push_back(line.command);
        if (!second.empty()) {
            line.parsed.push_back(second);
        }
    }
    line.parsed.insert(line.parsed.end(), moved.begin(), moved.end());
    line.parsed.insert(line.parsed.end(), after.begin(), after.end());
    return line;
}

// "--count requires --watch", "--json excludes --csv" in the program's words.
std::string RequirementText(const CLI::ParseError& e) {
    // Depends on the wording of the CLI11 messages. "--count requires --watch" becomes "--count
    // applies only with --watch", and "--json excludes --csv" becomes "choose one of --json and
    // --csv". A text with neither verb is returned as it is.
    const std::string text = e.what();
    for (const auto& [verb, before, between] : {std::tuple{" requires ", "", " applies only with "},
                                                std::tuple{" excludes ", "choose one of ", " and "}}) {
        if (const std::size_t at = text.find(verb); at != std::string::npos) {
            return before + text.substr(0, at) + between + text.substr(at + std::string_view(verb).size());
        }
    }
    return text;
}

} // namespace

namespace {

bool ParseLine(const std::vector<std::string>& args, CtlOptions& options, std::string& strError) {
    // Declared before the definitions, the table and the tree, because their actions refer to it
    // and it must be destroyed after them.
    State state{options};
    const std::vector<OptionDef> defs = Definitions(state);
    CommandLine::CCliTable table(kMessages);
    CommandTree tree;
    BuildTree(tree, defs, table, state);

    std::vector<std::string> list = args;
    if (!table.Prepare(list, strError)) {
        return false;
    }
    const auto takesValue = [&table](const std::string& word) {
        const CommandLine::Option* o = table.Find(word);
        return o != nullptr && o->takes == Takes::Value;
    };
    const auto isCommandOption = [&defs](const std::string& word) {
        // The name is cut at "=", so "--count=5" is recognised as "--count".
        const std::string name = word.substr(0, word.find('='));
        return std::any_of(defs.begin(), defs.end(),
                           [&](const OptionDef& d) { return !d.commands.empty() && OptionName(d) == name; });
    };
    const Line line = SplitLine(list, takesValue, isCommandOption);
    // Must come before the parser runs: the action of --help sets the same flag, and a later
    // assignment would wipe it out.
    options.bHelp = line.bHelp;
    bool bMissingValue = line.bMissingValue;
    bool bTwoTransports = false;
    std::string requirement;           // the first option that needs another or excludes one
    std::vector<std::string> conflict; // two options that exclude each other
    std::string parserError;
    try {
        // Errors are only noted here, so the checks below can decide which one is told. The
        // handlers for the special errors stand before ParseError, their base class, which would
        // otherwise catch them all.
        CommandLine::CCliTable::Run(tree.app, line.parsed);
    } catch (const CLI::ArgumentMismatch&) {
        bMissingValue = true;
    } catch (const CLI::RequiredError&) {
        bTwoTransports = true; // the only requirement on a group
    } catch (const CLI::RequiresError& e) {
        requirement = RequirementText(e);
    } catch (const CLI::ExcludesError& e) {
        requirement = RequirementText(e);
        // The first and last words of the message are the two option names. Their places on the
        // line decide further down whether a bad value is told before the conflict.
        const std::string text = e.what();
        const std::size_t at = text.find(' ');
        conflict = {text.substr(0, at), text.substr(text.rfind(' ') + 1)};
    } catch (const CLI::ParseError& e) {
        parserError = e.what();
    }
    const auto firstRefusal = [&](bool bCommandOption,
                                  bool bFromEnvironment) -> const CommandLine::CCliTable::Refusal* {
        // The table collects the values that the actions refused. This picks the first of one
        // sort, command option or global, from the line or from the environment, and null means
        // there is none.
        for (const CommandLine::CCliTable::Refusal& r : table.Refusals()) {
            if (r.bFromEnvironment == bFromEnvironment &&
                isCommandOption(CommandLine::CCliTable::MessageName(*r.option)) == bCommandOption) {
                return &r;
            }
        }
        return nullptr;
    };
    // The order of the checks from here on is the precedence of the messages: bad global values on
    // the line, unknown options, a missing value, other parser errors, bad values from the
    // environment, and after these whatever concerns the command.
    if (const auto* refusal = firstRefusal(false, false)) {
        strError = refusal->text;
        return false;
    }
    // What the parser did not take: options of no command, or of another one.
    std::string notHere;
    for (const std::string& arg : tree.app.remaining()) {
        if (!IsOptionWord(arg)) {
            continue; // the value of an option of another command
        }
        if (!isCommandOption(arg)) {
            strError = kMessages.unknown(arg);
            return false;
        }
        // An option of another command is only remembered, since the message needs the name of the
        // chosen command. An unknown option ends the search at once, even after such a one.
        if (notHere.empty()) {
            notHere = arg.substr(0, arg.find('='));
        }
    }
    if (bMissingValue) {
        strError = kMessages.missingValue(line.missing);
        return false;
    }
    if (!parserError.empty()) {
        strError = parserError;
        return false;
    }
    if (const auto* refusal = firstRefusal(false, true)) {
        strError = refusal->text;
        return false;
    }

    if (!line.bCommand) {
        if (options.bHelp || options.bVersion) {
            return true;
        }
        strError = "no command given";
        return false;
    }
    CLI::App* chosen = nullptr;
    for (const auto& [app, command] : tree.commands) {
        // The list holds complete commands, not the groups. For "config send" the app of "send" is
        // found here; for a bare "config" nothing is, and the groups are looked through next.
        if (app->parsed()) {
            chosen = app;
            options.command = command;
        }
    }
    if (chosen == nullptr) {
        for (const auto& [group, name] : tree.groups) {
            if (!group->parsed()) {
                continue;
            }
            // "config --help" and "help misc": the usage of the commands of the group.
            const std::vector<std::string>& words = line.words;
            // A word that is a second word elsewhere is still an error: "misc send --help" asks
            // for the second word of "misc". With no word or any other one, help shows the usage
            // of the whole group.
            if (options.bHelp && (words.empty() || (words.front() != "send" && words.front() != "read" &&
                                                    words.front() != "write" && words.front() != "diff"))) {
                options.strHelpGroup = name;
                return true;
            }
            strError = SecondWordError(name);
            return false;
        }
        strError = "unknown command \"" + line.command + "\"";
        return false;
    }
    // Help for a known command ends here, so it needs neither an instrument nor the command's
    // arguments.
    if (options.bHelp) {
        return true;
    }
    // A watch takes several instruments; every other command one.
    const CLI::Option* watch = chosen->get_option_no_throw("--watch");
    const bool bWatch = watch != nullptr && watch->count() > 0;
    if (bTwoTransports) {
        strError = "choose one transport: --udp, --serial or --usb";
        return false;
    }
    // A watch takes --udp, --serial and --usb as often as it has instruments.
    const std::vector<std::string>& given = state.instrumentOptions;
    // Looks for each option among those before it. Two --udp are refused for a single request and
    // accepted with --watch. --usb-sim may stand once in either case, since it sets a number of
    // simulated instruments and names none.
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (std::find(given.begin(), given.begin() + static_cast<std::ptrdiff_t>(i), given[i]) !=
                given.begin() + static_cast<std::ptrdiff_t>(i) &&
            (!bWatch || given[i] == "--usb-sim")) {
            strError = "choose one instrument: " + given[i] + " is given more than once";
            return false;
        }
    }
    if (!notHere.empty()) {
        strError = "option " + notHere + " does not apply to \"" +
                   CCtlArguments::CommandName(options.command) + "\"";
        return false;
    }
    // Two options that exclude each other conflict where the second stands: a bad value before it
    // is told first.
    const auto at = [&line](std::string_view name) {
        // A name that is not found gives the size of the line and so counts as standing behind
        // everything else.
        return std::find(line.parsed.begin(), line.parsed.end(), name) - line.parsed.begin();
    };
    const CommandLine::CCliTable::Refusal* refused = firstRefusal(true, false);
    // In "status --json --watch x --csv" the bad value stands at 2 and the conflict is complete at
    // 4, so the value is told. With --csv before --watch the conflict comes first.
    if (refused != nullptr && (conflict.empty() || at(CommandLine::CCliTable::MessageName(*refused->option)) <
                                                       std::max(at(conflict[0]), at(conflict[1])))) {
        strError = refused->text;
        return false;
    }
    if (!requirement.empty()) {
        strError = requirement;
        return false;
    }
    // Each command's table entry checks and stores its own arguments. The lookup cannot fail,
    // because the command was taken from the tree built from that table.
    if (!FindCommand(options.command)->takeWords(line.words, options, strError)) {
        return false;
    }
    if (bWatch) {
        // --usb-sim without --usb is USB device 1, as for one instrument (with a list, the list
        // names the USB instruments).
        if (options.bUsbSim && options.strInstrumentFile.empty() &&
            std::none_of(options.instruments.begin(), options.instruments.end(),
                         [](const CtlInstrument& i) { return i.transport == Transport::Usb; })) {
            // An empty value for --usb means device 1 and is not refused, so neither the result
            // nor the text is looked at.
            std::string unused;
            TakeInstrument(options, "--usb", "", unused);
        }
        // Several instruments, an instrument list or metrics make the watch a monitor. A watch of
        // one plain instrument goes on to the transport check below, like any other command.
        options.bMonitor =
            options.instruments.size() > 1 || !options.strInstrumentFile.empty() || options.bMetrics;
        if (options.bMonitor) {
            // Compares each instrument with those before it by the name that TakeInstrument gave
            // it.
            for (std::size_t i = 0; i < options.instruments.size(); ++i) {
                for (std::size_t k = 0; k < i; ++k) {
                    if (options.instruments[k].strName == options.instruments[i].strName) {
                        strError = "instrument " + options.instruments[i].strName + " is given twice";
                        return false;
                    }
                }
            }
            return true;
        }
    }
    // --usb-sim alone satisfies this, as it sets the transport too.
    if (NeedsInstrument(options.command) && options.transport == std::nullopt) {
        strError = "choose the instrument with --udp HOST[:PORT], --serial COMn|PATH or --usb [N]";
        return false;
    }
    return true;
}

} // namespace

bool CCtlArguments::Parse(const std::vector<std::string>& args, CtlOptions& options, std::string& strError) {
    // Nothing from an earlier call survives, since the actions set only the fields of options that
    // are on the line.
    options = CtlOptions{};
    if (!ParseLine(args, options, strError)) {
        return false;
    }
    // The environment is read here, once, for the commands that reach an instrument or look for one.
    if (options.bHelp || options.command == CtlCommand::None || options.command == CtlCommand::Inspect) {
        return true;
    }
    // getenv is handed over as a function, and the helpers ask it for the variables they want. The
    // settings from the line are already in options.network at this point.
    options.strPortFolder = CComPortNames::DefaultAliasFolder(std::getenv);
    return options.network.TakeEnvironment(std::getenv, strError);
}

std::string CCtlArguments::CommandName(CtlCommand command) {
    // Gives "config send" for a command of two words and "status" for one of a single word,
    // without a trailing blank. A command that is not in the table gives an empty text.
    const CommandInfo* info = FindCommand(command);
    if (info == nullptr) {
        return {};
    }
    return std::string(info->first) + (info->second.empty() ? "" : " ") + std::string(info->second);
}

// Any name but "config" gets the usage of "misc". The name comes from the groups of the command
// tree, so a further group needs its own branch here.
std::string CCtlArguments::GroupUsage(const std::string& strGroup) {
    if (strGroup == "config") {
        return Usage(CtlCommand::ConfigSend) + "\n" + Usage(CtlCommand::ConfigRead) + "\n" +
               Usage(CtlCommand::ConfigDiff);
    }
    return Usage(CtlCommand::MiscRead) + "\n" + Usage(CtlCommand::MiscWrite);
}

std::string CCtlArguments::Usage(CtlCommand command) {
    // A command without a table entry, such as None, falls through to the overview of the whole
    // program.
    if (const CommandInfo* info = FindCommand(command)) {
        const std::string options = OptionsHelp(command);
        return "Usage: qmd416ctl " + std::string(info->synopsis) + "\n\n" + std::string(info->description) +
               (options.empty() ? "" : "\n" + options);
    }
    std::string text = "Usage: qmd416ctl [INSTRUMENT] COMMAND [ARGS] [OPTIONS]\n\n"
                       "Commands:\n";
    auto line = [&text](std::string_view words, std::string_view what) {
        std::string head = "  " + std::string(words);
        // Pads to 24 columns, the number OptionsHelp also passes on: "  help [COMMAND]" has 16
        // characters and gets 8 blanks. The size is tested first because the unsigned subtraction
        // would wrap for a longer head, which gets three blanks instead.
        head += head.size() < 24 ? std::string(24 - head.size(), ' ') : std::string(3, ' ');
        text += head + std::string(what) + "\n";
    };
    for (const CommandInfo& c : Commands()) {
        // An entry with an empty overview text has no line of its own here, but Usage still
        // describes it when asked for that command.
        if (!c.overview.empty()) {
            line(c.overview, c.overviewText);
        }
    }
    line("help [COMMAND]", "this text, or a command's usage (also COMMAND --help)");
    return text + "\n" + OptionsHelp(CtlCommand::None) +
           "\n"
           "Exit codes: 0 done, 1 the instrument did not answer or refused, 2 usage error or bad input\n"
           "(a serial port that does not exist included).\n";
}

std::string CCtlArguments::CompletionScript() {
    // As in OptionsHelp, the definitions need something to bind to and no action runs.
    CtlOptions unused;
    State state{unused};
    const std::vector<OptionDef> defs = Definitions(state);
    const auto join = [](const std::vector<std::string>& words, const char* separator) {
        std::string text;
        for (const std::string& w : words) {
            text += (text.empty() ? "" : separator) + w;
        }
        return text;
    };

    // What follows an option that takes a value: a port, a folder, a file, or nothing to offer.
    std::vector<std::string> global;
    std::vector<std::string> valued;
    std::vector<std::string> ports;
    std::vector<std::string> folders;
    std::vector<std::string> files;
    std::vector<std::string> others;
    for (const OptionDef& def : defs) {
        const std::string name = OptionName(def);
        if (def.commands.empty()) {
            global.push_back(name);
        }
        if (def.option.takes != Takes::Value) {
            continue;
        }
        // The script uses this list to step over option values when it looks for the command, so
        // each option that takes a value belongs in it, whatever its kind.
        valued.push_back(name);
        // The kind of completion follows from the value name shown in the help. Renaming "DIR" or
        // "FILE" in a definition would move its option to `others`, which offers nothing.
        const std::string& kind = def.option.valueName;
        (kind == "COMn|PATH" ? ports
         : kind == "DIR"     ? folders
         : kind == "FILE"    ? files
                             : others)
            .push_back(name);
    }
    const auto commandOptions = [&](CtlCommand command) {
        std::vector<std::string> names;
        for (const OptionDef& def : defs) {
            if (std::find(def.commands.begin(), def.commands.end(), command) != def.commands.end()) {
                names.push_back(OptionName(def));
            }
        }
        if (command != CtlCommand::Inspect) {
            // Must stay the last word, because `reply` puts the setting names in front of it. The
            // dollar sign is meant for bash, which expands the variable when the completion runs.
            names.emplace_back("$global");
        }
        return names;
    };
    // Every name a readback takes, and the switches by name and label.
    std::vector<std::string> settings;
    // Joins the names of both readbacks, each once, in the order they first appear.
    for (const std::string_view text : {CConfigText::kConfigurationReadback, CConfigText::kBackupReadback}) {
        for (const ConfigCommand& c : CConfigText::Commands(text)) {
            if (std::find(settings.begin(), settings.end(), c.name) == settings.end()) {
                settings.emplace_back(c.name);
            }
        }
    }
    // The labels (the readback names' lower-case copies only for a switch without another label),
    // then the readback names.
    std::vector<std::string> switches;
    for (const SwitchAlias& a : kSwitchAliases) {
        // A label that is just the readback name in lower case is left out if the same switch has
        // another label. With labels "r" and "x" for "R" only "x" is kept; with "r" alone, "r" is.
        const bool bCopy = Upper(std::string(a.label)) == a.readback;
        const bool bOtherLabel =
            std::any_of(kSwitchAliases.begin(), kSwitchAliases.end(), [&](const SwitchAlias& b) {
                return b.readback == a.readback && Upper(std::string(b.label)) != b.readback;
            });
        if (!bCopy || !bOtherLabel) {
            switches.emplace_back(a.label);
        }
    }
    for (const SwitchAlias& a : kSwitchAliases) {
        if (std::find(switches.begin(), switches.end(), a.readback) == switches.end()) {
            switches.emplace_back(a.readback);
        }
    }
    std::vector<std::string> firstWords;
    // A group stands in the table once for each of its commands; its first word is wanted once, at
    // the place of the first.
    for (const CommandInfo& c : Commands()) {
        if (std::find(firstWords.begin(), firstWords.end(), c.first) == firstWords.end()) {
            firstWords.emplace_back(c.first);
        }
    }

    const auto reply = [&](std::vector<std::string> words, Words kind) {
        if (kind == Words::SettingNames) {
            // Inserts before a final "$global" and otherwise at the end. The empty case is tested
            // first, as back() needs an element.
            words.insert(words.end() - (words.empty() || words.back() != "$global" ? 0 : 1), settings.begin(),
                         settings.end());
        }
        // The words go between double quotes in the script without escaping, so no name in the
        // tables may hold a blank or a quote.
        std::string text = "COMPREPLY=($(compgen -W \"" + join(words, " ") + "\" -- \"$cur\")";
        if (kind == Words::ConfigFile) {
            // With "!" the -X pattern drops the names that do not match, which leaves the .cfg and
            // .txt files. Folders are added so that the user can go down into them.
            text += " $(compgen -f -X '!*.@(cfg|txt)' -- \"$cur\") $(compgen -d -- \"$cur\")";
        } else if (kind == Words::CaptureFiles) {
            text += " $(compgen -f -X '!*.hm' -- \"$cur\") $(compgen -d -- \"$cur\")";
        }
        return text + ")";
    };
    const auto body = [&](const CommandInfo& c, const std::string& indent) {
        const std::vector<std::string> options = commandOptions(c.command);
        // With no options to offer there is no word list, just capture files and folders.
        if (c.words == Words::CaptureFiles && options.empty()) {
            return indent + "COMPREPLY=($(compgen -f -X '!*.hm' -- \"$cur\") $(compgen -d -- \"$cur\")) ;;\n";
        }
        if (c.words != Words::Switch) {
            return indent + reply(options, c.words) + " ;;\n";
        }
        // A switch command has three cases: options after a "-", the switch names while no switch
        // is given, then "on" and "off". The shell loop stores the second free word in `sub`,
        // which for this command is the switch name.
        return indent + "if [[ \"$cur\" == -* ]]; then\n" + indent + "    " + reply(options, Words::None) +
               "\n" + indent + "elif [ -z \"$sub\" ]; then\n" + indent + "    " +
               reply(switches, Words::None) + "\n" + indent + "else\n" + indent + "    " +
               reply({"on", "off"}, Words::None) + "\n" + indent + "fi ;;\n";
    };

    std::string script =
        "# bash completion for qmd416ctl: commands, their words and options, files where a file is asked.\n"
        "# Generated from the program's option table when it is built (qmd416ctl_completion).\n"
        "_qmd416ctl() {\n"
        "    local cur prev\n"
        "    cur=\"${COMP_WORDS[COMP_CWORD]}\"\n"
        "    prev=\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
        "    local global=\"" +
        join(global, " ") +
        "\"\n"
        "\n"
        "    case \"$prev\" in\n";
    // An empty list is left out as a whole, because a case branch without a pattern would be a
    // syntax error in bash.
    if (!ports.empty()) {
        script += "        " + join(ports, "|") +
                  ")\n"
                  "            COMPREPLY=($(compgen -W \"$(printf 'COM%d ' $(seq 1 16))\" -- \"$cur\") "
                  "$(compgen -f -- \"$cur\"))\n"
                  "            return ;;\n";
    }
    if (!folders.empty()) {
        script += "        " + join(folders, "|") + ")\n            COMPREPLY=($(compgen -d -- \"$cur\"))\n" +
                  "            return ;;\n";
    }
    if (!files.empty()) {
        script += "        " + join(files, "|") + ")\n            COMPREPLY=($(compgen -f -- \"$cur\"))\n" +
                  "            return ;;\n";
    }
    if (!others.empty()) {
        // Returns with nothing to offer, so an option that wants, say, a number is not followed by
        // command names.
        script += "        " + join(others, "|") + ")\n            return ;;\n";
    }
    // The loop stops before the word being typed, so this one does not count as the command. An
    // option that takes a value steps over it with an extra i++.
    script += "    esac\n"
              "\n"
              "    # The command and its sub-command are the first words that are neither options nor their "
              "values.\n"
              "    local i word command=\"\" sub=\"\"\n"
              "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
              "        word=\"${COMP_WORDS[i]}\"\n"
              "        case \"$word\" in\n"
              "            " +
              join(valued, "|") +
              ")\n"
              "                ((i++)) ;;\n"
              "            -*) ;;\n"
              "            *)\n"
              "                if [ -z \"$command\" ]; then command=\"$word\"\n"
              "                elif [ -z \"$sub\" ]; then sub=\"$word\"; fi ;;\n"
              "        esac\n"
              "    done\n"
              "\n"
              "    case \"$command\" in\n"
              "        \"\")\n"
              "            " +
              reply(
                  [&] {
                      std::vector<std::string> w = firstWords;
                      // "help" is not in the command table, so it is added by hand, with its own
                      // branch near the end of the script.
                      w.insert(w.end(), {"help", "$global"});
                      return w;
                  }(),
                  Words::None) +
              " ;;\n";
    for (const std::string& first : firstWords) {
        std::vector<const CommandInfo*> group;
        for (const CommandInfo& c : Commands()) {
            if (c.first == first) {
                group.push_back(&c);
            }
        }
        script += "        " + first + ")\n";
        // A first word has either one entry without a second word or a group of entries that all
        // have one, so the first entry decides for all.
        if (group.front()->second.empty()) {
            script += body(*group.front(), "            ");
            continue;
        }
        std::vector<std::string> seconds;
        for (const CommandInfo* c : group) {
            seconds.emplace_back(c->second);
        }
        script +=
            "            case \"$sub\" in\n                \"\") " + reply(seconds, Words::None) + " ;;\n";
        // Each body brings its own closing ";;", so the branches follow one another without
        // anything between them.
        for (const CommandInfo* c : group) {
            script += "                " + std::string(c->second) + ")\n" + body(*c, "                    ");
        }
        script += "            esac ;;\n";
    }
    script += "        help)\n            " + reply(firstWords, Words::None) +
              " ;;\n"
              "        *)\n"
              "            COMPREPLY=($(compgen -W \"$global\" -- \"$cur\")) ;;\n"
              "    esac\n"
              "}\n"
              "complete -F _qmd416ctl qmd416ctl\n";
    return script;
}

namespace CtlCommandTable {

std::string Quoted(CtlCommand command) {
    return "\"" + CCtlArguments::CommandName(command) + "\"";
}

// Takes the same arguments as an entry's takeWords and serves commands without arguments.
// options.command must be set already, since the message names it; ParseLine sets it before it
// hands over the words.
bool NoWords(const std::vector<std::string>& words, CtlOptions& options, std::string& strError) {
    if (!words.empty()) {
        strError = Quoted(options.command) + " takes no argument (\"" + words.front() + "\" given)";
        return false;
    }
    return true;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        // toupper is defined only for unsigned char values and EOF, so the cast is needed for
        // bytes from 0x80 up; tolower below needs it too. Both work byte by byte on their own copy
        // of the text.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

} // namespace CtlCommandTable
