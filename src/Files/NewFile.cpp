/*
 * Claims a free file name by creating it exclusively, writes all the bytes to it, and removes the
 * file again if writing or closing fails.
 */
#include "Files/NewFile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::string CNewFile::SuffixedName(const std::string& name, int n) {
    if (n == 0) {
        return name;
    }
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    // A dot before the last slash belongs to a folder: "a.b/R" with 1 becomes "a.b/R_1", not
    // "a_1.b/R".
    const bool bExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::size_t at = bExtension ? dot : name.size();
    return name.substr(0, at) + "_" + std::to_string(n) + name.substr(at);
}

CNewFile::Result CNewFile::Write(const std::string& name, std::string_view bytes, std::string& strPath,
                                 int& nErrno) {
    int fd = -1;
    for (int n = 0; n <= kMaxSuffix && fd < 0; ++n) {
        strPath = SuffixedName(name, n);
        fd = ::open(strPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        // Only a taken name is worth another number; other errors end the search, with errno kept
        // for the caller.
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        nErrno = errno;
        return CannotCreate;
    }
    std::size_t done = 0;
    nErrno = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop resumes from what is done.
        const ssize_t got = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            nErrno = got < 0 ? errno : EIO;
            break;
        }
    }
    // close can report a late write error; an earlier one takes precedence.
    if (::close(fd) != 0 && nErrno == 0) {
        nErrno = errno;
    }
    if (nErrno != 0) {
        ::unlink(strPath.c_str()); // no file that looks whole and is not
        return CannotWrite;
    }
    return Written;
}
