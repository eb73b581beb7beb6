// The status log's daily files: a file per local day, the header written once per file and again
// when the columns change, an earlier run's file continued under its own header, and the days kept.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Files/StatusLog.h"
#include "support/TempFolder.h"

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
    EXPECT_EQ(CTempFolder::Read(folder.Path() / "qmd416-status-2026-12-31.csv"), "h,a\n1,a\n2,a\nh,b\n3,b\n7,b\n");
    EXPECT_EQ(CTempFolder::Read(folder.Path() / "qmd416-status-2027-01-01.csv"),
              "h,b\n4,b\n5,b\nh,a\n6,a\nh,b\n8,b\n");
}

TEST(StatusLog, KeepsItsOwnFilesOfTheDaysAskedAndNothingElseIsTouched) {
    CTempFolder folder("qmd416-statuslog");
    for (const char* name : {"qmd416-status-2026-12-13.csv", "qmd416-status-2026-12-14.csv",
                             "qmd416-status-2025-02-30.csv", "qmd416-status-2026-1-1.csv", "notes.csv"}) {
        folder.Write(name, "x\n");
    }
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

} // namespace
