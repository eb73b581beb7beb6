/*
 * Gathers how the program reaches the instrument and hands it to the transports. LoadSettings and
 * SaveSettings keep interface, COM port, baud rate and socket address in a per-user INI file; the
 * network destinations are not written there. Those pass through NetworkOptions, where Set parses
 * each text and TakeEnvironment fills what is still unset, and then through ApplyNetwork, which
 * checks the device address and commits them together. ConfigureSocket belongs after that, as it
 * passes on the values held at that moment.
 */
#include "DeviceIO/CommSettings.h"

#include <QSettings>
#include <QString>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <memory>
#include <netinet/in.h>

#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"

namespace {

// Builds "section/name", which QSettings stores as a key inside an INI section, for example
// "RQ3_Communication/ComPort". Loading and saving both go through here, so their keys agree.
QString Key(const char* name) {
    return QString::fromLatin1(CCommSettings::kProfileSection) + QLatin1Char('/') + QLatin1String(name);
}

std::unique_ptr<QSettings> OpenProfile() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromLatin1(CCommSettings::kProfileCompany),
                                       QString::fromLatin1(CCommSettings::kProfileApplication));
}

// At most five digits keep the sum below 100000, so it cannot overflow before the range test:
// "65535" passes, "65536" and "0" do not, and "00080" gives 80. Signs and spaces are refused, and
// `port` is untouched on failure.
bool ParsePort(const std::string& text, std::uint16_t& port) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value == 0 || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// The broadcast address of each IPv4 network of this machine (loopback's 127.255.255.255
// included), worked out from address and netmask.
bool IsLocalBroadcast(std::uint32_t address) {
    ifaddrs* pList = nullptr;
    if (::getifaddrs(&pList) != 0) {
        return false;
    }
    // Ends the loop through its condition instead of a return, so that the list is still freed
    // after a match.
    bool bFound = false;
    for (const ifaddrs* p = pList; p != nullptr && !bFound; p = p->ifa_next) {
        if (p->ifa_addr == nullptr || p->ifa_netmask == nullptr || p->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        // Both in network order, as `address` is.
        const std::uint32_t host = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
        const std::uint32_t mask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr;
        // A /31 or /32 network has no broadcast address.
        if (ntohl(mask) >= 0xFFFFFFFEu) {
            continue;
        }
        bFound = address == ((host & mask) | ~mask);
    }
    ::freeifaddrs(pList);
    return bFound;
}

} // namespace

// The first reason found is the one reported. The machine's interfaces are listed last, when the
// simpler tests have found nothing; `strError` is written on refusal alone.
bool CCommSettings::CheckInstrumentAddress(std::uint32_t address, std::string& strError) const {
    std::string kind(NonInstrumentAddressKind(address));
    if (kind.empty() && address == m_dwBroadcastAddress) {
        kind = "the discovery broadcast address";
    }
    if (kind.empty() && IsLocalBroadcast(address)) {
        kind = "a broadcast address of this machine's network";
    }
    if (kind.empty()) {
        return true;
    }
    strError = FormatIpv4(address) + " is not an instrument address (" + kind + ")";
    return false;
}

void CCommSettings::LoadSettings() {
    const auto pProfile = OpenProfile();
    QSettings& profile = *pProfile;
    bool bOk = false;
    // Read as 64 bits so that both forms fit: 4278233280 and -16734016 each give 0xFF00A8C0 after
    // the mask.
    const qlonglong sockAddr = profile.value(Key("SockAddr")).toLongLong(&bOk);
    // Accepted both as the unsigned value and as its signed 32-bit form.
    m_dwSockAddr = (bOk && sockAddr >= -2147483648LL && sockAddr <= 4294967295LL)
                       ? static_cast<std::uint32_t>(sockAddr & 0xFFFFFFFF)
                       : kDefaultSockAddr;
    const int nInterface = profile.value(Key("CurrentInterface")).toInt(&bOk);
    // Keeps the low byte, so 258 becomes 2. Each read overwrites bOk, which must be used before
    // the next one.
    m_nCurrentInterface = static_cast<std::uint8_t>(bOk ? (nInterface & 0xFF) : INTERFACE_USB);
    const int nComPort = profile.value(Key("ComPort")).toInt(&bOk);
    m_nComPort = bOk ? nComPort : 1;
    const int nBaudRate = profile.value(Key("baud_rate")).toInt(&bOk);
    m_nBaudRate = bOk ? nBaudRate : 115200;
}

void CCommSettings::SaveSettings() const {
    const auto pProfile = OpenProfile();
    QSettings& profile = *pProfile;
    // Widened without a sign, so an address with its top bit set is stored as a positive number
    // that LoadSettings accepts.
    profile.setValue(Key("SockAddr"), static_cast<qulonglong>(m_dwSockAddr));
    profile.setValue(Key("CurrentInterface"), static_cast<int>(m_nCurrentInterface));
    profile.setValue(Key("ComPort"), m_nComPort);
    profile.setValue(Key("baud_rate"), m_nBaudRate);
    profile.sync();
}

bool NetworkOptions::Set(std::string_view name, const std::string& value, std::string& strError) {
    using C = CCommSettings;
    bool bOk = true;
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    if (name == C::kOptBroadcast || name == C::kEnvBroadcast) {
        bOk = ParseIpv4(value, address);
        // A refused value leaves the field as it was, set or unset; the other branches do the
        // same.
        dwBroadcast = bOk ? std::optional(address) : dwBroadcast;
    } else if (name == C::kOptNetFinderPort || name == C::kEnvNetFinderPort) {
        bOk = ParsePort(value, port);
        nNetFinderPort = bOk ? std::optional(port) : nNetFinderPort;
    } else if (name == C::kOptDeviceAddress || name == C::kEnvDeviceAddress) {
        bOk = ParseIpv4(value, address);
        dwDeviceAddress = bOk ? std::optional(address) : dwDeviceAddress;
    } else if (name == C::kOptDevicePort || name == C::kEnvDevicePort) {
        bOk = ParsePort(value, port);
        nDevicePort = bOk ? std::optional(port) : nDevicePort;
    }
    if (!bOk) {
        strError = "Invalid value \"" + value + "\" for " + std::string(name);
    }
    return bOk;
}

bool NetworkOptions::TakeEnvironment(const std::function<const char*(const char*)>& lookup,
                                     std::string& strError) {
    // Variables are parsed into a separate object, so a bad last one cannot leave the earlier ones
    // applied.
    NetworkOptions environment;
    for (const char* env : {CCommSettings::kEnvBroadcast, CCommSettings::kEnvNetFinderPort,
                            CCommSettings::kEnvDeviceAddress, CCommSettings::kEnvDevicePort}) {
        if (const char* value = lookup(env); value != nullptr && *value != '\0') {
            if (!environment.Set(env, value, strError)) {
                return false;
            }
        }
    }
    // Fills gaps only: a device port given as 5000 stays, whatever the variable says.
    dwBroadcast = dwBroadcast ? dwBroadcast : environment.dwBroadcast;
    nNetFinderPort = nNetFinderPort ? nNetFinderPort : environment.nNetFinderPort;
    dwDeviceAddress = dwDeviceAddress ? dwDeviceAddress : environment.dwDeviceAddress;
    nDevicePort = nDevicePort ? nDevicePort : environment.nDevicePort;
    return true;
}

bool CCommSettings::ApplyNetwork(const NetworkOptions& given, std::string& strError) {
    const std::uint32_t dwBroadcast = given.dwBroadcast.value_or(m_dwBroadcastAddress);
    const std::uint16_t nNetFinderPort = given.nNetFinderPort.value_or(m_nNetFinderPort);
    const std::uint32_t dwDeviceAddress = given.dwDeviceAddress.value_or(m_dwDeviceAddress);
    const std::uint16_t nDevicePort = given.nDevicePort.value_or(m_nDevicePort);
    // An address equal to the one held is not checked again, so settings without a new device
    // address skip the interface lookup.
    if (dwDeviceAddress != m_dwDeviceAddress) {
        CCommSettings check;
        check.m_dwBroadcastAddress = dwBroadcast;
        if (std::string reason; !check.CheckInstrumentAddress(dwDeviceAddress, reason)) {
            strError = "Invalid value \"" + FormatIpv4(dwDeviceAddress) + "\" for " + kOptDeviceAddress +
                       ": " + reason;
            return false;
        }
    }
    m_dwBroadcastAddress = dwBroadcast;
    m_nNetFinderPort = nNetFinderPort;
    m_dwDeviceAddress = dwDeviceAddress;
    m_nDevicePort = nDevicePort;
    return true;
}

// The NetFinder port is not passed on here. A later ApplyNetwork does not reach the socket until
// this is called again.
void CCommSettings::ConfigureSocket(CDppSocket& socket) const {
    socket.m_dwBroadcastAddress = m_dwBroadcastAddress;
    socket.SetDestination(m_dwDeviceAddress, m_nDevicePort);
}

// Hands over the alias folder alone; COM port number and baud rate are not set here.
void CCommSettings::ConfigureComm(CDppComm& comm) const {
    comm.SetPortFolder(m_strPortFolder);
}
