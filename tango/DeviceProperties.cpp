/*
 * Checks the device's text properties and converts them to InstrumentSettings, and picks a default
 * report folder from the environment. Parse first reads Interface, then only the properties
 * belonging to that transport, then the ones common to all three. It stops at the first bad value
 * with a message naming the property, and hands over the settings only when everything was
 * accepted.
 */
#include "tango/DeviceProperties.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "DeviceIO/ComPortNames.h"
#include "Protocol/Ipv4Address.h"

namespace {

// For " udp\n" the first kept index is 1 and the last is 3, so the length is 3 - 1 + 1 = 3. Text
// of nothing but blanks gives an empty string, which Parse treats as not set.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char may hold.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A whole decimal number in [min, max].
bool ParseNumber(const std::string& text, long min, long max, long& value) {
    long n = 0;
    const char* end = text.data() + text.size();
    // std::from_chars skips no blanks and takes no plus sign. For "80x" it stops at the x, so p
    // differs from end and the text is rejected; value is written only on success.
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || p != end || n < min || n > max) {
        return false;
    }
    value = n;
    return true;
}

} // namespace

const std::vector<std::string>& CDeviceProperties::Names() {
    static const std::vector<std::string> names = {"Interface", "Address",    "Port",         "SerialPort",
                                                   "UsbDevice", "PollPeriod", "ReportFolder", "AlarmLimits"};
    return names;
}

// On failure settings keeps its former content and strError holds the reason; on success strError
// is left as it was. Names that are not looked up here cause no error.
bool CDeviceProperties::Parse(const std::map<std::string, std::string>& values, InstrumentSettings& settings,
                              std::string& strError) {
    InstrumentSettings s;
    // Keeps a missing property apart from an empty one, though the callers below treat both as not
    // set.
    auto value = [&](const char* name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) {
            return std::nullopt;
        }
        return Trimmed(it->second);
    };
    auto fail = [&](const std::string& text) {
        strError = text;
        return false;
    };

    const auto iface = value("Interface");
    if (!iface || iface->empty()) {
        return fail("property Interface is not set: give udp, serial or usb");
    }
    const std::string kind = Lower(*iface);
    if (kind == "udp") {
        s.transport = Transport::Udp;
        const auto address = value("Address");
        if (!address || address->empty()) {
            return fail("property Address is not set: the udp interface needs the instrument's IPv4 address");
        }
        if (!ParseIpv4(*address, s.dwAddress)) {
            return fail("property Address \"" + *address + "\" is not an IPv4 address (a.b.c.d)");
        }
        // A well-formed address can still be of a kind no instrument has; a non-empty description
        // of that kind becomes part of the message.
        if (const std::string_view what = NonInstrumentAddressKind(s.dwAddress); !what.empty()) {
            return fail("property Address " + *address + " is not an instrument address (" +
                        std::string(what) + ")");
        }
        // An absent or empty Port leaves the default of InstrumentSettings in place.
        if (const auto port = value("Port"); port && !port->empty()) {
            long n = 0;
            if (!ParseNumber(*port, 1, 65535, n)) {
                return fail("property Port \"" + *port + "\" is not a port number (1 to 65535)");
            }
            s.nPort = static_cast<std::uint16_t>(n);
        }
    } else if (kind == "serial") {
        s.transport = Transport::Serial;
        const auto port = value("SerialPort");
        if (!port || port->empty()) {
            return fail("property SerialPort is not set: the serial interface needs COMn or a device path");
        }
        s.nComPort = CComPortNames::ParsePortName(*port);
        // Zero means the text is not a COMn name, so it is accepted only as a path starting with
        // '/'. Reading the first character relies on the empty check above.
        if (s.nComPort == 0) {
            if ((*port)[0] != '/') {
                return fail("property SerialPort \"" + *port +
                            "\" is neither COMn nor an absolute device path");
            }
            s.strSerialPath = *port;
        }
    } else if (kind == "usb") {
        s.transport = Transport::Usb;
        if (const auto device = value("UsbDevice"); device && !device->empty()) {
            long n = 0;
            // "5" is taken as a device number. "200" is out of range and does not start with '/',
            // so it is refused rather than tried as a path.
            if (ParseNumber(*device, 1, 127, n)) {
                s.nUsbDevice = static_cast<int>(n);
            } else if ((*device)[0] == '/') {
                s.nUsbDevice = 0;
                s.strUsbPath = *device;
            } else {
                return fail("property UsbDevice \"" + *device +
                            "\" is neither a device number (1 to 127) nor a bus path");
            }
        }
    } else {
        return fail("property Interface \"" + *iface + "\" is not one of udp, serial, usb");
    }

    if (const auto period = value("PollPeriod"); period && !period->empty()) {
        long n = 0;
        if (!ParseNumber(*period, kMinPollPeriodMs, kMaxPollPeriodMs, n)) {
            return fail("property PollPeriod \"" + *period + "\" is not a number of milliseconds from " +
                        std::to_string(kMinPollPeriodMs) + " to " + std::to_string(kMaxPollPeriodMs));
        }
        s.nPollPeriodMs = static_cast<int>(n);
    }
    if (const auto folder = value("ReportFolder"); folder && !folder->empty()) {
        std::error_code ec;
        // With the error_code overload a folder that cannot be examined gives false instead of an
        // exception, and so ends in the same message.
        if (!std::filesystem::is_directory(*folder, ec)) {
            return fail("property ReportFolder \"" + *folder + "\" is not an existing folder");
        }
        s.strReportFolder = *folder;
    }
    if (const auto limits = value("AlarmLimits"); limits && !limits->empty()) {
        std::vector<std::string> lines;
        std::istringstream text(*limits);
        // Blank lines are dropped before the limits are parsed, so they cannot count as problems.
        for (std::string line; std::getline(text, line);) {
            if (!Trimmed(line).empty()) {
                lines.push_back(Trimmed(line));
            }
        }
        std::vector<std::string> problems;
        // The limits may be incomplete when there are problems, but they sit in the local copy,
        // which is then discarded. Only the first problem is reported.
        s.limits = CAlarmLimits::FromProfileLines(lines, problems);
        if (!problems.empty()) {
            return fail("property AlarmLimits: " + problems.front());
        }
    }
    settings = s;
    return true;
}

// Tries three variables in order and returns an empty string when none is usable. The folder is
// neither created nor checked here.
std::string CDeviceProperties::DefaultReportFolder(const std::function<const char*(const char*)>& env) {
    auto set = [&](const char* name) -> std::string {
        const char* value = env(name);
        // A relative path counts as unset, so the search goes on to the next variable.
        return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
    };
    // "/a:/b" gives "/a"; without a colon, find returns npos and substr keeps the whole text. No
    // subfolder is added here, unlike in the two cases below.
    if (std::string state = set("STATE_DIRECTORY"); !state.empty()) {
        return state.substr(0, state.find(':')); // systemd lists several folders with ':'
    }
    if (std::string xdg = set("XDG_STATE_HOME"); !xdg.empty()) {
        return xdg + "/qmd416-tango";
    }
    if (std::string home = set("HOME"); !home.empty()) {
        return home + "/.local/state/qmd416-tango";
    }
    return {};
}
