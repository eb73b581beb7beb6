#include "CtlArguments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "CommandLine/CliTable.h"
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
     "                          [--json | --csv [--no-header]]\n"
     "       qmd416ctl status INSTRUMENT... [--instruments FILE] --watch SECONDS\n"
     "                          [--metrics HOST:PORT] [--count N] [--log-dir DIR [--log-days N]]\n"
     "                          [--json | --csv [--no-header]]",
     "Asks for the instrument's status once and prints the status table (or the processor\n"
     "status text when the processor answers).\n"
     "A reply missed while watching is reported on standard error and the watch goes on;\n"
     "the exit code is then 1.\n"
     "JSON records carry \"alarms\", the fields out of range under the profile's [Alarms] limits.\n"
     "With --log-dir every record of the watch also goes, as a CSV line, into a daily file\n"
     "qmd416-status-YYYY-MM-DD.csv in DIR; a file that cannot be written is reported once and\n"
     "the watch goes on.\n"
     "A watch over several instruments (--udp, --serial and --usb as often as needed, and the\n"
     "lines \"NAME udp HOST[:PORT]\", \"NAME serial COMn|PATH\", \"NAME usb [N]\" of --instruments\n"
     "FILE) polls each one on its own schedule in one process: every record names its\n"
     "\"instrument\", --log-dir keeps a folder per instrument, and --metrics serves the values,\n"
     "the link and the alarms of each in the Prometheus text format at http://HOST:PORT/metrics.\n",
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

// The text of a first word that needs a second one.
std::string SecondWordError(const std::string& first) {
    return "\"" + first + "\" needs a second word: " +
           (first == "config" ? "send or read, or diff to compare a file" : "read or write");
}

bool IsFirstWord(const std::string& word) {
    return std::any_of(kCommands.begin(), kCommands.end(),
                       [&](const CommandInfo& c) { return c.first == word; });
}

bool IsSecondWord(const std::string& first, const std::string& word) {
    return std::any_of(kCommands.begin(), kCommands.end(), [&](const CommandInfo& c) {
        return !c.second.empty() && c.first == first && c.second == word;
    });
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
struct State {
    explicit State(CtlOptions& o) : options(o) {}
    CtlOptions& options;
    // The instrument options in their order (one given twice would silently replace the first).
    std::vector<std::string> instrumentOptions;
    // The group --udp, --serial and --usb stand in: one of them, or as many as a watch has.
    CLI::App* pInstruments = nullptr;
};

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
        instrument.nSerialPort = CComPortNames::ParsePortName(value);
        instrument.strSerialPath = instrument.nSerialPort == 0 ? value : std::string{};
        return instrument.nSerialPort != 0 || value.find('/') != std::string::npos;
    }
    instrument.transport = Transport::Usb;
    return value.empty() || CommandLine::ParseNumber(value, instrument.nUsbDevice, 1, 127);
}

// Keeps the instrument of a transport option, named as it was given, in `options`' list, and as
// the one instrument of a command that takes one.
bool TakeInstrument(CtlOptions& o, std::string_view option, const std::string& value, std::string& error) {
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

std::vector<OptionDef> Definitions(State& s) {
    CtlOptions& o = s.options;
    const std::string instrument = "Instrument (one of)";
    const std::string waiting = "Waiting";
    return {
        {{"-h,--help", Takes::Nothing, "", "", CommandLine::Set(o.bHelp), "", "", ""}, Shown::Never, {}},
        {{"--udp", Takes::Value, "HOST[:PORT]",
          "Ethernet: the instrument's IPv4 address, port 10001 by default",
          [&s](const std::string& value, std::string& error) {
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

        {{"--watch", Takes::Value, "SECONDS", "ask again at this interval until interrupted (Ctrl-C)",
          [&s](const std::string& value, std::string&) {
              // A watch takes as many instruments as it is given.
              if (s.pInstruments != nullptr) {
                  s.pInstruments->require_option(0, 0);
              }
              return CCtlArguments::ParseSeconds(value, CCtlArguments::kMinWatchMs,
                                                 CCtlArguments::kMaxWatchMs, s.options.nWatchMs);
          },
          "needs an interval in seconds from 0.1 to 86400", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--count", Takes::Value, "N", "with --watch: stop after N requests",
          [&s](const std::string& value, std::string&) {
              return CommandLine::ParseNumber(value, s.options.nCount, 1, 100000000);
          },
          "needs a number of requests of at least 1", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--json", Takes::Nothing, "", "one JSON object per reply (per instrument found), every field",
          [&o](const std::string&, std::string&) {
              o.output = CtlOutput::Json;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Status, CtlCommand::Discover}},
        {{"--csv", Takes::Nothing, "", "one line per reply, after a header line",
          [&o](const std::string&, std::string&) {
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
              return CommandLine::ParseNumber(value, s.options.nLogDays, 1, CCtlArguments::kMaxLogDays);
          },
          "needs a number of days from 1 to " + std::to_string(CCtlArguments::kMaxLogDays), "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--instruments", Takes::Value, "FILE",
          "with --watch: also the instruments of FILE, one a line:\n"
          "NAME udp HOST[:PORT] | NAME serial COMn|PATH | NAME usb [N]",
          [&o](const std::string& value, std::string& error) {
              if (value.empty()) {
                  error = "--instruments needs a file name";
                  return false;
              }
              o.strInstrumentFile = value;
              return true;
          },
          "", "", ""},
         Shown::Command,
         {CtlCommand::Status}},
        {{"--metrics", Takes::Value, "HOST:PORT",
          "with --watch: serve the metrics of every instrument at\n"
          "http://HOST:PORT/metrics (port 0: a free one, told on standard error)",
          [&o](const std::string& value, std::string&) {
              const std::size_t colon = value.rfind(':');
              std::uint16_t nPort = 0;
              if (colon == std::string::npos || !ParseIpv4(value.substr(0, colon), o.dwMetricsAddress) ||
                  !CommandLine::ParseNumber<std::uint16_t>(std::string_view(value).substr(colon + 1), nPort,
                                                           0, 65535)) {
                  return false;
              }
              o.nMetricsPort = nPort;
              o.bMetrics = true;
              return true;
          },
          "needs an IPv4 address and a port, e.g. 127.0.0.1:9416", "", ""},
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

// The help of the options shown in the overview (None) or with `command`.
std::string OptionsHelp(CtlCommand command) {
    CtlOptions unused;
    State state{unused};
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
            strError =
                "unknown switch \"" + words[0] + "\" (" + std::string(CSwitchCommand::kSwitchList) + ")";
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
    if (!folder.empty() && folder.front() == '.') {
        folder.front() = '_';
    }
    return folder;
}

bool CCtlArguments::ParseInstrumentList(const std::string& text, std::vector<CtlInstrument>& instruments,
                                        std::string& strError) {
    constexpr std::size_t kMaxName = 64;
    std::size_t nLine = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++nLine;
        std::vector<std::string> words;
        for (std::size_t at = 0; at < line.size();) {
            at = line.find_first_not_of(" \t\r", at);
            if (at == std::string::npos) {
                break;
            }
            const std::size_t stop = std::min(line.find_first_of(" \t\r", at), line.size());
            words.push_back(line.substr(at, stop - at));
            at = stop;
        }
        if (words.empty() || words.front().front() == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(nLine) + ": ";
        const std::string& name = words[0];
        if (name.size() > kMaxName || name.front() == '.' ||
            !std::all_of(name.begin(), name.end(), IsNameCharacter)) {
            strError = where + "\"" + name +
                       "\" is no instrument name (letters, digits, \".\", \"_\" and \"-\", at most 64)";
            return false;
        }
        const std::string kind = words.size() > 1 ? Lower(words[1]) : std::string();
        const bool bUsb = kind == "usb";
        if ((kind != "udp" && kind != "serial" && !bUsb) || words.size() > 3 ||
            (!bUsb && words.size() != 3)) {
            strError =
                where + "needs \"NAME udp HOST[:PORT]\", \"NAME serial COMn|PATH\" or \"NAME usb [N]\"";
            return false;
        }
        CtlInstrument instrument;
        instrument.strName = name;
        const std::string value = words.size() > 2 ? words[2] : std::string();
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

// What an option needs, in the order a missing one is told.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kNeeds = {{
    {"--count", "--watch"},
    {"--log-dir", "--watch"},
    {"--log-days", "--log-dir"},
    {"--instruments", "--watch"},
    {"--metrics", "--watch"},
    {"--no-header", "--csv"},
}};

bool IsOptionWord(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && !std::isdigit(static_cast<unsigned char>(word[1])) &&
           word != "--";
}

// The app of the command line: the global options on it, the instrument options in their group, a
// subcommand for each command with its own options, their needs and excludes.
struct CommandTree {
    CLI::App app;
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
    instruments->require_option(0, 1);
    // --usb and --usb-sim together name one USB instrument.
    CLI::App* usb = instruments->add_option_group("USB");
    state.pInstruments = instruments;
    for (const OptionDef& def : defs) {
        if (!def.commands.empty()) {
            continue;
        }
        const std::string name = OptionName(def);
        CLI::App& where = name == "--usb" || name == "--usb-sim"  ? *usb
                          : name == "--udp" || name == "--serial" ? *instruments
                                                                  : app;
        table.Add(where, def.option);
    }
    for (const CommandInfo& c : kCommands) {
        CLI::App* parent = &app;
        if (!c.second.empty()) {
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
        const auto find = [&added](std::string_view name) -> CLI::Option* {
            const auto it =
                std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == name; });
            return it == added.end() ? nullptr : it->second;
        };
        const auto needsSomething = [](const std::string& name) {
            return std::any_of(kNeeds.begin(), kNeeds.end(), [&](const auto& n) { return n.first == name; });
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
        for (const auto& [name, needed] : kNeeds) {
            for (const OptionDef& def : defs) {
                if (mine(def) && OptionName(def) == name) {
                    added.emplace_back(OptionName(def), table.Add(*command, def.option));
                }
            }
        }
        for (const auto& [name, needed] : kNeeds) {
            if (CLI::Option* option = find(name); option != nullptr && find(needed) != nullptr) {
                option->needs(find(needed));
            }
        }
        if (find("--json") != nullptr && find("--csv") != nullptr) {
            find("--json")->excludes(find("--csv"));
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
        if (!bMark && word == "--") {
            bMark = true;
            continue;
        }
        if (!bMark && IsOptionWord(word)) {
            std::vector<std::string>& to =
                !line.bCommand || bSecondAhead ? (isCommandOption(word) ? moved : before) : after;
            to.push_back(word);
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
            if (word == "help" && !line.bHelp) {
                line.bHelp = true; // "help [command]" is the same as "[command] --help"
                continue;
            }
            line.command = word;
            line.bCommand = true;
            bSecondAhead = std::any_of(kCommands.begin(), kCommands.end(), [&](const CommandInfo& c) {
                return c.first == word && !c.second.empty();
            });
            continue;
        }
        if (bSecondAhead && IsSecondWord(line.command, word)) {
            second = word;
        } else {
            line.words.push_back(word);
        }
        bSecondAhead = false;
    }
    line.parsed = std::move(before);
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

// CLI11's refusal of a missing or conflicting option, in the program's words.
std::string RequirementText(const CLI::ParseError& e) {
    const std::string text = e.what();
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr) {
        return "choose one of --json and --csv";
    }
    if (const std::size_t at = text.find(" requires "); at != std::string::npos) {
        return text.substr(0, at) + " applies only with " + text.substr(at + 10);
    }
    return text;
}

} // namespace

namespace {

bool ParseLine(const std::vector<std::string>& args, CtlOptions& options, std::string& strError) {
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
        const std::string name = word.substr(0, word.find('='));
        return std::any_of(defs.begin(), defs.end(),
                           [&](const OptionDef& d) { return !d.commands.empty() && OptionName(d) == name; });
    };
    const Line line = SplitLine(list, takesValue, isCommandOption);
    options.bHelp = line.bHelp;
    bool bMissingValue = line.bMissingValue;
    bool bTwoTransports = false;
    std::string requirement; // the first option that needs another or excludes one
    bool bConflict = false;  // --json and --csv
    std::string parserError;
    try {
        CommandLine::CCliTable::Run(tree.app, line.parsed);
    } catch (const CLI::ArgumentMismatch&) {
        bMissingValue = true;
    } catch (const CLI::RequiredError&) {
        bTwoTransports = true; // the only requirement on a group
    } catch (const CLI::RequiresError& e) {
        requirement = RequirementText(e);
    } catch (const CLI::ExcludesError& e) {
        requirement = RequirementText(e);
        bConflict = true;
    } catch (const CLI::ParseError& e) {
        parserError = e.what();
    }
    const auto firstRefusal = [&](bool bCommandOption,
                                  bool bFromEnvironment) -> const CommandLine::CCliTable::Refusal* {
        for (const CommandLine::CCliTable::Refusal& r : table.Refusals()) {
            if (r.bFromEnvironment == bFromEnvironment &&
                isCommandOption(CommandLine::CCliTable::MessageName(*r.option)) == bCommandOption) {
                return &r;
            }
        }
        return nullptr;
    };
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
    // --json and --csv conflict where the second of them stands: a bad value before it is told first.
    const auto at = [&line](const std::string& name) {
        return std::find(line.parsed.begin(), line.parsed.end(), name) - line.parsed.begin();
    };
    const CommandLine::CCliTable::Refusal* refused = firstRefusal(true, false);
    if (refused != nullptr && (!bConflict || at(CommandLine::CCliTable::MessageName(*refused->option)) <
                                                 std::max(at("--json"), at("--csv")))) {
        strError = refused->text;
        return false;
    }
    if (!requirement.empty()) {
        strError = requirement;
        return false;
    }
    std::vector<std::string> words = line.words;
    if (!ApplyWords(words, options, strError)) {
        return false;
    }
    if (bWatch) {
        // --usb-sim without --usb is USB device 1, as for one instrument (with a list, the list
        // names the USB instruments).
        if (options.bUsbSim && options.strInstrumentFile.empty() &&
            std::none_of(options.instruments.begin(), options.instruments.end(),
                         [](const CtlInstrument& i) { return i.transport == Transport::Usb; })) {
            std::string unused;
            TakeInstrument(options, "--usb", "", unused);
        }
        options.bMonitor =
            options.instruments.size() > 1 || !options.strInstrumentFile.empty() || options.bMetrics;
        if (options.bMonitor) {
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
    if (NeedsInstrument(options.command) && options.transport == std::nullopt) {
        strError = "choose the instrument with --udp HOST[:PORT], --serial COMn|PATH or --usb [N]";
        return false;
    }
    return true;
}

} // namespace

bool CCtlArguments::Parse(const std::vector<std::string>& args, CtlOptions& options, std::string& strError) {
    options = CtlOptions{};
    if (!ParseLine(args, options, strError)) {
        return false;
    }
    // The environment is read here, once, for the commands that reach an instrument or look for one.
    if (options.bHelp || options.command == CtlCommand::None || options.command == CtlCommand::Inspect) {
        return true;
    }
    options.strPortFolder = CComPortNames::DefaultAliasFolder(std::getenv);
    return options.network.TakeEnvironment(std::getenv, strError);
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
