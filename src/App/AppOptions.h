#pragma once
// The qmd416 command line. Every option can also come from an environment variable (the command
// line wins), so that tests and the demo can point the program at a simulated instrument.

#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"

class CDppSocket;
class CUsbDevice;

class CAppOptions {
public:
    static constexpr const char* kEnvProfileDir = "QMD416_PROFILE_DIR";
    static constexpr const char* kEnvUsb = "QMD416_USB";
    static constexpr const char* kEnvUsbDevices = "QMD416_USB_DEVICES";
    static constexpr const char* kEnvDemoScript = "QMD416_DEMO_SCRIPT";
    static constexpr const char* kEnvReportDir = "QMD416_REPORT_DIR";
    static constexpr const char* kEnvHistoryDir = "QMD416_HISTORY_DIR";
    static constexpr const char* kEnvHistoryDays = "QMD416_HISTORY_DAYS";
    static constexpr const char* kEnvLanguage = "QMD416_LANGUAGE";

    // `args` without the program name. False with m_strError on an unknown option or a bad value.
    bool Parse(const std::vector<std::string>& args);
    static std::string HelpText();

    // The network options over their environment variables (the command line wins). False with
    // `strError` on a bad variable.
    bool Network(NetworkOptions& network, std::string& strError) const;

    // Puts the options into effect: profile folder, COMn alias folder, USB backend and the
    // network settings (given to the socket as well), and works out the history folder and its
    // days (m_strHistoryFolder, m_nHistoryDays) from the options and the profile. False with
    // m_strError on a bad value.
    bool Apply(CCommSettings& settings, CDppSocket& socket, CUsbDevice& usb);

    bool m_bHelp = false;
    bool m_bVersion = false;
    bool m_bFleet = false; // the fleet window in place of the wizard
    std::string m_strError;
    std::string m_strProfileDir;
    std::string m_strPortDir;
    bool m_bSimulatedUsb = false;
    int m_nSimUsbDevices = 1;
    std::string m_strDemoScript;
    std::string m_strLanguage;    // empty: the system locale's
    std::string m_strReportDir;   // empty: the profile's choice, else the program's folder or Documents
    std::string m_strHistoryDir;  // the status history on disk goes here (switches it on)
    int m_nHistoryDaysOption = 0; // 0: not given
    // After Apply: where the status history goes (empty: it is off) and how many days are kept.
    std::string m_strHistoryFolder;
    int m_nHistoryDays = 0;
    // The network options, parsed once; Network() puts them over the environment.
    NetworkOptions m_network;
};
