// Link health over sequences of events on the 32-bit millisecond clock: each case is a story of a
// link (replies, misses, ticks, the transport going and coming back) with the state and the change
// flag expected after every step.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Status/LinkHealth.h"

namespace {

// Feeds CLinkHealth hand-made millisecond stamps and checks the state, the change flag and the
// texts it gives back. The stories are a table: Apply turns a step into one call on the object,
// and the first test runs the whole table from two base times. The later tests call the object
// directly for counters, limits and wording. Times are passed in as arguments, so no test waits,
// and the clock can be put just below 2^32. The steps of a case depend on their order, because the
// object carries the last reply, the misses and the state from one call to the next.
enum class Ev { Start, Reply, Miss, Tick, Gone, Back };

struct Step {
    Ev ev;
    std::uint32_t nMs; // time of the event after the case's base time
    LinkState expected;
    // What the call must return: true only if this very event moved the state. A repeated tick in
    // Lost expects false.
    bool bChanged;
};

struct Story {
    const char* name;
    std::vector<Step> steps;
};

// Fills only the time of day; the date fields stay zero, which is enough because the texts checked
// here show hours, minutes and seconds only.
std::tm At(int h, int m, int s) {
    std::tm t{};
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    return t;
}

// Returns the change flag of the call it makes. Replies here all carry the clock 12:03:04, since
// the stories check states and not texts.
bool Apply(CLinkHealth& health, const Step& step, std::uint32_t nBase) {
    const std::uint32_t now = nBase + step.nMs; // wraps when the base is near 2^32
    switch (step.ev) {
    case Ev::Start:
        return health.Start(now);
    case Ev::Reply:
        return health.OnGoodReply(now, At(12, 3, 4));
    case Ev::Miss:
        return health.OnMiss(now);
    case Ev::Tick:
        return health.OnTick(now);
    case Ev::Gone:
        return health.OnTransportLost(now);
    case Ev::Back:
        return health.OnTransportBack(now);
    }
    // Reached only with a value outside the enumerators, as each case above returns.
    return false;
}

using S = LinkState;

// The default limits show at their exact edges: after a reply at 950 the link is still Live at
// 2949, Stale at 2950 (2000 ms) and Lost at 10950 (10000 ms). Without a reply the 10000 ms run
// from Start, and after the transport returns at 20000 they run from there, to 30000. Two misses
// make a live link Stale sooner, as at 1900, only 1800 ms after the reply.
const std::vector<Story>& Stories() {
    // Built once, at the first call; the times are relative, so the same table serves both bases.
    static const std::vector<Story> stories = {
        {"first reply makes it live, silence of two periods stale, ten seconds lost",
         {{Ev::Start, 0, S::Connecting, false},
          {Ev::Tick, 900, S::Connecting, false},
          {Ev::Reply, 950, S::Live, true},
          {Ev::Tick, 1900, S::Live, false},
          {Ev::Tick, 2949, S::Live, false},
          {Ev::Tick, 2950, S::Stale, true},
          {Ev::Tick, 9000, S::Stale, false},
          {Ev::Tick, 10949, S::Stale, false},
          {Ev::Tick, 10950, S::Lost, true},
          {Ev::Tick, 60000, S::Lost, false},
          {Ev::Reply, 60100, S::Live, true}}},
        {"two misses in a row are stale even when the ticks come early",
         {{Ev::Start, 0, S::Connecting, false},
          {Ev::Reply, 100, S::Live, true},
          {Ev::Miss, 1100, S::Live, false},
          {Ev::Miss, 1900, S::Stale, true},
          {Ev::Reply, 2000, S::Live, true},
          {Ev::Miss, 3000, S::Live, false}}},
        {"an instrument that never answers goes from connecting to lost",
         {{Ev::Start, 0, S::Connecting, false},
          {Ev::Miss, 1000, S::Connecting, false},
          {Ev::Miss, 2000, S::Connecting, false},
          {Ev::Tick, 9999, S::Connecting, false},
          {Ev::Tick, 10000, S::Lost, true}}},
        {"a vanished port is lost at once, recovering when back, live at the first reply",
         {{Ev::Start, 0, S::Connecting, false},
          {Ev::Reply, 500, S::Live, true},
          {Ev::Gone, 800, S::Lost, true},
          {Ev::Tick, 1500, S::Lost, false},
          {Ev::Back, 4000, S::Recovering, true},
          {Ev::Miss, 5000, S::Recovering, false},
          {Ev::Reply, 5200, S::Live, true}}},
        {"a transport back but silent for the lost time is lost again",
         {{Ev::Start, 0, S::Connecting, false},
          {Ev::Gone, 100, S::Lost, true},
          {Ev::Back, 20000, S::Recovering, true},
          {Ev::Tick, 29999, S::Recovering, false},
          {Ev::Tick, 30000, S::Lost, true},
          {Ev::Back, 30100, S::Lost, false}}},
        {"a tick stamped before the last reply is no silence",
         {{Ev::Start, 0, S::Connecting, false},
          {Ev::Reply, 5000, S::Live, true},
          {Ev::Tick, 4000, S::Live, false}}},
        {"a new start forgets replies and misses",
         {{Ev::Start, 0, S::Connecting, false},
          {Ev::Reply, 100, S::Live, true},
          {Ev::Miss, 1100, S::Live, false},
          {Ev::Start, 1200, S::Connecting, true},
          {Ev::Miss, 2200, S::Connecting, false},
          {Ev::Reply, 2300, S::Live, true}}},
    };
    return stories;
}

// The second base lies 4096 ms before the wrap. In the first story the reply at 950 comes before
// it and the tick at 10950 becomes 6854, yet the silence must still count as 10000 ms.
TEST(LinkHealthTest, StoriesOfALinkGiveTheirStatesAndChanges) {
    // The same stories far from the wrap and across it: the clock passes 2^32 in the middle.
    for (const std::uint32_t nBase : {1000u, 0xFFFFF000u}) {
        for (const Story& story : Stories()) {
            // A fresh object for each story, so no reply or miss leaks from one into the next.
            CLinkHealth health;
            for (std::size_t i = 0; i < story.steps.size(); ++i) {
                const Step& step = story.steps[i];
                const bool bChanged = Apply(health, step, nBase);
                // Comparing names instead of enum values makes a failure print a word such as
                // "stale".
                EXPECT_EQ(CLinkHealth::StateName(health.State()), CLinkHealth::StateName(step.expected))
                    << story.name << ", step " << i << ", base " << nBase;
                EXPECT_EQ(bChanged, step.bChanged) << story.name << ", step " << i << ", base " << nBase;
            }
        }
    }
}

TEST(LinkHealthTest, CountsMissesAndKeepsTheLastReply) {
    CLinkHealth health;
    // 256 ms before the wrap; the reply below comes 16 ms before it.
    health.Start(0xFFFFFF00u);
    EXPECT_FALSE(health.HasReply());
    EXPECT_EQ(health.LastReplyClock(), "");
    health.OnGoodReply(0xFFFFFFF0u, At(9, 5, 7));
    // The counter is 32-bit unsigned so that the sum below wraps in a defined way: the first miss
    // lands at 984.
    for (std::uint32_t n = 1; n <= 3; ++n) {
        health.OnMiss(0xFFFFFFF0u + n * 1000); // past the wrap
        EXPECT_EQ(health.MissesInRow(), n);
    }
    EXPECT_EQ(health.LastReplyMs(), 0xFFFFFFF0u);
    EXPECT_EQ(health.LastReplyClock(), "09:05:07");
    // The argument wraps to 3484, a smaller number than the reply's stamp, and the silence is
    // still 3500.
    EXPECT_EQ(health.SilenceMs(0xFFFFFFF0u + 3500), 3500u);
    // The second miss in a row has already ended Live, without a tick.
    EXPECT_FALSE(health.IsLive());
    health.OnGoodReply(3500, At(9, 5, 10));
    EXPECT_EQ(health.MissesInRow(), 0u);
    EXPECT_TRUE(health.IsLive());
}

TEST(LinkHealthTest, PollPeriodSetsTheStaleTime) {
    // Poll period first, then the lost time: two periods of 5000 give Stale at 10000, and Lost
    // follows at 20000.
    CLinkHealth health(5000, 20000);
    health.Start(0);
    // A stamp of 0 is a real reply, not a mark for "none": the silence is counted from it.
    health.OnGoodReply(0, At(0, 0, 0));
    EXPECT_FALSE(health.OnTick(9999));
    EXPECT_TRUE(health.OnTick(10000));
    EXPECT_EQ(health.State(), LinkState::Stale);
    EXPECT_TRUE(health.OnTick(20000));
    EXPECT_EQ(health.State(), LinkState::Lost);
}

// The reason a report of the held values is refused: none while live, otherwise since when.
TEST(LinkHealthTest, NotCurrentReasonSaysSinceWhen) {
    CLinkHealth health;
    health.Start(0);
    EXPECT_EQ(health.NotCurrentReason(1000), "no status reply from the instrument yet");
    health.OnGoodReply(4000, At(12, 3, 4));
    // An empty text means the held values are current.
    EXPECT_EQ(health.NotCurrentReason(4500), "");
    // A single late tick is enough; the seconds are (54000 - 4000) / 1000 = 50.
    health.OnTick(54000);
    EXPECT_EQ(health.NotCurrentReason(54000), "no status reply since 12:03:04 (50 s)");
    health.OnTransportLost(55000);
    EXPECT_EQ(health.NotCurrentReason(55000),
              "no status reply since 12:03:04 (51 s): the port or device is gone");
}

TEST(LinkHealthTest, NamesAndBannerTexts) {
    EXPECT_EQ(CLinkHealth::StateName(LinkState::Connecting), "connecting");
    EXPECT_EQ(CLinkHealth::StateName(LinkState::Live), "live");
    EXPECT_EQ(CLinkHealth::StateName(LinkState::Stale), "stale");
    EXPECT_EQ(CLinkHealth::StateName(LinkState::Lost), "lost");
    EXPECT_EQ(CLinkHealth::StateName(LinkState::Recovering), "recovering");

    CLinkHealth health;
    health.Start(0);
    // Seconds are cut, not rounded: 3999 ms reads as 3 s.
    EXPECT_EQ(health.BannerText(3999), "No reply yet (3 s) \x97 retrying");
    health.OnGoodReply(4000, At(12, 3, 4));
    EXPECT_EQ(health.BannerText(4500), "");
    health.OnTick(12000);
    EXPECT_EQ(health.BannerText(12000), "No reply since 12:03:04 (8 s) \x97 retrying");
    health.OnTransportLost(13000);
    EXPECT_EQ(health.BannerText(13000), "Disconnected: no reply since 12:03:04 (9 s) \x97 reconnecting");
    // The return of the transport does not restart the silence shown: it still runs from the reply
    // at 4000, hence 11 s.
    health.OnTransportBack(15000);
    EXPECT_EQ(health.BannerText(15000),
              "Reconnected: no reply since 12:03:04 (11 s) \x97 waiting for the instrument");
}

// A poll refused because nothing listens at the instrument's port is said as such, until a poll is
// missed without a refusal (a program is there again, but silent) or answered; it is a miss like
// any other for the state.
TEST(LinkHealthTest, RefusedPollsNameWhereNothingListens) {
    CLinkHealth health;
    health.Start(0);
    health.OnGoodReply(1000, At(12, 3, 4));
    // The first miss leaves the link Live; the second, below, makes it Stale, with or without an
    // address.
    EXPECT_FALSE(health.OnMiss(2000, "127.0.0.1:10001"));
    EXPECT_TRUE(health.OnMiss(3000, "127.0.0.1:10001"));
    EXPECT_EQ(health.State(), LinkState::Stale);
    EXPECT_EQ(health.RefusedBy(), "127.0.0.1:10001");
    EXPECT_EQ(health.BannerText(3000),
              "No reply since 12:03:04 (2 s): nothing is listening at 127.0.0.1:10001 \x97 retrying");
    EXPECT_EQ(health.NotCurrentReason(3000),
              "no status reply since 12:03:04 (2 s): nothing is listening at 127.0.0.1:10001");

    // A miss without an address drops the remembered refusal.
    health.OnMiss(4000);
    EXPECT_EQ(health.BannerText(4000), "No reply since 12:03:04 (3 s) \x97 retrying");
    health.OnMiss(5000, "127.0.0.1:10001");
    // The tick makes the link Lost, 10000 ms after the reply at 1000, and keeps the refusal from
    // the last miss.
    health.OnTick(11000);
    EXPECT_EQ(health.State(), LinkState::Lost);
    EXPECT_EQ(health.BannerText(11000),
              "No reply since 12:03:04 (10 s): nothing is listening at 127.0.0.1:10001 \x97 retrying");
    // A vanished transport says that instead.
    health.OnTransportLost(11500);
    EXPECT_EQ(health.NotCurrentReason(11500),
              "no status reply since 12:03:04 (10 s): the port or device is gone");

    health.OnGoodReply(12000, At(12, 3, 15));
    EXPECT_EQ(health.RefusedBy(), "");
    // Two plain misses bring the banner back, proving that the reply removed the old address from
    // it.
    health.OnMiss(13000);
    health.OnMiss(14000);
    EXPECT_EQ(health.BannerText(14000), "No reply since 12:03:15 (2 s) \x97 retrying");
    health.OnMiss(15000, "127.0.0.1:10001");
    // Start forgets the refusal and the reply together, so the text falls back to "No reply yet",
    // counted from 16000.
    health.Start(16000);
    EXPECT_EQ(health.BannerText(16000), "No reply yet (0 s) \x97 retrying");
}

} // namespace
