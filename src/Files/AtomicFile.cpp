#include "Files/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

bool CAtomicFile::Write(const std::string& path, std::string_view bytes, std::string& strError) {
    // Beside the file, so that the rename stays on one file system; the name is unlikely to be
    // taken, and "wx" refuses one that is rather than writing into it.
    std::string temp;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 100 && file == nullptr; ++attempt) {
        temp = path + ".tmp" + std::to_string(attempt);
        file = std::fopen(temp.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) {
            break;
        }
    }
    if (file == nullptr) {
        strError = "cannot create " + temp + " (" + std::strerror(errno) + ")";
        return false;
    }
    const bool bWritten = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    const bool bClosed = std::fclose(file) == 0;
    std::error_code error;
    if (!bWritten || !bClosed) {
        strError = "cannot write " + temp + " (" + std::strerror(bWritten ? errno : writeErrno) + ")";
        std::filesystem::remove(temp, error);
        return false;
    }
    std::filesystem::rename(temp, path, error);
    if (error) {
        strError = "cannot replace " + path + " (" + error.message() + ")";
        std::filesystem::remove(temp, error);
        return false;
    }
    return true;
}
