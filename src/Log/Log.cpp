/*
 * Filters diagnostic messages by level and writes each as one flushed line to a shared sink. Write
 * tests the atomic level first, without a lock, then holds the sink's mutex while it settles the
 * output form, formats and prints. The form is worked out from the environment at the first line
 * that passes the filter, unless SetSink has fixed it before. StateLine sits on top of Write and
 * lets a message through only when its state changes.
 */
#include "Log/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <mutex>

#include "CommandLine/CommandLine.h"

namespace Log {
namespace {

std::atomic<int> g_level{static_cast<int>(Level::Notice)};

// All fields are read and written under the mutex; bDecided says that bJournal is final and the
// environment need not be consulted.
struct Sink {
    std::mutex mutex;
    std::string program = "qmd416";
    std::FILE* file = nullptr; // null: standard error, journal form from the environment
    bool bJournal = false;
    bool bDecided = false;
};

// Built on first call, so logging from another file's static initializer finds a ready sink.
Sink& TheSink() {
    static Sink sink;
    return sink;
}

struct Name {
    const char* text;
    Level level;
};
constexpr Name kNames[] = {{"error", Level::Error},
                           {"warning", Level::Warning},
                           {"notice", Level::Notice},
                           {"info", Level::Info},
                           {"debug", Level::Debug}};

} // namespace

// Names are tried before numbers, so "WARNING" and "4" both give Level::Warning. On failure the
// caller's level stays untouched.
bool ParseLevel(std::string_view text, Level& level) {
    std::string lower;
    for (const char c : text) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const Name& n : kNames) {
        if (lower == n.text) {
            level = n.level;
            return true;
        }
    }
    int number = 0;
    // The range 3 to 7 matches the enumerators, which keeps the cast below from producing an
    // unnamed level.
    if (CommandLine::ParseNumber(text, number, 3, 7)) {
        level = static_cast<Level>(number);
        return true;
    }
    return false;
}

const char* LevelName(Level level) {
    for (const Name& n : kNames) {
        if (n.level == level) {
            return n.text;
        }
    }
    return "notice";
}

CommandLine::Option LevelOption(const std::string& group, const std::string& help) {
    return {"--log-level",
            CommandLine::Takes::Value,
            "LEVEL",
            help.empty() ? std::string("diagnostics on standard error from LEVEL up: error, warning,\n"
                                       "notice (default), info or debug (env ") +
                               kEnvLevel + ")"
                         : help,
            [](const std::string& value, std::string&) {
                Level level{};
                if (!ParseLevel(value, level)) {
                    return false;
                }
                // Takes effect as soon as the option's value is handled, so lines logged earlier
                // were filtered by the previous level.
                SetLevel(level);
                return true;
            },
            std::string("(") + kLevelNames + ")",
            kEnvLevel,
            group};
}

void SetLevel(Level level) {
    g_level = static_cast<int>(level);
}

Level CurrentLevel() {
    return static_cast<Level>(g_level.load());
}

bool Enabled(Level level) {
    // Smaller numbers are more urgent: at Notice (5), Warning (4) passes and Info (6) does not.
    return static_cast<int>(level) <= g_level.load();
}

// The variable alone proves nothing, because a child process inherits it even when its standard
// error is redirected; device and inode must both match the open descriptor.
bool IsJournalStream(const char* journalStream, int fd) {
    if (journalStream == nullptr || *journalStream == '\0') {
        return false;
    }
    const std::string_view text(journalStream);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    if (!CommandLine::ParseNumber(text.substr(0, colon), dev, 0ULL, ~0ULL) ||
        !CommandLine::ParseNumber(text.substr(colon + 1), ino, 0ULL, ~0ULL)) {
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return false;
    }
    return static_cast<unsigned long long>(st.st_dev) == dev &&
           static_cast<unsigned long long>(st.st_ino) == ino;
}

std::string FormatLine(Level level, std::string_view program, std::string_view text, bool bJournal) {
    std::string line;
    if (bJournal) {
        line += '<';
        // Works because every level is a single digit: Error (3) gives "<3>".
        line += static_cast<char>('0' + static_cast<int>(level));
        line += '>';
    }
    line.append(program);
    line += ": ";
    for (const char c : text) {
        // Each character is replaced singly, so "\r\n" becomes two spaces.
        line += (c == '\n' || c == '\r') ? ' ' : c;
    }
    line += '\n';
    return line;
}

void SetProgram(std::string_view program) {
    Sink& sink = TheSink();
    const std::lock_guard lock(sink.mutex);
    sink.program = program;
}

// A null file keeps standard error but still fixes the form. The file is not closed here, so the
// caller must keep it open while lines may be written.
void SetSink(std::FILE* file, bool bJournal) {
    Sink& sink = TheSink();
    const std::lock_guard lock(sink.mutex);
    sink.file = file;
    sink.bJournal = bJournal;
    sink.bDecided = true;
}

void Write(Level level, std::string_view text) {
    if (!Enabled(level)) {
        return;
    }
    Sink& sink = TheSink();
    const std::lock_guard lock(sink.mutex);
    if (!sink.bDecided) {
        sink.bJournal = IsJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
        sink.bDecided = true;
    }
    std::FILE* out = sink.file != nullptr ? sink.file : stderr;
    const std::string line = FormatLine(level, sink.program, text, sink.bJournal);
    std::fputs(line.c_str(), out);
    std::fflush(out);
}

bool StateLine::Report(std::string_view state, Level level, std::string_view text) {
    // m_bAny lets the first report through even when its state is empty, which would otherwise
    // equal the initial m_strState.
    if (m_bAny && state == m_strState) {
        return false;
    }
    m_bAny = true;
    // Stored even if the level filters the line out, so lowering the threshold later does not
    // repeat an old change.
    m_strState = state;
    Write(level, text);
    return true;
}

} // namespace Log
