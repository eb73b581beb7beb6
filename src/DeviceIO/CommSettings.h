#pragma once
// How the program reaches the instrument: interface, COM port, Ethernet address. Four values persist
// in the per-user profile (an INI file under the XDG configuration folder, company "Halvex").
//
// The network destinations used by discovery and by the first request are settings too, taken from
// the environment and the command line (read where the front ends parse their options), so that
// tests and demos can keep all traffic on loopback.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Protocol/Ipv4Address.h"
#include "Protocol/NetFinderEntry.h"

class CDppComm;
class CDppSocket;

enum : std::uint8_t {
    INTERFACE_RS232 = 0,
    INTERFACE_USB = 1,
    INTERFACE_ETHERNET = 2,
};

// The network settings a command line gives, each value parsed once, where the option is read;
// unset fields keep what the environment or the defaults give.
struct NetworkOptions {
    std::optional<std::uint32_t> dwBroadcast; // as in Protocol/Ipv4Address.h
    std::optional<std::uint16_t> nNetFinderPort;
    std::optional<std::uint32_t> dwDeviceAddress;
    std::optional<std::uint16_t> nDevicePort;

    // The value of the option or environment variable `name` (CCommSettings::kOpt*, kEnv*) into
    // its field. False with "Invalid value "VALUE" for NAME" in `strError` (a name of none of them
    // sets nothing and is accepted).
    bool Set(std::string_view name, const std::string& value, std::string& strError);

    // The environment variables CCommSettings::kEnv* that `lookup` (std::getenv where the front
    // ends parse their options) gives set and not empty, under the fields already set: the command
    // line wins. A bad variable is refused even where an option sets its field. False with
    // "Invalid value "VALUE" for NAME", changing nothing.
    bool TakeEnvironment(const std::function<const char*(const char*)>& lookup, std::string& strError);
};

class CCommSettings {
public:
    static constexpr const char* kProfileCompany = "Halvex";
    static constexpr const char* kProfileApplication = "QMD416";
    static constexpr const char* kProfileSection = "RQ3_Communication";
    static constexpr std::uint32_t kDefaultSockAddr = 0xFF00A8C0;  // 192.168.0.255
    static constexpr std::uint32_t kDefaultBroadcast = 0xFFFFFFFF; // 255.255.255.255
    static constexpr std::uint32_t kDefaultDeviceAddress = Ipv4FromBytes(192, 168, 0, 28);
    // The connection page's typed-in address starts here unless an instrument address was given.
    static constexpr std::uint32_t kDefaultTypedAddress = Ipv4FromBytes(192, 168, 0, 230);

    // Environment variables and command-line options that override the network settings.
    static constexpr const char* kEnvBroadcast = "QMD416_BROADCAST";
    static constexpr const char* kEnvNetFinderPort = "QMD416_NETFINDER_PORT";
    static constexpr const char* kEnvDeviceAddress = "QMD416_DEVICE_ADDRESS";
    static constexpr const char* kEnvDevicePort = "QMD416_DEVICE_PORT";
    static constexpr const char* kOptBroadcast = "--broadcast";
    static constexpr const char* kOptNetFinderPort = "--netfinder-port";
    static constexpr const char* kOptDeviceAddress = "--device-address";
    static constexpr const char* kOptDevicePort = "--device-port";

    // Persisted.
    std::uint32_t m_dwSockAddr = kDefaultSockAddr;
    int m_nComPort = 1;
    int m_nBaudRate = 115200;
    std::uint8_t m_nCurrentInterface = INTERFACE_USB; // values above 2 are kept as read

    // Not persisted.
    int m_nRequestInterval = 1000;
    std::string m_strIpAddress;
    // Where the COMn aliases live (see ComPortNames.h); empty: the fixed mapping only.
    std::string m_strPortFolder;

    // Network settings (environment, command line).
    std::uint32_t m_dwBroadcastAddress = kDefaultBroadcast;
    std::uint16_t m_nNetFinderPort = kNetFinderPort;
    std::uint32_t m_dwDeviceAddress = kDefaultDeviceAddress;
    std::uint16_t m_nDevicePort = kDevicePort;

    // Missing or unreadable values give the defaults.
    void LoadSettings();
    // Write failures are not reported.
    void SaveSettings() const;

    // Puts every field `options` sets (the command line over the environment, see
    // NetworkOptions::TakeEnvironment) over the values now. On a bad instrument address returns
    // false with `strError` naming it, and changes nothing.
    bool ApplyNetwork(const NetworkOptions& options, std::string& strError);

    // False, with "ADDR is not an instrument address (why)" in `strError`, for an address that
    // reaches more than one host: broadcast (also the discovery broadcast address and the broadcast
    // address of any network of this machine) and multicast. Only discovery broadcasts.
    bool CheckInstrumentAddress(std::uint32_t address, std::string& strError) const;

    // Gives the socket its broadcast address and its first destination.
    void ConfigureSocket(CDppSocket& socket) const;
    // Gives the serial transport the alias folder its COMn names resolve in.
    void ConfigureComm(CDppComm& comm) const;
};
