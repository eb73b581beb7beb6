/*
 * Checks the helpers that read, build and compare runs of "NAME=VALUE;" commands, where a name has
 * exactly four characters. Lookups and flags take single values out of such a text, and
 * ApplySwitchStates carries them into a switch record. For writing, the text is split into
 * requests, a readback is derived from it, and the answer is compared with what was written. The
 * last test sorts out addresses that cannot belong to an instrument.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"

namespace {

struct ValueCase {
    const char* name;
    const char* text;
    const char* value;
};

class GetConfigValueTest : public ::testing::TestWithParam<ValueCase> {};

// An empty result can mean a missing name, an empty value or a command without its ";". The lookup
// alone does not tell these apart.
TEST_P(GetConfigValueTest, FindsTheValueOfTheFirstCommand) {
    const ValueCase& c = GetParam();
    EXPECT_EQ(CConfigText::GetConfigValue(c.name, c.text), c.value);
}

// In "BOOT=HVSE;HVSE=ON;" the first HVSE, at index 5, is followed by ";" and not by "=", so the
// search goes on to the one at index 10. A value runs up to the next ";" whatever it holds, which
// is why "ON TECE=OFF" comes back as one value.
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
    // Presence does not need the closing ";": "TECE=ON;HVSE=ON" has HVSE, although its value
    // cannot be read and it counts as not on.
    bool has;
    // True only for the exact value "ON"; lower case or a blank on either side makes it false.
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
    // The views with a zero byte are given their lengths, 4 and 6, since a view made from the bare
    // literal would stop at that byte.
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

TEST(ReadbackLists, AreWellFormedCommandRuns) {
    // A command takes 7 characters, four for the name and three for "=?;", so the 17 names of the
    // supply list make 119 characters.
    const struct {
        std::string_view text;
        std::size_t names;
    } lists[] = {{CConfigText::kSupplyReadback, 17},
                 {CConfigText::kConfigurationReadback, 12},
                 {CConfigText::kBootReadback, 6}};
    for (const auto& l : lists) {
        // This has to be fatal: with a shorter list, substr in the loop below could start past the
        // end and throw.
        ASSERT_EQ(l.text.size(), l.names * 7) << l.text;
        for (std::size_t i = 0; i < l.names; ++i) {
            EXPECT_EQ(l.text.substr(i * 7 + 4, 3), "=?;") << l.text;
        }
    }
    // The supply readback asks for each switch, so one complete answer is enough to bring the
    // whole switch record up to date.
    for (std::string_view name : CConfigText::kSwitchNames) {
        EXPECT_TRUE(CConfigText::HasConfigCommand(name, CConfigText::kSupplyReadback)) << name;
    }
}

// Every case starts from the states of a new record.
class ApplySwitchStatesTest : public ::testing::Test {
protected:
    CSwitchStates states;
};

TEST_F(ApplySwitchStatesTest, StartsAllOffWithFlagsClear) {
    // The record is filled with the opposite values first; otherwise a Reset that did nothing
    // would pass on a new record.
    states.g_SwitchStates.fill(true);
    states.g_bSwitchStateSeen = states.g_bSwitchStatesChanged = true;
    states.Reset();
    EXPECT_EQ(states.g_SwitchStates, (std::array<bool, 6>{}));
    EXPECT_FALSE(states.g_bSwitchStateSeen);
    EXPECT_FALSE(states.g_bSwitchStatesChanged);
}

struct SwitchCase {
    const char* label;
    // The cases fix the order: index 0 is HVSE, 1 is TECE, 3 is FANE and 5 is ENDL. Changing it
    // would assign states to the wrong switches.
    std::array<bool, 6> before;
    const char* text;
    std::array<bool, 6> after;
    // True when the text named at least one switch, whether that turned it on or off.
    bool seen;
};

constexpr std::array<bool, 6> kAllOff{};
constexpr std::array<bool, 6> kAllOn{true, true, true, true, true, true};

// The base fixture is already a gtest Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class ApplySwitchStatesTableTest : public ApplySwitchStatesTest,
                                   public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(ApplySwitchStatesTableTest, UpdatesNamedSwitchesOnly) {
    const SwitchCase& c = GetParam();
    states.g_SwitchStates = c.before;
    states.g_bSwitchStateSeen = !c.seen; // the call must set or clear it, whatever it was
    states.g_bSwitchStatesChanged = false;
    CConfigText::ApplySwitchStates(c.text, states);
    EXPECT_EQ(states.g_SwitchStates, c.after);
    EXPECT_EQ(states.g_bSwitchStateSeen, c.seen);
    // Expected in every case, even for "HVSE=;", which changes no switch. The flag therefore says
    // that a text was applied, not that a state differs from before.
    EXPECT_TRUE(states.g_bSwitchStatesChanged);
}

// A switch that is not named keeps its state, and a named one is on only for "ON". So
// "TECE=ON;ENDL=ON" switches ENDL off: its value has no closing ";" and cannot be read.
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

// One splitting for every writer: whole commands only, as few requests as the limit allows.
TEST(SplitIntoRequests, CutsAfterASemicolonOnly) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool ok;
        std::vector<std::string> parts;
    };
    // "AAAA=1;BBBB=2;" is exactly 14 bytes and still fits a limit of 14. "LONG=12345678901;" is 17
    // bytes, over 16, and then the whole split fails: the good HVS1 command before it is not
    // handed out either.
    const std::vector<Case> cases = {
        {"", 16, true, {}},
        {"HVS1=-500;", 16, true, {"HVS1=-500;"}},
        {"HVS1=-500;HVS2=-500;", 16, true, {"HVS1=-500;", "HVS2=-500;"}},
        {"AAAA=1;BBBB=2;CCCC=3;", 14, true, {"AAAA=1;BBBB=2;", "CCCC=3;"}},
        {"AAAA=1;BBBB=2;CCCC=3", 14, true, {"AAAA=1;BBBB=2;", "CCCC=3"}}, // a last command without ";"
        {"HVS1=-500;LONG=12345678901;", 16, false, {}},                   // one command over the limit
    };
    for (const Case& c : cases) {
        // The old content must be gone after success and after failure, so a caller cannot send
        // parts of an earlier text.
        std::vector<std::string> parts{"stale"};
        EXPECT_EQ(CConfigText::SplitIntoRequests(c.text, parts, c.limit), c.ok) << c.text;
        EXPECT_EQ(parts, c.parts) << c.text;
    }
    // At the real limit: 600 bytes of 10-byte commands go in two requests, the first of 510 bytes.
    std::string text;
    for (int i = 0; i < 60; ++i) {
        text += "HVS1=-500;";
    }
    std::vector<std::string> parts;
    // With the default limit of 512, 51 commands of 10 bytes fit; a 52nd would make 520. The other
    // 9 go in the second request.
    ASSERT_TRUE(CConfigText::SplitIntoRequests(text, parts));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].size(), 510u);
    // Joining the parts must give back the text, so nothing is lost, doubled or reordered at the
    // cut.
    EXPECT_EQ(parts[0] + parts[1], text);
}

// A write in several requests is confirmed by reading back what it set.
TEST(ConfirmWrite, ComparesTheLastValueOfEachSetting) {
    // Values become "?" and names keep the case they were written in. SCAI is the exception: it is
    // sent with its value again, ahead of the SCAL that follows it.
    EXPECT_EQ(CConfigText::ConfirmationReadback("HVS1=-500;tece=on;SCAI=2;SCAL=10;"),
              "HVS1=?;tece=?;SCAI=2;SCAL=?;");
    struct Case {
        const char* written;
        const char* readback;
        const char* mismatch; // empty: confirmed
    };
    // Names are compared without regard to case and numbers by value, so "+050" matches "50". A
    // mismatch text gives the readback's command first and the written value in brackets. The same
    // value under another name, HVS2 for HVS1, is no confirmation, and an answer with too few
    // settings is reported by its count.
    const std::vector<Case> cases = {
        {"HVS1=-500;TECE=ON;", "HVS1=-500;TECE=ON;", ""},
        {"hvs1=+050;tece=on;", "HVS1=50;TECE=ON;", ""}, // case and number form are the instrument's
        {"HVS1=-500;TECE=ON;", "HVS1=-130;TECE=ON;", "HVS1=-130 (written -500)"},
        {"HVS1=-100;HVS1=-200;", "HVS1=-200;HVS1=-200;", ""}, // only the last write counts
        {"SCAI=1;SCAL=10;SCAI=2;SCAL=20;", "SCAI=1;SCAL=10;SCAI=2;SCAL=20;", ""},
        {"SCAI=1;SCAL=10;SCAI=2;SCAL=20;", "SCAI=1;SCAL=10;SCAI=2;SCAL=0;", "SCAL=0 (written 20)"},
        {"HVS1=-100;RESC=YES;TEC1=230;", "HVS1=-130;RESC=NO;TEC1=230;", ""}, // the reset undoes HVS1
        {"HVS1=-500;TECE=ON;", "HVS1=-500;", "the readback names 1 of the 2 settings written"},
        {"HVS1=-500;", "HVS2=-500;", "HVS2=-500 (written -500)"},
    };
    for (const Case& c : cases) {
        std::string mismatch;
        // The result and the text go together: true leaves the text empty, false fills it with the
        // reason.
        EXPECT_EQ(CConfigText::ConfirmWrite(c.written, c.readback, mismatch), *c.mismatch == '\0')
            << c.written;
        EXPECT_EQ(mismatch, c.mismatch) << c.written;
    }
}

// Each name in the answer must be among those asked for, in either case. An empty or partial
// answer passes, so this does not show that the answer is complete; ConfirmWrite finds missing
// settings.
TEST(ReadbackAnswers, OnlyNamesThatWereAskedFor) {
    EXPECT_TRUE(CConfigText::ReadbackAnswers("HVS1=?;TEC1=?;", "HVS1=-300;TEC1=230;"));
    EXPECT_TRUE(CConfigText::ReadbackAnswers("hvs1=?;", "HVS1=-300;"));
    EXPECT_TRUE(CConfigText::ReadbackAnswers("HVS1=?;", ""));
    EXPECT_FALSE(CConfigText::ReadbackAnswers("HVS1=?;TEC1=?;", "FANE=OFF;"));
    EXPECT_FALSE(CConfigText::ReadbackAnswers("HVS1=?;", "HVS1=-300;TEC1=230;"));
}

TEST(InstrumentAddress, BroadcastAndMulticastAreNone) {
    struct Case {
        std::uint32_t address;
        const char* kind;
    };
    const std::vector<Case> cases = {
        {Ipv4FromBytes(127, 0, 0, 1), ""},
        {Ipv4FromBytes(192, 168, 0, 28), ""},
        {Ipv4FromBytes(223, 255, 255, 254), ""},
        {Ipv4FromBytes(255, 255, 255, 255), "a broadcast address"},
        {Ipv4FromBytes(224, 0, 0, 1), "a multicast address"},
        {Ipv4FromBytes(239, 255, 255, 250), "a multicast address"},
        {Ipv4FromBytes(0, 0, 0, 0), "not a host address"},
        {Ipv4FromBytes(240, 0, 0, 1), "not a host address"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NonInstrumentAddressKind(c.address), c.kind) << FormatIpv4(c.address);
    }
}

} // namespace
