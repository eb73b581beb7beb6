#include "CtlArguments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "CommandLine/CommandLine.h"
#include "DeviceIO/ComPortNames.h"
#include "Log/Log.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/SwitchCommand.h"

namespace {

using CommandLine::Takes;

std::string Upper(std::string text) {
    for (char& c : text) {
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

// What the words after a command are, for the shell's completion.
enum class Words : std::uint8_t { None, ConfigFile, SettingNames, Switch, CaptureFiles };

// Every command: its words, its usage and its line in the overview.
struct CommandInfo {
    std::string_view first;
    std::string_view second;
    CtlCommand command;
    std::string_view synopsis;    // after "Usage: qmd416ctl "
    std::string_view description; // whole lines
    std::string_view overview;    // "WORDS ARGS" and what it does, two columns; empty: not listed
    std::string_view overviewText;
    Words words = Words::None;
};

constexpr std::array<CommandInfo, 12> kCommands = {{
    {"discover", "", CtlCommand::Discover,
     "discover [--udp HOST[:PORT] | --serial COMn|PATH | --usb [N]]\n"
     "                          [--broadcast ADDR] [--netfinder-port PORT] [--json]",
     "Finds instruments. Without a transport, broadcasts a NetFinder request on the network\n"
     "and lists every instrument that answers within the time-out. With --udp asks that address\n"
     "alone; with --serial or --usb asks the instrument on that port.\n",
     "discover", "find instruments (NetFinder)"},
    {"status", "", CtlCommand::Status,
     "status INSTRUMENT [--watch SECONDS [--count N] [--log-dir DIR [--log-days N]]]\n"
     "                          [--json | --csv [--no-header]]",
     "Asks for the instrument's status once and prints the status table (or the processor\n"
     "status text when the processor answers).\n"
     "A reply missed while watching is reported on standard error and the watch goes on;\n"
     "the exit code is then 1.\n"
     "JSON records carry \"alarms\", the fields out of range under the profile's [Alarms] limits.\n"
     "With --log-dir every record of the watch also goes, as a CSV line, into a daily file\n"
     "qmd416-status-YYYY-MM-DD.csv in DIR; a file that cannot be written is reported once and\n"
     "the watch goes on.\n",
     "status", "status table once, or --watch with --json/--csv"},
    {"report", "", CtlCommand::Report, "report INSTRUMENT [--dir DIR]",
     "Asks for the status and a fresh supply readback, writes the status report file\n"
     "QMD416StatusReport_<date>_<time>.txt and prints its path.\n",
     "report", "write the status report file"},
    {"config", "send", CtlCommand::ConfigSend, "config send INSTRUMENT FILE [--nosave] [--dry-run]",
     "Sends the [QMD416 Configuration] section of FILE to the instrument, which keeps it.\n"
     "Texts longer than one request (512 bytes) go in several requests, split between commands.\n"
     "With --dry-run nothing is sent: shows each setting of FILE beside the instrument's value\n"
     "and the requests that would go out.\n",
     "config send FILE", "send a configuration file", Words::ConfigFile},
    {"config", "read", CtlCommand::ConfigRead, "config read INSTRUMENT [NAME... | --as-file FILE]",
     "Reads configuration values back, one NAME=VALUE; per line. Without names reads the\n"
     "configuration list RESC BOOT HVS1 HVS2 HVS3 TEC1 ... TEC7.\n"
     "With --as-file writes a configuration file that config send takes back: its section\n"
     "header and every setting the instrument reads back (supply settings, cooler set points,\n"
     "the six switches, the boot settings). FILE \"-\" is standard output.\n",
     "config read [NAME...]", "read configuration values back", Words::SettingNames},
    {"config", "diff", CtlCommand::ConfigDiff, "config diff INSTRUMENT FILE",
     "Shows each setting of the [QMD416 Configuration] section of FILE beside the value the\n"
     "instrument reads back: changed, same, or not readable. Sends nothing.\n"
     "Exit codes: 0 every setting the same, 1 some changed or not readable, 2 bad input,\n"
     "3 the instrument did not answer or refused.\n",
     "config diff FILE", "compare a configuration file with the instrument", Words::ConfigFile},
    {"boot", "", CtlCommand::Boot, "boot INSTRUMENT",
     "Reads the boot settings BTMD BTDL BTEC BTFN BTHV BTPA.\n", "boot", "read the boot settings"},
    {"switch", "", CtlCommand::Switch, "switch INSTRUMENT NAME on|off",
     "Turns a supply or function on or off, reads it back and prints the state.\n"
     "NAME: HVSE (hv), TECE (tec), BOOT (boot), FANE (fan), PAVE (preamp), ENDL (dummyload).\n",
     "switch NAME on|off", "switch a supply or function", Words::Switch},
    {"misc", "read", CtlCommand::MiscRead, "misc read INSTRUMENT",
     "Prints the text of the 512-byte misc data block (up to its first zero byte). The block\n"
     "holds Windows-1252 text; it is printed as UTF-8, control characters as \\xNN.\n",
     "misc read | misc write TEXT|--file FILE", "the 512-byte misc data block"},
    {"misc", "write", CtlCommand::MiscWrite, "misc write INSTRUMENT TEXT | --file FILE",
     "Writes TEXT (or the bytes of FILE), at most 512 bytes, into the misc data block; the\n"
     "rest of the block is zero. The block holds Windows-1252 text, as the program shows it:\n"
     "TEXT is converted from UTF-8 (a character Windows-1252 lacks is refused); FILE's bytes\n"
     "are written unchanged.\n",
     "", ""},
    {"ports", "", CtlCommand::Ports, "ports [--usb-sim [COUNT]]",
     "Lists the serial ports that open as terminals, as COMn with the device each one is, and\n"
     "counts the USB instruments.\n",
     "ports", "serial ports that open, USB instruments"},
    {"inspect", "", CtlCommand::Inspect, "inspect FILE...",
     "Decodes packet capture files (.hm) and prints each packet's identifiers, kind and\n"
     "status, and for status replies the decoded texts. Exit code 2 when a file cannot be\n"
     "read or holds no well-formed packet.\n",
     "inspect FILE...", "decode packet capture files", Words::CaptureFiles},
}};

const CommandInfo* FindCommand(CtlCommand command) {
    for (const CommandInfo& c : kCommands) {
        if (c.command == command) {
            return &c;
        }
    }
    return nullptr;
}

// Finds the command named by the first one or two words and removes them.
bool TakeCommand(std::vector<std::string>& words, CtlCommand& command, std::string& strError) {
    if (words.empty()) {
        strError = "no command given";
        return false;
    }
    const std::string first = words.front();
    bool bKnownFirst = false;
    for (const CommandInfo& w : kCommands) {
        if (w.first != first) {
            continue;
        }
        bKnownFirst = true;
        if (w.second.empty()) {
            command = w.command;
            words.erase(words.begin());
            return true;
        }
        if (words.size() >= 2 && words[1] == w.second) {
            command = w.command;
            words.erase(words.begin(), words.begin() + 2);
            return true;
        }
    }
    if (bKnownFirst) {
        strError = "\"" + first + "\" needs a second word: " +
                   (first == "config" ? "send or read, or diff to compare a file" : "read or write");
    } else {
        strError = "unknown command \"" + first + "\"";
    }
    return false;
}

using SwitchAlias = CSwitchCommand::Alias;
constexpr const auto& kSwitchAliases = CSwitchCommand::kAliases;

bool NeedsInstrument(CtlCommand command) {
    return command != CtlCommand::Inspect && command != CtlCommand::Discover &&
           command != CtlCommand::Ports && command != CtlCommand::None;
}

// Where an option's help is shown.
enum class Shown : std::uint8_t {
    Never,
    Overview,   // the overview only
    Discover,   // the usage of discover only
    Instrument, // the overview and every command that reaches an instrument
    Command,    // the usage of its commands
};

// An option of the program. A command option is taken anywhere on the line but applied once the
// command is known, and only to its commands.
struct OptionDef {
    CommandLine::Option option;
    Shown shown;
    std::vector<CtlCommand> commands; // empty: a global option
};

// What the options fill in while the line is read.
struct ParseState {
    explicit ParseState(CtlOptions& o) : options(o) {}
    CtlOptions& options;
    bool bUdp = false;
    bool bSerial = false;
    bool bUsb = false;
    // The first instrument option given twice (a later one would silently replace the first).
    std::string strRepeated;
    std::vector<std::string> instrumentOptions;
    void NoteInstrumentOption(const std::string& name) {
        if (strRepeated.empty() &&
            std::find(instrumentOptions.begin(), instrumentOptions.end(), name) != instrumentOptions.end()) {
            strRepeated = name;
        }
        instrumentOptions.push_back(name);
    }
    bool bCountGiven = false;
    bool bLogDaysGiven = false;
    std::vector<std::pair<const OptionDef*, std::string>> commandOptions; // in their order
};

std::vector<OptionDef> Definitions(ParseState& s) {
    CtlOptions& o = s.options;
    const std::string instrument = "Instrument (one of)";
    const std::string waiting = "Waiting";
    return {
        {{"-h,--help", Takes::Nothing, "", "", CommandLine::Set(o.bHelp), "", "", ""}, Shown::Never, {}},
        {{"--udp", Takes::Value, "HOST[:PORT]",
          "Ethernet: the instrument's IPv4 address, port 10001 by default",
          [&s](const std::string& value, std::string& error) {
              s.NoteInstrumentOption("--udp");
              s.bUdp = true;
              s.options.transport = Transport::Udp;
              if (!CCtlArguments::ParseHostPort(value, s.options.dwUdpAddress, s.options.nUdpPort)) {
                  return false;
              }
              // Only discovery broadcasts; the network's own broadcast address is checked once the
              // settings are known.
              if (const std::string_view kind = NonInstrumentAddressKind(s.options.dwUdpAddress);
                  !kind.empty()) {
                  error = "--udp: " + FormatIpv4(s.options.dwUdpAddress) + " is not an instrument address (" +
                          std::string(kind) + ")";
                  return false;
              }
              return true;
          },
          "needs an IPv4 address with an optional port, e.g. 127.0.0.1:10001", "", instrument},
         Shown::Instrument,
         {}},
        {{"--serial", Takes::Value, "COMn|PATH",
          "RS232: a port name (resolved like the program's port list) or a device",
          [&s](const std::string& value, std::string&) {
              // "COMn" (any case) resolves through the port names; anything with a "/" is a device path.
              s.NoteInstrumentOption("--serial");
              s.bSerial = true;
              s.options.transport = Transport::Serial;
              s.options.nSerialPort = CComPortNames::ParsePortName(value);
              s.options.strSerialPath = s.options.nSerialPort == 0 ? value : std::string{};
              return s.options.nSerialPort != 0 || value.find('/') != std::string::npos;
          },
          "needs a port name COM1 to COM254 or a device path", "", instrument},
         Shown::Instrument,
         {}},
        {{"--usb", Takes::OptionalNumber, "N", "USB: device N in bus order (default 1)",
          [&s](const std::string& value, std::string&) {
              s.NoteInstrumentOption("--usb");
              s.bUsb = true;
              s.options.transport = Transport::Usb;
              return value.empty() || CommandLine::ParseNumber(value, s.options.nUsbDevice, 1, 127);
          },
          "takes a device number from 1 to 127", "", instrument},
         Shown::Instrument,
         {}},
        {{"--usb-sim", Takes::OptionalNumber, "COUNT",
          "USB on COUNT simulated instruments in this process (default 1)",
          [&s](const std::string& value, std::string&) {
              s.NoteInstrumentOption("--usb-sim");
              s.bUsb = true;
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
        // Handed on to the communication settings, which check them.
        {{"--broadcast", Takes::Value, "ADDR",
          "broadcast address (default 255.255.255.255; env QMD416_BROADCAST)",
          [&o](const std::string& value, std::string&) {
              o.networkArgs.insert(o.networkArgs.end(), {"--broadcast", value});
              return true;
          },
          "", "", ""},
         Shown::Discover,
         {}},
        {{"--netfinder-port", Takes::Value, "PORT",
          "discovery port (default 3040; env QMD416_NETFINDER_PORT)",
          [&o](const std::string& value, std::string&) {
              o.networkArgs.insert(o.networkArgs.end(), {"--netfinder-port", value});
              return true;
          },
          "", "", ""},
         Shown::Discover,
         {}},
        {{"--version", Takes::Nothing, "", "print the program's version", CommandLine::Set(o.bVersion), "",
          "", ""},
         Shown::Overview,
         {}},
        {Log::LevelOption(""), Shown::Overview, {}},

        {{"--watch", Takes::Value, "SECONDS", "ask again at this interval until interrupted (Ctrl-C)",
          [&o](const std::string& value, std::string&) {
              return CCtlArguments::ParseSeconds(value, CCtlArguments::kMinWatchMs,
                                                 CCtlArguments::kMaxWatchMs, o.nWatchMs);
          },
          "needs an interval in seconds from 0.1 to 86400", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--count", Takes::Value, "N", "with --watch: stop after N requests",
          [&s](const std::string& value, std::string&) {
              s.bCountGiven = true;
              return CommandLine::ParseNumber(value, s.options.nCount, 1, 100000000);
          },
          "needs a number of requests of at least 1", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--json", Takes::Nothing, "", "one JSON object per reply (per instrument found), every field",
          [&o](const std::string&, std::string& error) {
              if (o.output == CtlOutput::Csv) {
                  error = "choose one of --json and --csv";
                  return false;
              }
              o.output = CtlOutput::Json;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Status, CtlCommand::Discover}},
        {{"--csv", Takes::Nothing, "", "one line per reply, after a header line",
          [&o](const std::string&, std::string& error) {
              if (o.output == CtlOutput::Json) {
                  error = "choose one of --json and --csv";
                  return false;
              }
              o.output = CtlOutput::Csv;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--no-header", Takes::Nothing, "", "with --csv: no header line (for appending to a file)",
          CommandLine::Set(o.bNoHeader), "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--log-dir", Takes::Value, "DIR",
          "with --watch: also every record as a CSV line in a daily file in DIR",
          [&o](const std::string& value, std::string& error) {
              if (value.empty()) {
                  error = "--log-dir needs a folder";
                  return false;
              }
              o.strLogDir = value;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--log-days", Takes::Value, "N", "with --log-dir: keep the daily files of N days (default 30)",
          [&s](const std::string& value, std::string&) {
              s.bLogDaysGiven = true;
              return CommandLine::ParseNumber(value, s.options.nLogDays, 1, CCtlArguments::kMaxLogDays);
          },
          "needs a number of days from 1 to " + std::to_string(CCtlArguments::kMaxLogDays), "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--dry-run", Takes::Nothing, "", "send nothing: show what would change and the requests",
          CommandLine::Set(o.bDryRun), "", "", ""},
         Shown::Command,
         {CtlCommand::ConfigSend}},
        {{"--as-file", Takes::Value, "FILE",
          "write a configuration file of every setting (\"-\": standard output)",
          [&o](const std::string& value, std::string& error) {
              if (value.empty()) {
                  error = "--as-file needs a file name, or - for standard output";
                  return false;
              }
              o.strAsFile = value;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::ConfigRead}},
        {{"--dir", Takes::Value, "DIR",
          "folder of the report (default: the one chosen with the program's\n"
          "Report Folder button, else the program's folder when it can be\n"
          "written, else ~/Documents/QMD416 Reports)",
          [&o](const std::string& value, std::string& error) {
              if (value.empty()) {
                  error = "--dir needs a folder";
                  return false;
              }
              o.strDir = value;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Report}},
        {{"--nosave", Takes::Nothing, "", "apply the settings without keeping them",
          CommandLine::Set(o.bNoSave), "", "", ""},
         Shown::Command,
         {CtlCommand::ConfigSend}},
        {{"--file", Takes::Value, "FILE", "write the bytes of FILE",
          [&o](const std::string& value, std::string& error) {
              if (value.empty()) {
                  error = "--file needs a file name";
                  return false;
              }
              o.strFile = value;
              o.bMiscFromFile = true;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::MiscWrite}},
    };
}

const CommandLine::Messages kMessages = {
    [](const std::string& arg) { return "unknown option " + arg.substr(0, arg.find('=')); },
    [](const std::string& name) { return name + " needs a value"; },
    [](const std::string& name) { return name + " takes no value"; },
    [](const std::string& name, const std::string& value, const std::string& hint) {
        return name + " " + hint + ", not \"" + value + "\"";
    },
};

std::string OptionName(const OptionDef& def) {
    const std::string& names = def.option.names;
    return names.substr(names.rfind(',') + 1);
}

bool ApplyCommandOptions(const ParseState& state, std::string& strError) {
    const CtlCommand command = state.options.command;
    for (const auto& [def, value] : state.commandOptions) {
        if (std::find(def->commands.begin(), def->commands.end(), command) == def->commands.end()) {
            strError = "option " + OptionName(*def) + " does not apply to \"" +
                       CCtlArguments::CommandName(command) + "\"";
            return false;
        }
        if (std::string why; !def->option.apply(value, why)) {
            strError = why.empty() ? kMessages.badValue(OptionName(*def), value, def->option.hint) : why;
            return false;
        }
    }
    if (state.bCountGiven && state.options.nWatchMs == 0) {
        strError = "--count applies only with --watch";
        return false;
    }
    if (!state.options.strLogDir.empty() && state.options.nWatchMs == 0) {
        strError = "--log-dir applies only with --watch";
        return false;
    }
    if (state.bLogDaysGiven && state.options.strLogDir.empty()) {
        strError = "--log-days applies only with --log-dir";
        return false;
    }
    if (state.options.bNoHeader && state.options.output != CtlOutput::Csv) {
        strError = "--no-header applies only with --csv";
        return false;
    }
    return true;
}

// The help of the options shown in the overview (None) or with `command`.
std::string OptionsHelp(CtlCommand command) {
    CtlOptions unused;
    ParseState state{unused};
    std::vector<CommandLine::Option> shown;
    auto add = [&](Shown which) {
        for (const OptionDef& def : Definitions(state)) {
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
        if (command != CtlCommand::Inspect) {
            add(Shown::Instrument);
        }
    }
    return CommandLine::Help(shown, 24);
}

bool ApplyWords(std::vector<std::string>& words, CtlOptions& options, std::string& strError) {
    std::string name = "\"";
    name += CCtlArguments::CommandName(options.command);
    name += '"';
    auto expectNone = [&] {
        if (!words.empty()) {
            strError = name + " takes no argument (\"" + words.front() + "\" given)";
            return false;
        }
        return true;
    };
    switch (options.command) {
    case CtlCommand::ConfigDiff:
    case CtlCommand::ConfigSend:
        if (words.size() != 1) {
            strError = name + " needs one configuration file";
            return false;
        }
        options.strFile = words[0];
        return true;
    case CtlCommand::ConfigRead: {
        if (!options.strAsFile.empty() && !words.empty()) {
            strError = "--as-file reads every setting; it takes no names";
            return false;
        }
        std::size_t textSize = 0;
        for (const std::string& w : words) {
            if (!CConfigText::IsSettingName(w)) {
                strError = CConfigText::NotASettingNameText(w);
                return false;
            }
            options.names.push_back(Upper(w));
            textSize += w.size() + 3; // "NAME=?;"
        }
        if (textSize > CCtlArguments::kMaxReadbackText) {
            strError = "too many names for one readback (at most 73)";
            return false;
        }
        return true;
    }
    case CtlCommand::Switch: {
        if (words.size() != 2) {
            strError = name + " needs a switch and on or off, e.g. \"switch fan on\"";
            return false;
        }
        options.strSwitchName = CCtlArguments::SwitchReadbackName(words[0]);
        if (options.strSwitchName.empty()) {
            strError = CSwitchCommand::UnknownText(words[0]);
            return false;
        }
        const std::string state = Lower(words[1]);
        if (state != "on" && state != "off") {
            strError = "a switch is turned on or off, not \"" + words[1] + "\"";
            return false;
        }
        options.bSwitchOn = state == "on";
        return true;
    }
    case CtlCommand::MiscWrite:
        if (options.bMiscFromFile) {
            if (!words.empty()) {
                strError = name + " takes a text or --file FILE, not both";
                return false;
            }
            return true;
        }
        if (words.size() != 1) {
            strError = name + " needs one text (quote it) or --file FILE";
            return false;
        }
        options.strMiscText = words[0];
        return true;
    case CtlCommand::Inspect:
        if (words.empty()) {
            strError = name + " needs at least one capture file";
            return false;
        }
        options.files = words;
        return true;
    default:
        return expectNone();
    }
}

} // namespace

bool CCtlArguments::ParseSeconds(const std::string& text, int minMs, int maxMs, int& milliseconds) {
    // Digits with at most one point and three decimals: no exponent, sign or locale surprises.
    if (text.empty() || text.size() > 12) {
        return false;
    }
    const std::size_t point = text.find('.');
    const std::string_view whole = std::string_view(text).substr(0, point);
    const std::string_view fraction =
        point == std::string::npos ? std::string_view{} : std::string_view(text).substr(point + 1);
    long long nWhole = 0;
    long long nFraction = 0;
    if ((whole.empty() && fraction.empty()) || fraction.size() > 3 ||
        (!whole.empty() && !CommandLine::ParseNumber(whole, nWhole, 0LL, 999999999999LL)) ||
        (!fraction.empty() && !CommandLine::ParseNumber(fraction, nFraction, 0LL, 999LL))) {
        return false;
    }
    for (std::size_t digits = fraction.size(); digits < 3; ++digits) {
        nFraction *= 10;
    }
    const long long ms = nWhole * 1000 + nFraction;
    if (ms < minMs || ms > maxMs) {
        return false;
    }
    milliseconds = static_cast<int>(ms);
    return true;
}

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

std::string CCtlArguments::SwitchReadbackName(const std::string& name) {
    return CSwitchCommand::ReadbackName(name);
}

bool CCtlArguments::Parse(const std::vector<std::string>& args, CtlOptions& options, std::string& strError) {
    options = CtlOptions{};
    ParseState state{options};
    const std::vector<OptionDef> defs = Definitions(state);
    std::vector<CommandLine::Option> parsed;
    for (const OptionDef& def : defs) {
        parsed.push_back(def.option);
        if (!def.commands.empty()) {
            parsed.back().apply = [&state, &def](const std::string& value, std::string&) {
                state.commandOptions.emplace_back(&def, value);
                return true;
            };
        }
    }
    std::vector<std::string> words;
    if (!CommandLine::Parse(parsed, args, kMessages, strError, &words)) {
        return false;
    }

    // "help [command]" is the same as "[command] --help".
    if (!words.empty() && words.front() == "help") {
        options.bHelp = true;
        words.erase(words.begin());
    }
    if (words.empty()) {
        if (options.bHelp || options.bVersion) {
            return true;
        }
        strError = "no command given";
        return false;
    }
    // "config --help" and "help misc": the usage of both commands of the group.
    if (options.bHelp && (words.front() == "config" || words.front() == "misc") &&
        (words.size() < 2 ||
         (words[1] != "send" && words[1] != "read" && words[1] != "write" && words[1] != "diff"))) {
        options.strHelpGroup = words.front();
        return true;
    }
    if (!TakeCommand(words, options.command, strError)) {
        return false;
    }
    if (options.bHelp) {
        return true;
    }
    if (int{state.bUdp} + int{state.bSerial} + int{state.bUsb} > 1) {
        strError = "choose one transport: --udp, --serial or --usb";
        return false;
    }
    if (!state.strRepeated.empty()) {
        strError = "choose one instrument: " + state.strRepeated + " is given more than once";
        return false;
    }
    if (!ApplyCommandOptions(state, strError) || !ApplyWords(words, options, strError)) {
        return false;
    }
    if (NeedsInstrument(options.command) && options.transport == std::nullopt) {
        strError = "choose the instrument with --udp HOST[:PORT], --serial COMn|PATH or --usb [N]";
        return false;
    }
    return true;
}

std::string CCtlArguments::CommandName(CtlCommand command) {
    const CommandInfo* info = FindCommand(command);
    if (info == nullptr) {
        return {};
    }
    return std::string(info->first) + (info->second.empty() ? "" : " ") + std::string(info->second);
}

std::string CCtlArguments::GroupUsage(const std::string& strGroup) {
    if (strGroup == "config") {
        return Usage(CtlCommand::ConfigSend) + "\n" + Usage(CtlCommand::ConfigRead) + "\n" +
               Usage(CtlCommand::ConfigDiff);
    }
    return Usage(CtlCommand::MiscRead) + "\n" + Usage(CtlCommand::MiscWrite);
}

std::string CCtlArguments::Usage(CtlCommand command) {
    if (const CommandInfo* info = FindCommand(command)) {
        const std::string options = OptionsHelp(command);
        return "Usage: qmd416ctl " + std::string(info->synopsis) + "\n\n" + std::string(info->description) +
               (options.empty() ? "" : "\n" + options);
    }
    std::string text = "Usage: qmd416ctl [INSTRUMENT] COMMAND [ARGS] [OPTIONS]\n\n"
                       "Commands:\n";
    auto line = [&text](std::string_view words, std::string_view what) {
        std::string head = "  " + std::string(words);
        head += head.size() < 24 ? std::string(24 - head.size(), ' ') : std::string(3, ' ');
        text += head + std::string(what) + "\n";
    };
    for (const CommandInfo& c : kCommands) {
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
    CtlOptions unused;
    ParseState state{unused};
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
        valued.push_back(name);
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
            names.emplace_back("$global");
        }
        return names;
    };
    // Every name a readback takes, and the switches by name and label.
    std::vector<std::string> settings;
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
    for (const CommandInfo& c : kCommands) {
        if (std::find(firstWords.begin(), firstWords.end(), c.first) == firstWords.end()) {
            firstWords.emplace_back(c.first);
        }
    }

    const auto reply = [&](std::vector<std::string> words, Words kind) {
        if (kind == Words::SettingNames) {
            words.insert(words.end() - (words.empty() || words.back() != "$global" ? 0 : 1), settings.begin(),
                         settings.end());
        }
        std::string text = "COMPREPLY=($(compgen -W \"" + join(words, " ") + "\" -- \"$cur\")";
        if (kind == Words::ConfigFile) {
            text += " $(compgen -f -X '!*.@(cfg|txt)' -- \"$cur\") $(compgen -d -- \"$cur\")";
        } else if (kind == Words::CaptureFiles) {
            text += " $(compgen -f -X '!*.hm' -- \"$cur\") $(compgen -d -- \"$cur\")";
        }
        return text + ")";
    };
    const auto body = [&](const CommandInfo& c, const std::string& indent) {
        const std::vector<std::string> options = commandOptions(c.command);
        if (c.words == Words::CaptureFiles && options.empty()) {
            return indent + "COMPREPLY=($(compgen -f -X '!*.hm' -- \"$cur\") $(compgen -d -- \"$cur\")) ;;\n";
        }
        if (c.words != Words::Switch) {
            return indent + reply(options, c.words) + " ;;\n";
        }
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
        script += "        " + join(others, "|") + ")\n            return ;;\n";
    }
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
                      w.insert(w.end(), {"help", "$global"});
                      return w;
                  }(),
                  Words::None) +
              " ;;\n";
    for (const std::string& first : firstWords) {
        std::vector<const CommandInfo*> group;
        for (const CommandInfo& c : kCommands) {
            if (c.first == first) {
                group.push_back(&c);
            }
        }
        script += "        " + first + ")\n";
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
