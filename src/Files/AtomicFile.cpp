#include "Files/AtomicFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int error) {
    return std::string(" (") + std::strerror(error) + ")";
}

// Every byte to `fd`; a non-blocking pipe that stays full for kPipeStallMs ends it. False with
// errno set (ETIMEDOUT for the stall).
bool WriteAll(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            const int got = ::poll(&ready, 1, CAtomicFile::kPipeStallMs);
            if (got > 0 || (got < 0 && errno == EINTR)) {
                continue;
            }
            errno = got == 0 ? ETIMEDOUT : errno;
            return false;
        }
        if (n == 0) {
            errno = EIO;
        }
        return false;
    }
    return true;
}

// A pipe or a device: its own bytes in place, without creating, truncating or replacing it.
bool WriteInPlace(const std::string& path, std::string_view bytes, std::string& strError) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        strError = errno == ENXIO ? "cannot write " + path + " (no program is reading the pipe)"
                                  : "cannot write " + path + Reason(errno);
        return false;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
        ::close(fd);
        strError = "cannot write " + path + " (it changed while being written)";
        return false;
    }
    const bool bWritten = WriteAll(fd, bytes);
    const int writeErrno = errno;
    ::close(fd);
    if (!bWritten) {
        strError = "cannot write " + path +
                   (writeErrno == ETIMEDOUT ? std::string(" (the pipe's reader stopped reading)")
                                            : Reason(writeErrno));
        return false;
    }
    return true;
}

// A new file beside `target` that then takes its name; `pOld` is the file replaced, whose mode and
// owner the new one keeps (nullptr: there is none). Errors name `shown`, the user's name.
bool Replace(const std::string& target, const struct stat* pOld, std::string_view bytes,
             const std::string& shown, std::string& strError) {
    // The name is unlikely to be taken; O_EXCL refuses one that is (a link planted there included)
    // rather than writing into it.
    std::string temp;
    int fd = -1;
    const mode_t mode = pOld != nullptr ? (pOld->st_mode & 07777) : 0666;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = target + ".tmp" + std::to_string(attempt);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        strError = (pOld != nullptr ? "cannot write " : "cannot create ") + shown + Reason(errno);
        return false;
    }
    if (pOld != nullptr) {
        // The owner first: a change of owner clears set-id bits, which the mode then puts back.
        // Only root may give a file away; anyone else keeps the file theirs.
        if (pOld->st_uid != ::geteuid() || pOld->st_gid != ::getegid()) {
            if (::fchown(fd, pOld->st_uid, pOld->st_gid) != 0) {
                (void)::fchown(fd, static_cast<uid_t>(-1), pOld->st_gid);
            }
        }
        (void)::fchmod(fd, mode);
    }
    bool bOk = WriteAll(fd, bytes);
    int failure = errno;
    if (bOk && ::fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        bOk = false;
        failure = errno;
    }
    if (::close(fd) != 0 && bOk) {
        bOk = false;
        failure = errno;
    }
    if (bOk && ::rename(temp.c_str(), target.c_str()) != 0) {
        bOk = false;
        failure = errno;
    }
    if (!bOk) {
        ::unlink(temp.c_str());
        strError = "cannot write " + shown + Reason(failure);
    }
    return bOk;
}

} // namespace

bool CAtomicFile::Write(const std::string& path, std::string_view bytes, std::string& strError) {
    struct stat here {};
    if (::lstat(path.c_str(), &here) != 0) {
        if (errno != ENOENT) {
            strError = "cannot write " + path + Reason(errno);
            return false;
        }
        return Replace(path, nullptr, bytes, path, strError);
    }
    struct stat target = here;
    if (S_ISLNK(here.st_mode) && ::stat(path.c_str(), &target) != 0) {
        strError = errno == ENOENT ? "cannot write " + path + " (a link to a file that does not exist)"
                                   : "cannot write " + path + Reason(errno);
        return false;
    }
    if (S_ISDIR(target.st_mode)) {
        strError = "cannot write " + path + " (a folder)";
        return false;
    }
    if (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)) {
        return WriteInPlace(path, bytes, strError);
    }
    if (!S_ISREG(target.st_mode)) {
        strError = "cannot write " + path + " (not a file, pipe or device)";
        return false;
    }
    if (!S_ISLNK(here.st_mode)) {
        return Replace(path, &here, bytes, path, strError);
    }
    // The file the link leads to is replaced in its own folder, so the link keeps leading to it.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        strError = "cannot write " + path + Reason(errno);
        return false;
    }
    return Replace(resolved, &target, bytes, path, strError);
}
