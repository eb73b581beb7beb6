#pragma once
// What can stand at the name a program is told to write: the fixtures of the writers' tables. Each
// kind is planted at a path, and afterwards the test checks that it is still what it was (a link
// still a link, a pipe still a pipe) or, for a file, what it holds and its mode.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

namespace qmd416test {

enum class AtName {
    Absent,
    Regular0600,  // an existing file, mode 0600
    LinkToFile,   // a symbolic link to a regular file (mode 0640) beside it
    DanglingLink, // a symbolic link to a name where nothing is
    Fifo,         // a named pipe nobody reads
    FifoWithReader,
    LinkToDevNull,
    LinkToDevFull, // a device that refuses every byte
    LinkToDevZero, // a device that never ends
    Device,        // a null device node at the name itself (root only; skipped otherwise)
    Folder,
    Socket,
};

const char* AtNameLabel(AtName kind);

// The bytes a planted file or link target holds before the write.
inline constexpr const char* kPlantedText = "planted before\n";

// Plants `kind` at `path` (whose folder exists); a link's target goes beside it as
// "<name>.target". False when this kind cannot be made here (a device node without root).
bool Plant(AtName kind, const std::filesystem::path& path);

// The file the link at `path` leads to (LinkToFile, DanglingLink).
std::filesystem::path LinkTarget(const std::filesystem::path& path);

// True when `path` is still the kind planted (a file, for Absent and the regular kinds, is not
// checked here); the reason otherwise goes to `why`.
bool StillPlanted(AtName kind, const std::filesystem::path& path, std::string& why);

// Reads a named pipe while a writer writes to it, in a thread, until the writer closes it or
// `seconds` pass; Join() once the write has returned, then Bytes().
class CPipeReader {
public:
    explicit CPipeReader(const std::filesystem::path& fifo, int seconds = 20);
    ~CPipeReader();
    CPipeReader(const CPipeReader&) = delete;
    CPipeReader& operator=(const CPipeReader&) = delete;
    void Join();
    const std::string& Bytes() const { return m_bytes; }

private:
    int m_fd = -1;
    int m_seconds;
    std::atomic<bool> m_bStop = false;
    std::string m_bytes;
    std::thread m_thread;
};

// Names in `folder` other than those listed: what a writer left behind (a temporary file).
std::string Leftovers(const std::filesystem::path& folder, std::initializer_list<std::string> expected);

} // namespace qmd416test
