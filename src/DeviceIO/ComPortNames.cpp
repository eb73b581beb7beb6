#include "DeviceIO/ComPortNames.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct PortRange {
    int nFirst;
    int nCount;
    const char* pszPrefix;
};

constexpr PortRange kFixedMapping[] = {
    {1, 16, "/dev/ttyS"},
    {17, 32, "/dev/ttyUSB"},
    {49, 32, "/dev/ttyACM"},
};

} // namespace

std::string CComPortNames::DefaultAliasFolder(const std::function<const char*(const char*)>& lookup) {
    if (const char* dir = lookup(kEnvPortDir); dir != nullptr && *dir != '\0') {
        return dir;
    }
    std::string base;
    if (const char* xdg = lookup("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = lookup("HOME"); home != nullptr && *home != '\0') {
        base = std::string(home) + "/.config";
    } else {
        return {};
    }
    return base + "/Halvex/ports";
}

std::string CComPortNames::PortName(int n) {
    return "COM" + std::to_string(n);
}

std::string CComPortNames::ResolvePort(int n, const std::string& folder) {
    if (n < kFirstPort || n > kLastPort) {
        return {};
    }
    if (!folder.empty()) {
        const std::string alias = folder + "/" + PortName(n);
        struct stat st {};
        // A dangling link still names the port: opening it then fails like an absent device.
        if (lstat(alias.c_str(), &st) == 0) {
            return alias;
        }
    }
    for (const PortRange& range : kFixedMapping) {
        if (n >= range.nFirst && n < range.nFirst + range.nCount) {
            return range.pszPrefix + std::to_string(n - range.nFirst);
        }
    }
    return {};
}

int CComPortNames::ParsePortName(const std::string& name) {
    if (name.size() < 4 || name.size() > 6) {
        return 0;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) {
            return 0;
        }
    }
    if (name[3] == '0') {
        return 0;
    }
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
            return 0;
        }
        n = n * 10 + (name[i] - '0');
    }
    return n <= kLastPort ? n : 0;
}

std::vector<int> CComPortNames::EnumeratePorts(const std::string& aliasFolder) {
    std::vector<int> ports;
    for (int n = kFirstPort; n <= kLastPort; ++n) {
        const std::string path = ResolvePort(n, aliasFolder);
        if (path.empty()) {
            continue;
        }
        // Non-blocking so that a port waiting for carrier cannot hold the list; a serial node with
        // no hardware behind it fails here with EIO.
        const int fd = OpenTerminal(path);
        if (fd >= 0) {
            ::close(fd);
            ports.push_back(n);
        }
    }
    return ports;
}

int CComPortNames::OpenTerminal(const std::string& path, PortOpenError* pError) {
    auto fail = [pError](PortOpenError error) {
        if (pError != nullptr) {
            *pError = error;
        }
        return -1;
    };
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        return fail(PortOpenError::NoDevice);
    }
    // Checked before the open: opening a file read-write is harmless, but opening some other kinds of
    // node has effects of its own.
    if (!S_ISCHR(st.st_mode)) {
        return fail(PortOpenError::NotATerminal);
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case EACCES:
        case EPERM:
            return fail(PortOpenError::NoPermission);
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return fail(PortOpenError::NoDevice);
        case EBUSY:
            return fail(PortOpenError::Busy);
        default:
            return fail(PortOpenError::Failed);
        }
    }
    // Again on what was opened (the name may have been replaced meanwhile), and the terminal test.
    termios settings{};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::tcgetattr(fd, &settings) != 0) {
        ::close(fd);
        return fail(PortOpenError::NotATerminal);
    }
    if (pError != nullptr) {
        *pError = PortOpenError::None;
    }
    return fd;
}
