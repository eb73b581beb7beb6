// Alarm limits: which readings are out of range under the default limits, the operator's texts,
// the alarm list over a session, and the limits in the profile (read, refused values, written
// back beside the profile's other settings).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "CIni/IniSectionWriter.h"
#include "Files/AlarmProfile.h"
#include "Status/AlarmCells.h"
#include "Status/AlarmLimits.h"
#include "Status/AlarmList.h"
#include "Status/QMD416Status.h"
#include "support/TempFolder.h"

namespace {

// A healthy instrument: every channel READY at its supply's setting, cold, supplies on nominal.
ArrayStatus Healthy() {
    // This status has to raise no alarm by itself, since the tests change a reading or two and
    // compare the complete list of alarms that results.
    ArrayStatus s;
    s.Hv1Setting = -500;
    s.Hv2Setting = -300;
    s.Hv3Setting = 0;
    // Supply selected by each channel. Channel 6 takes supply 3, which is set to 0 V, and channel
    // 7 selects none, so both are expected to read 0 V.
    const std::uint8_t select[7] = {1, 1, 2, 2, 2, 3, 0};
    for (std::size_t i = 0; i < 7; ++i) {
        s.ChannelState[i] = CHANNEL_READY;
        s.HvSelect[i] = select[i];
        // These voltages repeat Hv1Setting and Hv2Setting from above. Changing a setting without
        // changing them here would put every channel on that supply in alarm.
        s.HvMonitor[i] = select[i] == 1 ? -500.0f : (select[i] == 2 ? -300.0f : 0.0f);
        s.DetectorTemp[i] = 220.0f;
        s.TecVoltage[i] = 3.3f;
    }
    // The supply monitors are in millivolts, while the channel voltages are in volts.
    s.Plus5VMonitor = 5000;
    s.Minus5VMonitor = -5000;
    s.Plus3V3Monitor = 3300;
    s.BoardTemp = 40;
    s.HeatSinkTemp = 45;
    return s;
}

// Keeps the order of the alarms, so comparing the result with a list checks order as well as
// content. Channel numbers in the names count from 1: HvMonitor[0] gives "HvMonitor1".
std::vector<std::string> Names(const std::vector<Alarm>& alarms) {
    std::vector<std::string> names;
    for (const Alarm& a : alarms) {
        names.push_back(CAlarmLimits::Name(a));
    }
    return names;
}

// One change to a healthy status and the names it must produce, in the order Evaluate returns
// them.
struct EvaluateCase {
    const char* what;
    std::function<void(ArrayStatus&)> change;
    std::vector<std::string> expected;
};

TEST(AlarmLimits, DefaultLimitsFlagWhatIsOutOfRangeAndNothingElse) {
    // Limits are inclusive, so the cases come in pairs on and just past an edge. In the case of
    // the selected supply, -500 V would suit supply 1, but channel 4 selects supply 2 at -300 V
    // and is therefore 200 V off.
    const std::vector<EvaluateCase> cases = {
        {"healthy", [](ArrayStatus&) {}, {}},
        {"HV 10 V off its setting is on the limit", [](ArrayStatus& s) { s.HvMonitor[0] = -490.0f; }, {}},
        {"HV 10.5 V off", [](ArrayStatus& s) { s.HvMonitor[0] = -489.5f; }, {"HvMonitor1"}},
        {"HV follows the supply the channel selects",
         [](ArrayStatus& s) { s.HvMonitor[3] = -500.0f; },
         {"HvMonitor4"}},
        {"select 0 means 0 V", [](ArrayStatus& s) { s.HvMonitor[6] = -20.0f; }, {"HvMonitor7"}},
        {"HV and temperature are not watched while not READY",
         [](ArrayStatus& s) {
             // The state alone keeps this channel quiet: -100 V is 400 V off its setting and 295
             // is above the limit of 240, so both would be alarms if it were READY.
             s.ChannelState[1] = CHANNEL_PREP;
             s.HvMonitor[1] = -100.0f;
             s.DetectorTemp[1] = 295.0f;
         },
         {}},
        {"too warm while READY", [](ArrayStatus& s) { s.DetectorTemp[2] = 240.1f; }, {"DetectorTemp3"}},
        {"TEC voltage out of range in any state",
         [](ArrayStatus& s) {
             // Channel 5 goes above the 4 V maximum while cooling, and channel 6 goes below the 0
             // V minimum while still READY, so both ends of the range and two states are covered.
             s.ChannelState[4] = CHANNEL_COOLING;
             s.TecVoltage[4] = 4.2f;
             s.TecVoltage[5] = -0.2f;
         },
         {"TecVoltage5", "TecVoltage6"}},
        {"a DISABLED channel is never in alarm",
         [](ArrayStatus& s) {
             s.ChannelState[0] = CHANNEL_DISABLED;
             s.TecVoltage[0] = 9.0f;
             s.HvMonitor[0] = 0.0f;
         },
         {}},
        {"supplies on the 5 % edge",
         [](ArrayStatus& s) {
             // 5 % of 5000 mV is 250 and 5 % of 3300 mV is 165, which puts the edges at 4750,
             // -5250 and 3465.
             s.Plus5VMonitor = 4750;
             s.Minus5VMonitor = -5250;
             s.Plus3V3Monitor = 3465;
         },
         {}},
        {"supplies past it",
         [](ArrayStatus& s) {
             // Each value is 1 mV outside its range. For the negative supply the range runs from
             // -5250 to -4749 exclusive, so -4749 is too weak a voltage, not too strong.
             s.Plus5VMonitor = 5251;
             s.Minus5VMonitor = -4749;
             s.Plus3V3Monitor = 3134;
         },
         {"Plus5VMonitor", "Minus5VMonitor", "Plus3V3Monitor"}},
        {"a lost -5 V supply reads 0", [](ArrayStatus& s) { s.Minus5VMonitor = 0; }, {"Minus5VMonitor"}},
        {"board at 70, heat sink at 60",
         [](ArrayStatus& s) {
             s.BoardTemp = 70;
             s.HeatSinkTemp = 60;
         },
         {}},
        {"board 71, heat sink 61",
         [](ArrayStatus& s) {
             s.BoardTemp = 71;
             s.HeatSinkTemp = 61;
         },
         {"BoardTemp", "HeatSinkTemp"}},
    };
    for (const EvaluateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh status for each case, so that one case's change cannot raise an alarm in the
        // next.
        ArrayStatus s = Healthy();
        c.change(s);
        // Comparing whole lists makes a missing, an extra or a misplaced alarm fail alike.
        EXPECT_EQ(Names(CAlarmLimits::Evaluate(s, AlarmLimits{})), c.expected);
    }
}

TEST(AlarmLimits, TextsNameTheReadingAndTheRangeLeft) {
    ArrayStatus s = Healthy();
    // Channel 3 selects supply 2 at -300 V; with 10 V allowed either way the range in the text
    // becomes -310.0 to -290.0 V.
    s.HvMonitor[2] = -250.5f;
    s.BoardTemp = 72;
    s.Plus3V3Monitor = 3000;
    const std::vector<Alarm> alarms = CAlarmLimits::Evaluate(s, AlarmLimits{});
    // Stops the test here on a wrong count, because the lines below index the list.
    ASSERT_EQ(alarms.size(), 3u);
    EXPECT_EQ(CAlarmLimits::Text(alarms[0]), "CH 3 HV Monitor -250.5 V (allowed -310.0 to -290.0 V)");
    // The supply comes before the board temperature although it was changed last: the order is
    // that of Evaluate, not of the changes. The millivolts are printed as volts.
    EXPECT_EQ(CAlarmLimits::Text(alarms[1]), "+3.3V Monitor 3.000 V (allowed 3.135 to 3.465 V)");
    // The literal is split after the degree sign because C is also a hexadecimal digit, and
    // "\xB0C" would be read as one escape.
    EXPECT_EQ(CAlarmLimits::Text(alarms[2]), "Control Board Temperature 72 \xB0"
                                             "C (allowed up to 70 \xB0"
                                             "C)");
}

TEST(AlarmList, KeepsFirstAndLastTimeAndCountsEachTimeAnAlarmIsRaised) {
    CAlarmList list;
    // An upper limit alone is held as a range with a very low bottom, here -1e9.
    const Alarm board{AlarmQuantity::BoardTemp, 0, 75.0, -1e9, 70.0};
    const Alarm hv{AlarmQuantity::HvMonitor, 3, -200.0, -310.0, -290.0};
    // Update returns whether the set of active alarms changed. The same board alarm again at 2000
    // gives false; an alarm joining or leaving the set gives true.
    EXPECT_TRUE(list.Update(1000, {board}));
    EXPECT_FALSE(list.Update(2000, {board}));
    EXPECT_TRUE(list.Update(3000, {board, hv}));
    EXPECT_TRUE(list.Update(4000, {hv}));    // board back in range
    EXPECT_TRUE(list.Update(5000, {board})); // raised again, hv back
    ASSERT_EQ(list.Entries().size(), 2u);
    const AlarmEntry* pBoard = list.Find(AlarmQuantity::BoardTemp, 0);
    ASSERT_NE(pBoard, nullptr);
    EXPECT_EQ(pBoard->strName, "BoardTemp");
    EXPECT_TRUE(pBoard->bActive);
    // The first time survives the gap at 4000. The count is 2 for the raises at 1000 and 5000; the
    // updates at 2000 and 3000 merely continue the first one.
    EXPECT_EQ(pBoard->nFirstMs, 1000);
    EXPECT_EQ(pBoard->nLastMs, 5000);
    EXPECT_EQ(pBoard->nCount, 2u);
    const AlarmEntry* pHv = list.Find(AlarmQuantity::HvMonitor, 3);
    ASSERT_NE(pHv, nullptr);
    EXPECT_FALSE(pHv->bActive);
    EXPECT_EQ(pHv->nFirstMs, 3000);
    // The last time is the last update that still contained the alarm, 4000, not the one at 5000
    // that found it gone.
    EXPECT_EQ(pHv->nLastMs, 4000);
    EXPECT_EQ(pHv->nCount, 1u);
    EXPECT_EQ(list.ActiveCount(), 1u);
    // Takes out the HV entry, which is no longer active, and leaves the board's. Neither pointer
    // from Find is used after this call.
    list.ClearInactive();
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].strName, "BoardTemp");
}

TEST(AlarmLimits, ProfileLinesSetLimitsAndRefusedOnesKeepTheDefaults) {
    std::vector<std::string> problems;
    // The first two lines show that keys match whatever their case and that spaces around the
    // equals sign are accepted. The other four are each refused with one problem, without
    // affecting the accepted ones.
    const AlarmLimits limits = CAlarmLimits::FromProfileLines(
        {"boardtempmaxc=65", "HeatSinkTempMaxC = 55.5", "SupplyTolerancePercent=abc", "HvDeviationV=-1",
         "Colour=red", "DetectorTempMaxK=1e3"},
        problems);
    EXPECT_EQ(limits.dBoardTempMaxC, 65.0);
    EXPECT_EQ(limits.dHeatSinkTempMaxC, 55.5);
    EXPECT_EQ(limits.dSupplyTolerancePercent, 5.0);
    EXPECT_EQ(limits.dHvDeviationV, 10.0);
    EXPECT_EQ(limits.dDetectorTempMaxK, 240.0);
    ASSERT_EQ(problems.size(), 4u);
    // Problems follow the order of the lines, so index 0 is the third line and index 2 is the
    // unknown key.
    EXPECT_EQ(problems[0],
              "alarm limit SupplyTolerancePercent=\"abc\" is not a number from 0 to 100; the default stays");
    EXPECT_EQ(problems[2], "unknown alarm limit \"Colour\"");

    problems.clear();
    // Each value is acceptable alone, but a minimum of 3 above a maximum of 2 leaves no range.
    // Both go back to their defaults, and the pair is reported as one problem.
    const AlarmLimits empty =
        CAlarmLimits::FromProfileLines({"TecVoltageMinV=3", "TecVoltageMaxV=2"}, problems);
    EXPECT_EQ(empty, AlarmLimits{});
    EXPECT_EQ(problems.size(), 1u);

    // Every limit written reads back as it was.
    AlarmLimits odd;
    // The limits are compared exactly, so the written text must lose no digits. The negative TEC
    // minimum also shows that this limit may be below zero, unlike HvDeviationV above.
    odd.dHvDeviationV = 2.5;
    odd.dTecVoltageMinV = -0.25;
    odd.dBoardTempMaxC = 68;
    problems.clear();
    EXPECT_EQ(CAlarmLimits::FromProfileLines(CAlarmLimits::ProfileLines(odd), problems), odd);
    EXPECT_TRUE(problems.empty());
    // Pins the order of the keys, the plain form of whole numbers and the default values the other
    // tests count on.
    EXPECT_EQ(CAlarmLimits::ProfileLines(AlarmLimits{}),
              (std::vector<std::string>{"HvDeviationV=10", "DetectorTempMaxK=240", "TecVoltageMinV=0",
                                        "TecVoltageMaxV=4", "SupplyTolerancePercent=5", "BoardTempMaxC=70",
                                        "HeatSinkTempMaxC=60"}));
}

TEST(IniSectionWriter, SetsKeysOfOneSectionAndKeepsEverythingElse) {
    struct Case {
        const char* what;
        const char* text;
        std::vector<std::string> entries;
        const char* expected;
    };
    // The expected texts also fix the details: the heading keeps its own spelling, a new line
    // takes the CRLF ending of its text and goes before the blank line, the same key in another
    // section stays, and a missing final line break is added.
    const Case cases[] = {
        {"empty text", "", {"A=1"}, "[Alarms]\nA=1\n"},
        {"section added after the others",
         "[RQ3_Communication]\nComPort=3\n",
         {"A=1"},
         "[RQ3_Communication]\nComPort=3\n\n[Alarms]\nA=1\n"},
        {"key replaced in place, case-blind, new keys after the last entry",
         "[alarms]\r\n; limits\r\nb=2\r\nA = 9\r\n\r\n[Folders]\r\nReportDir=/tmp\r\n",
         {"A=1", "C=3"},
         "[alarms]\r\n; limits\r\nb=2\r\nA=1\r\nC=3\r\n\r\n[Folders]\r\nReportDir=/tmp\r\n"},
        {"a repeated key would win on reading: it goes",
         "[Alarms]\nA=9\nA=8\n[X]\nA=7",
         {"A=1"},
         "[Alarms]\nA=1\n[X]\nA=7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CIniSectionWriter::SetEntries(c.text, "Alarms", c.entries), c.expected);
    }
}

TEST(AlarmProfile, SavesBesideTheProfilesOtherSettingsAndLoadsBack) {
    CTempFolder folder("qmd416-alarms");
    ASSERT_TRUE(folder.IsValid());
    const std::string path = folder.Write("QMD416.ini", "[RQ3_Communication]\nSockAddr=2130706433\n");
    std::vector<std::string> problems;
    // A profile without an [Alarms] section is normal: it gives the defaults and reports nothing.
    EXPECT_EQ(CAlarmProfile::Load(path, problems), AlarmLimits{});
    EXPECT_TRUE(problems.empty());

    AlarmLimits limits;
    limits.dHeatSinkTempMaxC = 58;
    std::string error;
    ASSERT_TRUE(CAlarmProfile::Save(path, limits, error)) << error;
    const std::string text = CTempFolder::Read(path);
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with the old settings, followed by a blank line and the new section.
    EXPECT_EQ(text.rfind("[RQ3_Communication]\nSockAddr=2130706433\n\n[Alarms]\n", 0), 0u) << text;
    EXPECT_NE(text.find("HeatSinkTempMaxC=58\n"), std::string::npos);
    EXPECT_EQ(CAlarmProfile::Load(path, problems), limits);

    // A profile that does not exist yet is made, folder and all.
    const std::string fresh = (folder.Path() / "Halvex" / "QMD416.ini").string();
    ASSERT_TRUE(CAlarmProfile::Save(fresh, limits, error)) << error;
    EXPECT_EQ(CAlarmProfile::Load(fresh, problems), limits);
    // Nothing is left behind beside it.
    std::size_t files = 0;
    // Only the number of entries matters, hence the unused variable. A leftover temporary file
    // would make it 2.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path() / "Halvex")) {
        ++files;
    }
    EXPECT_EQ(files, 1u);
    // A folder where the profile should be is refused, and reported.
    EXPECT_FALSE(CAlarmProfile::Save(folder.Path().string(), limits, error));
    EXPECT_FALSE(error.empty());
}

} // namespace

// The program colours the characters of each value out of range: a cell must cover exactly the
// number the table prints for that quantity and channel, and nothing when the table lacks it.
TEST(AlarmCells, EachAlarmCoversItsOwnNumberInTheStatusTable) {
    struct Case {
        const char* what;
        std::function<void(ArrayStatus&)> change;
        std::string cellText; // the characters the cell covers (the number and its unit); empty: none
        bool bChannelMark;    // marks the channel's lamp (channel 3) rather than the housing
    };
    // Each change must break exactly one limit, so that the one cell and the one mark found can
    // belong to nothing else.
    const std::vector<Case> cases = {
        {"HV monitor of channel 3", [](ArrayStatus& s) { s.HvMonitor[2] = -250.0f; }, "-250.0", true},
        {"detector temperature of channel 3", [](ArrayStatus& s) { s.DetectorTemp[2] = 251.0f; }, "251.0",
         true},
        {"TEC voltage of channel 3", [](ArrayStatus& s) { s.TecVoltage[2] = 4.5f; }, "4.500", true},
        {"+5 V supply", [](ArrayStatus& s) { s.Plus5VMonitor = 5400; }, "5.40V", false},
        {"-5 V supply", [](ArrayStatus& s) { s.Minus5VMonitor = -4600; }, "-4.60V", false},
        {"3.3 V supply", [](ArrayStatus& s) { s.Plus3V3Monitor = 3600; }, "3.60V", false},
        {"board temperature", [](ArrayStatus& s) { s.BoardTemp = 75; },
         "75 \xB0"
         "C",
         false},
        {"heat sink: not in the table", [](ArrayStatus& s) { s.HeatSinkTemp = 80; }, "", false},
    };
    for (const Case& c : cases) {
        ArrayStatus s = Healthy();
        c.change(s);
        const std::vector<Alarm> alarms = CAlarmLimits::Evaluate(s, AlarmLimits{});
        ASSERT_EQ(alarms.size(), 1u) << c.what;
        const std::string table = CQMD416Status::FormatStatusTable(s);
        const std::vector<AlarmCell> cells = AlarmCellMap::FindCells(table, alarms);
        std::vector<std::string> lines;
        // Splits the table at CRLF. After the last break, find returns npos, min cuts that to the
        // table's size, and adding 2 ends the loop. A table ending in CRLF yields a final empty
        // line.
        for (std::size_t at = 0; at <= table.size();) {
            const std::size_t end = std::min(table.find("\r\n", at), table.size());
            lines.push_back(table.substr(at, end - at));
            at = end + 2;
        }
        if (c.cellText.empty()) {
            EXPECT_TRUE(cells.empty()) << c.what;
        } else {
            ASSERT_EQ(cells.size(), 1u) << c.what << "\n" << table;
            // Guards the index on the next line; nLine counts from 0.
            ASSERT_LT(cells[0].nLine, lines.size()) << c.what;
            EXPECT_EQ(lines[cells[0].nLine].substr(cells[0].nColumn, cells[0].nLength), c.cellText)
                << c.what << "\n"
                << table;
        }
        // Marks are made from the alarms, not from the table, so the heat sink still marks the
        // housing although it has no cell.
        const AlarmMarks marks = AlarmCellMap::Marks(alarms);
        EXPECT_TRUE(marks.Any()) << c.what;
        EXPECT_EQ(marks.bInstrument, !c.bChannelMark) << c.what;
        // Looks at every channel, so a mark on a neighbour of channel 3 fails too.
        for (std::size_t i = 0; i < marks.channels.size(); ++i) {
            EXPECT_EQ(marks.channels[i], c.bChannelMark && i == 2) << c.what << " channel " << i + 1;
        }
    }
    // A table whose rows are not where the record puts them (another text) gets no cells.
    ArrayStatus s = Healthy();
    // A real alarm is needed here; without one the result would be empty whatever the text.
    s.HvMonitor[2] = -250.0f;
    EXPECT_TRUE(
        AlarmCellMap::FindCells("not a status table\r\n", CAlarmLimits::Evaluate(s, AlarmLimits{})).empty());
    EXPECT_FALSE(AlarmCellMap::Marks({}).Any());
}
