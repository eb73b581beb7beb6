#include "Files/StatusLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t DayNumber(const std::tm& t) {
    return DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday));
}

// The day of a log file's name, or false when the name is not one of ours.
bool DayOfName(const std::string& name, std::int64_t& day) {
    const std::string prefix = CStatusLog::kPrefix;
    const std::string extension = CStatusLog::kExtension;
    if (name.size() != prefix.size() + 10 + extension.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string date = name.substr(prefix.size(), 10); // YYYY-MM-DD
    int parts[3] = {};
    const int widths[3] = {4, 2, 2};
    std::size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < widths[k]; ++i, ++at) {
            if (date[at] < '0' || date[at] > '9') {
                return false;
            }
            parts[k] = parts[k] * 10 + (date[at] - '0');
        }
        if (k < 2 && date[at++] != '-') {
            return false;
        }
    }
    if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) {
        return false;
    }
    day = DaysFromCivil(parts[0], static_cast<unsigned>(parts[1]), static_cast<unsigned>(parts[2]));
    return true;
}

// Reads up to `size` bytes of `fd` from `offset`; fewer at its end or on an error.
std::string ReadAt(int fd, std::size_t size, off_t offset) {
    std::string bytes(size, '\0');
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, bytes.data() + got, size - got, offset + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The last header line of the open file of `size` bytes: the last line that starts like `header`
// up to its first comma (a record kind that changed wrote its header again). Empty when there is
// none.
std::string LastHeader(int fd, off_t size, const std::string& header) {
    const std::string lead = header.substr(0, header.find(',') + 1);
    if (lead.empty()) {
        return {};
    }
    std::string found;
    std::string line;
    bool bAtStart = true; // of a line
    bool bCandidate = false;
    constexpr std::size_t kChunk = 65536;
    for (off_t at = 0; at < size; at += static_cast<off_t>(kChunk)) {
        const std::string chunk = ReadAt(fd, kChunk, at);
        for (const char c : chunk) {
            if (c == '\n') {
                if (bCandidate) {
                    found = line;
                }
                line.clear();
                bAtStart = true;
                bCandidate = false;
                continue;
            }
            if (bAtStart || bCandidate) {
                line += c;
                bCandidate = line.size() < lead.size() ? lead.compare(0, line.size(), line) == 0
                                                       : line.compare(0, lead.size(), lead) == 0;
                bAtStart = false;
            }
        }
        if (chunk.size() < kChunk) {
            break;
        }
    }
    return found;
}

// The first bytes of every file the log begins: its header's first field and comma ("timestamp,"),
// or the whole first line of a header of one field.
std::string OwnLead(const std::string& header) {
    const std::size_t comma = header.find(',');
    return comma == std::string::npos ? header + "\n" : header.substr(0, comma + 1);
}

// Opens a file only when it is a regular file at the name itself: never through a link, and never
// a pipe or device, which could keep the call waiting or reading without end. -1 with the reason.
int OpenRegular(const std::string& path, int flags, std::string& strReason) {
    struct stat here {};
    if (::lstat(path.c_str(), &here) == 0 && !S_ISREG(here.st_mode)) {
        strReason = "not a regular file";
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        strReason = errno == ELOOP ? "not a regular file" : std::strerror(errno);
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        strReason = "not a regular file";
        return -1;
    }
    return fd;
}

} // namespace

CStatusLog::CStatusLog(std::string folder, int nRetentionDays)
    : m_strFolder(std::move(folder)), m_nRetentionDays(nRetentionDays < 1 ? 1 : nRetentionDays) {}

std::string CStatusLog::FileName(const std::tm& day) {
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", (day.tm_year + 1900) % 10000, (day.tm_mon + 1) % 100,
                  day.tm_mday % 100);
    return std::string(kPrefix) + date + kExtension;
}

bool CStatusLog::Write(const std::tm& day, const std::string& header, const std::string& line,
                       std::string& strError) {
    const std::string path = (std::filesystem::path(m_strFolder) / FileName(day)).string();
    if (path != m_strPath) {
        m_strPath = path;
        m_strHeader.clear();
        m_bPrunePending = true;
    }
    std::string reason;
    const int fd = OpenRegular(path, O_RDWR | O_APPEND | O_CREAT, reason);
    if (fd < 0) {
        strError = "cannot open " + path + " (" + reason + ")";
        return false;
    }
    struct stat opened {};
    ::fstat(fd, &opened);
    const off_t sizeBefore = opened.st_size;
    const std::string lead = OwnLead(header);
    if (sizeBefore > 0 && ReadAt(fd, lead.size(), 0) != lead) {
        ::close(fd);
        strError = "cannot write " + path + " (not a status history file)";
        return false;
    }
    if (m_strHeader.empty() && sizeBefore > 0) {
        // A file from an earlier run: its columns go on when they are the same.
        m_strHeader = LastHeader(fd, sizeBefore, header);
    }
    std::string text;
    if (header != m_strHeader) {
        text = header + "\n";
    }
    text += line + "\n";
    std::size_t done = 0;
    int failure = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            failure = n < 0 ? errno : EIO;
            break;
        }
    }
    if (failure == 0 && ::close(fd) != 0) {
        failure = errno;
    } else if (failure != 0) {
        (void)::ftruncate(fd, sizeBefore);
        ::close(fd);
    }
    if (failure != 0) {
        strError = "cannot write " + path + " (" + std::strerror(failure) + ")";
        return false;
    }
    m_strHeader = header;
    if (m_bPrunePending) {
        m_bPrunePending = false;
        Prune(day, header);
    }
    return true;
}

std::vector<std::int64_t> CStatusLog::DaysToRemove(std::vector<std::int64_t> days, std::int64_t today,
                                                   int nKeep) {
    // Files dated after today stand for no day that has passed: neither kept as recent nor removed.
    std::vector<std::int64_t> past;
    for (const std::int64_t day : days) {
        if (day < today) {
            past.push_back(day);
        }
    }
    std::sort(past.begin(), past.end(), std::greater<>());
    // The newest earlier file already past what is kept: the clock jumped or the log stood still
    // that long. Nothing goes until a day has passed at this date.
    if (past.empty() || today - past.front() > nKeep) {
        return {};
    }
    std::vector<std::int64_t> removed;
    // Today's file and the newest ones before it stay whatever their dates.
    for (std::size_t i = static_cast<std::size_t>(nKeep > 1 ? nKeep - 1 : 0); i < past.size(); ++i) {
        if (today - past[i] >= nKeep) {
            removed.push_back(past[i]);
        }
    }
    return removed;
}

int CStatusLog::Prune(const std::tm& today, const std::string& header) const {
    const std::string lead = OwnLead(header);
    std::error_code error;
    std::filesystem::directory_iterator it(m_strFolder, error);
    std::vector<std::int64_t> days;
    std::vector<std::string> paths;
    // Bounded: a folder of a great many files is pruned over several days' first writes.
    for (int n = 0; !error && it != std::filesystem::directory_iterator() && n < 100000;
         it.increment(error), ++n) {
        std::int64_t day = 0;
        if (!DayOfName(it->path().filename().string(), day)) {
            continue;
        }
        // Only the log's own: a regular file that begins as the log begins every file.
        std::string reason;
        const int fd = OpenRegular(it->path().string(), O_RDONLY, reason);
        if (fd < 0) {
            continue;
        }
        const bool bOwn = ReadAt(fd, lead.size(), 0) == lead;
        ::close(fd);
        if (bOwn) {
            days.push_back(day);
            paths.push_back(it->path().string());
        }
    }
    const std::vector<std::int64_t> expired = DaysToRemove(days, DayNumber(today), m_nRetentionDays);
    int removed = 0;
    for (std::size_t i = 0; i < days.size(); ++i) {
        if (std::find(expired.begin(), expired.end(), days[i]) != expired.end() &&
            ::unlink(paths[i].c_str()) == 0) {
            ++removed;
        }
    }
    return removed;
}
