/*
 * Turns the simulator's command line into the fields of a CSimOptions through one table of
 * options, whose handlers check a value and write it straight into the object. Parse runs the
 * arguments through a table bound to its own object, then checks the combinations that no single
 * handler can judge. HelpText builds the same table over a throwaway object, so the help and the
 * parser share one list. The handlers hold references, so a table must not outlive the object it
 * was built for; here each lives for one call.
 */
#include "SimOptions.h"

#include <cstdint>
#include <string_view>

#include "CommandLine/CommandLine.h"
#include "Log/Log.h"
#include "Protocol/Ipv4Address.h"

namespace {

using CommandLine::Number;
using CommandLine::Set;
using CommandLine::Takes;
using CommandLine::Text;

// Takes exactly 17 characters: six pairs of hex digits with ':' or '-' between them, mixed
// separators included. Pair i starts at i * 3, so pair 1 is at 3 and 4 with its separator at 5;
// the last pair has none, hence i < 5. The length test stands first in the condition because it
// keeps text[at + 2] inside the text.
bool ParseMac(std::string_view text, std::array<std::uint8_t, 6>& mac) {
    std::array<std::uint8_t, 6> m{};
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t at = i * 3;
        if (text.size() != 17 || (i < 5 && text[at + 2] != ':' && text[at + 2] != '-')) {
            return false;
        }
        // from_chars succeeds on a single valid digit, so the end pointer is compared as well:
        // "0G" parses as 0 but stops one character early and is refused. It takes no "0x" prefix
        // and no sign for an unsigned type.
        const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + 2, m[i], 16);
        if (ec != std::errc{} || end != text.data() + at + 2) {
            return false;
        }
    }
    // Assigned only after all six pairs have parsed, so a refused text leaves the caller's address
    // as it was.
    mac = m;
    return true;
}

// A dotted address in 127.0.0.0/8 (the simulator binds nothing else); "none" too when `bNone`.
CommandLine::Handler Loopback(const char* name, std::string& target, bool bNone = false) {
    // The handler runs after this function has returned. It keeps the bare name pointer and a
    // reference to the target, so the name must be a string that lasts, such as a literal, and the
    // target must still exist when the arguments are parsed.
    return [name, &target, bNone](const std::string& value, std::string& error) {
        if (bNone && value == "none") {
            target.clear();
            return true;
        }
        if (std::uint32_t address = 0; !ParseIpv4(value, address) || Ipv4Bytes(address)[0] != 127) {
            error = std::string(name) + ": \"" + value + "\" is not a loopback address (127.x.x.x)";
            return false;
        }
        // Keeps the text as typed, not the parsed number.
        target = value;
        return true;
    };
}

// Milliseconds, 0 to 600000.
CommandLine::Handler Milliseconds(std::chrono::milliseconds& target) {
    // The number goes into a local first, so a refused value leaves the target at its earlier
    // setting.
    return [&target](const std::string& value, std::string&) {
        long ms = 0;
        if (!CommandLine::ParseNumber(value, ms, 0L, 600000L)) {
            return false;
        }
        target = std::chrono::milliseconds{ms};
        return true;
    };
}

// Users count channels from 1, the program from 0: "7" is stored as 6. Each use of the option
// appends, and a channel given twice is listed twice.
CommandLine::Handler Channel(std::vector<int>& channels) {
    return [&channels](const std::string& value, std::string&) {
        int channel = 0;
        if (!CommandLine::ParseNumber(value, channel, 1, kSimChannels)) {
            return false;
        }
        channels.push_back(channel - 1);
        return true;
    };
}

// Binds every handler to a member of `o`. The defaults quoted in the help texts are written by
// hand, so a changed initialiser in CSimOptions, SimIdentity or SimFaultOptions needs its text
// here changed too.
std::vector<CommandLine::Option> Definitions(CSimOptions& o) {
    SimFaultOptions& f = o.m_faults;
    SimIdentity& id = o.m_identity;
    const std::string general = "General";
    const std::string fronts = "Front ends";
    const std::string instruments = "Instruments";
    const std::string faults = "Fault injection (on every front end unless --faults-on narrows it)";
    // Where a fault is off by default, the range can leave that default out: --split and --garbage
    // start at 1 because 0 means off, and --stop-after and --close-pty-after start at 0 because -1
    // means off. So "--stop-after 0" is a real setting: the first request already counts as 1 and
    // goes unanswered.
    return {
        {"-h,--help", Takes::Nothing, "", "Show this text and exit.", Set(o.m_bHelp), "", "", general},
        {"--version", Takes::Nothing, "", "Show the program's version and exit.", Set(o.m_bVersion), "", "",
         general},
        {"-v,--verbose", Takes::Nothing, "", "Log each request and each reply on one line.",
         Set(o.m_bVerbose), "", "", general},
        Log::LevelOption(general, "Diagnostics on standard error from LEVEL up: error, warning, notice\n"
                                  "(default), info or debug (env QMD416_LOG_LEVEL)."),
        {"--seed", Takes::Value, "N", "Seed of every random choice (noise, faults); default 1.",
         Number<std::uint64_t>(o.m_nSeed, 0, UINT64_MAX), "", "", general},
        {"--time-scale", Takes::Value, "X",
         "Run the physics X times faster than the wall clock (0.1 to 1000); default 1.",
         Number(o.m_dTimeScale, 0.1, 1000.0), "", "", general},
        {"--uptime", Takes::Value, "S",
         "Seconds the instruments have been on at start, as NetFinder reports it\n"
         "(0 to 4000000000); default 0. The detectors still start at room temperature.",
         Number<std::uint32_t>(o.m_nUptimeSeconds, 0, 4000000000u), "", "", general},

        {"--address", Takes::Value, "A", "Loopback address of the first instrument; default 127.0.0.1.",
         Loopback("--address", o.m_strAddress), "", "", fronts},
        {"--port", Takes::Value, "N", "UDP port of the protocol; default 10001, 0 picks a free port.",
         Number(o.m_nPort, 0, 65535), "", "", fronts},
        {"--netfinder-port", Takes::Value, "N",
         "UDP port of NetFinder discovery; default 3040, 0 picks a free port.",
         Number(o.m_nNetFinderPort, 0, 65535), "", "", fronts},
        {"--broadcast-address", Takes::Value, "A",
         "Loopback broadcast address on which discovery is heard as well;\n"
         "default 127.255.255.255, \"none\" to hear only direct requests.",
         Loopback("--broadcast-address", o.m_strBroadcastAddress, true), "", "", fronts},
        {"--max-datagram", Takes::Value, "N",
         "Largest reply datagram; longer replies are split; default 1024.",
         Number<std::size_t>(o.m_nMaxDatagram, 8, 65507), "", "", fronts},
        {"--no-udp", Takes::Nothing, "", "No protocol socket.", Set(o.m_bUdp, false), "", "", fronts},
        {"--no-netfinder", Takes::Nothing, "", "No discovery socket.", Set(o.m_bNetFinder, false), "", "",
         fronts},
        {"--no-serial", Takes::Nothing, "", "No pseudo-terminal.", Set(o.m_bSerial, false), "", "", fronts},
        {"--link", Takes::Value, "PATH",
         "Place a symbolic link to the pseudo-terminal at PATH (for example a\n"
         "COMn alias). Repeat for the second, third ... instrument.",
         [&o](const std::string& value, std::string&) {
             // Only the path itself is checked here. Whether there are too many links depends on
             // --instruments, which may come later on the line, so Parse compares the two at the
             // end.
             if (value.empty()) {
                 return false;
             }
             o.m_links.push_back(value);
             return true;
         },
         "", "", fronts},

        {"--instruments", Takes::Value, "N",
         "Simulate N instruments (1 to 10), each with its own identity: serial\n"
         "numbers, MAC and address count up from the first.",
         Number(o.m_nInstruments, 1, 10), "", "", instruments},
        {"--by-port", Takes::Nothing, "",
         "Put the instruments on one address with consecutive ports instead of\n"
         "consecutive loopback addresses (127.0.0.1, 127.0.0.2, ...).",
         Set(o.m_bByPort), "", "", instruments},
        {"--serial-number", Takes::Value, "N", "Serial number of the first instrument; default 1234.",
         Number<std::uint32_t>(id.nSerialNumber, 0, 0x7FFFFFF0u), "", "", instruments},
        {"--name", Takes::Value, "TEXT",
         "NetFinder name line; default \"Halvex QMD416 - S/N \" and the number.", Text(id.strName), "", "",
         instruments},
        {"--info", Takes::Value, "TEXT", "NetFinder info line.", Text(id.strInfo), "", "", instruments},
        {"--mac", Takes::Value, "XX:XX:XX:XX:XX:XX", "MAC address of the first instrument.",
         [&id](const std::string& value, std::string&) { return ParseMac(value, id.mac); }, "", "",
         instruments},
        {"--interface-state", Takes::Value, "N", "NetFinder interface state (0 to 255); default 0.",
         Number<std::uint8_t>(id.nInterfaceState, 0, 255), "", "", instruments},
        {"--device-type", Takes::Value, "N", "Device type code of the array status; default 22.",
         Number<std::uint8_t>(id.nDeviceType, 0, 255), "", "", instruments},
        {"--firmware", Takes::Value, "N",
         "Firmware version byte (major in the high nibble); default 18 (1.2).",
         Number<std::uint8_t>(id.nFirmwareVersion, 0, 255), "", "", instruments},
        {"--build", Takes::Value, "N", "Firmware build (0 to 15); default 5.",
         Number<std::uint8_t>(id.nFirmwareBuild, 0, 15), "", "", instruments},
        {"--processor-status", Takes::Value, "T",
         "Answer \"SEND STATUS\" with the 64-byte processor status of device type\n"
         "T (0 to 255) instead of the array status.",
         [&id](const std::string& value, std::string&) {
             // One option fills two fields: its presence turns the mode on, its value gives the
             // type. The separate flag lets 0 be a valid type.
             id.bProcessorStatusMode = true;
             return CommandLine::ParseNumber<std::uint8_t>(value, id.nProcessorDeviceType, 0, 255);
         },
         "", "", instruments},
        {"--config", Takes::Value, "TEXT",
         "Configuration applied and kept at start, e.g. \"TECE=ON;HVSE=ON;\".", Text(o.m_strConfig), "", "",
         instruments},
        {"--fault-channel", Takes::Value, "C", "Channel C (1 to 7) reports FAULT. Repeatable.",
         Channel(o.m_faultChannels), "", "", instruments},
        {"--disable-channel", Takes::Value, "C", "Channel C (1 to 7) reports DISABLED. Repeatable.",
         Channel(o.m_disabledChannels), "", "", instruments},

        {"--faults-on", Takes::Value, "LIST",
         "Comma-separated front ends that misbehave: udp, serial, netfinder.",
         [&o](const std::string& value, std::string&) {
             // All three start out true, so they are cleared before the named ones are set;
             // otherwise the list could not narrow anything. A repeated option replaces the
             // earlier list, and an empty value leaves no front end misbehaving.
             o.m_bFaultUdp = o.m_bFaultSerial = o.m_bFaultNetFinder = false;
             std::string_view rest = value;
             while (!rest.empty()) {
                 const std::size_t comma = rest.find(',');
                 // Without a comma, `comma` is npos and substr takes all that is left, which is
                 // the last item.
                 const std::string_view item = rest.substr(0, comma);
                 if (item == "udp") {
                     o.m_bFaultUdp = true;
                 } else if (item == "serial") {
                     o.m_bFaultSerial = true;
                 } else if (item == "netfinder") {
                     o.m_bFaultNetFinder = true;
                 } else {
                     // Names must match exactly, so "udp, serial" is refused for its space and
                     // "udp,,serial" for its empty item.
                     return false;
                 }
                 // npos needs its own case: npos + 1 wraps to 0, which would give the same rest
                 // again and never end the loop. A trailing comma, as in "udp,", leaves an empty
                 // rest and is accepted.
                 rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
             }
             return true;
         },
         "", "", faults},
        {"--drop", Takes::Value, "SHARE", "Drop this share (0 to 1) of the replies.",
         Number(f.dDropShare, 0.0, 1.0), "", "", faults},
        {"--corrupt", Takes::Value, "SHARE", "Make the checksum wrong in this share (0 to 1) of the replies.",
         Number(f.dCorruptShare, 0.0, 1.0), "", "", faults},
        {"--duplicate", Takes::Value, "SHARE",
         "Send this share (0 to 1) of the replies twice, the copy right after.",
         Number(f.dDuplicateShare, 0.0, 1.0), "", "", faults},
        {"--flood", Takes::Value, "N", "Send every reply N more times right after it (0 to 1000).",
         Number(f.nFloodCopies, 0L, 1000L), "", "", faults},
        {"--split", Takes::Value, "N", "Send every reply in pieces of at most N bytes (UDP: datagrams).",
         Number<std::size_t>(f.nSplitBytes, 1, 65507), "", "", faults},
        {"--delay", Takes::Value, "MS", "Hold every reply MS milliseconds.", Milliseconds(f.delay), "", "",
         faults},
        {"--copy-delay", Takes::Value, "MS",
         "Send the copies of --duplicate and --flood MS milliseconds after the reply.",
         Milliseconds(f.copyDelay), "", "", faults},
        {"--garbage", Takes::Value, "N", "Send N random bytes before every reply frame.",
         Number<std::size_t>(f.nGarbageBytes, 1, 4096), "", "", faults},
        {"--foreign-port", Takes::Nothing, "", "UDP: answer from another port than the one asked.",
         Set(f.bForeignPort), "", "", faults},
        {"--foreign-address", Takes::Value, "A", "UDP: answer from loopback address A instead.",
         Loopback("--foreign-address", f.strForeignAddress), "", "", faults},
        {"--stop-after", Takes::Value, "N", "Answer only the first N requests of each front end.",
         Number(f.nStopAfter, 0L, 1000000000L), "", "", faults},
        {"--close-pty-after", Takes::Value, "N",
         "Serial: at request N+1 send half the reply, then close the terminal.",
         Number(f.nClosePtyAfter, 0L, 1000000000L), "", "", faults},
    };
}

const CommandLine::Messages kMessages = {
    [](const std::string& arg) { return "unknown option \"" + arg + "\" (see --help)"; },
    [](const std::string& name) { return name + " needs a value"; },
    [](const std::string& name) { return name + " takes no value"; },
    [](const std::string& name, const std::string& value, const std::string&) {
        // The quotes keep an empty value visible, as in: bad value for --link: "".
        return "bad value for " + name + ": \"" + value + "\"";
    },
};

} // namespace

std::string CSimOptions::HelpText() {
    // Nothing is parsed into this object; it only gives the handlers something to refer to while
    // the table is printed.
    CSimOptions defaults;
    return R"(Usage: qmd416-sim [options]

A simulated QMD416 instrument. It answers the instrument protocol over UDP and over a
pseudo-terminal (serial), and NetFinder discovery over UDP. It binds loopback addresses
(127.0.0.0/8) only. It prints one line per instrument with its endpoints, then "ready".

)" + CommandLine::Help(Definitions(defaults), 29) +
           R"(
Signals: SIGINT and SIGTERM stop the simulator cleanly (links are removed).
)";
}

// Fields are not reset first, so call this on a fresh object: a second call would add to the links
// and channels of the first. After a failure, options handled before the bad one may already have
// been stored.
bool CSimOptions::Parse(int argc, const char* const* argv) {
    // Skips the program name, so argc must be at least 1.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!CommandLine::Parse(Definitions(*this), args, kMessages, m_strError)) {
        return false;
    }
    // Runs after the whole line has been read, so the order of options does not matter: two --link
    // before "--instruments 2" pass, while two with the default single instrument fail. Fewer
    // links than instruments are fine. The cast meets no negative number, as the option accepts 1
    // to 10.
    if (m_links.size() > static_cast<std::size_t>(m_nInstruments)) {
        m_strError = "more --link options than instruments";
        return false;
    }
    // A link points at the pseudo-terminal, which --no-serial takes away, so the pair is refused
    // instead of the links being silently ignored.
    if (!m_bSerial && !m_links.empty()) {
        m_strError = "--link needs the serial front end";
        return false;
    }
    return true;
}
