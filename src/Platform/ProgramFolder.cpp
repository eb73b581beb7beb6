/*
 * Finds the running executable through Linux's /proc for its path and name; the folder comes from
 * ProgramFolder().
 */
#include "Platform/ProgramFolder.h"

#include "Files/ProgramFolder.h"

#include <climits>
#include <unistd.h>
#include <vector>

namespace Platform {

std::string GetProgramPath() {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) {
        return {};
    }
    // readlink writes no terminating zero, so the length comes from `n`.
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

std::string GetProgramFolder() {
    const std::string folder = ProgramFolder();
    return folder.empty() ? std::string(".") : folder;
}

std::string GetProgramName() {
    const std::string path = GetProgramPath();
    // Without a slash, npos + 1 wraps to 0 and keeps the whole text.
    std::string name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        name.erase(dot);
    }
    return name;
}

} // namespace Platform
