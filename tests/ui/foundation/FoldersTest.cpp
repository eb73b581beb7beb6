// Where reports, captures and the default configuration go when the program's own folder is
// usable and when it is not (an installed program in a folder the user cannot write).

#include "Platform/Folders.h"

#include <QSettings>
#include <QString>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class FoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_root / "home");
        fs::create_directories(m_root / "prefix/bin");
        // The user's folders live in the scratch tree: documents under HOME, no user-dirs file.
        ::setenv("HOME", (m_root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root / "home/.config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root / "home/.local/share").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (m_root / "xdg").c_str(), 1);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString((m_root / "profile").string()));
        Platform::SetChosenReportFolder({});
    }
    void TearDown() override { Platform::SetChosenReportFolder({}); }
    static void Touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "[QMD416 Configuration]\n";
    }
    std::string Bin() const { return (m_root / "prefix/bin").string(); }
    std::string Documents() const { return (m_root / "home/Documents/QMD416 Reports").string(); }

    CTempFolder m_scratch{"qmd416-folders"};
    fs::path m_root = m_scratch.Path();
};

} // namespace

TEST_F(FoldersTest, ReportsGoToTheChosenFolderElseTheProgramsElseDocuments) {
    struct Case {
        const char* what;
        std::string chosen;
        std::string program;
        std::string expected;
    };
    const std::string chosen = (m_root / "chosen").string();
    const std::string missing = (m_root / "missing").string();
    const Case cases[] = {
        {"writable program folder", "", Bin(), Bin()},
        {"program folder cannot be written", "", missing, Documents()},
        {"program folder unknown", "", "", Documents()},
        // A chosen folder is taken as it is, even a missing one: the report then fails with its name
        // rather than landing somewhere the operator did not ask for.
        {"chosen folder", chosen, Bin(), chosen},
        {"chosen folder missing", missing, Bin(), missing},
    };
    for (const Case& c : cases) {
        Platform::SetChosenReportFolder(c.chosen);
        EXPECT_EQ(Platform::ReportFolder(c.program), c.expected) << c.what;
    }
    // The documents folder is made when it is first needed.
    EXPECT_TRUE(fs::is_directory(Documents()));
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(FoldersTest, ChosenReportFolderIsKeptInTheProfile) {
    Platform::SaveChosenReportFolder((m_root / "kept").string());
    Platform::SetChosenReportFolder({});
    Platform::LoadChosenReportFolder();
    EXPECT_EQ(Platform::ChosenReportFolder(), (m_root / "kept").string());
    // A folder given on the command line wins over the profile's.
    Platform::SetChosenReportFolder((m_root / "option").string());
    Platform::LoadChosenReportFolder();
    EXPECT_EQ(Platform::ChosenReportFolder(), (m_root / "option").string());
    // Kept beside the communication settings, in its own section.
    const QSettings profile(QSettings::IniFormat, QSettings::UserScope, "Halvex", "QMD416");
    EXPECT_EQ(profile.value("Folders/ReportDir").toString().toStdString(), (m_root / "kept").string());
}

TEST_F(FoldersTest, DefaultConfigurationNextToTheProgramThenInstalledThenDataDirs) {
    const fs::path local = m_root / "prefix/bin/QMD416.cfg";
    const fs::path installed = m_root / "prefix/share/qmd416/QMD416.cfg";
    const fs::path xdg = m_root / "xdg/qmd416/QMD416.cfg";

    // None there: the default path, so that the missing file is named where it was looked for.
    EXPECT_EQ(Platform::DefaultConfigurationPath(Bin()), local.string());
    Touch(xdg);
    EXPECT_EQ(Platform::DefaultConfigurationPath(Bin()), xdg.string());
    Touch(installed);
    EXPECT_EQ(Platform::DefaultConfigurationPath(Bin()), installed.string());
    EXPECT_EQ(Platform::ConfigurationFolder(Bin()), installed.parent_path().string());
    Touch(local);
    EXPECT_EQ(Platform::DefaultConfigurationPath(Bin()), local.string());
    EXPECT_EQ(Platform::ConfigurationFolder(Bin()), Bin());
    EXPECT_EQ(Platform::DefaultConfigurationPath(""), "");
}

TEST_F(FoldersTest, CapturesGoToTheReportFolderWhenTheCurrentFolderIsGone) {
    const fs::path before = fs::current_path();
    EXPECT_EQ(Platform::CaptureFolder(Bin()), "") << "the current folder, as always";
    // A current folder that cannot take a file (removed under the program; as root nothing else
    // is unwritable) sends captures where the reports go.
    const fs::path gone = m_root / "gone";
    fs::create_directories(gone);
    fs::current_path(gone);
    fs::remove(gone);
    const std::string folder = Platform::CaptureFolder((m_root / "missing").string());
    fs::current_path(before);
    EXPECT_EQ(folder, Documents());
}
