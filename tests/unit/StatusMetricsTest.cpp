// The metrics text: units converted as the names say, channels numbered 1-7, every family once
// with the samples of all instruments under it, nothing of an instrument before its first status,
// an alarm flag for exactly the quantities the status is judged by, and label values escaped.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Status/StatusMetrics.h"

namespace {

// A status that raises no alarm, so a test can spoil single fields and know that each flag comes
// from its own change. The channels select supply 1 and read exactly its setting of -500 V. The
// floats are values binary can hold exactly, so their text has no rounding digits.
ArrayStatus ReadyStatus() {
    ArrayStatus s;
    s.UptimeHours = 3;
    s.Minus5VMonitor = -5020;
    s.Plus3V3Monitor = 3301;
    s.Plus5VMonitor = 5012;
    s.TecVMonitor = 4100;
    s.CurrentMonitor = 1250;
    s.BoardTemp = 41;
    s.HeatSinkTemp = 35;
    s.Hv1Setting = -500;
    s.Hv2Setting = -400;
    s.Hv3Setting = 0;
    for (int n = 0; n < 8; ++n) {
        s.ChannelState[n] = CHANNEL_READY;
        s.HvSelect[n] = 1;
        s.HvMonitor[n] = -500.0F;
        s.DetectorTemp[n] = 220.5F;
        s.TecVoltage[n] = 2.125F;
    }
    s.ChannelState[7] = CHANNEL_FAULT; // the eighth slot, which is no channel
    s.SerialNumber = 1234;
    return s;
}

// Splits at line feeds and drops them; a feed at the end of the text adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The value of every sample, by its name and labels as written.
std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    for (const std::string& line : Lines(text)) {
        if (!line.empty() && line[0] != '#') {
            // The split is at the last space, because a label value may contain spaces itself
            // while the number cannot. A repeated name with the same labels would overwrite the
            // earlier value, so this map cannot reveal duplicates.
            samples[line.substr(0, line.rfind(' '))] = line.substr(line.rfind(' ') + 1);
        }
    }
    return samples;
}

// The optional status decides the rest: with one the link is live and has poll counts, without one
// it is still connecting and the counters keep their defaults, which the tests expect to read as
// 0.
InstrumentMetrics Instrument(const std::string& name, std::optional<ArrayStatus> status) {
    InstrumentMetrics m;
    m.strName = name;
    m.strTransport = "udp";
    m.state = status ? LinkState::Live : LinkState::Connecting;
    m.status = status;
    if (status) {
        m.secondsSinceReply = 0.25;
        m.nPolls = 7;
        m.nMissed = 2;
    }
    return m;
}

TEST(StatusMetrics, ValuesInTheUnitsTheirNamesSay) {
    const auto samples = Samples(CStatusMetrics::Text({Instrument("a", ReadyStatus())}));
    // Hours become seconds (3 * 3600 = 10800), and thousandths become whole units (-5020 to -5.02
    // V, 1250 to 1.25 A). The link state has one sample per state, 1 for the current one and 0 for
    // the others. The list is a selection, so a new metric does not break this test.
    const std::map<std::string, std::string> expected = {
        {"qmd416_uptime_seconds{instrument=\"a\"}", "10800"},
        {"qmd416_minus5v_monitor_volts{instrument=\"a\"}", "-5.02"},
        {"qmd416_plus3v3_monitor_volts{instrument=\"a\"}", "3.301"},
        {"qmd416_plus5v_monitor_volts{instrument=\"a\"}", "5.012"},
        {"qmd416_tec_supply_monitor_volts{instrument=\"a\"}", "4.1"},
        {"qmd416_current_monitor_amperes{instrument=\"a\"}", "1.25"},
        {"qmd416_board_temperature_celsius{instrument=\"a\"}", "41"},
        {"qmd416_hv_setting_volts{instrument=\"a\",supply=\"2\"}", "-400"},
        {"qmd416_channel_hv_monitor_volts{instrument=\"a\",channel=\"1\"}", "-500"},
        {"qmd416_channel_detector_temperature_kelvin{instrument=\"a\",channel=\"7\"}", "220.5"},
        {"qmd416_channel_tec_voltage_volts{instrument=\"a\",channel=\"4\"}", "2.125"},
        {"qmd416_channel_state{instrument=\"a\",channel=\"7\"}", "3"},
        {"qmd416_up{instrument=\"a\"}", "1"},
        {"qmd416_link_state{instrument=\"a\",state=\"live\"}", "1"},
        {"qmd416_link_state{instrument=\"a\",state=\"stale\"}", "0"},
        {"qmd416_last_reply_age_seconds{instrument=\"a\"}", "0.25"},
        {"qmd416_polls_total{instrument=\"a\"}", "7"},
        {"qmd416_polls_missed_total{instrument=\"a\"}", "2"},
        {"qmd416_alarms_active{instrument=\"a\"}", "0"},
    };
    for (const auto& [name, value] : expected) {
        // The name is checked first because at() would throw on a missing one and hide which it
        // was.
        ASSERT_TRUE(samples.count(name)) << name;
        EXPECT_EQ(samples.at(name), value) << name;
    }
    // Slots 0 to 6 are exported as channels 1 to 7. The faulty eighth slot and an unshifted index
    // would show up as channel 8 or channel 0.
    EXPECT_EQ(samples.count("qmd416_channel_state{instrument=\"a\",channel=\"8\"}"), 0u) << "seven channels";
    EXPECT_EQ(samples.count("qmd416_channel_state{instrument=\"a\",channel=\"0\"}"), 0u);
}

TEST(StatusMetrics, EveryFamilyOnceWithAllInstrumentsUnderIt) {
    // The instrument without a status stands between two that have one, so leaving out its samples
    // must neither end a family early nor disturb the instrument after it.
    const std::string text = CStatusMetrics::Text(
        {Instrument("a", ReadyStatus()), Instrument("b", std::nullopt), Instrument("c", ReadyStatus())});
    std::map<std::string, int> types;
    std::string family;
    for (const std::string& line : Lines(text)) {
        if (line.rfind("# TYPE ", 0) == 0) {
            // The family name starts after the seven characters of the prefix and runs to the next
            // space.
            family = line.substr(7, line.find(' ', 7) - 7);
            ++types[family];
        } else if (line[0] != '#') {
            // A sample's name ends at its label brace and must equal the family last declared.
            // Writing the text instrument by instrument would break this or declare a family
            // twice.
            EXPECT_EQ(line.substr(0, line.find('{')), family) << "a sample outside its family: " << line;
        }
    }
    for (const auto& [name, count] : types) {
        EXPECT_EQ(count, 1) << name;
    }
    // The one without a status yet has its link and polls, and nothing that needs a status.
    const auto samples = Samples(text);
    EXPECT_EQ(samples.at("qmd416_up{instrument=\"b\"}"), "0");
    EXPECT_EQ(samples.at("qmd416_link_state{instrument=\"b\",state=\"connecting\"}"), "1");
    EXPECT_EQ(samples.at("qmd416_polls_total{instrument=\"b\"}"), "0");
    for (const auto& [name, value] : samples) {
        const bool bOfB = name.find("instrument=\"b\"") != std::string::npos;
        // The last prefix covers both the total and the missed polls. Everything else must be
        // absent for b, including the reply age and the count of active alarms, since a zero there
        // would look like a real reading.
        const bool bLink = name.rfind("qmd416_up", 0) == 0 || name.rfind("qmd416_link_state", 0) == 0 ||
                           name.rfind("qmd416_polls", 0) == 0;
        EXPECT_FALSE(bOfB && !bLink) << name;
    }
    EXPECT_EQ(samples.at("qmd416_channel_hv_monitor_volts{instrument=\"c\",channel=\"3\"}"), "-500");
}

TEST(StatusMetrics, AlarmFlagsForWhatTheStatusIsJudgedBy) {
    ArrayStatus s = ReadyStatus();
    // Index 2 is channel 3: -470 V against a setting of -500 V.
    s.HvMonitor[2] = -470.0F;            // channel 3, 30 V off its setting
    s.ChannelState[4] = CHANNEL_COOLING; // channel 5: no HV or temperature alarm while cooling
    // A disabled channel is judged even less than a cooling one: it loses the TEC voltage flag
    // too, which channel 5 keeps.
    s.ChannelState[5] = CHANNEL_DISABLED;
    s.BoardTemp = 75;
    const auto samples = Samples(CStatusMetrics::Text({Instrument("a", s)}));
    struct Case {
        const char* alarm;
        const char* value; // nullptr: no flag at all
    };
    // A flag of 0 says the quantity was judged and found good; no flag says it was not judged. The
    // two must stay distinct, or a cooling channel would be reported as healthy.
    const Case cases[] = {
        {"HvMonitor3", "1"},     {"HvMonitor1", "0"},        {"BoardTemp", "1"},   {"HeatSinkTemp", "0"},
        {"HvMonitor5", nullptr}, {"DetectorTemp5", nullptr}, {"TecVoltage5", "0"}, {"TecVoltage6", nullptr},
        {"HvMonitor8", nullptr}, {"Plus5VMonitor", "0"},
    };
    for (const Case& c : cases) {
        const std::string name = std::string("qmd416_alarm{instrument=\"a\",alarm=\"") + c.alarm + "\"}";
        if (c.value == nullptr) {
            EXPECT_EQ(samples.count(name), 0u) << name;
        } else {
            ASSERT_TRUE(samples.count(name)) << name;
            // The left side is a std::string, so this compares the text and not the pointers.
            EXPECT_EQ(samples.at(name), c.value) << name;
        }
    }
    // The two are HvMonitor3 and BoardTemp; the faulty eighth slot adds nothing to the count.
    EXPECT_EQ(samples.at("qmd416_alarms_active{instrument=\"a\"}"), "2");
}

TEST(StatusMetrics, LabelValuesAndNumbersAsTheFormatWantsThem) {
    // Quote, backslash and line feed each become a two-character escape. Left raw, a quote would
    // end the label early and a line feed would cut the sample in two.
    EXPECT_EQ(CStatusMetrics::LabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
    EXPECT_EQ(CStatusMetrics::LabelValue("/dev/ttyUSB0"), "/dev/ttyUSB0");
    // Numbers are written in short form, not as 0.10000000000000001, and a whole number gets no
    // decimal point.
    EXPECT_EQ(CStatusMetrics::Number(0.1), "0.1");
    EXPECT_EQ(CStatusMetrics::Number(-500), "-500");
    // Dividing by zero gives infinity in IEEE arithmetic, which the text format spells with its
    // sign.
    EXPECT_EQ(CStatusMetrics::Number(1.0 / 0.0), "+Inf");
    const std::string text = CStatusMetrics::Text({Instrument("x\"y", std::nullopt)});
    // The escaping must also be applied when the whole text is built, not just in the helper.
    EXPECT_NE(text.find("qmd416_up{instrument=\"x\\\"y\"} 0\n"), std::string::npos) << text;
}

} // namespace
