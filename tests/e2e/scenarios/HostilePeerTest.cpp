// One table of hostile instrument behaviours, each run through every front end of the
// conversation layer: the program's session (its watched polls and its several-request
// configuration write), qmd416ctl (status --watch and config send, as a child process) and the
// device server's poller. Every front end must come to the same outcome: whether the link is
// live after the polls, one history row per poll whatever arrives, how a write in two requests
// ended, and an address that is no instrument's refused before anything is sent.
#include <gtest/gtest.h>

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIO/InstrumentSession.h"
#include "Files/ConfigFile.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"
#include "support/EventWait.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"
#include "tango/InstrumentPoller.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kPolls = 3;
constexpr int kPeriodMs = 1000;
constexpr std::uint32_t kBroadcast = Ipv4FromBytes(127, 255, 255, 255); // the tests' discovery broadcast

enum class Action { Poll, Write };

// What a write file holds: two requests, the second refused or not.
std::string TwoRequestFile(bool bRefuseSecond) {
    std::string text = "[QMD416 Configuration]\n";
    for (int i = 0; i < 70; ++i) {
        text += "TEC1=230\n";
    }
    return text + (bRefuseSecond ? "QQQQ=1\n" : "TEC2=231\n");
}

struct Outcome {
    bool bOpened = false;
    bool bLive = false;
    std::size_t nRows = 0; // polls in the history (the program, the device server) or records printed
    bool bWriteOk = false;
    std::size_t nApplied = 0; // requests of the write applied
    std::string text;         // what the front end said
};

struct Scenario {
    const char* name;
    std::vector<std::string> simArgs;
    std::uint32_t address; // 0: the simulator's loopback address
    Action action;
    bool bRefuseSecond;
    // Expected, the same for every front end.
    bool bOpened;
    bool bLive;
    bool bWriteOk;
    std::size_t nApplied;
};

std::vector<std::string> SimArgs(const Scenario& s) {
    std::vector<std::string> args = {"--port", "0", "--no-netfinder", "--no-serial"};
    args.insert(args.end(), s.simArgs.begin(), s.simArgs.end());
    return args;
}

// The program: its session, polled by the status page's timer while the link watch runs, and its
// Write Configuration.
Outcome ThroughTheProgram(const Scenario& s, int nPort, const std::string& fileText) {
    Outcome outcome;
    CInstrumentSession session;
    InstrumentTarget target;
    target.dwAddress = s.address != 0 ? s.address : Ipv4FromBytes(127, 0, 0, 1);
    target.nPort = static_cast<std::uint16_t>(nPort);
    std::string error;
    outcome.bOpened = session.Open(target, error);
    if (!outcome.bOpened) {
        outcome.text = error;
        return outcome;
    }
    if (s.action == Action::Write) {
        std::string text;
        CConfigFile::ReadConfigurationText(fileText, "the file", text, error);
        const ConfigWriteResult result =
            session.Link().WriteConfigurationText(CMD_TEXT_CONFIGURATION_NOSAVE, text);
        outcome.bWriteOk = !result.Stopped() && result.nParts > 0;
        outcome.nApplied = result.nAcknowledged;
        outcome.text = result.Stopped() ? result.ProblemText() : "written";
        return outcome;
    }
    session.SetLinkTiming(kPeriodMs, 0);
    session.StartLinkWatch();
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    int nPolls = 0;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (nPolls < kPolls) {
            session.PollStatus();
        }
        ++nPolls;
    });
    session.PollStatus();
    ++nPolls;
    timer.start(kPeriodMs);
    // The last poll is counted by the one after it (the page's rule): one period more.
    qmd416test::WaitFor([&] { return nPolls > kPolls; }, (kPolls + 3) * kPeriodMs);
    timer.stop();
    outcome.bLive = session.Health().IsLive();
    // The page counts an unanswered poll when the next goes out: one more, read before it ends.
    session.PollStatus();
    outcome.nRows = session.RecordedPolls();
    return outcome;
}

// qmd416ctl, run as the operator runs it.
Outcome ThroughTheTerminalClient(const Scenario& s, int nPort, const fs::path& file) {
    Outcome outcome;
    const std::string address =
        FormatIpv4(s.address != 0 ? s.address : Ipv4FromBytes(127, 0, 0, 1)) + ":" + std::to_string(nPort);
    std::vector<std::string> args = {"--udp", address};
    if (s.action == Action::Write) {
        args.insert(args.end(), {"config", "send", "--nosave", file.string()});
    } else {
        args.insert(args.end(), {"status", "--watch", std::to_string(kPeriodMs / 1000), "--count",
                                 std::to_string(kPolls), "--timeout", "0.75", "--retries", "0", "--json"});
    }
    const qmd416test::ProgramRun run = qmd416test::RunProgram(qmd416test::CtlPath(), args);
    outcome.text = run.err;
    outcome.bOpened = run.code != 2;
    if (s.action == Action::Write) {
        outcome.bWriteOk = run.code == 0;
        // Applied: all of them, or what the message says came before the refused one.
        outcome.nApplied = run.code == 0                                                        ? 2
                           : run.err.find("the one before it was applied") != std::string::npos ? 1
                                                                                                : 0;
        return outcome;
    }
    std::size_t nRecords = 0;
    std::string last;
    for (std::size_t at = 0; at < run.out.size();) {
        const std::size_t end = std::min(run.out.find('\n', at), run.out.size());
        if (end > at) {
            ++nRecords;
            last = run.out.substr(at, end - at);
        }
        at = end + 1;
    }
    outcome.nRows = nRecords;
    outcome.bLive = last.find("\"link\":\"live\"") != std::string::npos;
    return outcome;
}

// The device server's instrument side: its poller on its own thread, and its command.
Outcome ThroughTheDeviceServer(const Scenario& s, int nPort, const std::string& fileText) {
    Outcome outcome;
    InstrumentSettings settings;
    settings.transport = Transport::Udp;
    settings.dwAddress = s.address != 0 ? s.address : Ipv4FromBytes(127, 0, 0, 1);
    settings.nPort = static_cast<std::uint16_t>(nPort);
    settings.nPollPeriodMs = kPeriodMs;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<InstrumentSnapshot> snapshots;
    {
        CInstrumentPoller poller(settings, [&](const InstrumentSnapshot& snapshot) {
            std::lock_guard lock(mutex);
            snapshots.push_back(snapshot);
            changed.notify_all();
        });
        poller.Start();
        const auto wanted = s.action == Action::Write ? 1u : static_cast<std::size_t>(kPolls + 1);
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds((kPolls + 3) * kPeriodMs),
                         [&] { return snapshots.size() >= wanted; });
        if (snapshots.empty()) {
            return outcome;
        }
        const InstrumentSnapshot last = snapshots.back();
        lock.unlock();
        outcome.bOpened = last.bOpen;
        outcome.text = last.strProblem;
        if (s.action == Action::Write && outcome.bOpened) {
            const CommandOutcome written = poller.WriteConfiguration(fileText, false);
            outcome.bWriteOk = written.bOk;
            outcome.nApplied = written.bOk ? 2
                               : written.strText.find("the one before it was applied") != std::string::npos
                                   ? 1
                                   : 0;
            outcome.text = written.strText;
        }
        outcome.bLive = last.link == LinkState::Live;
        outcome.nRows = last.nRecordedPolls;
    }
    return outcome;
}

class HostilePeer : public ::testing::Test {
protected:
    CTempFolder m_scratch{"qmd416-hostile"};
};

TEST_F(HostilePeer, EveryFrontEndComesToTheSameOutcome) {
    const std::vector<Scenario> scenarios = {
        {"doubled acknowledge",
         {"--duplicate", "1", "--copy-delay", "30"},
         0,
         Action::Write,
         false,
         true,
         false,
         true,
         2},
        {"refusal of part 2 after a doubled acknowledge",
         {"--duplicate", "1", "--copy-delay", "30"},
         0,
         Action::Write,
         true,
         true,
         false,
         false,
         1},
        {"doubled replies to polls",
         {"--duplicate", "1", "--copy-delay", "30"},
         0,
         Action::Poll,
         false,
         true,
         true,
         false,
         0},
        {"flood of valid frames",
         {"--flood", "30", "--copy-delay", "20"},
         0,
         Action::Poll,
         false,
         true,
         true,
         false,
         0},
        // Slower than the time-out, answered before the next poll: each poll is missed, and the
        // late reply answers none.
        {"late reply", {"--delay", "875"}, 0, Action::Poll, false, true, false, false, 0},
        {"processor status for the status",
         {"--processor-status", "1"},
         0,
         Action::Poll,
         false,
         true,
         false,
         false,
         0},
        {"silence", {"--stop-after", "0"}, 0, Action::Poll, false, true, false, false, 0},
        {"broadcast address", {}, kBroadcast, Action::Poll, false, false, false, false, 0},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        const fs::path file = m_scratch.Path() / "two.cfg";
        const std::string fileText = TwoRequestFile(s.bRefuseSecond);
        std::ofstream(file, std::ios::binary) << fileText;
        // A simulator each, so that one front end's requests never meet another's replies.
        CSimProcess simProgram(SimArgs(s));
        CSimProcess simClient(SimArgs(s));
        CSimProcess simServer(SimArgs(s));
        ASSERT_TRUE(simProgram.Ready() && simClient.Ready() && simServer.Ready());

        // The three at once: the terminal client and the device server run on threads of their
        // own, the program's session on this one.
        auto client = std::async(std::launch::async,
                                 [&] { return ThroughTheTerminalClient(s, simClient.UdpPort(), file); });
        auto server = std::async(std::launch::async,
                                 [&] { return ThroughTheDeviceServer(s, simServer.UdpPort(), fileText); });
        const Outcome program = ThroughTheProgram(s, simProgram.UdpPort(), fileText);
        const Outcome terminal = client.get();
        const Outcome device = server.get();

        const std::vector<std::pair<const char*, const Outcome*>> fronts = {
            {"program", &program}, {"qmd416ctl", &terminal}, {"device server", &device}};
        for (const auto& [front, o] : fronts) {
            SCOPED_TRACE(front);
            EXPECT_EQ(o->bOpened, s.bOpened) << o->text;
            if (!s.bOpened) {
                EXPECT_NE(o->text.find("not an instrument address"), std::string::npos) << o->text;
                continue;
            }
            if (s.action == Action::Write) {
                EXPECT_EQ(o->bWriteOk, s.bWriteOk) << o->text;
                EXPECT_EQ(o->nApplied, s.nApplied) << o->text;
                continue;
            }
            EXPECT_EQ(o->bLive, s.bLive) << o->text;
        }
        if (s.action == Action::Poll && s.bOpened) {
            // One row per poll, whatever arrived: the polls the program's and the server's
            // histories counted, and one record per poll from qmd416ctl.
            EXPECT_EQ(program.nRows, static_cast<std::size_t>(kPolls)) << "program";
            EXPECT_EQ(terminal.nRows, static_cast<std::size_t>(kPolls)) << "qmd416ctl";
            EXPECT_GE(device.nRows, static_cast<std::size_t>(kPolls)) << "device server";
            EXPECT_LE(device.nRows, static_cast<std::size_t>(kPolls + 1)) << "device server";
        }
    }
}

} // namespace
