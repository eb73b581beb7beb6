#include "App/AppOptions.h"

#include <QSettings>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Platform/Folders.h"

namespace {

constexpr int kMaxSimUsbDevices = CSimUsbBackend::kMaxDevices;

bool ParseUsb(const std::string& value, bool& bSimulated) {
    if (value == "real") {
        bSimulated = false;
    } else if (value == "sim") {
        bSimulated = true;
    } else {
        return false;
    }
    return true;
}

bool ParseCount(const std::string& value, int& count) {
    if (value.empty() || value.size() > 2 || value.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int n = std::atoi(value.c_str());
    if (n < 0 || n > kMaxSimUsbDevices) {
        return false;
    }
    count = n;
    return true;
}

const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

} // namespace

bool CAppOptions::Parse(const std::vector<std::string>& args) {
    auto fail = [this](const std::string& message) {
        m_strError = message;
        return false;
    };
    if (const char* v = Env(kEnvProfileDir)) {
        m_strProfileDir = v;
    }
    if (const char* v = Env(kEnvPortDir)) {
        m_strPortDir = v;
    }
    if (const char* v = Env(kEnvUsb); v != nullptr && !ParseUsb(v, m_bSimulatedUsb)) {
        return fail(std::string("Invalid value \"") + v + "\" for " + kEnvUsb + " (real or sim)");
    }
    if (const char* v = Env(kEnvUsbDevices); v != nullptr && !ParseCount(v, m_nSimUsbDevices)) {
        return fail(std::string("Invalid value \"") + v + "\" for " + kEnvUsbDevices + " (0 to 10)");
    }
    if (const char* v = Env(kEnvDemoScript)) {
        m_strDemoScript = v;
    }
    if (const char* v = Env(kEnvReportDir)) {
        m_strReportDir = v;
    }

    const std::vector<std::string> network = {CCommSettings::kOptBroadcast, CCommSettings::kOptNetFinderPort,
                                              CCommSettings::kOptDeviceAddress,
                                              CCommSettings::kOptDevicePort};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "-h" || arg == "--help") {
            m_bHelp = true;
            continue;
        }
        if (arg == "--version") {
            m_bVersion = true;
            continue;
        }
        std::string name = arg;
        std::string value;
        bool bHasValue = false;
        if (const std::size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            bHasValue = true;
        }
        const bool bKnown = name == "--profile-dir" || name == "--port-dir" || name == "--usb" ||
                            name == "--usb-devices" || name == "--demo-script" || name == "--report-dir";
        bool bNetwork = false;
        for (const std::string& opt : network) {
            bNetwork = bNetwork || name == opt;
        }
        if (!bKnown && !bNetwork) {
            return fail("Unknown option " + arg + " (see --help)");
        }
        if (!bHasValue) {
            if (i + 1 >= args.size()) {
                return fail("Missing value for " + name);
            }
            value = args[++i];
        }
        if (bNetwork) {
            m_networkArgs.push_back(name);
            m_networkArgs.push_back(value);
        } else if (name == "--profile-dir") {
            m_strProfileDir = value;
        } else if (name == "--port-dir") {
            m_strPortDir = value;
        } else if (name == "--usb") {
            if (!ParseUsb(value, m_bSimulatedUsb)) {
                return fail("Invalid value \"" + value + "\" for --usb (real or sim)");
            }
        } else if (name == "--usb-devices") {
            if (!ParseCount(value, m_nSimUsbDevices)) {
                return fail("Invalid value \"" + value + "\" for --usb-devices (0 to 10)");
            }
        } else if (name == "--report-dir") {
            if (value.empty()) {
                return fail("--report-dir needs a folder");
            }
            m_strReportDir = value;
        } else {
            m_strDemoScript = value;
        }
    }
    return true;
}

bool CAppOptions::Apply(CCommSettings& settings, CDppSocket& socket, CUsbDevice& usb) {
    if (!settings.ApplyNetworkOptions(m_networkArgs, m_strError)) {
        return false;
    }
    settings.ConfigureSocket(socket);
    if (!m_strProfileDir.empty()) {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(m_strProfileDir));
    }
    settings.m_strPortFolder = m_strPortDir.empty() ? CComPortNames::DefaultAliasFolder() : m_strPortDir;
    // The report folder: this option, else the one chosen on the status page (kept in the profile).
    if (!m_strReportDir.empty()) {
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::absolute(m_strReportDir, ec);
        Platform::SetChosenReportFolder(ec ? m_strReportDir : folder.string());
    } else {
        Platform::LoadChosenReportFolder();
    }
    if (m_bSimulatedUsb) {
        usb.SetBackend(std::make_unique<CSimUsbBackend>(m_nSimUsbDevices));
    }
    return true;
}

std::string CAppOptions::HelpText() {
    return "Usage: qmd416 [options]\n"
           "\n"
           "The QMD416 Controller: finds the detector array on RS232, USB or Ethernet, shows its status\n"
           "once a second, writes status reports and sends configuration files.\n"
           "\n"
           "Options (each also read from the environment variable named; the command line wins):\n"
           "  -h, --help              show this text and exit\n"
           "  --version               show the program's version and exit\n"
           "  --profile-dir DIR       folder of the settings file Halvex/QMD416.ini\n"
           "                          (default $XDG_CONFIG_HOME or ~/.config; env QMD416_PROFILE_DIR)\n"
           "  --port-dir DIR          folder of COMn aliases, links named COM1, COM2 ... to any serial\n"
           "                          device (default ~/.config/Halvex/ports; env QMD416_PORT_DIR)\n"
           "  --usb real|sim          USB access: the real bus, or simulated instruments in the program\n"
           "                          (default real; env QMD416_USB)\n"
           "  --usb-devices N         number of simulated USB instruments, 0 to 10 (default 1;\n"
           "                          env QMD416_USB_DEVICES)\n" +
           CCommSettings::NetworkOptionsHelp() +
           "  --report-dir DIR        folder of status reports (default: the one chosen with \"Report\n"
           "                          Folder\" on the status page, else the program's folder when it can\n"
           "                          be written, else ~/Documents/QMD416 Reports; env QMD416_REPORT_DIR)\n"
           "  --demo-script FILE      drive the program with the steps in FILE (demo and screenshots;\n"
           "                          env QMD416_DEMO_SCRIPT)\n"
           "\n"
           "Serial ports: COM1-COM16 are /dev/ttyS0-15, COM17-COM48 /dev/ttyUSB0-31, COM49-COM80\n"
           "/dev/ttyACM0-31, unless the alias folder holds a link of that name.\n";
}
