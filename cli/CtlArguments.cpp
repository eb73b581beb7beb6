#include "CtlArguments.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string_view>

#include "Protocol/Ipv4Address.h"

namespace {

struct OptionDef {
    std::string_view name;
    bool bValue;
    bool bGlobal;
};

// Every option the program knows; command options are checked against their command later.
constexpr std::array<OptionDef, 18> kOptions = {{
    {"--capture", false, true},
    {"--udp", true, true},
    {"--serial", true, true},
    {"--usb", false, true}, // takes an optional device number, handled apart
    {"--usb-sim", false, true},
    {"--timeout", true, true},
    {"--retries", true, true},
    {"--broadcast", true, true},
    {"--netfinder-port", true, true},
    {"--help", false, true},
    {"--version", false, true},
    {"--watch", true, false},
    {"--count", true, false},
    {"--json", false, false},
    {"--csv", false, false},
    {"--dir", true, false},
    {"--file", true, false},
    {"--nosave", false, false},
}};

const OptionDef* FindOption(std::string_view name) {
    for (const OptionDef& def : kOptions) {
        if (def.name == name) {
            return &def;
        }
    }
    return nullptr;
}

struct CommandOption {
    std::string name;
    std::string value;
};

bool IsDigits(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ParseCount(const std::string& text, int minValue, int maxValue, int& value) {
    if (!IsDigits(text)) {
        return false;
    }
    const int n = std::stoi(text);
    if (n < minValue || n > maxValue) {
        return false;
    }
    value = n;
    return true;
}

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

// "COMn" (any case) resolves through the port names; anything with a "/" is a device path.
bool ParseSerial(const std::string& text, CtlOptions& options) {
    if (text.size() >= 4 && Upper(text.substr(0, 3)) == "COM") {
        if (!IsDigits(text.substr(3)) || text[3] == '0') {
            return false;
        }
        const int n = std::stoi(text.substr(3));
        if (n < 1 || n > 254) {
            return false;
        }
        options.nSerialPort = n;
        options.strSerialPath.clear();
        return true;
    }
    if (text.find('/') == std::string::npos) {
        return false;
    }
    options.nSerialPort = 0;
    options.strSerialPath = text;
    return true;
}

bool IsConfigName(const std::string& name) {
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) {
               return std::isalnum(static_cast<unsigned char>(c));
           });
}

struct CommandWord {
    std::string_view first;
    std::string_view second;
    CtlCommand command;
};

constexpr std::array<CommandWord, 10> kCommandWords = {{
    {"discover", "", CtlCommand::Discover},
    {"status", "", CtlCommand::Status},
    {"report", "", CtlCommand::Report},
    {"config", "send", CtlCommand::ConfigSend},
    {"config", "read", CtlCommand::ConfigRead},
    {"boot", "", CtlCommand::Boot},
    {"switch", "", CtlCommand::Switch},
    {"misc", "read", CtlCommand::MiscRead},
    {"misc", "write", CtlCommand::MiscWrite},
    {"inspect", "", CtlCommand::Inspect},
}};

// Finds the command named by the first one or two words and removes them.
bool TakeCommand(std::vector<std::string>& words, CtlCommand& command, std::string& strError) {
    if (words.empty()) {
        strError = "no command given";
        return false;
    }
    const std::string first = words.front();
    bool bKnownFirst = false;
    for (const CommandWord& w : kCommandWords) {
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
        strError = "\"" + first +
                   "\" needs a second word: " + (first == "config" ? "send or read" : "read or write");
    } else {
        strError = "unknown command \"" + first + "\"";
    }
    return false;
}

bool CommandTakesOption(CtlCommand command, std::string_view option) {
    switch (command) {
    case CtlCommand::Status:
        return option == "--watch" || option == "--count" || option == "--json" || option == "--csv";
    case CtlCommand::Report:
        return option == "--dir";
    case CtlCommand::ConfigSend:
        return option == "--nosave";
    case CtlCommand::MiscWrite:
        return option == "--file";
    default:
        return false;
    }
}

bool NeedsInstrument(CtlCommand command) {
    return command != CtlCommand::Inspect && command != CtlCommand::Discover && command != CtlCommand::None;
}

bool ApplyCommandOptions(const std::vector<CommandOption>& commandOptions, CtlOptions& options,
                         std::string& strError) {
    bool bCountGiven = false;
    for (const CommandOption& o : commandOptions) {
        if (!CommandTakesOption(options.command, o.name)) {
            strError = "option " + o.name + " does not apply to \"" +
                       CCtlArguments::CommandName(options.command) + "\"";
            return false;
        }
        if (o.name == "--watch") {
            if (!CCtlArguments::ParseSeconds(o.value, CCtlArguments::kMinWatchMs, CCtlArguments::kMaxWatchMs,
                                             options.nWatchMs)) {
                strError = "--watch needs an interval in seconds from 0.1 to 86400, not \"" + o.value + "\"";
                return false;
            }
        } else if (o.name == "--count") {
            if (!ParseCount(o.value, 1, 100000000, options.nCount)) {
                strError = "--count needs a number of requests of at least 1, not \"" + o.value + "\"";
                return false;
            }
            bCountGiven = true;
        } else if (o.name == "--json" || o.name == "--csv") {
            const CtlOutput wanted = o.name == "--json" ? CtlOutput::Json : CtlOutput::Csv;
            if (options.output != CtlOutput::Text && options.output != wanted) {
                strError = "choose one of --json and --csv";
                return false;
            }
            options.output = wanted;
        } else if (o.name == "--dir") {
            if (o.value.empty()) {
                strError = "--dir needs a folder";
                return false;
            }
            options.strDir = o.value;
        } else if (o.name == "--file") {
            if (o.value.empty()) {
                strError = "--file needs a file name";
                return false;
            }
            options.strFile = o.value;
            options.bMiscFromFile = true;
        } else if (o.name == "--nosave") {
            options.bNoSave = true;
        }
    }
    if (bCountGiven && options.nWatchMs == 0) {
        strError = "--count applies only with --watch";
        return false;
    }
    return true;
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
    case CtlCommand::ConfigSend:
        if (words.size() != 1) {
            strError = name + " needs one configuration file";
            return false;
        }
        options.strFile = words[0];
        return true;
    case CtlCommand::ConfigRead: {
        std::size_t textSize = 0;
        for (const std::string& w : words) {
            if (!IsConfigName(w)) {
                strError = "\"" + w + "\" is not a configuration name (four letters or digits, e.g. HVS1)";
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
            strError = "unknown switch \"" + words[0] +
                       "\" (HVSE/hv, TECE/tec, BOOT/boot, FANE/fan, PAVE/preamp, "
                       "ENDL/dummyload)";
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
    long long whole = 0;
    long long fraction = 0;
    int fractionDigits = 0;
    bool bPoint = false;
    bool bDigit = false;
    for (const char c : text) {
        if (c == '.' && !bPoint) {
            bPoint = true;
        } else if (c >= '0' && c <= '9') {
            bDigit = true;
            if (!bPoint) {
                whole = whole * 10 + (c - '0');
            } else if (++fractionDigits <= 3) {
                fraction = fraction * 10 + (c - '0');
            } else {
                return false;
            }
        } else {
            return false;
        }
    }
    if (!bDigit) {
        return false;
    }
    while (fractionDigits < 3) {
        fraction *= 10;
        ++fractionDigits;
    }
    const long long ms = whole * 1000 + fraction;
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
        int n = 0;
        if (!ParseCount(text.substr(colon + 1), 1, 65535, n)) {
            return false;
        }
        nPort = static_cast<std::uint16_t>(n);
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
    struct Alias {
        std::string_view label;
        std::string_view readback;
    };
    static constexpr std::array<Alias, 12> kAliases = {{
        {"hvse", "HVSE"},
        {"hv", "HVSE"},
        {"tece", "TECE"},
        {"tec", "TECE"},
        {"boot", "BOOT"},
        {"fane", "FANE"},
        {"fan", "FANE"},
        {"pave", "PAVE"},
        {"preamp", "PAVE"},
        {"endl", "ENDL"},
        {"dummyload", "ENDL"},
        {"dummy-load", "ENDL"},
    }};
    const std::string lower = Lower(name);
    for (const Alias& a : kAliases) {
        if (a.label == lower) {
            return std::string(a.readback);
        }
    }
    return {};
}

bool CCtlArguments::Parse(const std::vector<std::string>& args, CtlOptions& options, std::string& strError) {
    options = CtlOptions{};
    std::vector<std::string> words;
    std::vector<CommandOption> commandOptions;
    bool bUdp = false;
    bool bSerial = false;
    bool bUsb = false;
    bool bEndOfOptions = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (bEndOfOptions || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            bEndOfOptions = true;
            continue;
        }
        if (arg == "-h") {
            options.bHelp = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool bInlineValue = false;
        if (const std::size_t eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bInlineValue = true;
        }
        const OptionDef* def = FindOption(name);
        if (def == nullptr) {
            strError = "unknown option " + name;
            return false;
        }
        if (def->bValue && !bInlineValue) {
            if (i + 1 >= args.size()) {
                strError = name + " needs a value";
                return false;
            }
            value = args[++i];
        } else if (!def->bValue && bInlineValue && name != "--usb" && name != "--usb-sim") {
            strError = name + " takes no value";
            return false;
        }

        if (name == "--udp") {
            bUdp = true;
            options.transport = CtlTransport::Udp;
            if (!ParseHostPort(value, options.dwUdpAddress, options.nUdpPort)) {
                strError = "--udp needs an IPv4 address with an optional port, e.g. 127.0.0.1:10001, not \"" +
                           value + "\"";
                return false;
            }
            // Only discovery broadcasts; the network's own broadcast address is checked once the
            // settings are known.
            if (const std::string_view kind = NonInstrumentAddressKind(options.dwUdpAddress); !kind.empty()) {
                strError = "--udp: " + FormatIpv4(options.dwUdpAddress) + " is not an instrument address (" +
                           std::string(kind) + ")";
                return false;
            }
        } else if (name == "--serial") {
            bSerial = true;
            options.transport = CtlTransport::Serial;
            if (!ParseSerial(value, options)) {
                strError =
                    "--serial needs a port name COM1 to COM254 or a device path, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--usb" || name == "--usb-sim") {
            bUsb = true;
            options.transport = CtlTransport::Usb;
            // The number is optional: taken when the next word is one.
            if (!bInlineValue && i + 1 < args.size() && IsDigits(args[i + 1])) {
                value = args[++i];
                bInlineValue = true;
            }
            if (name == "--usb-sim") {
                options.bUsbSim = true;
                if (bInlineValue && !ParseCount(value, 0, kMaxUsbSimDevices, options.nUsbSimDevices)) {
                    strError = "--usb-sim takes a number of simulated instruments from 0 to " +
                               std::to_string(kMaxUsbSimDevices) + ", not \"" + value + "\"";
                    return false;
                }
            } else if (bInlineValue && !ParseCount(value, 1, 127, options.nUsbDevice)) {
                strError = "--usb takes a device number from 1 to 127, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--timeout") {
            if (!ParseSeconds(value, kMinTimeoutMs, kMaxTimeoutMs, options.nTimeoutMs)) {
                strError = "--timeout needs seconds from 0.01 to 60, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--retries") {
            if (!ParseCount(value, 0, kMaxRetries, options.nRetries)) {
                strError = "--retries needs a number from 0 to 10, not \"" + value + "\"";
                return false;
            }
        } else if (name == "--broadcast" || name == "--netfinder-port") {
            options.networkArgs.push_back(name);
            options.networkArgs.push_back(value);
        } else if (name == "--capture") {
            options.bCapture = true;
        } else if (name == "--help") {
            options.bHelp = true;
        } else if (name == "--version") {
            options.bVersion = true;
        } else {
            commandOptions.push_back({name, value});
        }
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
        (words.size() < 2 || (words[1] != "send" && words[1] != "read" && words[1] != "write"))) {
        options.strHelpGroup = words.front();
        return true;
    }
    if (!TakeCommand(words, options.command, strError)) {
        return false;
    }
    if (options.bHelp) {
        return true;
    }
    if (int{bUdp} + int{bSerial} + int{bUsb} > 1) {
        strError = "choose one transport: --udp, --serial or --usb";
        return false;
    }
    if (!ApplyCommandOptions(commandOptions, options, strError) || !ApplyWords(words, options, strError)) {
        return false;
    }
    if (NeedsInstrument(options.command) && options.transport == CtlTransport::None) {
        strError = "choose the instrument with --udp HOST[:PORT], --serial COMn|PATH or --usb [N]";
        return false;
    }
    return true;
}

std::string CCtlArguments::CommandName(CtlCommand command) {
    switch (command) {
    case CtlCommand::Discover:
        return "discover";
    case CtlCommand::Status:
        return "status";
    case CtlCommand::Report:
        return "report";
    case CtlCommand::ConfigSend:
        return "config send";
    case CtlCommand::ConfigRead:
        return "config read";
    case CtlCommand::Boot:
        return "boot";
    case CtlCommand::Switch:
        return "switch";
    case CtlCommand::MiscRead:
        return "misc read";
    case CtlCommand::MiscWrite:
        return "misc write";
    case CtlCommand::Inspect:
        return "inspect";
    case CtlCommand::None:
        break;
    }
    return {};
}

std::string CCtlArguments::GroupUsage(const std::string& strGroup) {
    if (strGroup == "config") {
        return Usage(CtlCommand::ConfigSend) + "\n" + Usage(CtlCommand::ConfigRead);
    }
    return Usage(CtlCommand::MiscRead) + "\n" + Usage(CtlCommand::MiscWrite);
}

std::string CCtlArguments::Usage(CtlCommand command) {
    static const std::string kTransport =
        "Instrument (one of):\n"
        "  --udp HOST[:PORT]     Ethernet: the instrument's IPv4 address, port 10001 by default\n"
        "  --serial COMn|PATH    RS232: a port name (resolved like the program's port list) or a device\n"
        "  --usb [N]             USB: device N in bus order (default 1)\n"
        "  --usb-sim [COUNT]     USB on COUNT simulated instruments in this process (default 1)\n"
        "Waiting:\n"
        "  --timeout SECONDS     wait this long for each reply (default 1)\n"
        "  --retries N           send a request again up to N times when no reply came (default 2)\n"
        "  --capture             also save every reply as a capture file Packet_<date>_<time>.hm in\n"
        "                        the current folder, else the report folder; a name already taken\n"
        "                        gets _1, _2, ... before .hm (see inspect)\n";
    switch (command) {
    case CtlCommand::Discover:
        return "Usage: qmd416ctl discover [--udp HOST[:PORT] | --serial COMn|PATH | --usb [N]]\n"
               "                          [--broadcast ADDR] [--netfinder-port PORT]\n\n"
               "Finds instruments. Without a transport, broadcasts a NetFinder request on the network\n"
               "and lists every instrument that answers within the time-out. With --udp asks that address\n"
               "alone; with --serial or --usb asks the instrument on that port.\n\n"
               "  --broadcast ADDR      broadcast address (default 255.255.255.255; env QMD416_BROADCAST)\n"
               "  --netfinder-port PORT discovery port (default 3040; env QMD416_NETFINDER_PORT)\n" +
               kTransport;
    case CtlCommand::Status:
        return "Usage: qmd416ctl status INSTRUMENT [--watch SECONDS [--count N]] [--json | --csv]\n\n"
               "Asks for the instrument's status once and prints the status table (or the processor\n"
               "status text when the processor answers).\n\n"
               "  --watch SECONDS       ask again at this interval until interrupted (Ctrl-C)\n"
               "  --count N             with --watch: stop after N requests\n"
               "  --json                one JSON object per reply, every field and a timestamp\n"
               "  --csv                 one line per reply, after a header line\n"
               "A reply missed while watching is reported on standard error and the watch goes on;\n"
               "the exit code is then 1.\n\n" +
               kTransport;
    case CtlCommand::Report:
        return "Usage: qmd416ctl report INSTRUMENT [--dir DIR]\n\n"
               "Asks for the status and a fresh supply readback, writes the status report file\n"
               "QMD416StatusReport_<date>_<time>.txt and prints its path.\n\n"
               "  --dir DIR             folder of the report (default: the one chosen with the program's\n"
               "                        Report Folder button, else the program's folder when it can be\n"
               "                        written, else ~/Documents/QMD416 Reports)\n" +
               kTransport;
    case CtlCommand::ConfigSend:
        return "Usage: qmd416ctl config send INSTRUMENT FILE [--nosave]\n\n"
               "Sends the [QMD416 Configuration] section of FILE to the instrument, which keeps it.\n"
               "Texts longer than one request (512 bytes) go in several requests, split between commands.\n\n"
               "  --nosave              apply the settings without keeping them\n" +
               kTransport;
    case CtlCommand::ConfigRead:
        return "Usage: qmd416ctl config read INSTRUMENT [NAME...]\n\n"
               "Reads configuration values back, one NAME=VALUE; per line. Without names reads the\n"
               "configuration list RESC BOOT HVS1 HVS2 HVS3 TEC1 ... TEC7.\n\n" +
               kTransport;
    case CtlCommand::Boot:
        return "Usage: qmd416ctl boot INSTRUMENT\n\n"
               "Reads the boot settings BTMD BTDL BTEC BTFN BTHV BTPA.\n\n" +
               kTransport;
    case CtlCommand::Switch:
        return "Usage: qmd416ctl switch INSTRUMENT NAME on|off\n\n"
               "Turns a supply or function on or off, reads it back and prints the state.\n"
               "NAME: HVSE (hv), TECE (tec), BOOT (boot), FANE (fan), PAVE (preamp), ENDL (dummyload).\n\n" +
               kTransport;
    case CtlCommand::MiscRead:
        return "Usage: qmd416ctl misc read INSTRUMENT\n\n"
               "Prints the text of the 512-byte misc data block (up to its first zero byte). The block\n"
               "holds Windows-1252 text; it is printed as UTF-8, control characters as \\xNN.\n\n" +
               kTransport;
    case CtlCommand::MiscWrite:
        return "Usage: qmd416ctl misc write INSTRUMENT TEXT | --file FILE\n\n"
               "Writes TEXT (or the bytes of FILE), at most 512 bytes, into the misc data block; the\n"
               "rest of the block is zero. The block holds Windows-1252 text, as the program shows it:\n"
               "TEXT is converted from UTF-8 (a character Windows-1252 lacks is refused); FILE's bytes\n"
               "are written unchanged.\n\n" +
               kTransport;
    case CtlCommand::Inspect:
        return "Usage: qmd416ctl inspect FILE...\n\n"
               "Decodes packet capture files (.hm) and prints each packet's identifiers, kind and\n"
               "status, and for status replies the decoded texts. Exit code 2 when a file cannot be\n"
               "read or holds no well-formed packet.\n";
    case CtlCommand::None:
        break;
    }
    return "Usage: qmd416ctl [INSTRUMENT] COMMAND [ARGS] [OPTIONS]\n\n"
           "Commands:\n"
           "  discover              find instruments (NetFinder)\n"
           "  status                status table once, or --watch with --json/--csv\n"
           "  report                write the status report file\n"
           "  config send FILE      send a configuration file\n"
           "  config read [NAME...] read configuration values back\n"
           "  boot                  read the boot settings\n"
           "  switch NAME on|off    switch a supply or function\n"
           "  misc read | misc write TEXT|--file FILE   the 512-byte misc data block\n"
           "  inspect FILE...       decode packet capture files\n"
           "  help [COMMAND]        this text, or a command's usage (also COMMAND --help)\n\n" +
           kTransport +
           "  --version             print the program's version\n\n"
           "Exit codes: 0 done, 1 the instrument did not answer or refused, 2 usage error or bad input\n"
           "(a serial port that does not exist included).\n";
}
