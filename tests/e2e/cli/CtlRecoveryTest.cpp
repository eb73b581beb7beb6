// qmd416ctl status --watch through an outage: the simulator is stopped while the watch runs and
// started again later. The watch must say what happened in its records (stale, then lost; never a
// gap), keep its schedule, tell the operator in one line per event, take the port back by itself
// and show moving values again. Times are asserted with generous bounds; how fast it comes back is
// measured in bench/recovery_bench.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::system_clock;

struct Record {
    std::string kind;
    std::string link;
    std::string lastReply;
    std::string dateTime; // the instrument's clock, which moves while it runs
    double seconds = 0;   // local time of day of the record
};

// The text of a JSON string value after `"key":"`, or "null"/empty.
std::string Value(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":\"";
    std::size_t at = line.find(quoted);
    if (at != std::string::npos) {
        at += quoted.size();
        return line.substr(at, line.find('"', at) - at);
    }
    const std::string bare = "\"" + key + "\":";
    at = line.find(bare);
    return at == std::string::npos ? std::string() : line.substr(at + bare.size(), 4);
}

// Seconds of the day of "YYYY-MM-DDTHH:MM:SS.mmm+hh:mm".
double SecondsOfDay(const std::string& timestamp) {
    if (timestamp.size() < 23) {
        return -1;
    }
    return std::stoi(timestamp.substr(11, 2)) * 3600.0 + std::stoi(timestamp.substr(14, 2)) * 60.0 +
           std::stod(timestamp.substr(17, 6));
}

double SecondsOfDay(Clock::time_point t) {
    const std::time_t seconds = Clock::to_time_t(t);
    std::tm local{};
    localtime_r(&seconds, &local);
    const double ms = static_cast<double>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000);
    return local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + ms / 1000.0;
}

// b - a in seconds of the day, across midnight.
double Since(double a, double b) {
    const double d = b - a;
    return d < -43200 ? d + 86400 : d;
}

std::vector<Record> Records(const std::string& out) {
    std::vector<Record> records;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        records.push_back({Value(line, "kind"), Value(line, "link"), Value(line, "last_reply"),
                           Value(line, "DateTime"), SecondsOfDay(Value(line, "timestamp"))});
    }
    return records;
}

std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

struct OutageCase {
    const char* name;
    bool bSerial;
    bool bComName;       // the port named COM7 (resolved in the alias folder), else by its path
    int nOutageSec;      // how long the instrument stays away
    const char* pszGone; // the state the link reaches while it is away
};

class CtlRecovery : public ::testing::TestWithParam<OutageCase> {
protected:
    std::vector<std::string> SimArgs() const {
        return {"--port", std::to_string(m_nUdpPort), "--netfinder-port", "0",
                "--link", (m_dir / "COM7").string()};
    }
    CTempFolder m_scratch{"qmd416ctl-recovery"};
    std::filesystem::path m_dir = m_scratch.Path();
    int m_nUdpPort = 0;
};

TEST_P(CtlRecovery, AWatchRidesOutAnOutage) {
    const OutageCase& c = GetParam();
    constexpr int kLiveBefore = 3;
    constexpr int kLiveAfter = 6;
    auto sim = std::make_unique<CSimProcess>(std::vector<std::string>{"--port", "0", "--netfinder-port", "0",
                                                                      "--link", (m_dir / "COM7").string()});
    ASSERT_TRUE(sim->Ready());
    m_nUdpPort = sim->UdpPort();

    qmd416test::RunSetup setup;
    setup.env["QMD416_PORT_DIR"] = m_dir.string();
    setup.timeoutMs = (kLiveBefore + c.nOutageSec + kLiveAfter + 30) * 1000;
    std::vector<std::string> args;
    if (!c.bSerial) {
        args = {"--udp", "127.0.0.1:" + std::to_string(m_nUdpPort)};
    } else {
        args = {"--serial", c.bComName ? "COM7" : (m_dir / "COM7").string()};
    }
    const int nCount = kLiveBefore + c.nOutageSec + kLiveAfter;
    for (const char* a : {"status", "--watch", "1", "--count", "", "--json"}) {
        args.emplace_back(a);
    }
    args[args.size() - 2] = std::to_string(nCount);

    qmd416test::ProgramRun run;
    std::thread watch([&] { run = qmd416test::RunProgram(qmd416test::CtlPath(), args, setup); });
    std::this_thread::sleep_for(std::chrono::milliseconds(kLiveBefore * 1000 - 500));
    const double stopped = SecondsOfDay(Clock::now());
    sim.reset();
    std::this_thread::sleep_for(std::chrono::seconds(c.nOutageSec));
    const double restarted = SecondsOfDay(Clock::now());
    sim = std::make_unique<CSimProcess>(SimArgs());
    ASSERT_TRUE(sim->Ready()) << sim->StartupText();
    watch.join();

    // Missed polls make the exit code 1; the records say the rest.
    EXPECT_EQ(run.code, 1) << run.err;
    const std::vector<Record> records = Records(run.out);
    ASSERT_EQ(records.size(), static_cast<std::size_t>(nCount)) << run.out << run.err;

    // Live, then missed (never a gap), then live again, in that order and nothing else.
    std::size_t i = 0;
    while (i < records.size() && records[i].kind == "array_status") {
        EXPECT_EQ(records[i].link, "live");
        ++i;
    }
    ASSERT_GE(i, 1u) << run.out;
    ASSERT_LT(i, records.size()) << run.out;
    const std::size_t nLastLive = i - 1;
    std::size_t nFirstGone = records.size();
    while (i < records.size() && records[i].kind == "missed") {
        const Record& r = records[i];
        EXPECT_TRUE(r.link == "stale" || r.link == "lost") << r.link;
        EXPECT_LT(Since(records[nLastLive].seconds, r.seconds), c.nOutageSec + 5.0);
        // The time of the last good reply goes with every missed record.
        EXPECT_EQ(SecondsOfDay(r.lastReply), records[nLastLive].seconds);
        if (r.link == "lost" && nFirstGone == records.size()) {
            nFirstGone = i;
        }
        // Once lost, lost until a good reply.
        if (nFirstGone < i) {
            EXPECT_EQ(r.link, "lost");
        }
        ++i;
    }
    // The first miss says stale or lost within two poll periods of the stop.
    ASSERT_GT(i, nLastLive + 1);
    EXPECT_LT(Since(stopped, records[nLastLive + 1].seconds), 2.0 + 1.5);
    // Lost by 10 s of silence (a vanished port is lost at once).
    ASSERT_LT(nFirstGone, records.size()) << run.out;
    EXPECT_EQ(std::string(c.pszGone), records[nFirstGone].link);
    EXPECT_LE(Since(records[nLastLive].seconds, records[nFirstGone].seconds), 10.0 + 1.5);
    if (std::string(c.pszGone) == "lost" && c.bSerial) {
        EXPECT_LT(Since(stopped, records[nFirstGone].seconds), 3.5);
    }

    // Back: live records with the instrument's clock moving, soon after the restart.
    ASSERT_LT(i, records.size()) << run.out;
    EXPECT_LT(Since(restarted, records[i].seconds), 8.0) << "generous: the figure is in the benchmark";
    const std::size_t nFirstBack = i;
    for (; i < records.size(); ++i) {
        EXPECT_EQ(records[i].kind, "array_status");
        EXPECT_EQ(records[i].link, "live");
    }
    ASSERT_GE(records.size() - nFirstBack, 2u);
    EXPECT_NE(records[nFirstBack].dateTime, records.back().dateTime);

    // On schedule throughout: one record a second, no stretch, no catch-up pair.
    for (std::size_t k = 1; k < records.size(); ++k) {
        const double gap = Since(records[k - 1].seconds, records[k].seconds);
        // A record is written when its poll ends (a silent poll uses its whole turn): records of
        // two ticks can stand closer than a period, but a made-up poll would follow at once.
        EXPECT_GT(gap, 0.04) << "records " << k - 1 << " and " << k;
        EXPECT_LT(gap, 2.5) << "records " << k - 1 << " and " << k;
    }

    // One line per event, naming the port as it was given.
    if (c.bSerial) {
        const std::string name = c.bComName ? "COM7" : (m_dir / "COM7").string();
        EXPECT_EQ(Count(run.err, name + " is no longer available and has been closed."), 1u) << run.err;
        EXPECT_EQ(Count(run.err, name + " is open again."), 1u) << run.err;
        EXPECT_EQ(Count(run.err, "DppComm"), 0u) << run.err;
        EXPECT_EQ(Count(run.err, "no reply from the instrument"), 0u) << run.err;
    } else {
        // While the simulator is away nothing listens at its port: not a silent instrument.
        EXPECT_GE(Count(run.err, " status: nothing is listening at 127.0.0.1:" + std::to_string(m_nUdpPort) +
                                     " (connection refused)"),
                  1u)
            << run.err;
        EXPECT_EQ(Count(run.err, "no reply from the instrument"), 0u) << run.err;
    }
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("qmd416ctl: ", 0), 0u) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Outages, CtlRecovery,
                         ::testing::Values(OutageCase{"Udp", false, false, 12, "lost"},
                                           OutageCase{"SerialComName", true, true, 4, "lost"},
                                           OutageCase{"SerialPath", true, false, 4, "lost"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
