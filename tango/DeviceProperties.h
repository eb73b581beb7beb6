#pragma once
// The device properties of a QMD416 device (how to reach the instrument, how often to poll, where
// reports go) read from their texts and checked. A bad or missing value is refused with a message
// naming the property and what is wrong with it; the device then stays in FAULT with that message.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/Transport.h"
#include "Status/AlarmLimits.h"

struct InstrumentSettings {
    Transport transport = Transport::Udp;
    std::uint32_t dwAddress = 0; // as in Protocol/Ipv4Address.h
    std::uint16_t nPort = 10001;
    int nComPort = 0;          // n of "COMn"; 0 when a device path was given
    std::string strSerialPath; // the device path when no COMn was given
    int nUsbDevice = 1;        // 1-based, in bus order; 0 when a bus path was given
    std::string strUsbPath;    // the bus path when no index was given
    int nPollPeriodMs = 1000;
    std::string strReportFolder; // empty: the program's report folder
    AlarmLimits limits;          // the profile's [Alarms] keys, one "Key=value" a line
    // From the environment, read where the device reads its properties.
    std::string strPortFolder; // where the COMn aliases live
    NetworkOptions network;
    std::string strNetworkError; // a bad network variable, told when the transport opens
};

class CDeviceProperties {
public:
    static constexpr int kMinPollPeriodMs = 100;
    static constexpr int kMaxPollPeriodMs = 60000;

    // The property names, in the order the device reads them.
    static const std::vector<std::string>& Names();

    // `values` holds each property that is set (absent when it is not), as the database gives it
    // (several lines are joined with "\n"). False with the message for the operator when a value
    // is missing or wrong.
    static bool Parse(const std::map<std::string, std::string>& values, InstrumentSettings& settings,
                      std::string& strError);

    // Where reports go when ReportFolder is not set: the service's state folder when it runs as one
    // ($STATE_DIRECTORY, its first entry), else $XDG_STATE_HOME/qmd416-tango, else
    // $HOME/.local/state/qmd416-tango; empty when none of them is set. `env` reads a variable
    // (nullptr when unset).
    static std::string DefaultReportFolder(const std::function<const char*(const char*)>& env);
};
