#include "SimOptions.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

template <typename T> bool ParseInt(std::string_view text, T& value, T lo, T hi) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < lo || v > hi) {
        return false;
    }
    value = v;
    return true;
}

bool ParseShare(std::string_view text, double& value) {
    double v = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !(v >= 0.0 && v <= 1.0)) {
        return false;
    }
    value = v;
    return true;
}

bool ParseMac(std::string_view text, std::array<std::uint8_t, 6>& mac) {
    std::array<std::uint8_t, 6> m{};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = i * 3;
        if (text.size() != 17 || (i < 5 && text[at + 2] != ':' && text[at + 2] != '-')) {
            return false;
        }
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + 2, m[i], 16);
        if (ec != std::errc{} || end != text.data() + at + 2) {
            return false;
        }
    }
    mac = m;
    return true;
}

} // namespace

bool ParseLoopbackAddress(const std::string& text, std::uint8_t out[4]) {
    std::uint8_t b[4] = {};
    std::string_view rest = text;
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = i < 3 ? rest.substr(0, dot) : rest;
        if ((i < 3 && dot == std::string_view::npos) || part.empty() || part.size() > 3 ||
            !ParseInt<std::uint8_t>(part, b[i], 0, 255)) {
            return false;
        }
        rest = i < 3 ? rest.substr(dot + 1) : std::string_view{};
    }
    if (b[0] != 127) {
        return false;
    }
    std::memcpy(out, b, 4);
    return true;
}

std::string CSimOptions::HelpText() {
    return R"(Usage: qmd416-sim [options]

A simulated QMD416 instrument. It answers the instrument protocol over UDP and over a
pseudo-terminal (serial), and NetFinder discovery over UDP. It binds loopback addresses
(127.0.0.0/8) only. It prints one line per instrument with its endpoints, then "ready".

General:
  -h, --help                 Show this text and exit.
      --version              Show the program's version and exit.
  -v, --verbose              Log each request and each reply on one line.
      --seed N               Seed of every random choice (noise, faults); default 1.
      --time-scale X         Run the physics X times faster than the wall clock (0.1 to 1000); default 1.
      --uptime S             Seconds the instruments have been on at start, as NetFinder reports it
                             (0 to 4000000000); default 0. The detectors still start at room temperature.

Front ends:
      --address A            Loopback address of the first instrument; default 127.0.0.1.
      --port N               UDP port of the protocol; default 10001, 0 picks a free port.
      --netfinder-port N     UDP port of NetFinder discovery; default 3040, 0 picks a free port.
      --broadcast-address A  Loopback broadcast address on which discovery is heard as well;
                             default 127.255.255.255, "none" to hear only direct requests.
      --max-datagram N       Largest reply datagram; longer replies are split; default 1024.
      --no-udp               No protocol socket.
      --no-netfinder         No discovery socket.
      --no-serial            No pseudo-terminal.
      --link PATH            Place a symbolic link to the pseudo-terminal at PATH (for example a
                             COMn alias). Repeat for the second, third ... instrument.

Instruments:
      --instruments N        Simulate N instruments (1 to 10), each with its own identity: serial
                             numbers, MAC and address count up from the first.
      --by-port              Put the instruments on one address with consecutive ports instead of
                             consecutive loopback addresses (127.0.0.1, 127.0.0.2, ...).
      --serial-number N      Serial number of the first instrument; default 1234.
      --name TEXT            NetFinder name line; default "Halvex QMD416 - S/N " and the number.
      --info TEXT            NetFinder info line.
      --mac XX:XX:XX:XX:XX:XX  MAC address of the first instrument.
      --interface-state N    NetFinder interface state (0 to 255); default 0.
      --device-type N        Device type code of the array status; default 22.
      --firmware N           Firmware version byte (major in the high nibble); default 18 (1.2).
      --build N              Firmware build (0 to 15); default 5.
      --processor-status T   Answer "SEND STATUS" with the 64-byte processor status of device type
                             T (0 to 255) instead of the array status.
      --config TEXT          Configuration applied and kept at start, e.g. "TECE=ON;HVSE=ON;".
      --fault-channel C      Channel C (1 to 7) reports FAULT. Repeatable.
      --disable-channel C    Channel C (1 to 7) reports DISABLED. Repeatable.

Fault injection (on every front end unless --faults-on narrows it):
      --faults-on LIST       Comma-separated front ends that misbehave: udp, serial, netfinder.
      --drop SHARE           Drop this share (0 to 1) of the replies.
      --corrupt SHARE        Make the checksum wrong in this share (0 to 1) of the replies.
      --duplicate SHARE      Send this share (0 to 1) of the replies twice, the copy right after.
      --split N              Send every reply in pieces of at most N bytes (UDP: datagrams).
      --delay MS             Hold every reply MS milliseconds.
      --garbage N            Send N random bytes before every reply frame.
      --foreign-port         UDP: answer from another port than the one asked.
      --foreign-address A    UDP: answer from loopback address A instead.
      --stop-after N         Answer only the first N requests of each front end.
      --close-pty-after N    Serial: at request N+1 send half the reply, then close the terminal.

Signals: SIGINT and SIGTERM stop the simulator cleanly (links are removed).
)";
}

bool CSimOptions::Parse(int argc, const char* const* argv) {
    auto fail = [this](const std::string& message) {
        m_strError = message;
        return false;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        auto value = [&](std::string_view& out) {
            if (i + 1 >= argc) {
                m_strError = std::string(arg) + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string_view v;
        auto bad = [&]() {
            return fail("bad value for " + std::string(arg) + ": \"" + std::string(v) + "\"");
        };
        if (arg == "-h" || arg == "--help") {
            m_bHelp = true;
        } else if (arg == "--version") {
            m_bVersion = true;
        } else if (arg == "-v" || arg == "--verbose") {
            m_bVerbose = true;
        } else if (arg == "--seed") {
            if (!value(v) || !ParseInt<std::uint64_t>(v, m_nSeed, 0, UINT64_MAX)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--time-scale") {
            if (!value(v)) {
                return false;
            }
            double d = 0;
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
            if (ec != std::errc{} || end != v.data() + v.size() || !(d >= 0.1 && d <= 1000.0)) {
                return bad();
            }
            m_dTimeScale = d;
        } else if (arg == "--uptime") {
            if (!value(v) || !ParseInt<std::uint32_t>(v, m_nUptimeSeconds, 0, 4000000000u)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--address" || arg == "--foreign-address" || arg == "--broadcast-address") {
            if (!value(v)) {
                return false;
            }
            std::uint8_t b[4];
            const bool bNone = arg == "--broadcast-address" && v == "none";
            if (!bNone && !ParseLoopbackAddress(std::string(v), b)) {
                return fail(std::string(arg) + ": \"" + std::string(v) +
                            "\" is not a loopback address (127.x.x.x)");
            }
            if (arg == "--address") {
                m_strAddress = v;
            } else if (arg == "--foreign-address") {
                m_faults.strForeignAddress = v;
            } else {
                m_strBroadcastAddress = bNone ? std::string{} : std::string(v);
            }
        } else if (arg == "--port" || arg == "--netfinder-port") {
            int port = 0;
            if (!value(v) || !ParseInt(v, port, 0, 65535)) {
                return m_strError.empty() ? bad() : false;
            }
            (arg == "--port" ? m_nPort : m_nNetFinderPort) = port;
        } else if (arg == "--max-datagram") {
            if (!value(v) || !ParseInt<std::size_t>(v, m_nMaxDatagram, 8, 65507)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--no-udp") {
            m_bUdp = false;
        } else if (arg == "--no-netfinder") {
            m_bNetFinder = false;
        } else if (arg == "--no-serial") {
            m_bSerial = false;
        } else if (arg == "--link") {
            if (!value(v) || v.empty()) {
                return m_strError.empty() ? bad() : false;
            }
            m_links.emplace_back(v);
        } else if (arg == "--instruments") {
            if (!value(v) || !ParseInt(v, m_nInstruments, 1, 10)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--by-port") {
            m_bByPort = true;
        } else if (arg == "--serial-number") {
            if (!value(v) || !ParseInt<std::uint32_t>(v, m_identity.nSerialNumber, 0, 0x7FFFFFF0u)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--name") {
            if (!value(v)) {
                return false;
            }
            m_identity.strName = v;
        } else if (arg == "--info") {
            if (!value(v)) {
                return false;
            }
            m_identity.strInfo = v;
        } else if (arg == "--mac") {
            if (!value(v) || !ParseMac(v, m_identity.mac)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--interface-state") {
            if (!value(v) || !ParseInt<std::uint8_t>(v, m_identity.nInterfaceState, 0, 255)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--device-type") {
            if (!value(v) || !ParseInt<std::uint8_t>(v, m_identity.nDeviceType, 0, 255)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--firmware") {
            if (!value(v) || !ParseInt<std::uint8_t>(v, m_identity.nFirmwareVersion, 0, 255)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--build") {
            if (!value(v) || !ParseInt<std::uint8_t>(v, m_identity.nFirmwareBuild, 0, 15)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--processor-status") {
            if (!value(v) || !ParseInt<std::uint8_t>(v, m_identity.nProcessorDeviceType, 0, 255)) {
                return m_strError.empty() ? bad() : false;
            }
            m_identity.bProcessorStatusMode = true;
        } else if (arg == "--config") {
            if (!value(v)) {
                return false;
            }
            m_strConfig = v;
        } else if (arg == "--fault-channel" || arg == "--disable-channel") {
            int ch = 0;
            if (!value(v) || !ParseInt(v, ch, 1, kSimChannels)) {
                return m_strError.empty() ? bad() : false;
            }
            (arg == "--fault-channel" ? m_faultChannels : m_disabledChannels).push_back(ch - 1);
        } else if (arg == "--faults-on") {
            if (!value(v)) {
                return false;
            }
            m_bFaultUdp = m_bFaultSerial = m_bFaultNetFinder = false;
            std::string_view rest = v;
            while (!rest.empty()) {
                const std::size_t comma = rest.find(',');
                const std::string_view item = rest.substr(0, comma);
                if (item == "udp") {
                    m_bFaultUdp = true;
                } else if (item == "serial") {
                    m_bFaultSerial = true;
                } else if (item == "netfinder") {
                    m_bFaultNetFinder = true;
                } else {
                    return bad();
                }
                rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        } else if (arg == "--drop" || arg == "--corrupt" || arg == "--duplicate") {
            double& share = arg == "--drop"      ? m_faults.dDropShare
                            : arg == "--corrupt" ? m_faults.dCorruptShare
                                                 : m_faults.dDuplicateShare;
            if (!value(v) || !ParseShare(v, share)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--split") {
            if (!value(v) || !ParseInt<std::size_t>(v, m_faults.nSplitBytes, 1, 65507)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--delay") {
            long ms = 0;
            if (!value(v) || !ParseInt(v, ms, 0L, 600000L)) {
                return m_strError.empty() ? bad() : false;
            }
            m_faults.delay = std::chrono::milliseconds{ms};
        } else if (arg == "--garbage") {
            if (!value(v) || !ParseInt<std::size_t>(v, m_faults.nGarbageBytes, 1, 4096)) {
                return m_strError.empty() ? bad() : false;
            }
        } else if (arg == "--foreign-port") {
            m_faults.bForeignPort = true;
        } else if (arg == "--stop-after" || arg == "--close-pty-after") {
            long n = 0;
            if (!value(v) || !ParseInt(v, n, 0L, 1000000000L)) {
                return m_strError.empty() ? bad() : false;
            }
            (arg == "--stop-after" ? m_faults.nStopAfter : m_faults.nClosePtyAfter) = n;
        } else {
            return fail("unknown option \"" + std::string(arg) + "\" (see --help)");
        }
    }
    if (m_links.size() > static_cast<std::size_t>(m_nInstruments)) {
        return fail("more --link options than instruments");
    }
    if (!m_bSerial && !m_links.empty()) {
        return fail("--link needs the serial front end");
    }
    return true;
}
