/*
 * Checks the status report from its text to its file on disk. The fixture tests send a fixed
 * record or a short body, a fixed time and fixed version lines through CreateStatusReport or
 * SaveReportFile into a fresh folder, then compare the returned path, the folder's listing and the
 * file's contents. Several of them first put something in the way: taken names, planted links,
 * racing processes, a missing folder or a file size limit. The remaining tests need no folder of
 * their own and look at the report body, the version lines and the program's folder directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "Controls/VersionInfo.h"
#include "Files/NewFile.h"
#include "Files/ProgramFolder.h"
#include "Status/QMD416Status.h"
#include "support/Records.h"
#include "support/StandsAtName.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using qmd416test::LocalTime;
using qmd416test::ReadFile;

// The golden files are read straight from the source tree, so the build must define
// QMD416_SOURCE_DIR as a string holding the root of that tree.
fs::path DataFolder() {
    return fs::path(QMD416_SOURCE_DIR) / "tests" / "unit" / "data";
}

// The record behind both golden files. A printed value changed here must be changed in both of
// them too. Signs, zeros and fractions are mixed so that a lost sign or a swapped field shows up
// in the text.
ArrayStatus ReportRecord() {
    ArrayStatus s;
    s.DeviceType = 0x41;
    s.FirmwareVersion = 0x12;
    s.FirmwareBuild = 3;
    s.SerialNumber = 12345;
    s.DateTime = "11/21/24 20/12/40";
    s.FeatureSet = 10;
    s.GlobalStatus = 0x81;
    s.UptimeHours = 17;
    s.LedState = 3;
    // State, HV monitor, detector temperature, TEC voltage, HV select.
    const std::array<qmd416test::ChannelRow, 7> rows = {{
        {3, -100.0f, 300.0f, 1.5f, 1},
        {1, -99.5f, 298.1f, -0.001f, 3},
        {0, 0.0f, 0.0f, 0.0f, 0},
        {2, 12.5f, -10.5f, 2.25f, 2},
        {4, 250.0f, 273.2f, 32.767f, 1},
        {5, 1000.5f, 3276.7f, -32.768f, 0},
        {9, -16384.0f, 0.1f, 0.5f, 2},
    }};
    // The rows fill only channels 1 to 7, so the eighth slots are set by hand below; with non-zero
    // values there, a report that printed them would no longer match.
    qmd416test::SetChannels(s, rows);
    // The eighth slots and Word90 appear nowhere in the report.
    s.ChannelState[7] = 3;
    s.HvMonitor[7] = 5.0f;
    s.HvSelect[7] = 3;
    s.Word90 = 0x1234;
    s.Minus5VMonitor = -5000;
    s.Plus3V3Monitor = 3300;
    s.Plus5VMonitor = 4995;
    s.TecVMonitor = -1234;
    s.BoardTemp = -10;
    s.CurrentMonitor = 250;
    s.Hv1Setting = 500;
    s.Hv2Setting = -200;
    s.Hv3Setting = 0;
    s.HeatSinkTemp = 45;
    s.FanStatus = 0xFF;
    s.EcoByte = 0;
    s.Byte99 = 0xA5;
    return s;
}

// The program lines the golden files were made with.
const std::string kVersion = "QMD416\r\nqmd416.exe 1.0.0 Nov  5 2024 09:30:05\r\n";

// Reports go into a fresh folder of their own, at a fixed time, with fixed version lines.
class StatusReportTest : public ::testing::Test {
protected:
    // The time gives the stamp 20241121_201240, which most tests here spell out in the file names
    // they expect.
    void SetUp() override {
        m_reportFolder = m_folder.string();
        SetTime(LocalTime(2024, 11, 21, 20, 12, 40));
    }
    void SetTime(std::tm time) { m_time = time; }
    // Gives bare names, and folders or links count as well as files, so a leftover of any kind
    // makes a comparison fail.
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_folder)) {
            names.push_back(entry.path().filename().string());
        }
        // Directory iteration has no defined order; sorting lets a test compare the result with a
        // fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay declared before m_folder: members are initialised in declaration order, and
    // m_folder is taken from this object.
    CTempFolder m_scratch{"qmd416-report"};
    fs::path m_folder = m_scratch.Path();
    std::string m_reportFolder; // where the reports are asked to go
    std::tm m_time{};
};

TEST_F(StatusReportTest, WithConfigurationMatchesTheGoldenFile) {
    std::string path;
    ASSERT_TRUE(CQMD416Status::CreateStatusReport(ReportRecord(), "AINP=POS;\r\nTECS=220;\r\nHVSE=-500;\r\n",
                                                  m_reportFolder, m_time, kVersion, &path));
    EXPECT_EQ(path, (m_folder / "QMD416StatusReport_20241121_201240.txt").string());
    EXPECT_EQ(Files(), std::vector<std::string>{"QMD416StatusReport_20241121_201240.txt"});
    const std::string golden = ReadFile(DataFolder() / "StatusReport_config.txt");
    // Without this stop, an empty golden text would match an empty report and the test would pass
    // without checking anything.
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadFile(path), golden);
}

TEST_F(StatusReportTest, WithoutConfigurationMatchesTheGoldenFile) {
    // Single-digit month, day, hour, minute and second show that each is padded with a zero: 2
    // January 2025, 00:05:09 becomes 20250102_000509.
    SetTime(LocalTime(2025, 1, 2, 0, 5, 9));
    std::string path;
    ASSERT_TRUE(
        CQMD416Status::CreateStatusReport(ReportRecord(), "", m_reportFolder, m_time, kVersion, &path));
    EXPECT_EQ(fs::path(path).filename(), "QMD416StatusReport_20250102_000509.txt");
    const std::string golden = ReadFile(DataFolder() / "StatusReport_empty.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(ReadFile(path), golden);
    // The configuration block is the only difference between the two layouts.
    EXPECT_EQ(golden.find("[QMD416 Configuration]"), std::string::npos);
    // With no configuration, the divider after BYTE99 is followed by one blank line and then the
    // DONE block.
    EXPECT_NE(golden.find("BYTE99 (Currently unused): 0xA5\r\n"
                          "----------------------------------------\r\n"
                          "\r\n"
                          "----------------------------------------\r\n"
                          "------------------DONE------------------\r\n"
                          "----------------------------------------\r\n"
                          "\r\n"),
              std::string::npos);
}

// Reports of one second each get a name of their own: the stamped name, then "_1", "_2" before
// ".txt"; none replaces another.
TEST_F(StatusReportTest, ReportsOfOneSecondEachGetTheirOwnName) {
    const std::string base = "QMD416StatusReport_20241121_201240";
    const char* bodies[] = {"first body", "second", "third"};
    std::vector<std::string> paths;
    // The same m_time goes in on each pass, so the second and third reports find the stamped name
    // already taken.
    for (const char* body : bodies) {
        std::string path;
        ASSERT_TRUE(CQMD416Status::SaveReportFile(body, m_reportFolder, m_time, kVersion, &path));
        paths.push_back(path);
    }
    // The plain name sorts first because '.' comes before '_' in character order.
    ASSERT_EQ(Files(), (std::vector<std::string>{base + ".txt", base + "_1.txt", base + "_2.txt"}));
    for (std::size_t i = 0; i < paths.size(); ++i) {
        // Index 0 has no suffix; index 2 gives "_2.txt".
        EXPECT_EQ(paths[i], m_reportFolder + "/" + base + (i == 0 ? "" : "_" + std::to_string(i)) + ".txt");
        EXPECT_TRUE(ReadFile(paths[i]).ends_with(std::string("\r\n\r\n") + bodies[i] + "\r\n")) << paths[i];
    }
}

// Whatever already stands at the report's name is a taken name: never written through, replaced
// or removed; the report takes the next free name.
TEST_F(StatusReportTest, WhatStandsAtTheReportsNameIsLeftAndTheNextNameTaken) {
    using qmd416test::AtName;
    const fs::path report = m_folder / "QMD416StatusReport_20241121_201240.txt";
    for (const AtName kind : {AtName::Regular0600, AtName::LinkToFile, AtName::DanglingLink, AtName::Fifo,
                              AtName::LinkToDevNull, AtName::Folder}) {
        SCOPED_TRACE(qmd416test::AtNameLabel(kind));
        // SetUp runs once per test, not per pass. A "_1" report left from the previous kind would
        // push this one to "_2".
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        ASSERT_TRUE(qmd416test::Plant(kind, report));
        std::string path;
        ASSERT_TRUE(CQMD416Status::SaveReportFile("body", m_reportFolder, m_time, kVersion, &path));
        EXPECT_EQ(path, (m_folder / "QMD416StatusReport_20241121_201240_1.txt").string());
        EXPECT_TRUE(ReadFile(path).ends_with("\r\nbody\r\n"));
        std::string why;
        EXPECT_TRUE(qmd416test::StillPlanted(kind, report, why)) << why;
        // Contents are read back for these two kinds only; opening a FIFO to read, for example,
        // would block with no writer.
        if (kind == AtName::Regular0600 || kind == AtName::LinkToFile) {
            EXPECT_EQ(ReadFile(kind == AtName::LinkToFile ? qmd416test::LinkTarget(report) : report),
                      qmd416test::kPlantedText);
        }
        // Writing through a dangling link would create its target. The && keeps LinkTarget from
        // being asked about the other kinds.
        EXPECT_FALSE(kind == AtName::DanglingLink && fs::exists(qmd416test::LinkTarget(report)));
    }
}

// Writers racing in one second (two programs, two device servers on one folder) never share a name:
// the name is taken by creating the file exclusively.
TEST_F(StatusReportTest, ProcessesRacingInOneSecondEachKeepTheirReport) {
    constexpr int kWriters = 8;
    std::vector<pid_t> children;
    for (int i = 0; i < kWriters; ++i) {
        // Each child inherits the same folder and time, so all eight ask for the same stamped
        // name.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child hands its result back as an exit code, because a failed expectation in the
            // child would not reach the parent. Leaving through _exit skips destructors and exit
            // handlers, so the child does not tear down its copy of the fixture or run the rest of
            // the tests.
            const bool ok = CQMD416Status::SaveReportFile("writer " + std::to_string(i), m_reportFolder,
                                                          m_time, kVersion);
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> names = Files();
    ASSERT_EQ(names.size(), static_cast<std::size_t>(kWriters));
    // Equal texts collapse in a set, so two files holding the same writer's report bring the count
    // below eight.
    std::set<std::string> writers;
    for (const std::string& name : names) {
        const std::string text = ReadFile(m_folder / name);
        // The body comes last in the file, so the search runs from the end and keeps only the
        // tail, such as "writer 3" and its line break.
        const std::size_t at = text.rfind("writer ");
        writers.insert(at == std::string::npos ? std::string() : text.substr(at));
    }
    EXPECT_EQ(writers.size(), static_cast<std::size_t>(kWriters)) << "every report whole, none lost";
}

// A link planted at a predictable name beside the report ("<report>.part") is never written
// through: neither an existing file nor a new one appears at its target, and the report still comes
// out whole.
TEST_F(StatusReportTest, ALinkPlantedAtTheTemporaryNameIsNotFollowed) {
    const fs::path report = m_folder / "QMD416StatusReport_20241121_201240.txt";
    const fs::path victim = m_folder / "victim";
    const fs::path absent = m_folder / "created-through-link";
    const struct {
        const char* label;
        fs::path target;
    } cases[] = {{"link to a file", victim}, {"dangling link", absent}};
    for (const auto& c : cases) {
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        // The temporary stream closes at the end of the statement, so "keep" is on disk before the
        // report is saved.
        std::ofstream(victim, std::ios::binary) << "keep";
        fs::create_symlink(c.target, report.string() + ".part");
        ASSERT_TRUE(CQMD416Status::SaveReportFile("body", m_reportFolder, m_time, kVersion)) << c.label;
        EXPECT_EQ(ReadFile(victim), "keep") << c.label;
        EXPECT_FALSE(fs::exists(absent)) << c.label;
        EXPECT_TRUE(ReadFile(report).ends_with("\r\nbody\r\n")) << c.label;
        // The planted link must also survive as a link, neither removed nor replaced by a file.
        EXPECT_TRUE(fs::is_symlink(report.string() + ".part")) << c.label;
        EXPECT_FALSE(fs::exists(report.string() + ".1.part")) << c.label;
    }
}

TEST_F(StatusReportTest, AMissingFolderReportsFailureAndLeavesNothing) {
    // Only the subfolder is missing; its parent exists, so a saver that created folders on its own
    // would succeed and be caught below.
    m_reportFolder = (m_folder / "no-such-folder").string();
    std::string path;
    EXPECT_FALSE(
        CQMD416Status::CreateStatusReport(ReportRecord(), "", m_reportFolder, m_time, kVersion, &path));
    // Holds whether the path was left empty or filled in, since an empty path does not exist
    // either.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(m_folder / "no-such-folder"));
}

TEST_F(StatusReportTest, WhenEveryNameIsTakenNothingIsWritten) {
    // The bound is inclusive: the name with suffix kMaxSuffix must be taken as well, or the saver
    // could still use it.
    for (int n = 0; n <= CNewFile::kMaxSuffix; ++n) {
        // Folders serve as the obstacles, so a regular file found afterwards can only have come
        // from the saver.
        fs::create_directory(m_folder / CNewFile::SuffixedName("QMD416StatusReport_20241121_201240.txt", n));
    }
    EXPECT_FALSE(CQMD416Status::SaveReportFile("body", m_reportFolder, m_time, kVersion));
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder)) {
        EXPECT_TRUE(entry.is_directory()) << entry.path();
    }
}

TEST_F(StatusReportTest, AWriteCutShortLeavesNoReportThatLooksComplete) {
    // A file size limit makes the write fail part way, as a full disk would.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process; ignored, it lets the write past the limit return an
    // error that the saver can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The 4000 configuration bytes alone exceed this limit. Only the soft limit is lowered, so it
    // can be raised again afterwards without privileges.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool ok = CQMD416Status::CreateStatusReport(ReportRecord(), std::string(4000, 'X'), m_reportFolder,
                                                      m_time, kVersion);
    // Both settings apply to the whole process, so they are put back before the expectations and
    // do not disturb later tests or output files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(ok);
    EXPECT_TRUE(Files().empty());
}

TEST(StatusReportBody, LinesForSingleFields) {
    ArrayStatus s;
    s.FeatureSet = 10;
    s.BoardTemp = 35;
    // Index 6 is printed as channel 7: slots count from 0, channels from 1.
    s.HvSelect[6] = 2;
    const std::string body = CQMD416Status::BuildReportBody(s, "");
    EXPECT_NE(body.find("\r\nFeature Set: 0x0A\r\n"), std::string::npos);
    // The degree sign is the single byte 0xB0. The literal is split because C is a hex digit and
    // would otherwise be read as part of the escape.
    EXPECT_NE(body.find("\r\nControl Board Temperature: 35 \xB0"
                        "C\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("\r\nChannel 7 HV Select: 2\r\n"), std::string::npos);
    // HeatSinkTemp is not set here, so this also relies on a new ArrayStatus holding 0 there.
    EXPECT_NE(body.find("\r\nHeat Sink Temperature \xB0"
                        "C: 0\r\n"),
              std::string::npos);
}

TEST(StatusReportBody, ConfigurationIsCopiedVerbatim) {
    const std::string config = "A=1;\r\nodd\tbytes \xFF\x01;"; // not ending in a line break
    const std::string body = CQMD416Status::BuildReportBody(ArrayStatus{}, config);
    // The divider follows the configuration's last byte directly: no line break is added when the
    // text lacks one.
    EXPECT_NE(
        body.find("[QMD416 Configuration]\r\n" + config + "----------------------------------------\r\n"),
        std::string::npos);
}

TEST(StatusReportVersion, LinesComeFromTheVersionRecord) {
    const CVersionInfo version;
    const std::string text = CQMD416Status::GetProgramVersionText();
    EXPECT_EQ(text, version.GetProductName() + "\r\n" + version.m_strFileName + " " +
                        version.GetProductVersion() + " " + CVersionInfo::GetBuildDate() + " " +
                        CVersionInfo::GetBuildTime() + "\r\n");
    // The day may start with a space, as in "Nov  5", because the build date pads single digits
    // that way.
    EXPECT_TRUE(
        std::regex_match(text, std::regex("QMD416\r\n[^ ]+\\.exe [0-9.]+ "
                                          "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] "
                                          "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\r\n")))
        << text;
}

TEST(StatusReportFolder, IsTheFolderOfTheRunningProgram) {
    const std::string folder = ProgramFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_NE(folder.back(), '/');
    // Compares the folders themselves, not their spelling, so a path that goes through a link
    // still matches.
    EXPECT_TRUE(fs::equivalent(folder, fs::path(CVersionInfo::GetModulePath()).parent_path()));
    EXPECT_TRUE(fs::exists(fs::path(folder) / fs::path(CVersionInfo::GetModulePath()).filename()));
}

} // namespace
