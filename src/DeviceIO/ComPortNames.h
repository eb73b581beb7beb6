#pragma once
// The COMn names the operator sees, resolved to device nodes. One resolution serves the port list of
// the connection page, CDppComm::OpenPort and the terminal client:
//
// 1. the alias folder: an entry "COMn" (normally a symbolic link to any device, a pseudo-terminal
//    included) in the folder the settings name (CCommSettings::m_strPortFolder). The front ends
//    take it from --port-dir or $QMD416_PORT_DIR, else DefaultAliasFolder():
//    $XDG_CONFIG_HOME/Halvex/ports (~/.config/Halvex/ports when XDG_CONFIG_HOME is unset);
// 2. otherwise the fixed mapping
//      COM1  - COM16  ->  /dev/ttyS0   - /dev/ttyS15
//      COM17 - COM48  ->  /dev/ttyUSB0 - /dev/ttyUSB31
//      COM49 - COM80  ->  /dev/ttyACM0 - /dev/ttyACM31

#include <functional>
#include <string>
#include <vector>

// Why a serial device did not open.
enum class PortOpenError {
    None,
    NoDevice,     // nothing mapped, or no such node
    NotATerminal, // a regular file, a pipe, /dev/zero...: never opened for writing
    NoPermission,
    Busy,   // held by another program
    Failed, // any other refusal (a serial node without hardware, say)
};

class CComPortNames {
public:
    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 254;

    static constexpr const char* kEnvPortDir = "QMD416_PORT_DIR";

    // The alias folder when none is given: $QMD416_PORT_DIR when set, else the per-user folder
    // (it need not exist), the variables as `lookup` gives them (std::getenv, where the front ends
    // parse their options).
    static std::string DefaultAliasFolder(const std::function<const char*(const char*)>& lookup);

    // Device path of COMn: the alias if `aliasFolder` holds one, else the fixed mapping; empty
    // when n is outside 1..254 or maps to nothing. An empty folder means no aliases.
    static std::string ResolvePort(int n, const std::string& aliasFolder);

    // "COMn".
    static std::string PortName(int n);

    // The n of "COMn" (case-insensitive, no trailing text); 0 when the text is not such a name.
    static int ParsePortName(const std::string& name);

    // Numbers of the ports whose device opens now as a terminal, ascending.
    static std::vector<int> EnumeratePorts(const std::string& aliasFolder);

    // Opens `path` read-write, non-blocking, close-on-exec and not as the controlling terminal, but
    // only when it is a terminal: a character device that takes terminal settings. Anything else
    // (a file a port name was pointed at by mistake, /dev/zero) is not written to. Returns the
    // descriptor, or -1 with the reason in `pError`.
    static int OpenTerminal(const std::string& path, PortOpenError* pError = nullptr);
};
