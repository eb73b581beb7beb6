#pragma once
// The programs' diagnostic log: one line per event on standard error, filtered by one level that
// every program takes as --log-level (or QMD416_LOG_LEVEL). When standard error is the journal
// (systemd sets JOURNAL_STREAM to its device and inode) each line starts with the sd-daemon
// priority "<N>", so the journal keeps the level; anywhere else the line is plain text. Std only.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "CommandLine/CommandLine.h"

namespace Log {

// The syslog priorities, so that a level is its own "<N>" prefix.
enum class Level : std::uint8_t { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

inline constexpr const char* kEnvLevel = "QMD416_LOG_LEVEL";
inline constexpr const char* kLevelNames = "error, warning, notice, info or debug";

// "error", "warning", "notice", "info", "debug" (any case) or their numbers 3 to 7.
bool ParseLevel(std::string_view text, Level& level);
const char* LevelName(Level level);

// The --log-level option of a program's table (falls back to QMD416_LOG_LEVEL), under `group`.
CommandLine::Option LevelOption(const std::string& group, const std::string& help = "");

// What is written from now on: lines at `level` and more urgent. Default: notice.
void SetLevel(Level level);
Level CurrentLevel();
bool Enabled(Level level);

// Whether `journalStream` (JOURNAL_STREAM's "DEV:INODE") names the file open as `fd`.
bool IsJournalStream(const char* journalStream, int fd);

// One line: "<N>program: text" for the journal, "program: text" else. Line breaks in `text`
// become spaces, so that one event stays one journal entry.
std::string FormatLine(Level level, std::string_view program, std::string_view text, bool bJournal);

// Where and as what the lines go (default: standard error, journal form decided from the
// environment at the first line).
void SetProgram(std::string_view program);
void SetSink(std::FILE* sink, bool bJournal);

void Write(Level level, std::string_view text);
inline void Error(std::string_view text) {
    Write(Level::Error, text);
}
inline void Warning(std::string_view text) {
    Write(Level::Warning, text);
}
inline void Notice(std::string_view text) {
    Write(Level::Notice, text);
}
inline void Info(std::string_view text) {
    Write(Level::Info, text);
}
inline void Debug(std::string_view text) {
    Write(Level::Debug, text);
}

// A state that is told once per change: a link lost for an hour is one line when it goes and one
// when it comes back, not one per poll.
class StateLine {
public:
    // Writes `text` at `level` when `state` differs from the last one given; true when written
    // (or filtered out by the level) because the state changed.
    bool Report(std::string_view state, Level level, std::string_view text);
    const std::string& State() const { return m_strState; }

private:
    std::string m_strState;
    bool m_bAny = false;
};

} // namespace Log
