// The device server's instrument side (CInstrumentPoller) against the simulator: a command the
// link cannot take is refused at once with the reason, and a command to an instrument that has
// gone silent ends within the caller's budget, after which nothing of it goes out again.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Protocol/Ipv4Address.h"
#include "support/SimProcess.h"
#include "tango/InstrumentPoller.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The poller of one simulator, and the snapshots it has published.
class PollerRig {
public:
    explicit PollerRig(const CSimProcess& sim) {
        InstrumentSettings settings;
        settings.transport = Transport::Udp;
        settings.dwAddress = Ipv4FromBytes(127, 0, 0, 1);
        settings.nPort = static_cast<std::uint16_t>(sim.UdpPort());
        settings.nPollPeriodMs = 200;
        m_pPoller = std::make_unique<CInstrumentPoller>(settings, [this](const InstrumentSnapshot& s) {
            std::lock_guard lock(m_mutex);
            m_last = s;
            m_changed.notify_all();
        });
        m_pPoller->Start();
    }

    // Waits until a snapshot satisfies `done` (false after `timeout`).
    template <typename Pred> bool WaitFor(Pred done, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return done(m_last); });
    }

    CInstrumentPoller& Poller() { return *m_pPoller; }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    InstrumentSnapshot m_last;
    std::unique_ptr<CInstrumentPoller> m_pPoller;
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// No status yet: every command that goes to the instrument is refused at once, saying why.
TEST(Poller, CommandsTheLinkCannotTakeAreRefusedAtOnce) {
    CSimProcess sim({"--port", "0", "--no-netfinder", "--no-serial", "--stop-after", "0"});
    ASSERT_TRUE(sim.Ready());
    PollerRig rig(sim);
    ASSERT_TRUE(rig.WaitFor([](const InstrumentSnapshot& s) { return s.nPolls >= 2; }));
    struct Case {
        const char* name;
        std::function<CommandOutcome(CInstrumentPoller&)> run;
    };
    const Case cases[] = {
        {"switch", [](CInstrumentPoller& p) { return p.Switch("fan", true); }},
        {"write",
         [](CInstrumentPoller& p) {
             return p.WriteConfiguration("[QMD416 Configuration]\nFANE=ON\n", false);
         }},
        {"read", [](CInstrumentPoller& p) { return p.ReadConfiguration("HVS1"); }},
        {"report", [](CInstrumentPoller& p) { return p.SaveReport(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = Clock::now();
        const CommandOutcome outcome = c.run(rig.Poller());
        EXPECT_LT(Clock::now() - start, 300ms);
        EXPECT_FALSE(outcome.bOk);
        EXPECT_TRUE(outcome.strText.find("nothing was sent") != std::string::npos ||
                    outcome.strText.find("no report written") != std::string::npos)
            << outcome.strText;
    }
    // Bad input is refused before the link is looked at, with its own reason.
    EXPECT_NE(rig.Poller().Switch("lamp", true).strText.find("not a switch"), std::string::npos);
    EXPECT_NE(rig.Poller().ReadConfiguration("HVS").strText.find("four-character"), std::string::npos);
}

// The instrument answers the first poll, then goes silent: a write ends within the caller's
// budget, and none of its requests goes out after it has ended.
TEST(Poller, ACommandToASilentInstrumentEndsWithinItsBudgetAndIsNotSentAgain) {
    CSimProcess sim({"--port", "0", "--no-netfinder", "--no-serial", "--stop-after", "1", "--verbose"});
    ASSERT_TRUE(sim.Ready());
    PollerRig rig(sim);
    ASSERT_TRUE(rig.WaitFor([](const InstrumentSnapshot& s) { return s.bHasStatus; }));
    std::string text = "[QMD416 Configuration]\n";
    for (int i = 0; i < 70; ++i) {
        text += "TEC1=230\n";
    }
    const auto start = Clock::now();
    const CommandOutcome outcome = rig.Poller().WriteConfiguration(text, false);
    const auto took = Clock::now() - start;
    EXPECT_FALSE(outcome.bOk);
    EXPECT_NE(outcome.strText.find("no reply from the instrument"), std::string::npos) << outcome.strText;
    EXPECT_LT(took, std::chrono::milliseconds(CInstrumentPoller::kCommandBudgetMs + 300));
    const std::size_t nSent = Count(sim.Output(), "> 20 ");
    EXPECT_GE(nSent, 1u);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(Count(sim.Output(), "> 20 "), 0u) << "a write request went out after the caller was told";
}

} // namespace
