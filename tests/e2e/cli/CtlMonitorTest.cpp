// qmd416ctl status --watch over several instruments in one process: a UDP instrument, one on a
// pseudo-terminal and one on the simulated USB backend, from an instrument list and the command
// line. One record stream names the instrument in every record, each instrument keeps its own
// history folder, and one instrument paused for a while is told stale and comes back live while
// the others go on unaffected.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The text of a JSON string value after `"key":"`, or the bare value's first characters.
std::string Value(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":\"";
    std::size_t at = line.find(quoted);
    if (at != std::string::npos) {
        at += quoted.size();
        return line.substr(at, line.find('"', at) - at);
    }
    const std::string bare = "\"" + key + "\":";
    at = line.find(bare);
    if (at == std::string::npos) {
        return {};
    }
    at += bare.size();
    return line.substr(at, line.find_first_of(",}", at) - at);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

struct Record {
    std::string kind;
    std::string link;
    std::string serial;
};

class CtlMonitor : public ::testing::Test {
protected:
    CTempFolder m_scratch{"qmd416ctl-monitor"};
    fs::path m_dir = m_scratch.Path();
};

TEST_F(CtlMonitor, ThreeTransportsInOneStreamOneInstrumentPausedAndBack) {
    CSimProcess udp(qmd416test::UdpOnlyArgs({"--serial-number", "3001"}));
    ASSERT_TRUE(udp.Ready()) << udp.StartupText();
    CSimProcess pty(
        {"--no-udp", "--no-netfinder", "--serial-number", "2001", "--link", (m_dir / "COM7").string()});
    ASSERT_TRUE(pty.Ready()) << pty.StartupText();
    m_scratch.Write("fleet.list", "# the beamline's arrays\n"
                                  "north udp 127.0.0.1:" +
                                      std::to_string(udp.UdpPort()) +
                                      "\n"
                                      "\n"
                                      "south   serial  " +
                                      (m_dir / "COM7").string() + "\n");
    fs::create_directory(m_dir / "logs");

    constexpr int kCount = 24; // 6 s at 0.25 s
    const std::vector<std::string> args = {"status",
                                           "--watch",
                                           "0.25",
                                           "--count",
                                           std::to_string(kCount),
                                           "--json",
                                           "--instruments",
                                           (m_dir / "fleet.list").string(),
                                           "--usb",
                                           "1",
                                           "--usb-sim",
                                           "--timeout",
                                           "0.1",
                                           "--retries",
                                           "0",
                                           "--log-dir",
                                           (m_dir / "logs").string()};
    qmd416test::RunSetup setup;
    setup.timeoutMs = 30000;
    qmd416test::ProgramRun run;
    std::thread watch([&] { run = qmd416test::RunProgram(qmd416test::CtlPath(), args, setup); });
    // The UDP instrument stops answering for about two seconds in the middle of the watch.
    std::this_thread::sleep_for(std::chrono::milliseconds(1800));
    ::kill(udp.Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    ::kill(udp.Pid(), SIGCONT);
    watch.join();

    EXPECT_EQ(run.code, 1) << "a missed poll makes the exit code 1\n" << run.err;
    std::map<std::string, std::vector<Record>> by;
    for (const std::string& line : Lines(run.out)) {
        by[Value(line, "instrument")].push_back(
            {Value(line, "kind"), Value(line, "link"), Value(line, "SerialNumber")});
    }
    ASSERT_EQ(by.size(), 3u) << run.out;
    // Every instrument answers as itself: nothing of one is mixed into another's records.
    const std::map<std::string, std::string> serials = {
        {"north", "3001"}, {"south", "2001"}, {"usb1", "1234"}};
    for (const auto& [name, serial] : serials) {
        const std::vector<Record>& records = by[name];
        ASSERT_EQ(records.size(), static_cast<std::size_t>(kCount)) << name << "\n" << run.out;
        for (const Record& r : records) {
            if (r.kind == "array_status") {
                EXPECT_EQ(r.serial, serial) << name;
            }
        }
    }
    // The two that kept answering were live throughout.
    for (const char* name : {"south", "usb1"}) {
        for (const Record& r : by[name]) {
            EXPECT_EQ(r.kind, "array_status") << name;
            EXPECT_EQ(r.link, "live") << name;
        }
    }
    // The paused one: live, then missed polls that say the link is stale, then live again.
    const std::vector<Record>& north = by["north"];
    std::size_t i = 0;
    for (; i < north.size() && north[i].kind == "array_status"; ++i) {
        EXPECT_EQ(north[i].link, "live");
    }
    ASSERT_GE(i, 3u) << run.out;
    const std::size_t nFirstMissed = i;
    for (; i < north.size() && north[i].kind == "missed"; ++i) {
        EXPECT_EQ(north[i].link, "stale");
    }
    EXPECT_GE(i - nFirstMissed, 4u) << "two seconds without a reply at four polls a second\n" << run.out;
    ASSERT_LT(i, north.size() - 2) << "back before the end\n" << run.out;
    for (; i < north.size(); ++i) {
        EXPECT_EQ(north[i].kind, "array_status");
        EXPECT_EQ(north[i].link, "live");
    }
    EXPECT_NE(run.err.find("status of north: "), std::string::npos) << run.err;

    // One history folder per instrument, every record of its own there (a header and a line each).
    for (const char* name : {"north", "south", "usb1"}) {
        std::size_t nFiles = 0;
        std::size_t nLines = 0;
        for (const fs::directory_entry& file : fs::directory_iterator(m_dir / "logs" / name)) {
            ++nFiles;
            for (const std::string& line : Lines(CTempFolder::Read(file.path()))) {
                nLines += line.rfind("timestamp,", 0) == 0 ? 0 : 1;
                EXPECT_EQ(line.find("instrument"), std::string::npos) << "the folder names the instrument";
            }
        }
        EXPECT_GE(nFiles, 1u) << name;
        EXPECT_EQ(nLines, static_cast<std::size_t>(kCount)) << name;
    }
}

// The instruments as the command line and the list give them, and what is refused before any
// instrument is asked.
TEST_F(CtlMonitor, RefusesWhatNamesNoInstrumentClearly) {
    m_scratch.Write("bad.list", "north udp 127.0.0.1:10001\nsouth udp nowhere\n");
    m_scratch.Write("twice.list", "north udp 127.0.0.1:10001\nnorth usb 2\n");
    m_scratch.Write("same.list", "north udp 127.0.0.1:10001\nsouth udp 127.0.0.1:10001\n");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string dir = m_dir.string();
    // A port that another listener holds.
    const int hTaken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in taken{};
    taken.sin_family = AF_INET;
    taken.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nLength = sizeof taken;
    ASSERT_EQ(::bind(hTaken, reinterpret_cast<sockaddr*>(&taken), sizeof taken), 0);
    ASSERT_EQ(::listen(hTaken, 1), 0);
    ASSERT_EQ(::getsockname(hTaken, reinterpret_cast<sockaddr*>(&taken), &nLength), 0);
    const std::string takenPort = std::to_string(ntohs(taken.sin_port));
    const std::vector<Case> cases = {
        {{"--instruments", dir + "/bad.list"}, "bad.list: line 2: udp needs an IPv4 address"},
        {{"--instruments", dir + "/twice.list"}, "instrument north is given twice"},
        {{"--instruments", dir + "/same.list"}, "north and south are the same instrument"},
        {{"--instruments", dir + "/none.list"}, "cannot open " + dir + "/none.list"},
        {{"--instruments", dir}, "is a folder, not a file"},
        {{"--udp", "127.0.0.1:5", "--udp", "127.0.0.1:5"}, "instrument 127.0.0.1:5 is given twice"},
        {{"--udp", "127.0.0.1:5", "--usb-sim", "--log-dir", dir + "/nowhere"}, "log folder"},
        {{"--udp", "127.0.0.1:5", "--metrics", "127.0.0.1:" + takenPort},
         "--metrics: cannot listen on 127.0.0.1:" + takenPort},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"status", "--watch", "1", "--count", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const qmd416test::ProgramRun run = qmd416test::RunProgram(qmd416test::CtlPath(), args);
        EXPECT_EQ(run.code, 2) << c.error << "\n" << run.err;
        EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    ::close(hTaken);
}

} // namespace
