/*
 * Describes the command line as one table of options bound to the fields of a CAppOptions, and
 * uses that table both to parse the arguments and to print the help. Parse comes first and only
 * records what was given. Apply then puts it into effect in a fixed order: the network settings,
 * the profile folder, and after that whatever is read from the profile. The network options are
 * collected in m_network and meet their environment variables only in Network.
 */
#include "App/AppOptions.h"

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "App/Translations.h"
#include "CommandLine/CommandLine.h"
#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Log/Log.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"

namespace {

using CommandLine::Takes;

// The network options are parsed once, here; the settings put them over their environment
// variables and check the instrument address.
CommandLine::Handler Network(CAppOptions& o, const char* name) {
    // The handler refers to the options object, so a table must not outlive the object it was
    // built for. The name is kept as a bare pointer and has to stay valid as long, as the class
    // constants passed below do.
    return [&o, name](const std::string& value, std::string& error) {
        return o.m_network.Set(name, value, error);
    };
}

// The handlers write straight into o, so each call gives a table tied to that one object. The last
// field but one names the environment variable. The network rows leave it empty and only mention
// theirs in the help text, because TakeEnvironment reads those variables later.
std::vector<CommandLine::Option> Definitions(CAppOptions& o) {
    using C = CCommSettings;
    const std::string all =
        "Options (each also read from the environment variable named; the command line wins)";
    // Ends a help text and closes the bracket opened in it: "(default real; " becomes "(default
    // real; env QMD416_USB)".
    auto env = [](const char* name) { return std::string("env ") + name + ")"; };
    return {
        {"-h,--help", Takes::Nothing, "", "show this text and exit", CommandLine::Set(o.m_bHelp), "", "",
         all},
        {"--version", Takes::Nothing, "", "show the program's version and exit",
         CommandLine::Set(o.m_bVersion), "", "", all},
        {"--fleet", Takes::Nothing, "",
         "open the fleet window: every instrument of the profile's [Fleet] list\nat once, "
         "in place of the wizard",
         CommandLine::Set(o.m_bFleet), "", "", all},
        Log::LevelOption(all, std::string("diagnostics on standard error from LEVEL up (error, warning,\n"
                                          "notice (default), info or debug; ") +
                                  env(Log::kEnvLevel)),
        {"--profile-dir", Takes::Value, "DIR",
         "folder of the settings file Halvex/QMD416.ini\n"
         "(default $XDG_CONFIG_HOME or ~/.config; " +
             env(CAppOptions::kEnvProfileDir),
         CommandLine::Text(o.m_strProfileDir), "", CAppOptions::kEnvProfileDir, all},
        {"--port-dir", Takes::Value, "DIR",
         "folder of COMn aliases, links named COM1, COM2 ... to any serial\n"
         "device (default ~/.config/Halvex/ports; " +
             env(CComPortNames::kEnvPortDir),
         CommandLine::Text(o.m_strPortDir), "", CComPortNames::kEnvPortDir, all},
        {"--usb", Takes::Value, "real|sim",
         "USB access: the real bus, or simulated instruments in the program\n(default real; " +
             env(CAppOptions::kEnvUsb),
         [&o](const std::string& value, std::string&) {
             // Only the two exact words are taken; anything else is refused and leaves the field
             // as it was.
             if (value != "real" && value != "sim") {
                 return false;
             }
             o.m_bSimulatedUsb = value == "sim";
             return true;
         },
         "(real or sim)", CAppOptions::kEnvUsb, all},
        {"--usb-devices", Takes::Value, "N",
         "number of simulated USB instruments, 0 to " + std::to_string(CSimUsbBackend::kMaxDevices) +
             " (default 1;\n" + env(CAppOptions::kEnvUsbDevices),
         CommandLine::Number(o.m_nSimUsbDevices, 0, CSimUsbBackend::kMaxDevices),
         "(0 to " + std::to_string(CSimUsbBackend::kMaxDevices) + ")", CAppOptions::kEnvUsbDevices, all},
        {C::kOptBroadcast, Takes::Value, "ADDR",
         "discovery broadcast address (default " + FormatIpv4(C::kDefaultBroadcast) + "; " +
             env(C::kEnvBroadcast),
         Network(o, C::kOptBroadcast), "", "", all},
        {C::kOptNetFinderPort, Takes::Value, "PORT",
         "discovery port (default " + std::to_string(kNetFinderPort) + "; " + env(C::kEnvNetFinderPort),
         Network(o, C::kOptNetFinderPort), "", "", all},
        {C::kOptDeviceAddress, Takes::Value, "ADDR",
         "instrument address of the first request (default " + FormatIpv4(C::kDefaultDeviceAddress) + "; " +
             env(C::kEnvDeviceAddress) + "\nand of the connection page's typed-in address (default " +
             FormatIpv4(C::kDefaultTypedAddress) + ")",
         Network(o, C::kOptDeviceAddress), "", "", all},
        {C::kOptDevicePort, Takes::Value, "PORT",
         "instrument port (default " + std::to_string(kDevicePort) + "; " + env(C::kEnvDevicePort),
         Network(o, C::kOptDevicePort), "", "", all},
        {"--report-dir", Takes::Value, "DIR",
         "folder of status reports (default: the one chosen with \"Report\n"
         "Folder\" on the status page, else the program's folder when it can\n"
         "be written, else ~/Documents/QMD416 Reports; " +
             env(CAppOptions::kEnvReportDir),
         CommandLine::NonEmptyText(o.m_strReportDir, "--report-dir needs a folder"), "",
         CAppOptions::kEnvReportDir, all},
        {"--history-dir", Takes::Value, "DIR",
         "write every status as a CSV line into a daily file in DIR (default:\n"
         "off, unless the profile's [History] Enabled=true: then\n"
         "~/.local/share/Halvex/QMD416 History; " +
             env(CAppOptions::kEnvHistoryDir),
         CommandLine::NonEmptyText(o.m_strHistoryDir, "--history-dir needs a folder"), "",
         CAppOptions::kEnvHistoryDir, all},
        {"--history-days", Takes::Value, "N",
         "days of daily history files kept, 1 to " + std::to_string(Platform::kMaxHistoryDays) +
             " (default: the profile's\n[History] Days, else " +
             std::to_string(Platform::kDefaultHistoryDays) + "; " + env(CAppOptions::kEnvHistoryDays),
         CommandLine::Number(o.m_nHistoryDaysOption, 1, Platform::kMaxHistoryDays),
         "(1 to " + std::to_string(Platform::kMaxHistoryDays) + ")", CAppOptions::kEnvHistoryDays, all},
        {"--language", Takes::Value, "LANG",
         "language of the windows: en or de (default: the system's locale,\nelse en; " +
             env(CAppOptions::kEnvLanguage),
         [&o](const std::string& value, std::string&) {
             // An empty value is refused as well, because an empty m_strLanguage already stands
             // for the system's locale.
             if (value.empty() || !Translations::IsKnown(value)) {
                 return false;
             }
             o.m_strLanguage = value;
             return true;
         },
         "(en or de)", CAppOptions::kEnvLanguage, all},
        {"--demo-script", Takes::Value, "FILE",
         "drive the program with the steps in FILE (demo and screenshots;\n" +
             env(CAppOptions::kEnvDemoScript),
         CommandLine::Text(o.m_strDemoScript), "", CAppOptions::kEnvDemoScript, all},
    };
}

// The functions are matched to the members of Messages by position, so their order must not
// change.
const CommandLine::Messages kMessages = {
    [](const std::string& arg) { return "Unknown option " + arg + " (see --help)"; },
    [](const std::string& name) { return "Missing value for " + name; },
    [](const std::string& name) { return name + " takes no value"; },
    [](const std::string& name, const std::string& value, const std::string& hint) {
        // With a hint the text reads, for example: Invalid value "bus" for --usb (real or sim).
        // Without one it ends after the option's name.
        return "Invalid value \"" + value + "\" for " + name + (hint.empty() ? "" : " " + hint);
    },
};

} // namespace

bool CAppOptions::Parse(const std::vector<std::string>& args) {
    return CommandLine::Parse(Definitions(*this), args, kMessages, m_strError);
}

bool CAppOptions::Network(NetworkOptions& network, std::string& strError) const {
    // Works on a copy, so m_network keeps just what the command line gave and the method can be
    // called again.
    network = m_network;
    return network.TakeEnvironment(std::getenv, strError);
}

bool CAppOptions::Apply(CCommSettings& settings, CDppSocket& socket, CUsbDevice& usb) {
    // The network comes first: on a bad value the method returns before it touches the socket, the
    // profile path or the USB device. ApplyNetwork runs only when the environment was read without
    // an error.
    if (NetworkOptions network;
        !Network(network, m_strError) || !settings.ApplyNetwork(network, m_strError)) {
        return false;
    }
    settings.ConfigureSocket(socket);
    if (!m_strProfileDir.empty()) {
        // setPath does not affect QSettings objects that exist already, so it has to come before
        // the profile is first opened.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(m_strProfileDir));
    }
    // Before anything reads the profile: one that is not a regular file is never opened, and the
    // program starts with the defaults.
    if (const std::string profile = Platform::GuardProfile(); !profile.empty()) {
        Platform::MessageBox(
            "The settings file " + profile +
                " is not a regular file.\r\nThe program starts with the default settings and "
                "saves none.",
            "QMD416", Platform::MB_OK | Platform::MB_ICONWARNING);
    }
    settings.m_strPortFolder =
        m_strPortDir.empty() ? CComPortNames::DefaultAliasFolder(std::getenv) : m_strPortDir;
    // The report folder: this option, else the one chosen on the status page (kept in the profile).
    if (!m_strReportDir.empty()) {
        std::error_code ec;
        // Made absolute now, against the folder the program was started in, so that a later change
        // of the working folder does not move the reports. If that fails, the text is used as
        // typed.
        const std::filesystem::path folder = std::filesystem::absolute(m_strReportDir, ec);
        Platform::SetChosenReportFolder(ec ? m_strReportDir : folder.string());
    } else {
        Platform::LoadChosenReportFolder();
    }
    // The history on disk: this option, else the profile's switch into the user's data folder.
    const Platform::HistoryProfile history = Platform::LoadHistoryProfile();
    // Cleared so that a second Apply with the history off does not keep the folder of the first.
    m_strHistoryFolder.clear();
    if (!m_strHistoryDir.empty()) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::absolute(m_strHistoryDir, ec);
        m_strHistoryFolder = ec ? m_strHistoryDir : folder.string();
    } else if (history.bEnabled) {
        m_strHistoryFolder = Platform::DefaultHistoryFolder();
    }
    // 0 can only mean "not given", because the option accepts 1 and up. With --history-days 1 the
    // result is 1 whatever the profile says; without the option it is the profile's number.
    m_nHistoryDays = m_nHistoryDaysOption > 0 ? m_nHistoryDaysOption : history.nDays;
    if (m_bSimulatedUsb) {
        // The device takes ownership of the simulated backend. Without --usb sim it keeps the one
        // it has.
        usb.SetBackend(std::make_unique<CSimUsbBackend>(m_nSimUsbDevices));
    }
    return true;
}

std::string CAppOptions::HelpText() {
    // The table needs an object for its handlers to point to; this one is never parsed into and
    // lasts until the text is built.
    CAppOptions defaults;
    return "Usage: qmd416 [options]\n"
           "\n"
           "The QMD416 Controller: finds the detector array on RS232, USB or Ethernet, shows its status\n"
           "once a second, writes status reports and sends configuration files.\n"
           "\n" +
           CommandLine::Help(Definitions(defaults), 30) +
           "\n"
           "Serial ports: COM1-COM16 are /dev/ttyS0-15, COM17-COM48 /dev/ttyUSB0-31, COM49-COM80\n"
           "/dev/ttyACM0-31, unless the alias folder holds a link of that name.\n";
}
