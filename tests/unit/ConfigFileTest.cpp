/*
 * Checks how configuration text is cleaned up and read from disk. Single lines go through
 * SectionToText and NormalizeEntry, whole files through ReadConfigurationFile, and usable entries
 * come out as a run of "NAME=VALUE;" commands in file order. The file cases write real files into
 * the fixture's folder and read them back by the path that Write returns. The last tests join the
 * default path, the folder of the running executable and the shipped example, so they need the
 * build's source folder macro and a Linux /proc.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Files/ConfigFile.h"
#include "Files/ProgramFolder.h"
#include "Protocol/ConfigText.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;

struct EntryCase {
    const char* line;
    const char* text; // SectionToText of the single line, normalised, no line breaks
};

class NormaliseLineTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(NormaliseLineTest, KeepsOnlyUsableEntries) {
    const EntryCase& c = GetParam();
    // The flags are line breaks off and normalising on. The line is the whole section, so an empty
    // result means that it was dropped.
    EXPECT_EQ(CConfigFile::SectionToText({c.line}, false, true), c.text) << '"' << c.line << '"';
}

// In "HVSE=ON ; high voltage" the ";" stands at index 8; the cut leaves "HVSE=ON ", the end is
// trimmed and one ";" is put back. The same cut at index 8 drops the second command of
// "TEC1=220;TEC2=230;", so a line gives one entry at most.
INSTANTIATE_TEST_SUITE_P(Lines, NormaliseLineTest,
                         ::testing::Values(
                             // without ";": a four-character name, "=", at least one value character
                             EntryCase{"HVSE=ON", "HVSE=ON;"}, EntryCase{"  HVSE=ON \t", "HVSE=ON;"},
                             EntryCase{"HVSE=1", "HVSE=1;"}, EntryCase{"HVSE=", ""}, EntryCase{"HVSE", ""},
                             EntryCase{"HVSE ON", ""}, EntryCase{"HVSEX=ON", ""}, // "=" at index 5
                             EntryCase{"HVS=ON", ""}, EntryCase{"HVSE=A=B", "HVSE=A=B;"},
                             // with ";": cut there when it stands at index 6 or later, dropped when earlier
                             EntryCase{"HVSE=ON ; high voltage", "HVSE=ON;"},
                             EntryCase{"HVSE=ON;", "HVSE=ON;"}, EntryCase{"TEC1=220;TEC2=230;", "TEC1=220;"},
                             EntryCase{"; comment", ""}, EntryCase{";HVSE=ON", ""},
                             EntryCase{"AB=1;", ""},          // ";" at index 4
                             EntryCase{"HVSE=;x", ""},        // ";" at index 5
                             EntryCase{"ABC=12;", "ABC=12;"}, // index 6: accepted whatever precedes it
                             EntryCase{"HELLO WORLD; x", "HELLO WORLD;"}, EntryCase{"HVSE  =  ;", "HVSE  =;"},
                             EntryCase{"", ""}, EntryCase{" \t ", ""}));

TEST(SectionToText, JoinsEntriesInOrderWithOptionalLineBreaks) {
    const Lines lines{"HVSE=OFF", "", "junk", "TECE=ON ; cooler", "  ", "TEC1=220"};
    EXPECT_EQ(CConfigFile::SectionToText(lines, false, true), "HVSE=OFF;TECE=ON;TEC1=220;");
    EXPECT_EQ(CConfigFile::SectionToText(lines, true, true), "HVSE=OFF;\r\nTECE=ON;\r\nTEC1=220;\r\n");
    // Without normalising, "junk" and the comment after TECE stay and no ";" is added, but empty
    // and blank lines are still left out.
    EXPECT_EQ(CConfigFile::SectionToText(lines, true, false),
              "HVSE=OFF\r\njunk\r\nTECE=ON ; cooler\r\nTEC1=220\r\n");
    EXPECT_EQ(CConfigFile::SectionToText({}, true, true), "");
}

TEST(NormalizeEntry, NeedsNameEqualsValue) {
    EXPECT_EQ(CConfigFile::NormalizeEntry("  TEC7=215  "), "TEC7=215;");
    EXPECT_EQ(CConfigFile::NormalizeEntry("TEC7="), "");
    // The fifth name character moves "=" to index 5, and an entry needs it at index 4.
    EXPECT_EQ(CConfigFile::NormalizeEntry("TEC77=215"), "");
}

class ConfigFileTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so this member is constructed and destroyed
    // once per test.
    CTempFolder m_folder;
};

TEST_F(ConfigFileTest, ReadsTheConfigurationSectionOfARealFile) {
    // HVSE=ON stands in an earlier section, so a reader that ignored the headings would return it
    // ahead of the wanted entries.
    const std::string path = m_folder.Write("mine.cfg", "; example\r\n"
                                                        "[Notes]\r\n"
                                                        "HVSE=ON\r\n"
                                                        "[QMD416 Configuration]\r\n"
                                                        "; switches\r\n"
                                                        "HVSE = OFF   ; keep high voltage off\r\n"
                                                        "TECE=ON\r\n"
                                                        "\r\n"
                                                        "AB=1;\r\n"
                                                        "TEC1=220\r\n");
    // The blanks around "=" are gone from the HVSE entry, whereas SectionToText alone keeps those
    // before "=", as in "HVSE  =;". "AB=1;" is dropped because its ";" stands at index 4.
    EXPECT_EQ(CConfigFile::ReadConfigurationFile(path), "HVSE=OFF;TECE=ON;TEC1=220;");
}

TEST_F(ConfigFileTest, MissingFileSectionOrEntriesGiveEmptyText) {
    // The one-argument reader answers all of these with the same empty text, so a caller that must
    // know the reason needs the form with an error string.
    const std::string cases[] = {
        (m_folder.Path() / "absent.cfg").string(),
        m_folder.Write("other.cfg", "[Other Configuration]\nHVSE=ON\n"),
        m_folder.Write("empty.cfg", "[QMD416 Configuration]\n\n"),
        m_folder.Write("unusable.cfg", "[QMD416 Configuration]\nHVSEX=ON\nAB=1;\n"),
        "",
    };
    for (const std::string& path : cases) {
        EXPECT_EQ(CConfigFile::ReadConfigurationFile(path), "") << path;
    }
}

// A file that cannot be taken whole is refused with a reason naming it; a missing section is not an
// error (the caller says there is nothing to send).
TEST_F(ConfigFileTest, RefusedFilesSayWhy) {
    std::string longSection = "[QMD416 Configuration]\n";
    // Each line is 9 characters with its line feed, so the section reaches 180000 characters, far
    // past the limit of 32767.
    for (int i = 0; i < 20000; ++i) {
        longSection += "TEC1=220\n";
    }
    // The text of nul.cfg is given its length, 42, because a string built from the bare literal
    // would end at the zero byte. The literal is split after \0 so that the two digits behind it
    // are not taken into the octal escape. /dev/zero has no end, so a reader that tried to take it
    // whole would not come back.
    const struct {
        std::string path;
        const char* error; // empty: accepted
        const char* text;
    } cases[] = {
        {(m_folder.Path() / "absent.cfg").string(), "cannot open ", ""},
        {m_folder.Path().string(), " is not a regular file", ""},
        {"/dev/zero", "/dev/zero is not a regular file", ""},
        {m_folder.Write("long.cfg", longSection),
         "long.cfg: the [QMD416 Configuration] section is longer than 32767 characters", ""},
        {m_folder.Write("nul.cfg", std::string("[QMD416 Configuration]\nFANE=ON\nHVS1=-5\0"
                                               "00\n",
                                               42)),
         "nul.cfg line 3 holds a NUL byte", ""},
        {m_folder.Write("other.cfg", "[Other Configuration]\nHVSE=ON\n"), "", ""},
        {m_folder.Write("good.cfg", "[QMD416 Configuration]\nHVSE=OFF\n"), "", "HVSE=OFF;"},
    };
    for (const auto& c : cases) {
        // Starting with other text shows that a refusal, or a file without the section, clears the
        // output and does not leave the old configuration in it.
        std::string text = "previous";
        std::string error;
        const bool expectRead = *c.error == '\0';
        EXPECT_EQ(CConfigFile::ReadConfigurationFile(c.path, text, error), expectRead) << c.path;
        // Searching for an empty string succeeds in any text, so for accepted files the next check
        // is the one that proves there is no error.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_EQ(error.empty(), expectRead) << error;
        EXPECT_EQ(text, c.text) << c.path;
        EXPECT_EQ(CConfigFile::ReadConfigurationFile(c.path), c.text) << c.path;
    }
}

TEST_F(ConfigFileTest, DefaultFileIsTakenFromTheProgramFolder) {
    // The folder is passed with a trailing "/" here and without one in the last test below; the
    // reader has to cope with both.
    const std::string folder = m_folder.Path().string() + "/";
    EXPECT_EQ(CConfigFile::DefaultConfigurationPath(folder), (m_folder.Path() / "QMD416.cfg").string());
    // An empty folder gives an empty path, not a bare file name that would be looked up in the
    // current directory.
    EXPECT_EQ(CConfigFile::DefaultConfigurationPath(""), "");
    // This must run before the file is written: it shows that a missing default file reads as
    // empty text.
    EXPECT_EQ(CConfigFile::ReadDefaultConfiguration(folder), "");
    m_folder.Write("QMD416.cfg", "[QMD416 Configuration]\nFANE=ON\n");
    EXPECT_EQ(CConfigFile::ReadDefaultConfiguration(folder), "FANE=ON;");
}

TEST(ProgramDirectory, IsTheFolderOfTheRunningExecutable) {
    const std::string dir = ProgramFolder();
    ASSERT_FALSE(dir.empty());
    EXPECT_NE(dir.back(), '/');
    // The link /proc/self/exe leads to the running binary, so the result does not depend on the
    // current directory or on how the program was started.
    EXPECT_EQ(std::filesystem::path(dir), std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

// The example file shipped with the program: the six switches, three high voltages, seven coolers.
TEST(ShippedConfiguration, GivesACompleteTextWithinOneRequest) {
    const std::filesystem::path source = std::filesystem::path(QMD416_SOURCE_DIR) / "config" / "QMD416.cfg";
    const std::string text = CConfigFile::ReadConfigurationFile(source.string());
    ASSERT_FALSE(text.empty()) << source;
    // 512 data bytes is the largest request, so the whole example can be sent in one piece.
    EXPECT_LE(text.size(), 512u);
    const char* names[] = {"HVSE", "TECE", "BOOT", "FANE", "PAVE", "ENDL", "HVS1", "HVS2",
                           "HVS3", "TEC1", "TEC2", "TEC3", "TEC4", "TEC5", "TEC6", "TEC7"};
    std::size_t commands = 0;
    for (const char* name : names) {
        EXPECT_TRUE(CConfigText::HasConfigCommand(name, text)) << name;
        EXPECT_FALSE(CConfigText::GetConfigValue(name, text).empty()) << name;
    }
    for (char c : text) {
        commands += c == ';' ? 1 : 0;
    }
    // All 16 names are present and there are exactly 16 semicolons, so no setting is repeated and
    // no other command is in the text.
    EXPECT_EQ(commands, std::size(names));
    EXPECT_EQ(CConfigText::GetConfigValue("HVSE", text), "OFF"); // never raises high voltage on its own

    // The build puts a copy beside the programs, where the default reader looks.
    EXPECT_EQ(CConfigFile::ReadDefaultConfiguration(ProgramFolder()), text);
}

} // namespace
