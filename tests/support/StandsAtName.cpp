/*
 * Puts a chosen kind of file system object at a path and later tells whether that kind still
 * stands there. A test plants first, lets the writer run, then checks the name and looks for stray
 * files beside it. For a pipe, a thread drains what the writer sends; it must be joined before its
 * bytes are looked at, because nothing else guards that buffer.
 */
#include "StandsAtName.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qmd416test {

const char* AtNameLabel(AtName kind) {
    switch (kind) {
    case AtName::Absent:
        return "nothing";
    case AtName::Regular0600:
        return "a regular file, mode 0600";
    case AtName::LinkToFile:
        return "a link to a file";
    case AtName::DanglingLink:
        return "a link to nothing";
    case AtName::Fifo:
        return "a pipe nobody reads";
    case AtName::FifoWithReader:
        return "a pipe being read";
    case AtName::LinkToDevNull:
        return "a link to /dev/null";
    case AtName::LinkToDevFull:
        return "a link to /dev/full";
    case AtName::LinkToDevZero:
        return "a link to /dev/zero";
    case AtName::Device:
        return "a device node";
    case AtName::Folder:
        return "a folder";
    case AtName::Socket:
        return "a socket";
    }
    return "?";
}

// The suffix goes after the whole name, extension included: "out.csv" gives "out.csv.target".
fs::path LinkTarget(const fs::path& path) {
    return fs::path(path.string() + ".target");
}

bool Plant(AtName kind, const fs::path& path) {
    const auto write = [](const fs::path& file, mode_t mode) {
        // The temporary stream closes at the end of this statement; chmod then sets the exact
        // mode, whatever the umask made of it.
        std::ofstream(file, std::ios::binary) << kPlantedText;
        ::chmod(file.c_str(), mode);
    };
    switch (kind) {
    case AtName::Absent:
        return true;
    case AtName::Regular0600:
        write(path, 0600);
        return true;
    case AtName::LinkToFile:
        write(LinkTarget(path), 0640);
        // The link holds the bare file name, which resolves from the link's own folder.
        fs::create_symlink(LinkTarget(path).filename(), path);
        return true;
    case AtName::DanglingLink:
        fs::create_symlink(LinkTarget(path).filename(), path);
        return true;
    case AtName::Fifo:
    case AtName::FifoWithReader:
        return ::mkfifo(path.c_str(), 0600) == 0;
    case AtName::LinkToDevNull:
        fs::create_symlink("/dev/null", path);
        return true;
    case AtName::LinkToDevFull:
        fs::create_symlink("/dev/full", path);
        return true;
    case AtName::LinkToDevZero:
        fs::create_symlink("/dev/zero", path);
        return true;
    case AtName::Device:
        return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case AtName::Folder:
        return fs::create_directory(path);
    case AtName::Socket: {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || path.string().size() >= sizeof address.sun_path) {
            return false;
        }
        // The path is shorter than sun_path and the address starts zeroed, so a terminating null
        // remains.
        path.string().copy(address.sun_path, sizeof address.sun_path - 1);
        const bool bBound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd); // the socket file stays
        return bBound;
    }
    }
    return false;
}

// Uses lstat, which does not follow links: a planted link to /dev/null must show as a link, not as
// the character device it leads to. With nothing at the name, `why` is filled in even for Absent,
// where the result is true.
bool StillPlanted(AtName kind, const fs::path& path, std::string& why) {
    struct stat here {};
    if (::lstat(path.c_str(), &here) != 0) {
        why = "nothing is left at the name";
        return kind == AtName::Absent;
    }
    const auto expect = [&](bool bSame, const char* what) {
        if (!bSame) {
            why = std::string("no longer ") + what;
        }
        return bSame;
    };
    switch (kind) {
    case AtName::Absent:
    case AtName::Regular0600:
        return expect(S_ISREG(here.st_mode), "a regular file");
    case AtName::LinkToFile:
    case AtName::DanglingLink:
    case AtName::LinkToDevNull:
    case AtName::LinkToDevFull:
    case AtName::LinkToDevZero:
        return expect(S_ISLNK(here.st_mode), "a link");
    case AtName::Fifo:
    case AtName::FifoWithReader:
        return expect(S_ISFIFO(here.st_mode), "a pipe");
    case AtName::Device:
        return expect(S_ISCHR(here.st_mode), "a device");
    case AtName::Folder:
        return expect(S_ISDIR(here.st_mode), "a folder");
    case AtName::Socket:
        return expect(S_ISSOCK(here.st_mode), "a socket");
    }
    return false;
}

// The pipe is opened before the thread starts, so a writer that comes after construction finds a
// reader already there. O_NONBLOCK lets this open return without a writer.
CPipeReader::CPipeReader(const fs::path& fifo, int seconds)
    : m_fd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), m_seconds(seconds) {
    m_thread = std::thread([this] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(m_seconds);
        char chunk[65536];
        while (m_fd >= 0 && std::chrono::steady_clock::now() < end) {
            // Waits at most 50 ms, so that the loop gets back to the deadline and m_bStop; the
            // non-blocking read below copes with an empty pipe.
            pollfd ready{m_fd, POLLIN, 0};
            ::poll(&ready, 1, 50);
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            // Data is taken before m_bStop is looked at, so a stop request still lets the loop
            // empty the pipe.
            if (n > 0) {
                m_bytes.append(chunk, static_cast<std::size_t>(n));
            } else if ((n == 0 && !m_bytes.empty()) || m_bStop) {
                break; // the writer is done, or the write returned and all it left is read
            } else if (n == 0) {
                ::usleep(10000); // no writer yet
            }
        }
    });
}

// The thread must end before the descriptor closes, as it polls and reads m_fd.
CPipeReader::~CPipeReader() {
    Join();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

// Makes the thread stop at its next empty read and waits for it; a second call, such as the
// destructor's, finds nothing to join.
void CPipeReader::Join() {
    m_bStop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Each unexpected name is followed by a space: "a.tmp" alone gives "a.tmp ".
std::string Leftovers(const fs::path& folder, std::initializer_list<std::string> expected) {
    std::string left;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
            left += name + " ";
        }
    }
    return left;
}

} // namespace qmd416test
