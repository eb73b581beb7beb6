// The diagnostic log: level names, the journal's priority prefix, recognising the journal's stream,
// and a state told once per change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "Log/Log.h"

namespace {

// Checks the log's parsing, formatting and stream test by direct calls, and its filtering through
// a temporary file used as the sink. The last test sets program name, sink and level first, logs,
// then takes the sink away and reads the file back as one text.
TEST(Log, ParsesLevelNamesAndNumbers) {
    struct Case {
        const char* text;
        bool bOk;
        Log::Level level;
    };
    // Names match in either case and digits only from 3 to 7. The whole text must match, so a
    // trailing space or a sign fails. The level of a failing row is a filler that is not compared.
    const Case cases[] = {
        {"error", true, Log::Level::Error},
        {"WARNING", true, Log::Level::Warning},
        {"notice", true, Log::Level::Notice},
        {"Info", true, Log::Level::Info},
        {"debug", true, Log::Level::Debug},
        {"3", true, Log::Level::Error},
        {"7", true, Log::Level::Debug},
        {"2", false, {}},
        {"8", false, {}},
        {"", false, {}},
        {"warn ", false, {}},
        {"+5", false, {}},
        {"verbose", false, {}},
    };
    for (const Case& c : cases) {
        Log::Level level = Log::Level::Notice;
        EXPECT_EQ(Log::ParseLevel(c.text, level), c.bOk) << '"' << c.text << '"';
        if (c.bOk) {
            EXPECT_EQ(level, c.level) << c.text;
        }
    }
}

TEST(Log, JournalLinesCarryThePriorityAndStayOneLine) {
    EXPECT_EQ(Log::FormatLine(Log::Level::Warning, "qmd416ctl", "link lost", true),
              "<4>qmd416ctl: link lost\n");
    // Each CR or LF becomes one space, so "\r\n" leaves two.
    EXPECT_EQ(Log::FormatLine(Log::Level::Debug, "qmd416-sim", "a\nb\r\nc", false), "qmd416-sim: a b  c\n");
}

TEST(Log, RecognisesTheJournalStreamByDeviceAndInode) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    struct stat st {};
    ASSERT_EQ(fstat(fileno(file), &st), 0);
    const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    // Well formed, but the inode is another file's.
    const std::string other = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    EXPECT_TRUE(Log::IsJournalStream(mine.c_str(), fileno(file)));
    for (const char* text : {other.c_str(), "", "12", "a:b", ":", "1:2:3"}) {
        EXPECT_FALSE(Log::IsJournalStream(text, fileno(file))) << text;
    }
    // A null pointer is what getenv gives for an unset variable.
    EXPECT_FALSE(Log::IsJournalStream(nullptr, fileno(file)));
    std::fclose(file);
}

// The level filters what is written, and a state that stays is written once.
TEST(Log, FiltersByLevelAndTellsAStateOncePerChange) {
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Log::SetProgram("test");
    Log::SetSink(sink, true);
    Log::SetLevel(Log::Level::Notice);
    Log::Info("not shown");
    Log::Notice("shown");
    Log::StateLine line;
    // Five equal reports must leave one line.
    for (int poll = 0; poll < 5; ++poll) {
        line.Report("lost", Log::Level::Warning, "link lost");
    }
    line.Report("live", Log::Level::Notice, "link live");
    line.Report("live", Log::Level::Notice, "link live");
    // Written again: only the state reported last counts, not those before it.
    line.Report("lost", Log::Level::Warning, "link lost");
    // Detached before the file is read and closed, so the log holds no closed stream.
    Log::SetSink(nullptr, false);

    // C requires repositioning between writing and reading the same stream.
    std::rewind(sink);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, sink) != nullptr) {
        text += buffer;
    }
    std::fclose(sink);
    EXPECT_EQ(text, "<5>test: shown\n<4>test: link lost\n<5>test: link live\n<4>test: link lost\n");
}

} // namespace
