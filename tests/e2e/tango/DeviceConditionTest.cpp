// The rules behind a QMD416 device's State and Status, from snapshots the simulator cannot produce
// on demand (codes it does not send, a transport that does not open, a stale link) as well as the
// ordinary ones.

#include <gtest/gtest.h>

#include "tango/CommandRules.h"
#include "tango/DeviceCondition.h"
#include "tango/DeviceProperties.h"

#include <map>

namespace {

// Makes the snapshot of a healthy link, which the tests then spoil in one respect. The codes fill
// the channels from the first on, so the list must not be longer than ChannelState. The two clock
// times differ, so a test can tell whether a message quotes the last reply or the opening.
InstrumentSnapshot Live(std::initializer_list<std::uint8_t> states) {
    InstrumentSnapshot s;
    s.bOpen = true;
    s.bHasStatus = true;
    s.bHasReply = true;
    s.link = LinkState::Live;
    s.strLastReplyClock = "12:03:04";
    s.strOpenedClock = "12:00:00";
    std::size_t i = 0;
    for (const std::uint8_t code : states) {
        s.status.ChannelState[i++] = code;
    }
    return s;
}

// One letter per state lets a row of the table show all seven channels side by side, with channel
// 1 on the left.
constexpr std::uint8_t I = CHANNEL_INIT, C = CHANNEL_COOLING, P = CHANNEL_PREP, R = CHANNEL_READY,
                       F = CHANNEL_FAULT, D = CHANNEL_DISABLED;

TEST(DeviceCondition, ChannelStatesAndAlarms) {
    struct Case {
        const char* what;
        InstrumentSnapshot snapshot;
        std::vector<std::string> alarms;
        DeviceCondition condition;
        const char* status;
    };
    // The rows fix the order of precedence: faults and alarms before starting channels, and those
    // before READY. In {C, F, R, F, R, R, R} the cooling channel 1 goes unmentioned and the text
    // names channels 2 and 4 only, counted from 1.
    const Case cases[] = {
        {"all ready", Live({R, R, R, R, R, R, R}), {}, DeviceCondition::On, "every enabled channel READY"},
        {"disabled channels do not count",
         Live({R, D, R, R, R, R, D}),
         {},
         DeviceCondition::On,
         "every enabled channel READY"},
        {"all disabled", Live({D, D, D, D, D, D, D}), {}, DeviceCondition::On, "every channel disabled"},
        {"starting channels",
         Live({I, C, P, R, R, R, R}),
         {},
         DeviceCondition::Init,
         "channel 1 INIT; channel 2 COOLING; channel 3 PREP"},
        {"a code the instrument does not name",
         Live({R, R, 9, R, R, R, R}),
         {},
         DeviceCondition::Init,
         "channel 3 state code 9"},
        {"a fault outweighs starting channels",
         Live({C, F, R, F, R, R, R}),
         {},
         DeviceCondition::Alarm,
         "channels 2, 4 FAULT"},
        {"attributes in alarm",
         Live({C, R, R, R, R, R, R}),
         {"BoardTemperature", "Plus5VMonitor"},
         DeviceCondition::Alarm,
         "BoardTemperature in alarm; Plus5VMonitor in alarm"},
        {"fault and alarm",
         Live({F, R, R, R, R, R, R}),
         {"HeatSinkTemperature"},
         DeviceCondition::Alarm,
         "channel 1 FAULT; HeatSinkTemperature in alarm"},
    };
    for (const Case& c : cases) {
        const DeviceVerdict verdict = CDeviceCondition::Judge(c.snapshot, c.alarms);
        EXPECT_EQ(verdict.condition, c.condition) << c.what;
        EXPECT_EQ(verdict.strStatus, c.status) << c.what;
        // Current values depend on the link, not on what the values say, so this holds for faults
        // and alarms as well.
        EXPECT_TRUE(CDeviceCondition::ValuesCurrent(c.snapshot)) << c.what;
    }
}

TEST(DeviceCondition, TheLinkDecidesBeforeTheValues) {
    // The transport is open but nothing has been received, which must give UNKNOWN and not FAULT.
    InstrumentSnapshot never;
    never.bOpen = true;
    never.strOpenedClock = "12:00:00";
    EXPECT_EQ(CDeviceCondition::Judge(never, {}).condition, DeviceCondition::Unknown);
    EXPECT_FALSE(CDeviceCondition::ValuesCurrent(never));

    // Lost: FAULT whatever the last values said, since the last reply (or the opening, before one).
    InstrumentSnapshot lost = Live({F, R, R, R, R, R, R});
    lost.link = LinkState::Lost;
    lost.strProblem = "no reply from the instrument within 0.75 s";
    DeviceVerdict verdict = CDeviceCondition::Judge(lost, {"BoardTemperature"});
    EXPECT_EQ(verdict.condition, DeviceCondition::Fault);
    EXPECT_EQ(verdict.strStatus,
              "no reply since 12:03:04, retrying (no reply from the instrument within 0.75 s)");
    // The same snapshot without any reply: the text falls back to the time of opening, and with no
    // problem text the brackets are left out.
    never.link = LinkState::Lost;
    EXPECT_EQ(CDeviceCondition::Judge(never, {}).strStatus, "no reply since 12:00:00, retrying");

    // Nothing but a problem text is set. With no transport open there is no time to quote, so the
    // problem itself becomes the Status.
    InstrumentSnapshot closed;
    closed.strProblem = "cannot open the serial port /dev/ttyUSB7: no such device";
    verdict = CDeviceCondition::Judge(closed, {});
    EXPECT_EQ(verdict.condition, DeviceCondition::Fault);
    EXPECT_EQ(verdict.strStatus, "cannot open the serial port /dev/ttyUSB7: no such device, retrying");

    // Stale: the last state stands, its values are not current and the Status says so.
    InstrumentSnapshot stale = Live({R, R, R, R, R, R, R});
    stale.link = LinkState::Stale;
    verdict = CDeviceCondition::Judge(stale, {});
    EXPECT_EQ(verdict.condition, DeviceCondition::On);
    // The text has two lines: the verdict from the last values, then the reason why they are not
    // current.
    EXPECT_EQ(verdict.strStatus,
              "every enabled channel READY\nvalues not current: link stale, no reply since 12:03:04");
    EXPECT_FALSE(CDeviceCondition::ValuesCurrent(stale));
}

} // namespace

// The state rules of the commands: what each condition and link allow, and the reason given.
TEST(CommandRules, ConditionsAndLinks) {
    struct Case {
        const char* what;
        CommandContext context;
        CommandKind kind;
        const char* refusal; // nullptr: allowed
    };
    // The leading false stands for wrong properties. It is judged before condition and link, so
    // the refusal is the bare text, and Reconnect is refused as well.
    const CommandContext bad{false, DeviceCondition::Fault, LinkState::Connecting,
                             "property Interface is not set"};
    // Instrument commands need both a condition other than UNKNOWN or FAULT and a live link, as
    // the stale and recovering rows show. Reconnect is allowed in those bad states, where it is of
    // use. The context's text is added in brackets only when it is not empty.
    const Case cases[] = {
        {"ON and live", {true, DeviceCondition::On, LinkState::Live, ""}, CommandKind::Instrument, nullptr},
        {"ALARM and live",
         {true, DeviceCondition::Alarm, LinkState::Live, ""},
         CommandKind::Instrument,
         nullptr},
        {"INIT and live",
         {true, DeviceCondition::Init, LinkState::Live, ""},
         CommandKind::Instrument,
         nullptr},
        {"UNKNOWN",
         {true, DeviceCondition::Unknown, LinkState::Connecting, ""},
         CommandKind::Instrument,
         "Switch refused: the device is UNKNOWN: no status reply from the instrument yet"},
        {"FAULT names why",
         {true, DeviceCondition::Fault, LinkState::Lost, "no reply since 12:03:04, retrying"},
         CommandKind::Instrument,
         "Switch refused: the device is in FAULT (no reply since 12:03:04, retrying)"},
        {"ON but stale",
         {true, DeviceCondition::On, LinkState::Stale, "values not current: link stale"},
         CommandKind::Instrument,
         "Switch refused: the link to the instrument is stale, not live (values not current: link stale)"},
        {"ALARM but recovering",
         {true, DeviceCondition::Alarm, LinkState::Recovering, ""},
         CommandKind::Instrument,
         "Switch refused: the link to the instrument is recovering, not live"},
        {"Reconnect in FAULT",
         {true, DeviceCondition::Fault, LinkState::Lost, "x"},
         CommandKind::Reconnect,
         nullptr},
        {"Reconnect while UNKNOWN",
         {true, DeviceCondition::Unknown, LinkState::Connecting, ""},
         CommandKind::Reconnect,
         nullptr},
        {"wrong properties refuse everything", bad, CommandKind::Instrument,
         "Switch refused: property Interface is not set"},
        {"even Reconnect", bad, CommandKind::Reconnect, "Switch refused: property Interface is not set"},
    };
    for (const Case& c : cases) {
        // Adds the row's name to a failure of any check below.
        SCOPED_TRACE(c.what);
        const auto refusal = CCommandRules::Refusal("Switch", c.kind, c.context);
        if (c.refusal == nullptr) {
            // The streamed text is evaluated only when the expectation fails, and then the refusal
            // holds a value, so reading it here is valid.
            EXPECT_FALSE(refusal.has_value()) << *refusal;
        } else {
            // Must be an ASSERT_, since the next line reads the value.
            ASSERT_TRUE(refusal.has_value());
            EXPECT_EQ(*refusal, c.refusal);
        }
    }
}

TEST(DeviceProperties, DefaultReportFolderIsNotTheProgramsFolder) {
    struct Case {
        // Stands in for the process environment, so the result does not depend on the account that
        // runs the test.
        std::map<std::string, std::string> env;
        const char* folder;
    };
    // The order is STATE_DIRECTORY, XDG_STATE_HOME, then HOME with .local/state. Of a list
    // separated by colons the first entry is taken, as it stands; the other two get the program's
    // name appended. A relative XDG_STATE_HOME is passed over in favour of HOME, and with nothing
    // set the result is empty.
    const Case cases[] = {
        {{{"STATE_DIRECTORY", "/var/lib/qmd416-tango:/var/lib/other"}, {"HOME", "/home/op"}},
         "/var/lib/qmd416-tango"},
        {{{"XDG_STATE_HOME", "/srv/state"}, {"HOME", "/home/op"}}, "/srv/state/qmd416-tango"},
        {{{"HOME", "/home/op"}}, "/home/op/.local/state/qmd416-tango"},
        {{{"XDG_STATE_HOME", "relative"}, {"HOME", "/home/op"}}, "/home/op/.local/state/qmd416-tango"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        const std::string folder =
            CDeviceProperties::DefaultReportFolder([&](const char* name) -> const char* {
                const auto it = c.env.find(name);
                // Answers like getenv, with a null pointer for a name that is not set. The pointer
                // refers to the string in the row's map, which outlives the call.
                return it == c.env.end() ? nullptr : it->second.c_str();
            });
        EXPECT_EQ(folder, c.folder);
    }
}
