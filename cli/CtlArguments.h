#pragma once
// The command line of qmd416ctl: global options (transport, time-out, retries, discovery network),
// one subcommand and its own words and options. Every rejection can be tested without an instrument.
// Options may stand before or after the subcommand; "--" ends the options.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/Transport.h"

enum class CtlCommand : std::uint8_t {
    None,
    Discover,
    Status,
    Report,
    ConfigSend,
    ConfigRead,
    ConfigDiff,
    Boot,
    Switch,
    MiscRead,
    MiscWrite,
    Inspect,
    Ports,
};

enum class CtlOutput : std::uint8_t { Text, Json, Csv };

// Exit codes of the program.
enum CtlExit : int {
    CTL_EXIT_OK = 0,
    CTL_EXIT_NO_ANSWER = 1, // the instrument did not answer, refused, or could not be reached
    CTL_EXIT_USAGE = 2,     // usage error or bad input (arguments, files, folders, a missing serial port)
    // config diff only, where 1 means "different": the instrument did not answer or refused.
    CTL_EXIT_DIFF_NO_ANSWER = 3,
};

// One instrument of a watch over several: how to reach it and the name its records, its metrics and
// its history folder carry.
struct CtlInstrument {
    std::string strName;
    Transport transport = Transport::Udp;
    std::uint32_t dwUdpAddress = 0; // as in Protocol/Ipv4Address.h
    std::uint16_t nUdpPort = 0;     // 0: the instrument's default port
    int nSerialPort = 0;            // n of "COMn"; 0 when a device path was given
    std::string strSerialPath;
    int nUsbDevice = 1;

    bool operator==(const CtlInstrument&) const = default;
};

struct CtlOptions {
    CtlCommand command = CtlCommand::None;
    bool bHelp = false;       // --help: usage of `command` (or the overview)
    bool bVersion = false;    // --version
    std::string strHelpGroup; // "config" or "misc" asked for help without their second word

    std::optional<Transport> transport; // none chosen
    std::uint32_t dwUdpAddress = 0;     // as in Protocol/Ipv4Address.h
    std::uint16_t nUdpPort = 0;         // 0: the instrument's default port
    int nSerialPort = 0;                // n of "COMn"; 0 when a device path was given
    std::string strSerialPath;
    int nUsbDevice = 1; // 1-based, in bus order
    bool bUsbSim = false;
    int nUsbSimDevices = 1;

    bool bCapture = false; // every reply also goes to a capture file in the current folder

    int nTimeoutMs = 1000;
    int nRetries = 2;
    // --broadcast and --netfinder-port, parsed where they are read, over the environment.
    NetworkOptions network;
    // Where the COMn aliases live: $QMD416_PORT_DIR, else the per-user folder.
    std::string strPortFolder;

    // status
    CtlOutput output = CtlOutput::Text;
    int nWatchMs = 0;       // 0: one request
    int nCount = 0;         // 0: until interrupted
    bool bNoHeader = false; // --csv without header lines (for appending to a file)
    std::string strLogDir;  // with --watch: every record also as a CSV line in a daily file here
    int nLogDays = 30;      // days of daily files kept in strLogDir
    // status --watch over several instruments (a monitor): every --udp, --serial and --usb in
    // their order, the instruments of --instruments FILE, and the metrics endpoint.
    std::vector<CtlInstrument> instruments;
    std::string strInstrumentFile;
    bool bMetrics = false;
    std::uint32_t dwMetricsAddress = 0;
    std::uint16_t nMetricsPort = 0; // 0: a free port, told on standard error
    // True for a watch over several instruments, from a file or with a metrics endpoint: every
    // record names its instrument.
    bool bMonitor = false;
    // report
    std::string strDir;
    // config send, misc write --file
    std::string strFile;
    bool bNoSave = false;
    bool bDryRun = false; // config send: show what would change and be sent, send nothing
    // config read --as-file: a whole configuration file to this path ("-": standard output)
    std::string strAsFile;
    // config read: upper-cased four-character names
    std::vector<std::string> names;
    // switch
    std::string strSwitchName; // the readback name ("HVSE" ...)
    bool bSwitchOn = false;
    // misc write
    std::string strMiscText;
    bool bMiscFromFile = false;
    // inspect
    std::vector<std::string> files;
};

class CCtlArguments {
public:
    static constexpr int kMinTimeoutMs = 10;
    static constexpr int kMaxTimeoutMs = 60000;
    static constexpr int kMaxRetries = 10;
    static constexpr int kMinWatchMs = 100;
    static constexpr int kMaxWatchMs = 86400000;
    static constexpr std::size_t kMaxReadbackText = 512;
    static constexpr int kMaxUsbSimDevices = 10; // as the program's --usb-devices
    static constexpr int kMaxLogDays = 3650;

    // Fills `options` from the arguments after the program name. On a usage error returns false with
    // a one-line reason in `strError`.
    static bool Parse(const std::vector<std::string>& args, CtlOptions& options, std::string& strError);

    // The readback name of a switch given as its name ("HVSE") or its label ("hv", "fan" ...), any
    // case; empty when it is neither.
    static std::string SwitchReadbackName(const std::string& name);

    // "a.b.c.d[:port]" into address and port (0 when absent).
    static bool ParseHostPort(const std::string& text, std::uint32_t& address, std::uint16_t& port);

    // Seconds as a decimal number ("1", "0.25") to milliseconds, within [minMs, maxMs].
    static bool ParseSeconds(const std::string& text, int minMs, int maxMs, int& milliseconds);

    // The overview, or the usage of one subcommand.
    static std::string Usage(CtlCommand command);
    // The usage of the subcommands of the group "config" or "misc".
    static std::string GroupUsage(const std::string& strGroup);
    // The subcommand's words as typed ("config send").
    static std::string CommandName(CtlCommand command);

    // The instruments of an instrument list: one a line, "NAME udp HOST[:PORT]", "NAME serial
    // COMn|PATH" or "NAME usb [N]"; blank lines and lines starting with "#" are skipped. NAME is
    // letters, digits, ".", "_" and "-", at most 64, not starting with ".". On an error returns
    // false with "line N: reason".
    static bool ParseInstrumentList(const std::string& text, std::vector<CtlInstrument>& instruments,
                                    std::string& strError);
    // The name an instrument given on the command line goes by: "127.0.0.1:10001" (the address
    // alone when no port was given), the port as given ("COM7", "/dev/ttyUSB0"), "usb2".
    static std::string DefaultName(const CtlInstrument& instrument);
    // The instrument's folder under --log-dir: its name with anything but letters, digits, ".",
    // "_" and "-" as "_" (and a leading "." too).
    static std::string FolderName(const std::string& strName);

    // The bash completion of the program: its commands, their words and options, from the same
    // tables as the parsing and the help.
    static std::string CompletionScript();
};
