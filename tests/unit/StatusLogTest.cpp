// The status log's daily files: a file per local day, the header written once per file and again
// when the columns change, an earlier run's file continued under its own header, and the days kept;
// only a regular file of the log's own is ever written or removed, whatever stands at a name and
// wherever the clock goes.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Files/StatusLog.h"
#include "support/StandsAtName.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using qmd416test::AtName;

namespace {

std::tm Day(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return t;
}

TEST(StatusLog, OneFilePerDayWithItsHeaderOnceAndAgainWhenTheColumnsChange) {
    CTempFolder folder("qmd416-statuslog");
    std::string error;
    {
        CStatusLog log(folder.Path().string(), 30);
        ASSERT_TRUE(log.Write(Day(2026, 12, 31), "h,a", "1,a", error)) << error;
        ASSERT_TRUE(log.Write(Day(2026, 12, 31), "h,a", "2,a", error));
        ASSERT_TRUE(log.Write(Day(2026, 12, 31), "h,b", "3,b", error)); // another record kind
        ASSERT_TRUE(log.Write(Day(2027, 1, 1), "h,b", "4,b", error));   // midnight
        EXPECT_EQ(log.CurrentPath(), (folder.Path() / "qmd416-status-2027-01-01.csv").string());
    }
    EXPECT_EQ(CTempFolder::Read(folder.Path() / "qmd416-status-2026-12-31.csv"), "h,a\n1,a\n2,a\nh,b\n3,b\n");
    // A later run goes on under the header in force at the file's end when its columns are the same.
    CStatusLog again(folder.Path().string(), 30);
    ASSERT_TRUE(again.Write(Day(2027, 1, 1), "h,b", "5,b", error));
    ASSERT_TRUE(again.Write(Day(2027, 1, 1), "h,a", "6,a", error));
    EXPECT_EQ(CTempFolder::Read(folder.Path() / "qmd416-status-2027-01-01.csv"), "h,b\n4,b\n5,b\nh,a\n6,a\n");
    CStatusLog third(folder.Path().string(), 30);
    ASSERT_TRUE(third.Write(Day(2026, 12, 31), "h,b", "7,b", error));
    ASSERT_TRUE(third.Write(Day(2027, 1, 1), "h,b", "8,b", error));
    EXPECT_EQ(CTempFolder::Read(folder.Path() / "qmd416-status-2026-12-31.csv"),
              "h,a\n1,a\n2,a\nh,b\n3,b\n7,b\n");
    EXPECT_EQ(CTempFolder::Read(folder.Path() / "qmd416-status-2027-01-01.csv"),
              "h,b\n4,b\n5,b\nh,a\n6,a\nh,b\n8,b\n");
}

TEST(StatusLog, KeepsItsOwnFilesOfTheDaysAskedAndNothingElseIsTouched) {
    CTempFolder folder("qmd416-statuslog");
    for (const char* name : {"qmd416-status-2026-12-13.csv", "qmd416-status-2026-12-14.csv",
                             "qmd416-status-2025-02-30.csv", "qmd416-status-2026-1-1.csv"}) {
        folder.Write(name, "h\n1\n"); // begun by a log of this header
    }
    folder.Write("notes.csv", "x\n");
    CStatusLog log(folder.Path().string(), 2); // today and yesterday
    std::string error;
    ASSERT_TRUE(log.Write(Day(2026, 12, 15), "h", "1", error)) << error;
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "qmd416-status-2026-12-13.csv"));
    for (const char* kept : {"qmd416-status-2026-12-14.csv", "qmd416-status-2026-1-1.csv", "notes.csv",
                             "qmd416-status-2026-12-15.csv"}) {
        EXPECT_TRUE(std::filesystem::exists(folder.Path() / kept)) << kept;
    }
    // A day that does not exist in a name of our form still dates the file (30 Feb is 2 March).
    EXPECT_FALSE(std::filesystem::exists(folder.Path() / "qmd416-status-2025-02-30.csv"));
    EXPECT_EQ(CStatusLog::FileName(Day(987, 3, 4)), "qmd416-status-0987-03-04.csv");

    // A folder where the day's file should be: refused with the path, nothing written.
    std::filesystem::create_directory(folder.Path() / "qmd416-status-2026-12-16.csv");
    EXPECT_FALSE(log.Write(Day(2026, 12, 16), "h", "1", error));
    EXPECT_NE(error.find("qmd416-status-2026-12-16.csv"), std::string::npos) << error;
}

// `offset` days after 15 December 2026.
std::tm DayAfter(int offset) {
    std::tm t = Day(2026, 12, 15 + offset);
    const std::time_t at = timegm(&t);
    gmtime_r(&at, &t);
    return t;
}

std::string NameAfter(int offset) {
    return CStatusLog::FileName(DayAfter(offset));
}

// What stands at the day's name is written only when it is the log's own regular file (or nothing,
// then made): a link is never followed, a pipe or device never opened to wait on or read without
// end, a file the log did not begin never appended to. Each is refused with the file's name, and
// the next day's file is written as usual.
TEST(StatusLog, OnlyItsOwnRegularFileAtTheDaysNameIsWritten) {
    const struct Case {
        AtName kind;
        bool bOwnFile; // a regular file the log began (else what Plant puts there)
    } cases[] = {
        {AtName::Absent, false},        {AtName::Regular0600, true},    {AtName::Regular0600, false},
        {AtName::LinkToFile, false},    {AtName::DanglingLink, false},  {AtName::LinkToDevNull, false},
        {AtName::LinkToDevFull, false}, {AtName::Device, false},        {AtName::Folder, false},
        {AtName::Socket, false},        {AtName::LinkToDevZero, false}, {AtName::Fifo, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(qmd416test::AtNameLabel(c.kind)) + (c.bOwnFile ? " of the log's" : ""));
        CTempFolder folder("qmd416-statuslog");
        const fs::path path = folder.Path() / NameAfter(0);
        if (c.bOwnFile) {
            folder.Write(path.filename().string(), "h,a\n1,a\n");
            ::chmod(path.c_str(), 0600);
        } else if (!qmd416test::Plant(c.kind, path)) {
            continue; // a device node needs root
        }
        CStatusLog log(folder.Path().string(), 30);
        std::string error;
        const bool bWritten = log.Write(DayAfter(0), "h,a", "2,a", error);
        const bool bExpected = c.kind == AtName::Absent || c.bOwnFile;
        EXPECT_EQ(bWritten, bExpected) << error;
        std::string why;
        EXPECT_TRUE(qmd416test::StillPlanted(c.kind, path, why)) << why;
        if (bExpected) {
            EXPECT_EQ(CTempFolder::Read(path), c.bOwnFile ? "h,a\n1,a\n2,a\n" : "h,a\n2,a\n");
            if (c.bOwnFile) {
                EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
            }
            continue;
        }
        EXPECT_NE(error.find(path.string()), std::string::npos) << error;
        if (c.kind == AtName::Regular0600 || c.kind == AtName::LinkToFile) {
            const fs::path file = c.kind == AtName::LinkToFile ? qmd416test::LinkTarget(path) : path;
            EXPECT_EQ(CTempFolder::Read(file), qmd416test::kPlantedText);
        }
        EXPECT_FALSE(c.kind == AtName::DanglingLink && fs::exists(qmd416test::LinkTarget(path)));
        // The polls go on: the next day's file is the log's own.
        ASSERT_TRUE(log.Write(DayAfter(1), "h,a", "3,a", error)) << error;
        EXPECT_EQ(CTempFolder::Read(folder.Path() / NameAfter(1)), "h,a\n3,a\n");
    }
}

// Retention against the clock: a day's first write removes what the clock can vouch for and no
// more. The newest files are kept whatever the date; after a jump past everything kept (forward by
// many days, or a week without polls) nothing goes until a day has passed at the new date; a file
// dated after today is neither today's nor removed. Files the log did not begin stay, whatever
// their names say.
TEST(StatusLog, RetentionRemovesOnlyWhatTheClockCanJustify) {
    const struct Case {
        const char* what;
        std::vector<int> existing; // days of the log's files before, from 15 December 2026
        std::vector<int> written;  // the days the writes see, in order
        std::vector<int> left;     // the log's files afterwards
    } cases[] = {
        {"the next day", {-2, -1, 0}, {0, 1}, {-1, 0, 1}},
        {"400 days ahead for one poll", {-2, -1, 0}, {0, 400}, {-2, -1, 0, 400}},
        {"400 days ahead and back", {-2, -1, 0}, {0, 400, 0}, {-2, -1, 0, 400}},
        {"400 days ahead and a day there", {-2, -1, 0}, {0, 400, 401}, {0, 400, 401}},
        {"a 1.5 s glitch across midnight", {-2, -1, 0}, {0, 1, 0, 1}, {-1, 0, 1}},
        {"400 days back", {-2, -1, 0}, {0, -400}, {-400, -2, -1, 0}},
        {"400 days back and forward again", {-2, -1, 0}, {0, -400, 0}, {-2, -1, 0}},
        {"a week without polls", {-2, -1, 0}, {7}, {-2, -1, 0, 7}},
        {"a week without polls, then a day", {-2, -1, 0}, {7, 8}, {0, 7, 8}},
        {"a file dated after today", {-2, -1, 0, 5}, {0}, {-2, -1, 0, 5}},
        {"a file dated after today, the next day", {-2, -1, 0, 5}, {1}, {-1, 0, 1, 5}},
        {"more files than kept, clock sane", {-9, -8, -7, -2, -1}, {0}, {-2, -1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTempFolder folder("qmd416-statuslog");
        for (const int day : c.existing) {
            folder.Write(NameAfter(day), "h,a\nold,a\n");
        }
        // Not the log's: begun by someone else, a link, a folder, another name.
        folder.Write(NameAfter(-30), "my own notes\n");
        folder.Write("elsewhere.csv", "h,a\nold,a\n");
        fs::create_symlink("elsewhere.csv", folder.Path() / NameAfter(-31));
        fs::create_directory(folder.Path() / NameAfter(-32));
        folder.Write("notes.csv", "h,a\n");
        CStatusLog log(folder.Path().string(), 3);
        std::string error;
        for (const int day : c.written) {
            ASSERT_TRUE(log.Write(DayAfter(day), "h,a", "new,a", error)) << error;
        }
        std::vector<int> left;
        for (int day = -500; day <= 500; ++day) {
            if (day != -30 && fs::is_regular_file(fs::symlink_status(folder.Path() / NameAfter(day)))) {
                left.push_back(day);
            }
        }
        EXPECT_EQ(left, c.left);
        for (const int foreign : {-30, -31, -32}) {
            EXPECT_TRUE(fs::exists(fs::symlink_status(folder.Path() / NameAfter(foreign)))) << foreign;
        }
        EXPECT_EQ(CTempFolder::Read(folder.Path() / NameAfter(-30)), "my own notes\n");
        EXPECT_EQ(CTempFolder::Read(folder.Path() / "elsewhere.csv"), "h,a\nold,a\n");
        EXPECT_TRUE(fs::exists(folder.Path() / "notes.csv"));
    }
}

} // namespace
