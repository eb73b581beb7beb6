#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "Protocol/ConfigText.h"

namespace {

struct ValueCase {
    const char* name;
    const char* text;
    const char* value;
};

class GetConfigValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(GetConfigValueTest, FindsTheValueOfTheFirstCommand) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(CConfigText::GetConfigValue(c.name, c.text), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, GetConfigValueTest,
    ::testing::Values(ValueCase{"HVSE", "HVSE=ON;", "ON"}, ValueCase{"TECE", "HVSE=ON;TECE=OFF;", "OFF"},
                      ValueCase{"HVSE", "HVSE=1;", "1"},           // shortest usable text
                      ValueCase{"HVSE", "HVSE=;", ""},             // under 7 characters
                      ValueCase{"TEC1", "RESC=1;TEC1=;", ""},      // present, empty value
                      ValueCase{"HVSE", "RESC=1;HVSE=ON", ""},     // last command without ";"
                      ValueCase{"HVS", "HVS1=500;", ""},           // three-character name
                      ValueCase{"HVSE1", "HVSE1=ON;HVSE=ON;", ""}, // five-character name
                      ValueCase{"HVSE", "HVSE=ON;HVSE=OFF;", "ON"},
                      ValueCase{"HVSE", "XHVSE;HVSE=OFF;", "OFF"},   // name without "=" is skipped
                      ValueCase{"HVSE", "BOOT=HVSE;HVSE=ON;", "ON"}, // name inside a value
                      ValueCase{"HVSE", "HVSE= ON;", " ON"},         // value kept as sent
                      ValueCase{"HVSE", "HVSE=ON TECE=OFF;", "ON TECE=OFF"},
                      ValueCase{"HVSE", "RESC=1;BOOT=0;", ""}, ValueCase{"HVSE", "", ""}));

struct FlagCase {
    const char* name;
    const char* text;
    bool has;
    bool on;
};

class ConfigFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ConfigFlagTest, PresenceAndOnState) {
    const FlagCase& c = GetParam();
    EXPECT_EQ(CConfigText::HasConfigCommand(c.name, c.text), c.has);
    EXPECT_EQ(CConfigText::IsConfigOn(c.name, c.text), c.on);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ConfigFlagTest,
    ::testing::Values(FlagCase{"HVSE", "HVSE=ON;", true, true}, FlagCase{"HVSE", "HVSE=OFF;", true, false},
                      FlagCase{"HVSE", "HVSE=on;", true, false}, FlagCase{"HVSE", "HVSE= ON;", true, false},
                      FlagCase{"HVSE", "HVSE=ON ;", true, false},
                      FlagCase{"HVSE", "TECE=ON;HVSE=ON", true, false},
                      FlagCase{"HVSE", "HVSE=O", false, false}, FlagCase{"HVSE", "TECE=ON;", false, false},
                      FlagCase{"HVS", "HVS=ON;HVS=ON;", false, false}));

// Each readback list is a run of "NAME=?;" commands.
TEST(ReadbackReport, BreaksTheLineAfterEachCommand) {
    const struct {
        std::string_view text;
        std::string_view report;
    } cases[] = {
        {"", ""},
        {"HVSE=ON;TECE=OFF;", "HVSE=ON;\r\nTECE=OFF;\r\n"},
        {"RESC=1;BOOT", "RESC=1;\r\nBOOT"},
        {";;", ";\r\n;\r\n"},
        {std::string_view("A\0;B", 4), std::string_view("A\0;\r\nB", 6)}, // zero bytes are kept
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CConfigText::FormatReadbackReport(c.text), c.report) << c.text;
    }
}

TEST(ReadbackQuery, AsksForEveryNameTheWrittenTextSet) {
    const struct {
        std::string_view written;
        std::string_view query;
    } cases[] = {
        {"FANE=OFF;ENDL=ON;", "FANE=?;ENDL=?;"},
        {"HVS1=-130;TECE=ON", "HVS1=?;TECE=?;"}, // last command without ";"
        {";;FANE=OFF;;", "FANE=?;"},
        {"SCAI=2;SCAL=100;scai=3;SCAH=900;", "SCAI=2;SCAL=?;scai=3;SCAH=?;"},
        {"=5;NOEQ;PAVE=;", "PAVE=?;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CConfigText::ReadbackQuery(c.written), c.query) << c.written;
    }
}

TEST(ReadbackLists, AreWellFormedCommandRuns) {
    const struct {
        std::string_view text;
        std::size_t names;
    } lists[] = {{CConfigText::kSupplyReadback, 17},
                 {CConfigText::kConfigurationReadback, 12},
                 {CConfigText::kBootReadback, 6}};
    for (const auto& l : lists) {
        ASSERT_EQ(l.text.size(), l.names * 7) << l.text;
        for (std::size_t i = 0; i < l.names; ++i) {
            EXPECT_EQ(l.text.substr(i * 7 + 4, 3), "=?;") << l.text;
        }
    }
    for (std::string_view name : CConfigText::kSwitchNames) {
        EXPECT_TRUE(CConfigText::HasConfigCommand(name, CConfigText::kSupplyReadback)) << name;
    }
}

// Switch states are process-wide: every case starts from known states.
class ApplySwitchStatesTest : public ::testing::Test {
protected:
    void SetUp() override { ResetSwitchStates(); }
    void TearDown() override { ResetSwitchStates(); }
};

TEST_F(ApplySwitchStatesTest, StartsAllOffWithFlagsClear) {
    g_SwitchStates.fill(true);
    g_bSwitchStateSeen = g_bSwitchStatesChanged = true;
    ResetSwitchStates();
    EXPECT_EQ(g_SwitchStates, (std::array<bool, 6>{}));
    EXPECT_FALSE(g_bSwitchStateSeen);
    EXPECT_FALSE(g_bSwitchStatesChanged);
}

struct SwitchCase {
    const char* label;
    std::array<bool, 6> before;
    const char* text;
    std::array<bool, 6> after;
    bool seen;
};

constexpr std::array<bool, 6> kAllOff{};
constexpr std::array<bool, 6> kAllOn{true, true, true, true, true, true};

class ApplySwitchStatesTableTest : public ApplySwitchStatesTest,
                                   public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ApplySwitchStatesTableTest, UpdatesNamedSwitchesOnly) {
    const SwitchCase& c = GetParam();
    g_SwitchStates = c.before;
    g_bSwitchStateSeen = !c.seen; // the call must set or clear it, whatever it was
    g_bSwitchStatesChanged = false;
    CConfigText::ApplySwitchStates(c.text);
    EXPECT_EQ(g_SwitchStates, c.after);
    EXPECT_EQ(g_bSwitchStateSeen, c.seen);
    EXPECT_TRUE(g_bSwitchStatesChanged);
}

INSTANTIATE_TEST_SUITE_P(
    Readbacks, ApplySwitchStatesTableTest,
    ::testing::Values(
        SwitchCase{"HvOn", kAllOff, "HVSE=ON;", {true, false, false, false, false, false}, true},
        SwitchCase{"HvOff", kAllOn, "HVSE=OFF;", {false, true, true, true, true, true}, true},
        SwitchCase{"OthersKept",
                   {true, false, false, false, false, false},
                   "TECE=ON;",
                   {true, true, false, false, false, false},
                   true},
        SwitchCase{"LowerCaseIsOff", kAllOn, "HVSE=on;", {false, true, true, true, true, true}, true},
        SwitchCase{"BlankBeforeValueIsOff", kAllOn, "FANE= ON;", {true, true, true, false, true, true}, true},
        SwitchCase{"LastWithoutSemicolonIsOff",
                   kAllOn,
                   "TECE=ON;ENDL=ON",
                   {true, true, true, true, true, false},
                   true},
        SwitchCase{"ShortTextChangesNothing", kAllOn, "HVSE=;", kAllOn, false},
        SwitchCase{"BootReadbackNamesNoSwitch", kAllOn, "BTMD=1;BTDL=0;BTEC=1;BTFN=1;BTHV=0;BTPA=1;", kAllOn,
                   false},
        SwitchCase{"FullSupplyReadback",
                   kAllOff,
                   "RESC=1;BOOT=ON;FANE=ON;ENDL=OFF;PAVE=ON;HVSE=OFF;TECE=ON;HVS1=-500;HVS2=-500;HVS3=-500;"
                   "TEC1=220;TEC2=220;TEC3=220;TEC4=220;TEC5=220;TEC6=220;TEC7=220;",
                   {false, true, true, true, true, false},
                   true}),
    [](const ::testing::TestParamInfo<SwitchCase>& info) { return std::string(info.param.label); });

} // namespace
