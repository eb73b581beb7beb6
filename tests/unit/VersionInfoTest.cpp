/*
 * Checks that the version reader finds a program's version record, picks its translation and looks
 * up named values under it. The first two tests go through the record built into the test program
 * itself, so they depend on how that program is built. The table test passes in hand-made records
 * instead, which lets it vary the translation list and the string block separately.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "BuildInfo.h"
#include "Controls/VersionInfo.h"

namespace {

TEST(VersionInfo, RunningProgramHasTheBuiltRecord) {
    const CVersionInfo version;
    EXPECT_EQ(version.m_strFileName, CVersionInfo::GetModuleName() + ".exe");
    EXPECT_EQ(version.m_strTranslation, "040904b0");
    EXPECT_EQ(version.GetProductName(), "QMD416");
    EXPECT_EQ(version.GetProductVersion(), QMD416_VERSION_TEXT);
    EXPECT_EQ(version.GetFileVersion(), QMD416_VERSION_TEXT);
    EXPECT_EQ(version.GetCompanyName(), "Halvex");
    EXPECT_FALSE(version.GetLegalCopyright().empty());
    EXPECT_FALSE(version.GetFileDescription().empty());
    EXPECT_FALSE(version.GetInternalName().empty());
    EXPECT_FALSE(version.GetComments().empty());
    EXPECT_EQ(version.GetLegalTrademarks(), "");
    // An unknown key gives an empty string, so a caller cannot tell it from a value that is
    // present but empty.
    EXPECT_EQ(version.GetValue("NoSuchKey"), "");
}

TEST(VersionInfo, LoadsByTheProgramsNameInAnyCase) {
    CVersionInfo version;
    const std::string name = CVersionInfo::GetModuleName();
    EXPECT_TRUE(version.Load(name + ".EXE"));
    EXPECT_TRUE(version.Load(name + ".exe"));
    // The failing load comes after two good ones on the same object, so the empty results below
    // show that a failed load drops the earlier record.
    EXPECT_FALSE(version.Load("other.exe"));
    EXPECT_EQ(version.m_pVersionData, nullptr);
    EXPECT_EQ(version.m_strTranslation, "");
    EXPECT_EQ(version.GetProductName(), "");
}

struct TranslationCase {
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    const char* block;
    const char* translation;
    const char* productName;
};

// The key is the first pair as eight lowercase hex digits, language then code page: 0x0407 and
// 0x04E4 give "040704e4". Strings are found only if the block has that same name, so a later
// matching pair does not help, and an empty list gives an empty key and no values.
TEST(VersionInfo, ValuesAreFoundUnderTheFirstTranslation) {
    const TranslationCase cases[] = {
        {{{0x0409, 0x04B0}}, "040904b0", "040904b0", "Name"},
        {{{0x0407, 0x04E4}, {0x0409, 0x04B0}},
         "040904b0",
         "040704e4",
         ""}, // another translation than the table's
        {{{0xFFFF, 0x0001}}, "ffff0001", "ffff0001", "Name"},
        {{}, "040904b0", "", ""},
    };
    for (const TranslationCase& c : cases) {
        VersionRecord record;
        record.Translations = c.pairs;
        record.StringBlock = c.block;
        record.Strings = {{"ProductName", "Name"}};
        CVersionInfo version;
        version.Load(record);
        EXPECT_EQ(version.m_strTranslation, c.translation);
        EXPECT_EQ(version.GetProductName(), c.productName) << c.block;
        EXPECT_EQ(version.GetProductVersion(), "");
    }
}

TEST(VersionInfo, BuildDateAndTimeTexts) {
    // The day is padded with a space below 10, as in "Jan  5 2024", hence the blank in the first
    // day class.
    EXPECT_TRUE(std::regex_match(
        CVersionInfo::GetBuildDate(),
        std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 1-3][0-9] [0-9]{4}")))
        << CVersionInfo::GetBuildDate();
    EXPECT_TRUE(
        std::regex_match(CVersionInfo::GetBuildTime(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
        << CVersionInfo::GetBuildTime();
}

} // namespace
