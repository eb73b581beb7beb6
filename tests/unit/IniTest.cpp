/*
 * Checks that one section of a configuration file is read as trimmed "key=value" lines, and that
 * input which cannot be taken whole is refused with a reason. The tests write real files to a
 * temporary folder or hand text straight to the classes. CINI gives lines, a last error and a
 * character count, while CIniReader returns buffers of NUL-ended items with a size limit. Tests
 * that expect a refused load fill the target list first, so that any change to it shows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "CIni/INI.h"
#include "CIni/IniReader.h"
#include "support/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;
using namespace std::string_literals;

const std::string kSection = "QMD416 Configuration";

struct SectionCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ between cases.
    const char* label;
    std::string file;
    bool found;
    Lines lines;
};

// GoogleTest builds a new fixture for each case, so each one has its own folder object and can use
// the same file name.
class LoadSectionTest : public ::testing::TestWithParam<SectionCase> {
protected:
    CTempFolder m_folder;
};

TEST_P(LoadSectionTest, ReadsTheSectionFromARealFile) {
    const SectionCase& c = GetParam();
    const std::string path = m_folder.Write("test.cfg", c.file);
    Lines target{"previous"};
    CINI ini;
    EXPECT_EQ(ini.LoadSection(path, kSection, target), c.found);
    // A successful load replaces the old content and does not append to it; a failed one leaves
    // "previous" in place.
    EXPECT_EQ(target, c.found ? c.lines : Lines{"previous"});
}

// A section that exists but has no entries counts as missing, as the cases with a bare header and
// with only comments show. In the eight-bit case the literal is split before "C", because a hex
// escape takes in all hex digits that follow and "\xB0C" would be one escape.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadSectionTest,
    ::testing::Values(
        SectionCase{"WindowsLineEnds",
                    "[QMD416 Configuration]\r\nHVSE=ON\r\nTECE=OFF\r\n",
                    true,
                    {"HVSE=ON", "TECE=OFF"}},
        SectionCase{
            "UnixLineEnds", "[QMD416 Configuration]\nHVSE=ON\nTECE=OFF\n", true, {"HVSE=ON", "TECE=OFF"}},
        SectionCase{
            "OldMacLineEnds", "[QMD416 Configuration]\rHVSE=ON\rTECE=OFF", true, {"HVSE=ON", "TECE=OFF"}},
        SectionCase{"ByteOrderMark", "\xEF\xBB\xBF[QMD416 Configuration]\r\nHVSE=ON\r\n", true, {"HVSE=ON"}},
        SectionCase{"NameCaseIgnored", "[qmd416 CONFIGURATION]\nHVSE=ON\n", true, {"HVSE=ON"}},
        SectionCase{"BlanksInHeader", "  [ QMD416 Configuration ]  \nHVSE=ON\n", true, {"HVSE=ON"}},
        SectionCase{"BlankLinesSkipped",
                    "[QMD416 Configuration]\n\n  \nHVSE=ON\n\t\nTECE=OFF\n\n",
                    true,
                    {"HVSE=ON", "TECE=OFF"}},
        SectionCase{"BlanksAroundKeyAndValue",
                    "[QMD416 Configuration]\n  HVSE = ON  \nTEC1\t=\t220 ; cold\n",
                    true,
                    {"HVSE=ON", "TEC1=220 ; cold"}},
        SectionCase{"CommentLinesSkipped",
                    "[QMD416 Configuration]\n; switches\n  ;HVSE=ON\nTECE=ON\n",
                    true,
                    {"TECE=ON"}},
        SectionCase{"LineWithoutEqualsKept",
                    "[QMD416 Configuration]\nHVSE ON\nTECE=ON\n",
                    true,
                    {"HVSE ON", "TECE=ON"}},
        SectionCase{"EightBitBytesKept",
                    "[QMD416 Configuration]\nNOTE=\xE9t\xE9 \xB0"
                    "C\n",
                    true,
                    {"NOTE=\xE9t\xE9 \xB0"
                     "C"}},
        SectionCase{"FileOrderAndDuplicatesKept",
                    "[QMD416 Configuration]\nTECE=ON\nHVSE=ON\nTECE=OFF\n",
                    true,
                    {"TECE=ON", "HVSE=ON", "TECE=OFF"}},
        SectionCase{"OtherSectionsIgnored",
                    "HVSE=ON\n[Other]\nTECE=ON\n[QMD416 Configuration]\nFANE=ON\n[More]\nPAVE=ON\n",
                    true,
                    {"FANE=ON"}},
        SectionCase{"FirstOfRepeatedSection",
                    "[QMD416 Configuration]\nFANE=ON\n[QMD416 Configuration]\nPAVE=ON\n",
                    true,
                    {"FANE=ON"}},
        SectionCase{"NoFinalLineEnd", "[QMD416 Configuration]\nHVSE=ON", true, {"HVSE=ON"}},
        SectionCase{"HeaderWithoutKeysIsMissing", "[QMD416 Configuration]\n\n[Other]\nHVSE=ON\n", false, {}},
        SectionCase{"OnlyCommentsIsMissing", "[QMD416 Configuration]\n;HVSE=ON\n", false, {}},
        SectionCase{"OnlyAnotherSection", "[QMD416 Settings]\nHVSE=ON\n", false, {}},
        SectionCase{"EmptyFile", "", false, {}}),
    [](const ::testing::TestParamInfo<SectionCase>& info) { return std::string(info.param.label); });

TEST(LoadSection, RefusesEmptyArgumentsAndMissingFiles) {
    CTempFolder folder;
    const std::string path = folder.Write("a.cfg", "[QMD416 Configuration]\nHVSE=ON\n");
    // The cases are an empty file name, an empty section name, a file that does not exist and a
    // folder in place of a file.
    const struct {
        std::string file;
        std::string section;
    } cases[] = {{"", kSection},
                 {path, ""},
                 {(folder.Path() / "missing.cfg").string(), kSection},
                 {folder.Path().string(), kSection}};
    for (const auto& c : cases) {
        Lines target{"previous"};
        CINI ini;
        EXPECT_FALSE(ini.LoadSection(c.file, c.section, target)) << c.file << " / " << c.section;
        EXPECT_EQ(target, Lines{"previous"});
    }
}

TEST(GetSectionLines, MissingSectionGivesNothing) {
    CINI ini;
    ini.SetText("[Other]\nHVSE=ON\n");
    EXPECT_TRUE(ini.GetSectionLines(kSection).empty());
    // The last result counts the characters read, so a missing section gives 0.
    EXPECT_EQ(ini.GetLastResult(), 0);
    EXPECT_FALSE(ini.SectionExists(kSection));
}

// A section larger than the read buffer keeps whole lines only: no entry comes out shortened. The
// lines are reported as a part (SectionTooLong), and LoadSection refuses them.
TEST(GetSectionLines, LongSectionIsCutBetweenLinesAndRefusedByLoadSection) {
    std::string text = "[" + kSection + "]\n";
    Lines all;
    // All values have six digits, so each entry is 11 characters, such as "TEC0=100000", and takes
    // 12 with its NUL: 48000 for the section. The ten key names repeat, so a reader that merged
    // duplicates would return too few lines.
    for (int i = 0; i < 4000; ++i) {
        all.push_back("TEC" + std::to_string(i % 10) + "=" + std::to_string(100000 + i));
        text += all.back() + "\r\n";
    }
    CTempFolder folder;
    const std::string path = folder.Write("big.cfg", text);
    CINI ini;
    Lines target{"previous"};
    EXPECT_FALSE(ini.LoadSection(path, kSection, target));
    EXPECT_EQ(ini.GetLastError(), IniResult::SectionTooLong);
    EXPECT_EQ(target, Lines{"previous"});

    ini.SetFileName(path);
    // Unlike LoadSection, this call returns the part that fitted, so a caller has to look at
    // GetLastError to know that lines are missing.
    target = ini.GetSectionLines(kSection);
    EXPECT_EQ(ini.GetLastError(), IniResult::SectionTooLong);
    ASSERT_FALSE(target.empty());
    ASSERT_LT(target.size(), all.size());
    EXPECT_EQ(target, Lines(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(target.size())));
    // Counts each returned line with its closing NUL, as the buffer holds it. The limit is one
    // less than the buffer size, which leaves room for the NUL that ends the whole list.
    std::size_t stored = 0;
    for (const std::string& line : target) {
        stored += line.size() + 1;
    }
    EXPECT_LE(stored, static_cast<std::size_t>(CINI::kSectionBufferChars - 1));
    // The first line left out really would not have fitted, so the reader did not stop earlier
    // than needed.
    EXPECT_GT(stored + all[target.size()].size() + 1,
              static_cast<std::size_t>(CINI::kSectionBufferChars - 1));
    EXPECT_EQ(ini.GetLastResult(), static_cast<int>(stored));
}

// Files that cannot be taken whole are refused with the reason; LoadSection leaves the target as it
// was. Only the configuration section's entries matter for a NUL byte.
TEST(LoadSection, RefusesFilesItCannotTakeWhole) {
    CTempFolder folder;
    const std::string big = (folder.Path() / "big.cfg").string();
    {
        // The surrounding block closes the stream, so the text is in the file before resize_file
        // changes its size.
        std::ofstream out(big, std::ios::binary);
        out << "[" << kSection << "]\nHVSE=ON\n";
    }
    std::filesystem::resize_file(big, CIniReader::kMaxFileBytes + 1); // sparse: cheap to make
    const std::string limit = (folder.Path() / "limit.cfg").string();
    {
        std::ofstream out(limit, std::ios::binary);
        out << "[" << kSection << "]\nHVSE=ON\n;";
    }
    // Growing the file fills it with zero bytes. They follow the ";" and so belong to a comment,
    // where NUL bytes are accepted.
    std::filesystem::resize_file(limit, CIniReader::kMaxFileBytes); // the rest is one comment line
    const struct {
        const char* label;
        std::string file;
        IniResult result;
        std::size_t line;
    } cases[] = {
        {"missing", (folder.Path() / "missing.cfg").string(), IniResult::CannotOpen, 0},
        {"folder", folder.Path().string(), IniResult::NotAFile, 0},
        {"endless device", "/dev/zero", IniResult::NotAFile, 0},
        {"over the limit", big, IniResult::TooLarge, 0},
        {"NUL inside a value",
         folder.Write("nul.cfg", "[QMD416 Configuration]\r\nFANE=ON\r\nHVS1=-5\0"
                                 "00\r\n"s),
         IniResult::NulInEntry, 3},
        {"NUL starting a line",
         folder.Write("nul2.cfg", "\n[QMD416 Configuration]\n\n\nFANE=ON\r\0HVS1=1\n"s),
         IniResult::NulInEntry, 6},
    };
    for (const auto& c : cases) {
        CINI ini;
        Lines target{"previous"};
        EXPECT_FALSE(ini.LoadSection(c.file, kSection, target)) << c.label;
        EXPECT_EQ(ini.GetLastError(), c.result) << c.label;
        EXPECT_EQ(ini.GetErrorLine(), c.line) << c.label;
        EXPECT_EQ(target, Lines{"previous"}) << c.label;
    }

    // The size limit is inclusive, and a NUL in another section or in a comment does no harm to
    // the entries asked for.
    const struct {
        const char* label;
        std::string file;
    } accepted[] = {
        {"at the limit", limit},
        {"NUL elsewhere",
         folder.Write("nul3.cfg", "[Other]\nA=\0\n[QMD416 Configuration]\n;\0 comment\nHVSE=ON\n"s)},
    };
    for (const auto& c : accepted) {
        CINI ini;
        Lines target;
        EXPECT_TRUE(ini.LoadSection(c.file, kSection, target)) << c.label;
        EXPECT_EQ(ini.GetLastError(), IniResult::Ok) << c.label;
        EXPECT_EQ(target, Lines{"HVSE=ON"}) << c.label;
    }
}

// Section names are looked up case-blind through an index; many sections change nothing.
TEST(IniReader, FindsSectionsAmongMany) {
    std::string text;
    for (int i = 0; i < 2000; ++i) {
        text += "[Sec" + std::to_string(i) + "]\nK=" + std::to_string(i) + "\n";
    }
    // Repeats section 7 in another case; the lookup below must still find the first one, with
    // "K=7".
    text += "[sec7]\nK=again\n";
    CIniReader reader;
    reader.LoadText(text);
    // The explicit length is needed because a string built from the literal alone would stop at
    // the first NUL.
    EXPECT_EQ(reader.GetSection("SEC7", 100), std::string("K=7\0", 4));
    EXPECT_EQ(reader.GetSection("sec1999", 100), std::string("K=1999\0", 7));
    // The loop ends at Sec1999, so this name is the first one missing.
    EXPECT_EQ(reader.GetSection("Sec2000", 100), "");
}

// The existence test reads only 255 characters of key names; a longer list still counts.
TEST(SectionExists, KeyNamesLongerThanTheBufferStillCount) {
    CINI ini;
    ini.SetText("[" + kSection + "]\n" + std::string(400, 'K') + "=1\n");
    EXPECT_TRUE(ini.SectionExists(kSection));
    // The 400-character name is cut to the buffer size less two, one place for the NUL after the
    // name and one for the NUL that ends the list.
    EXPECT_EQ(ini.GetLastResult(), CINI::kKeyNamesBufferChars - 2);
}

TEST(IniReader, BuffersHoldNulEndedItems) {
    CIniReader reader;
    reader.LoadText("[S]\nA = 1\nBB=2\nC\n");
    // Three names with their NULs take 2 + 3 + 2 = 7 characters. The NUL that ends the list needs
    // room in the limit but is not part of the returned string.
    EXPECT_EQ(reader.GetKeyNames("s", 255), std::string("A\0BB\0C\0", 7));
    EXPECT_EQ(reader.GetSection("S", 32767), std::string("A=1\0BB=2\0C\0", 11));
    // With a limit of 8, seven characters are usable. "A=1" takes four with its NUL and "BB=2"
    // would need five more, so the section stops after a whole entry.
    EXPECT_EQ(reader.GetSection("S", 8), std::string("A=1\0", 4)); // "BB=2" would not fit whole
    EXPECT_EQ(reader.GetKeyNames("S", 5), std::string("A\0B", 3)); // cut like the profile call
    // A limit of 1 leaves room only for the final NUL, so the result is empty.
    EXPECT_EQ(reader.GetSection("S", 1), "");
}

} // namespace
