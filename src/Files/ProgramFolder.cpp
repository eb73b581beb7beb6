/*
 * Follows the Linux link /proc/self/exe to the executable and returns the folder part; the
 * error_code overload makes an unreadable link an empty result, not an exception.
 */
#include "Files/ProgramFolder.h"

#include <filesystem>
#include <system_error>

std::string ProgramFolder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) {
        return {};
    }
    std::string dir = exe.parent_path().string();
    if (dir.size() > 1 && dir.back() == '/') {
        dir.pop_back(); // only the root folder keeps its slash
    }
    return dir;
}
