#include "Files/StatusLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    return DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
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

// The last header line of a file: the last line that starts like `header` up to its first comma
// (a record kind that changed wrote its header again). Empty when there is none.
std::string LastHeader(const std::string& path, const std::string& header) {
    const std::string lead = header.substr(0, header.find(',') + 1);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr || lead.empty()) {
        if (file != nullptr) {
            std::fclose(file);
        }
        return {};
    }
    std::string found;
    std::string line;
    bool bAtStart = true; // of a line
    bool bCandidate = false;
    for (int c = 0; (c = std::fgetc(file)) != EOF;) {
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
            line += static_cast<char>(c);
            bCandidate = line.size() < lead.size() ? lead.compare(0, line.size(), line) == 0
                                                   : line.compare(0, lead.size(), lead) == 0;
            bAtStart = false;
        }
    }
    std::fclose(file);
    return found;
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
        Prune(day);
    }
    std::error_code error;
    const std::uintmax_t sizeBefore = std::filesystem::exists(path, error) ? std::filesystem::file_size(path, error) : 0;
    if (m_strHeader.empty() && sizeBefore > 0) {
        // A file from an earlier run: its columns go on when they are the same.
        m_strHeader = LastHeader(path, header);
    }
    std::string text;
    if (header != m_strHeader) {
        text = header + "\n";
    }
    text += line + "\n";
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        strError = "cannot open " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    const bool bWritten = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const int writeErrno = errno;
    const bool bClosed = std::fclose(file) == 0;
    if (!bWritten || !bClosed) {
        strError = "cannot write " + path + " (" + std::strerror(bWritten ? errno : writeErrno) + ")";
        std::filesystem::resize_file(path, sizeBefore, error);
        return false;
    }
    m_strHeader = header;
    return true;
}

int CStatusLog::Prune(const std::tm& today) const {
    const std::int64_t now = DayNumber(today);
    std::error_code error;
    std::filesystem::directory_iterator it(m_strFolder, error);
    int removed = 0;
    // Bounded: a folder of a great many files is pruned over several days' first writes.
    for (int n = 0; !error && it != std::filesystem::directory_iterator() && n < 100000; it.increment(error), ++n) {
        std::int64_t day = 0;
        const std::string name = it->path().filename().string();
        if (DayOfName(name, day) && now - day >= m_nRetentionDays && it->is_regular_file(error)) {
            if (std::filesystem::remove(it->path(), error)) {
                ++removed;
            }
        }
    }
    return removed;
}
