// qmd416ctl run as a child process against qmd416-sim: every subcommand's main path on the
// transports it supports, and what it does when the instrument is silent or refuses, when a file
// is bad and when the command line is. Every run is bounded in time.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "InstrumentModel.h"
#include "support/LoopbackSocket.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

using CtlRun = qmd416test::ProgramRun;
using qmd416test::ReadFile;
using qmd416test::RunSetup;
using qmd416test::WriteFile;

// The child's exit code, standard output and standard error come back in one CtlRun, so a test can
// check the three separately. Without a setup argument the run uses RunSetup's defaults.
CtlRun RunCtl(const std::vector<std::string>& args, const RunSetup& setup = {}) {
    return qmd416test::RunProgram(qmd416test::CtlPath(), args, setup);
}

// Splits at newlines with std::getline, so a final newline adds no empty last line: "a\nb\n" and
// "a\nb" both give two entries. Empty text gives an empty vector, for which the at(0) used by the
// report tests throws instead of reading past the end.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// The first list is taken by value and extended, so the caller's own list stays as it was. Order
// is kept, which lets a test put the transport options before or after the command words.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An empty piece is found in any text. Case tables that leave their error text as "" therefore
// check nothing about standard error in those rows.
bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// A loopback UDP port that is bound and never answers.
class CSilentPort {
public:
    // BoundSocket returns the descriptor and writes the port number it got into its argument,
    // which is how Port() knows the number afterwards.
    CSilentPort() : m_h(qmd416test::BoundSocket(m_nPort)) {}
    ~CSilentPort() { close(m_h); }
    std::string Port() const { return std::to_string(m_nPort); }

private:
    // Members are initialised in the order they are declared, so the port is set to 0 first and
    // BoundSocket then fills it in. Declared after m_h, its own initialiser would set the number
    // back to 0.
    std::uint16_t m_nPort = 0;
    int m_h = -1;
};

// A loopback UDP port that answers every request with the same datagrams, in order: an instrument
// that misbehaves in ways the simulator does not. Answers loopback senders only.
class CScriptedPort {
public:
    // The thread starts in the constructor's body, when the replies, the socket and the stop flag
    // that Serve uses are initialised.
    explicit CScriptedPort(std::vector<std::vector<std::uint8_t>> replies)
        : m_replies(std::move(replies)), m_h(qmd416test::BoundSocket(m_nPort)) {
        m_thread = std::thread([this] { Serve(); });
    }
    // The order matters: the flag ends the loop, the join waits until Serve has left it, and then
    // the descriptor can be closed. Closing first would leave the thread polling a descriptor that
    // is gone or reused.
    ~CScriptedPort() {
        m_bStop = true;
        m_thread.join();
        close(m_h);
    }
    std::string Port() const { return std::to_string(m_nPort); }

private:
    // Runs on the thread until the stop flag is set. The request's content is not looked at: any
    // datagram from a loopback sender brings the whole list of replies.
    void Serve() {
        while (!m_bStop) {
            pollfd p{m_h, POLLIN, 0};
            // Waiting at most 20 ms at a time lets the loop look at the stop flag again, so the
            // destructor's join is short even when no request comes.
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            sockaddr_in from{};
            socklen_t len = sizeof from;
            std::uint8_t buffer[2048];
            if (recvfrom(m_h, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0 ||
                (ntohl(from.sin_addr.s_addr) >> 24) != 127) {
                continue;
            }
            // One request can bring several datagrams back to back, for example an acknowledge
            // followed by the status.
            for (const auto& reply : m_replies) {
                sendto(m_h, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        }
    }

    // The replies, port, socket and stop flag are declared before the thread, so they exist before
    // it starts. The port also has to precede the socket, because BoundSocket writes to it while
    // m_h is initialised.
    std::vector<std::vector<std::uint8_t>> m_replies;
    std::uint16_t m_nPort = 0;
    int m_h = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Copies the characters one for one, control characters included, so a test can write a frame's
// data as a string literal.
std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A fresh scratch folder is made for each test, but no simulator: a test calls StartSim when it
// needs one, with the faults it wants. Tests that need silence, odd replies or usage errors work
// without it.
class CtlProcess : public ::testing::Test {
protected:
    // The simulator goes while the scratch folder that holds its COM7 link still exists.
    void TearDown() override { pSim.reset(); }

    // The simulator on free loopback ports, its terminal linked as COM7 in the test's alias folder.
    void StartSim(const std::vector<std::string>& extra = {}) {
        // Port 0 lets the system choose, so tests do not collide over a fixed number. A new
        // simulator is constructed before the assignment drops an old one, and both would want the
        // same COM7 link; a test that starts a second one therefore resets pSim first.
        pSim = std::make_unique<CSimProcess>(
            Join({"--port", "0", "--netfinder-port", "0", "--link", (dir / "COM7").string()}, extra));
        ASSERT_TRUE(pSim->Ready());
    }
    // Reads the port from the running simulator, so it may be called after StartSim but not
    // before, nor after pSim is reset.
    std::vector<std::string> Udp() const { return {"--udp", "127.0.0.1:" + std::to_string(pSim->UdpPort())}; }
    // Names the link by its full path, which needs no environment, unlike the bare name COM7 that
    // goes with WithPortFolder.
    std::vector<std::string> SerialPath() const { return {"--serial", (dir / "COM7").string()}; }
    // Points the client at the scratch folder for its COM names, so COM7 leads to the simulator's
    // link and a name with no entry there, such as COM9, leads nowhere.
    RunSetup WithPortFolder() const {
        RunSetup setup;
        setup.env["QMD416_PORT_DIR"] = dir.string();
        return setup;
    }

    // Declaration order counts here: dir copies its path from m_scratch, which must exist first,
    // and pSim comes last so that it is destroyed before the folder.
    CTempFolder m_scratch{"qmd416ctl"};
    fs::path dir = m_scratch.Path();
    std::unique_ptr<CSimProcess> pSim;
};

// The same checks run for each way of reaching an instrument, so a transport that changes the text
// or adds a warning on standard error shows up as a difference.
TEST_F(CtlProcess, StatusOnEveryTransport) {
    StartSim();
    struct Case {
        std::vector<std::string> transport;
        RunSetup setup;
    };
    // The four rows are UDP, a COM name looked up through the port folder, the device path itself,
    // and the instrument simulated inside the client. Only the second needs an environment
    // variable.
    const std::vector<Case> cases = {
        {Udp(), {}},
        {{"--serial", "COM7"}, WithPortFolder()},
        {SerialPath(), {}},
        {{"--usb-sim"}, {}},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(Join(c.transport, {"status"}), c.setup);
        EXPECT_EQ(run.code, 0) << c.transport[0] << "\n" << run.err;
        // rfind with position 0 can match at the very start or not at all, so comparing the result
        // with 0 is a test for a prefix.
        EXPECT_EQ(run.out.rfind(" DeviceType QM16\n", 0), 0u) << run.out;
        EXPECT_TRUE(Has(run.out, "\n    7 ")) << run.out;
        EXPECT_TRUE(Has(run.out, "Board Temp: ")) << run.out;
        // The literal is split because a hex escape takes in as many hex digits as follow it:
        // written in one piece, the C after \xB0 would become part of the escape.
        EXPECT_TRUE(Has(run.out, " \xC2\xB0"
                                 "C\n"))
            << "the degree sign in UTF-8";
        // Terminal output has bare newlines, whereas the report file, checked further down, has
        // carriage returns as well.
        EXPECT_FALSE(Has(run.out, "\r"));
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
}

TEST_F(CtlProcess, DiscoverOnEveryTransport) {
    StartSim();
    struct Case {
        std::vector<std::string> args;
        RunSetup setup;
        std::string connection;
    };
    const std::vector<Case> cases = {
        {{"--broadcast", "127.255.255.255", "--netfinder-port", std::to_string(pSim->NetFinderPort()),
          "--timeout", "0.3"},
         {},
         "IP Address: 127.0.0.1\n"},
        {Udp(), {}, "IP Address: 127.0.0.1\n"},
        {{"--serial", "COM7"}, WithPortFolder(), "Connection: RS232 - COM7\n"},
        {{"--usb-sim"}, {}, "Connection: USB Device 1 of 1\n"},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(Join({"discover"}, c.args), c.setup);
        EXPECT_EQ(run.code, 0) << c.args[0] << "\n" << run.err;
        EXPECT_EQ(run.out.rfind("Halvex QMD416 - S/N 1234\n", 0), 0u) << run.out;
        EXPECT_TRUE(Has(run.out, c.connection)) << run.out;
        EXPECT_TRUE(Has(run.out, "MAC Address: 00-50-c2-41-60-01\n")) << run.out;
    }
}

// The exit code is 1, the one for an instrument that does not answer, and not 2, which stands for
// bad input. Standard output stays empty, so a script reading it finds no half record.
TEST_F(CtlProcess, DiscoverWithoutAnswerEndsWithinItsTimeout) {
    const CSilentPort silent;
    // One silent socket serves both rows: first as the discovery port of a broadcast, then as the
    // address of a single instrument.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--broadcast", "127.255.255.255", "--netfinder-port", silent.Port()},
             {"--udp", "127.0.0.1:" + silent.Port()}}) {
        const CtlRun run = RunCtl(Join({"discover", "--timeout", "0.2", "--retries", "1"}, args));
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_TRUE(Has(run.err, "qmd416ctl: no instrument answered")) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

// JSON is read over UDP and CSV over the serial line, each with a fixed count so that the watch
// ends by itself.
TEST_F(CtlProcess, WatchPrintsOneRecordPerReply) {
    StartSim();
    const CtlRun json = RunCtl(Join(Udp(), {"status", "--watch", "0.1", "--count", "3", "--json"}));
    ASSERT_EQ(json.code, 0) << json.err;
    const auto records = Lines(json.out);
    ASSERT_EQ(records.size(), 3u) << json.out;
    for (const std::string& r : records) {
        // The opening brace and the closing one on the same line show that a record is complete in
        // its line, so a reader can parse the output line by line.
        EXPECT_EQ(r.rfind("{\"timestamp\":\"", 0), 0u) << r;
        EXPECT_TRUE(Has(r, "\"kind\":\"array_status\"")) << r;
        EXPECT_TRUE(Has(r, "\"SerialNumber\":1234")) << r;
        EXPECT_EQ(r.back(), '}');
    }

    const CtlRun csv = RunCtl(Join(SerialPath(), {"status", "--watch", "0.1", "--count", "2", "--csv"}));
    ASSERT_EQ(csv.code, 0) << csv.err;
    const auto rows = Lines(csv.out);
    // Two polls give three lines, because CSV starts with one line of column names.
    ASSERT_EQ(rows.size(), 3u) << csv.out;
    EXPECT_EQ(rows[0].rfind("timestamp,kind,DeviceType,", 0), 0u);
    for (const std::string& row : rows) {
        // Equal comma counts keep the columns under their names. An unquoted comma within a value,
        // or a field left out, would shift the ones after it and is caught here.
        EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(rows[0].begin(), rows[0].end(), ','));
    }
    // The third column is DeviceType, written in CSV as the number 22, where the text form prints
    // a name.
    EXPECT_TRUE(Has(rows[1], ",array_status,22,")) << rows[1];
}

// The instrument answers a status request with its other kind of status. Showing it is a success
// in text and in JSON, but a report cannot be built from it and the run ends with 1.
TEST_F(CtlProcess, ProcessorStatusIsShownButNotReported) {
    StartSim({"--processor-status", "1"});
    const CtlRun text = RunCtl(Join(Udp(), {"status"}));
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out.rfind("Device Type: VN3\n", 0), 0u) << text.out;
    const CtlRun json = RunCtl(Join(Udp(), {"status", "--json"}));
    EXPECT_TRUE(Has(json.out, "\"kind\":\"processor_status\",\"DeviceType\":1,\"DeviceTypeName\":\"VN3\""))
        << json.out;
    const CtlRun report = RunCtl(Join(Udp(), {"report", "--dir", dir.string()}));
    EXPECT_EQ(report.code, 1);
    EXPECT_TRUE(Has(report.err, "the report needs the array status")) << report.err;
    // The folder already holds the simulator's COM7 link, so it cannot be tested for being empty;
    // the names are checked for the report's prefix instead.
    for (const auto& e : fs::directory_iterator(dir)) {
        EXPECT_NE(e.path().filename().string().rfind("QMD416StatusReport_", 0), 0u) << "no report written";
    }
}

// Values are read back in a separate run after being sent, so they come from the instrument and
// not from anything the client remembers.
TEST_F(CtlProcess, ConfigurationIsSentAndReadBack) {
    StartSim();
    // The file has a lower-case key and a comment after a semicolon. The readback of HVS1=-300 and
    // TEC3=215 shows that neither disturbs the command.
    WriteFile(dir / "short.cfg", "[QMD416 Configuration]\nhvs1=-300\nTEC3=215 ; colder\n");
    CtlRun run = RunCtl(Join(Udp(), {"config", "send", (dir / "short.cfg").string()}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "2 commands sent\n");
    run = RunCtl(Join(Udp(), {"config", "read", "HVS1", "tec3"}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "HVS1=-300;\nTEC3=215;\n");

    // More than one request holds: sent in pieces between commands, the last one included.
    std::string longFile = "[QMD416 Configuration]\n";
    // As commands these are nine characters each with their semicolon, so 70 of them come to 630.
    // Repeating one harmless setting gives length without changing anything else.
    for (int i = 0; i < 70; ++i) {
        longFile += "TEC1=230\n";
    }
    // The last command differs from the 70 before it, so reading TEC7 back as 231 proves that the
    // final piece arrived. The count printed is 70 + 1 = 71.
    longFile += "TEC7=231\n";
    WriteFile(dir / "long.cfg", longFile);
    run = RunCtl(Join(SerialPath(), {"config", "send", (dir / "long.cfg").string(), "--nosave"}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "71 commands sent (not kept)\n");
    run = RunCtl(Join(SerialPath(), {"config", "read", "TEC1", "TEC7"}));
    EXPECT_EQ(run.out, "TEC1=230;\nTEC7=231;\n") << run.err;

    // With no names given, the read covers a fixed list of twelve settings. TEC7=231 was sent over
    // the serial line and is read here over UDP, so both transports reach the same instrument
    // state.
    run = RunCtl(Join(Udp(), {"config", "read"}));
    EXPECT_EQ(run.code, 0) << run.err;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 12u) << run.out;
    EXPECT_EQ(lines[0].rfind("RESC=", 0), 0u);
    EXPECT_EQ(lines[11], "TEC7=231;");

    // The boot settings are a list of their own, read by their own command: six lines, from BTMD
    // to BTPA.
    run = RunCtl(Join(Udp(), {"boot"}));
    EXPECT_EQ(run.code, 0) << run.err;
    const auto boot = Lines(run.out);
    ASSERT_EQ(boot.size(), 6u) << run.out;
    EXPECT_EQ(boot[0].rfind("BTMD=", 0), 0u);
    EXPECT_EQ(boot[5].rfind("BTPA=", 0), 0u);
}

// Bad files end with 2 and refusals by the instrument with 1. The text of nul.cfg is built with an
// explicit length of 34, since a plain C string would end at the NUL: 23 characters of heading
// line, 7 up to the minus five, the NUL, then two zeros and a newline.
TEST_F(CtlProcess, ConfigurationFailures) {
    StartSim();
    WriteFile(dir / "nosection.cfg", "[Other]\nHVS1=-300\n");
    WriteFile(dir / "refused.cfg", "[QMD416 Configuration]\nFANE=ON\nQQQQ=1\n");
    // Two requests, the second refused: the first has been applied, and the message says so.
    std::string partly = "[QMD416 Configuration]\n";
    for (int i = 0; i < 70; ++i) {
        partly += "TEC1=230\n";
    }
    WriteFile(dir / "partly.cfg", partly + "QQQQ=1\n");
    // Files that cannot be taken whole: nothing of them may reach the instrument.
    WriteFile(dir / "nul.cfg", std::string("[QMD416 Configuration]\nHVS1=-5\0"
                                           "00\n",
                                           34));
    std::string many = "[QMD416 Configuration]\n";
    // 20000 lines of 8 characters are 160000, well over the 32767 allowed for the section yet far
    // below the 4 MB file limit, so it is the section's limit that is met.
    for (int i = 0; i < 20000; ++i) {
        many += "HVS1=-7\n";
    }
    WriteFile(dir / "many.cfg", many);
    WriteFile(dir / "huge.cfg", "[QMD416 Configuration]\nHVS1=-9\n");
    // The file still begins with a valid section and command, so refusing it depends on its size
    // alone. The added length is a hole that takes hardly any disk space.
    fs::resize_file(dir / "huge.cfg", 100u * 1024 * 1024); // sparse
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    // The bad files set HVS1 to values of their own (-5, -7, -9, -300), none of them the
    // simulator's -130. If part of a file got through, the readback at the end would show it and
    // hint at which one.
    const std::vector<Case> cases = {
        {{"config", "send", (dir / "missing.cfg").string()}, 2, "cannot open"},
        {{"config", "send", dir.string()}, 2, "is not a regular file; nothing was sent"},
        {{"config", "send", "/dev/zero"}, 2, "/dev/zero is not a regular file; nothing was sent"},
        {{"config", "send", (dir / "nul.cfg").string()},
         2,
         "nul.cfg line 2 holds a NUL byte; nothing was sent"},
        {{"config", "send", (dir / "many.cfg").string()},
         2,
         "many.cfg: the [QMD416 Configuration] section is longer than 32767 characters; nothing was sent"},
        {{"config", "send", (dir / "huge.cfg").string()}, 2, "huge.cfg is larger than 4 MB"},
        {{"config", "send", (dir / "nosection.cfg").string()},
         2,
         "has no commands in a [QMD416 Configuration]"},
        {{"config", "send", (dir / "refused.cfg").string()},
         1,
         "refused: ACK: Unrecognized Command - QQQQ=1;"},
        {{"config", "send", (dir / "partly.cfg").string()},
         1,
         "refused: ACK: Unrecognized Command - QQQQ=1;\nqmd416ctl: config send: that was request 2 of 2; the "
         "one "
         "before it was applied\n"},
        {{"config", "read", "QQQQ"}, 1, "config read: the instrument refused"},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(Join(Udp(), c.args));
        EXPECT_EQ(run.code, c.code) << c.args.back() << "\n" << run.err;
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        // No "commands sent" line may appear for a failed send, not even for partly.cfg, whose
        // first request was applied.
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // Read after the whole table has run, so a single query covers the rows that must leave HVS1
    // alone.
    const CtlRun readback = RunCtl(Join(Udp(), {"config", "read", "HVS1"}));
    EXPECT_EQ(readback.code, 0) << readback.err;
    EXPECT_EQ(readback.out, "HVS1=-130;\n"); // the simulator's own value
}

// Each successful switch prints the state as read back, so the output is what the instrument holds
// and not an echo of the argument.
TEST_F(CtlProcess, SwitchesAreReadBackAndRefusalsReported) {
    StartSim();
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out;
        const char* err;
    };
    // The rows share one simulator and their order matters: the high voltage can be switched on in
    // the second row because the first turned the cooling on, and is refused in the last because
    // the fourth turned it off. Both a short name such as tec and the command's own name are
    // accepted.
    const std::vector<Case> cases = {
        {{"switch", "tec", "on"}, 0, "TECE=ON\n", ""},
        {{"switch", "HVSE", "on"}, 0, "HVSE=ON\n", ""},
        {{"switch", "fan", "off"}, 0, "FANE=OFF\n", ""},
        {{"switch", "tec", "off"}, 0, "TECE=OFF\n", ""},
        // The instrument keeps the high voltage off while the detectors are not cooled.
        {{"switch", "hv", "on"}, 1, "", "switch: the instrument refused: ACK: TEC off error - HVSE=ON;"},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(Join(SerialPath(), c.args));
        EXPECT_EQ(run.code, c.code) << c.args[1] << " " << c.args[2] << "\n" << run.err;
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    }
    // HVSE was read back as ON earlier and is OFF here, so it did not outlast the cooling, and the
    // refused request did not bring it back.
    const CtlRun readback = RunCtl(Join(Udp(), {"config", "read", "HVSE", "FANE"}));
    EXPECT_EQ(readback.out, "HVSE=OFF;\nFANE=OFF;\n");
}

// Text written over UDP is read over the serial line, which shows that the block lies in the
// instrument and is not tied to a connection.
TEST_F(CtlProcess, MiscDataBlock) {
    StartSim();
    CtlRun run = RunCtl(Join(Udp(), {"misc", "write", "beamline 7, detector A"}));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "22 bytes written to the misc data block\n");
    run = RunCtl(Join(SerialPath(), {"misc", "read"}));
    EXPECT_EQ(run.code, 0) << run.err;
    // The text is 22 bytes long, and the newline after it is added on output: it was not among the
    // bytes written.
    EXPECT_EQ(run.out, "beamline 7, detector A\n");

    // The two files stand on either side of the limit: 512 bytes fill the block exactly and 513
    // are one too many.
    WriteFile(dir / "full.bin", std::string(512, 'x'));
    WriteFile(dir / "over.bin", std::string(513, 'x'));
    run = RunCtl(Join(Udp(), {"misc", "write", "--file", (dir / "full.bin").string()}));
    EXPECT_EQ(run.code, 0) << run.err;
    run = RunCtl(Join(Udp(), {"misc", "read"}));
    EXPECT_EQ(run.out, std::string(512, 'x') + "\n");

    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Rejected input must not be cut to fit. The oversized text consists of y, unlike the x
    // already in the block, so even a shortened write of it would be seen in the readback.
    const std::vector<Case> failures = {
        {{"misc", "write", "--file", (dir / "over.bin").string()}, "longer than the 512-byte block"},
        {{"misc", "write", std::string(513, 'y')}, "the text is longer than the 512-byte block"},
        {{"misc", "write", "--file", (dir / "missing.bin").string()}, "cannot open"},
    };
    for (const Case& c : failures) {
        run = RunCtl(Join(Udp(), c.args));
        EXPECT_EQ(run.code, 2);
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    }
    run = RunCtl(Join(Udp(), {"misc", "read"}));
    EXPECT_EQ(run.out, std::string(512, 'x') + "\n") << "a refused write leaves the block alone";
}

// Covers the whole path of a report: where it goes, what is printed, what the file holds, and
// which folder is used when none is given.
TEST_F(CtlProcess, ReportWritesAFileAndPrintsItsPath) {
    StartSim({"--config", "TECE=ON;FANE=ON;"});
    const fs::path reports = dir / "reports";
    fs::create_directories(reports);
    CtlRun run = RunCtl(Join(Udp(), {"report", "--dir", reports.string()}));
    ASSERT_EQ(run.code, 0) << run.err;
    const auto lines = Lines(run.out);
    // Standard output holds the path and nothing else, so a script can use it directly as a file
    // name.
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const fs::path path = lines[0];
    EXPECT_EQ(path.parent_path(), reports);
    EXPECT_EQ(path.filename().string().rfind("QMD416StatusReport_", 0), 0u);
    const std::string report = ReadFile(path);
    // The file has carriage return and newline at its line ends. The pieces come from its start,
    // its configuration part and its closing line, so a report that broke off would fail.
    for (const char* piece : {"QMD416 Serial Number: 1234\r\n", "[QMD416 Configuration]\r\n", "TECE=ON;\r\n",
                              "FANE=ON;\r\n", "------------------DONE------------------\r\n"}) {
        EXPECT_TRUE(Has(report, piece)) << piece;
    }
    // The distance from a folder's first entry to the end iterator is its number of entries; a
    // temporary file left beside the report would make it 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(reports), fs::directory_iterator()), 1) << "no leftovers";

    // A folder that is not there counts as bad input, hence 2, even though the instrument is ready
    // to answer.
    run = RunCtl(Join(Udp(), {"report", "--dir", (dir / "nowhere").string()}));
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Has(run.err, "does not exist")) << run.err;

    // Without --dir, the folder the program's Report Folder button kept in the profile.
    const fs::path kept = dir / "kept";
    fs::create_directories(kept);
    // XDG_CONFIG_HOME is set for the run below, so the client reads this profile and the settings
    // of whoever runs the test stay out of it.
    fs::create_directories(dir / "config/Halvex");
    WriteFile(dir / "config/Halvex/QMD416.ini", "[Folders]\nReportDir=" + kept.string() + "\n");
    run =
        RunCtl(Join(Udp(), {"report"}), {.env = {{"XDG_CONFIG_HOME", (dir / "config").string()}}, .cwd = {}});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(fs::path(Lines(run.out).at(0)).parent_path(), kept);
}

// The printed path names the report's file plainly, however the folder was written: no "/./" and
// no "//" in it.
TEST_F(CtlProcess, PrintedReportPathsAreClean) {
    // A folder is created for each row, and the report must land in it and be named without the
    // odd spelling that was typed.
    StartSim();
    struct Case {
        std::string folder; // the one the report goes into, below dir
        std::string given;  // --dir as typed
        std::string cwd;
    };
    const std::string d = dir.string();
    // The spellings are a trailing dot, a trailing slash, doubled slashes, a bare dot, a relative
    // path with a dot in front, and a dot in the middle. The two relative ones set the working
    // directory, since their meaning depends on it.
    const std::vector<Case> cases = {
        {"r0", d + "/r0/.", ""}, {"r1", d + "/r1/", ""}, {"r2", d + "//r2//./", ""},
        {"r3", ".", d + "/r3"},  {"r4", "./r4/", d},     {"r5/sub", d + "/r5/./sub", ""},
    };
    for (const Case& c : cases) {
        fs::create_directories(dir / c.folder);
        const CtlRun run = RunCtl(Join(Udp(), {"report", "--dir", c.given}), {.env = {}, .cwd = c.cwd});
        ASSERT_EQ(run.code, 0) << c.given << "\n" << run.err;
        const std::string printed = Lines(run.out).at(0);
        // Paths are compared element by element, so doubled slashes would still count as equal
        // here. That is why the printed string itself is searched as well on the next line.
        EXPECT_EQ(fs::path(printed).parent_path(), dir / c.folder) << c.given << " printed " << printed;
        EXPECT_FALSE(Has(printed, "/./") || Has(printed, "//")) << c.given << " printed " << printed;
        EXPECT_TRUE(fs::is_regular_file(printed)) << printed;
    }
}

// A report whose name is taken (another report of the same second, another instrument's) gets
// "_1" before ".txt"; the file already there stays as it was.
TEST_F(CtlProcess, AReportOfATakenSecondGetsTheNextName) {
    StartSim({});
    const fs::path reports = dir / "taken";
    fs::create_directories(reports);
    // Every second the run could fall in is taken already.
    const std::time_t start = std::time(nullptr);
    // Fifteen names are taken, one for each second from now on, so the test holds as long as the
    // client names its report within that time. They are made from local time, as the report's
    // name is.
    for (std::time_t t = start; t < start + 15; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof name, "QMD416StatusReport_%Y%m%d_%H%M%S.txt", &local);
        WriteFile(reports / name, "another instrument's report\n");
    }
    const CtlRun run = RunCtl(Join(Udp(), {"report", "--dir", reports.string()}));
    ASSERT_EQ(run.code, 0) << run.err;
    const fs::path path = Lines(run.out).at(0);
    EXPECT_EQ(path.parent_path(), reports);
    // The name must end in _1, so the next number was tried after the plain name was found taken.
    // Eight digits of date and six of time come before it.
    EXPECT_TRUE(
        std::regex_match(path.filename().string(), std::regex(R"(QMD416StatusReport_\d{8}_\d{6}_1\.txt)")))
        << path;
    EXPECT_TRUE(Has(ReadFile(path), "------------------DONE------------------\r\n"));
    // The ending "_1.txt" has six characters. Cutting them off and adding ".txt" gives the name
    // that was taken: a file ending in 120000_1.txt leads back to 120000.txt.
    const std::string taken = path.string().substr(0, path.string().size() - 6) + ".txt";
    EXPECT_EQ(ReadFile(taken), "another instrument's report\n");
}

// The simulated USB instrument lives inside each run: every request form, one run at a time.
TEST_F(CtlProcess, SimulatedUsbInstrumentAnswersEveryCommand) {
    const fs::path reports = dir / "reports";
    fs::create_directories(reports);
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    // Nothing carries over between rows, because the instrument ends with the run that holds it.
    // The misc read after the write therefore expects no more than a newline, not the text "usb".
    const std::vector<Case> cases = {
        {{"switch", "tec", "on"}, "TECE=ON\n"},
        {{"boot"}, "BTMD="},
        {{"config", "read", "HVS2"}, "HVS2="},
        {{"misc", "write", "usb"}, "3 bytes written"},
        {{"misc", "read"}, "\n"},
        {{"report", "--dir", reports.string()}, "QMD416StatusReport_"},
        {{"status", "--json"}, "\"SerialNumber\":"},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(Join({"--usb-sim"}, c.args));
        EXPECT_EQ(run.code, 0) << c.args[0] << "\n" << run.err;
        EXPECT_TRUE(Has(run.out, c.out)) << c.args[0] << "\n" << run.out;
    }
}

// Four causes are told apart by their messages: a port that is silent, a port where nobody
// listens, a simulator that has stopped answering, and replies that arrive damaged.
TEST_F(CtlProcess, SilenceAndUnreadableRepliesAreReported) {
    const CSilentPort silent;
    CtlRun run =
        RunCtl({"--udp", "127.0.0.1:" + silent.Port(), "status", "--timeout", "0.2", "--retries", "1"});
    EXPECT_EQ(run.code, 1);
    // The number of attempts counts the first try too, so one retry gives two.
    EXPECT_TRUE(Has(run.err, "qmd416ctl: status: no reply from the instrument within 0.2 s (2 attempts)"))
        << run.err;
    EXPECT_TRUE(run.out.empty());

    // No program on that port at all: said as such, at once, without resends.
    std::uint16_t nClosed = 0;
    ::close(qmd416test::BoundSocket(nClosed));
    const std::string closed = "127.0.0.1:" + std::to_string(nClosed);
    const fs::path reports = dir / "refused";
    fs::create_directories(reports);
    for (const std::string command : {"status", "report"}) {
        // With 2 s and three retries, treating this as silence would cost about 8 s and end in the
        // "no reply" message, which is ruled out below.
        std::vector<std::string> args = {"--udp", closed, command, "--timeout", "2", "--retries", "3"};
        if (command == "report") {
            args.insert(args.end(), {"--dir", reports.string()});
        }
        run = RunCtl(args);
        EXPECT_EQ(run.code, 1) << command;
        EXPECT_TRUE(Has(run.err, std::string("qmd416ctl: ") + command + ": nothing is listening at " +
                                     closed + " (connection refused)\n"))
            << run.err;
        EXPECT_FALSE(Has(run.err, "no reply")) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // The folder must stay empty, so a report file may not be left behind when no answer came.
    EXPECT_TRUE(fs::is_empty(reports)) << "no report without a reply";

    // Zero answers are allowed before the simulator goes quiet. Its UDP port and terminal still
    // exist, so this is silence and not a refused connection, and it can be tested on the serial
    // line too.
    StartSim({"--stop-after", "0"});
    for (const auto& transport : {Udp(), SerialPath()}) {
        run = RunCtl(Join(transport, {"misc", "read", "--timeout", "0.2", "--retries", "0"}));
        EXPECT_EQ(run.code, 1) << transport[0];
        EXPECT_TRUE(Has(run.err, "misc read: no reply from the instrument within 0.2 s")) << run.err;
    }
    // The old simulator has to go before the next one is started, since both use the same COM7
    // link.
    pSim.reset();

    StartSim({"--corrupt", "1"});
    run = RunCtl(Join(Udp(), {"boot", "--timeout", "0.2", "--retries", "2"}));
    EXPECT_EQ(run.code, 1);
    // Two retries make three attempts. The added words tell the user that the link works but the
    // data is damaged, which calls for a different remedy than silence.
    EXPECT_TRUE(Has(run.err, "(3 attempts); replies came but failed their checks")) << run.err;
}

TEST_F(CtlProcess, UnreachableTransportsAreReported) {
    struct Case {
        std::vector<std::string> args;
        int code; // a port that is not there is bad input (2)
        const char* message;
    };
    // The number after --usb-sim says how many instruments are simulated: none in the first row,
    // two in the second, where the third is asked for. The COM names have no entry in the port
    // folder.
    const std::vector<Case> cases = {
        {{"--usb-sim", "0", "status"}, 1, "no USB instrument found"},
        {{"--usb-sim", "2", "--usb", "3", "status"}, 1, "USB device 3 is not present (2 found)"},
        {{"--serial", (dir / "absent").string(), "status"}, 2, "no such device"},
        {{"--serial", "COM9", "status"}, 2, "cannot open the serial port COM9"},
        {{"--serial", "COM254", "status"}, 2, "cannot open the serial port COM254: no device is mapped"},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(c.args, WithPortFolder());
        EXPECT_EQ(run.code, c.code) << c.args[1];
        EXPECT_TRUE(Has(run.err, c.message)) << run.err;
        // Empty brackets would mean that a message had a place for a reason but no reason to put
        // there.
        EXPECT_FALSE(Has(run.err, "()")) << run.err;
    }
}

// Anything but a terminal named as the serial port is bad input: refused before a byte is written.
TEST_F(CtlProcess, OnlyTerminalsAreTakenAsSerialPorts) {
    // A regular file is the telling case here: opened as a port and written to, it would be
    // damaged, so its text is compared after each row.
    const fs::path notes = dir / "notes.txt";
    WriteFile(notes, "my notes");
    // The COM name leads through a link to the text file, so what counts is what the link points
    // to. The message then gives the path as well as the name that was typed.
    fs::create_symlink(notes, dir / "COM9");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--serial", notes.string(), "status"}, "not a serial port: " + notes.string()},
        {{"--serial", "COM9", "status"}, "not a serial port: " + (dir / "COM9").string() + " (COM9)"},
        {{"--serial", "/dev/zero", "status"}, "not a serial port: /dev/zero"},
        {{"--serial", "/dev/urandom", "discover"}, "not a serial port: /dev/urandom"},
    };
    for (const auto& c : cases) {
        const CtlRun run = RunCtl(c.args, WithPortFolder());
        EXPECT_EQ(run.code, 2) << c.args[1];
        // The whole of standard error is compared, so nothing may be printed besides the one
        // refusal.
        EXPECT_EQ(run.err, "qmd416ctl: " + c.message + "\n");
        EXPECT_EQ(ReadFile(notes), "my notes");
    }
}

TEST_F(CtlProcess, WatchGoesOnAfterAMissedReply) {
    // The simulator answers two polls and then falls silent, so of four polls the first two
    // succeed and the last two are missed. The watch still runs to its count, but its exit code
    // reports the failure.
    StartSim({"--stop-after", "2"});
    const CtlRun run = RunCtl(Join(
        Udp(), {"status", "--watch", "0.1", "--count", "4", "--timeout", "0.2", "--retries", "0", "--json"}));
    EXPECT_EQ(run.code, 1);
    // The missed polls are records too, not gaps: they say the link is stale and since when.
    const auto records = Lines(run.out);
    ASSERT_EQ(records.size(), 4u) << run.out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i < 2) {
            EXPECT_TRUE(Has(records[i], "\"kind\":\"array_status\"")) << records[i];
            EXPECT_TRUE(Has(records[i], ",\"link\":\"live\",\"last_reply\":\"")) << records[i];
        } else {
            // Builds the expected ending from the second record. If that starts with
            // {"timestamp":"T", the cut before ,"kind" leaves just that, and the part from the
            // first colon on is :"T". Put together this gives "last_reply":"T"}.
            const std::string lastGood = records[1].substr(0, records[1].find(",\"kind\""));
            const std::string since = "\"last_reply\"" + lastGood.substr(lastGood.find(':')) + "}";
            // Both missed records must give the same time, that of the second poll: last_reply
            // stays at the last good reply and does not move with the polls.
            EXPECT_TRUE(Has(records[i], "\",\"kind\":\"missed\",\"link\":\"stale\"," + since)) << records[i];
        }
    }
    const auto errors = Lines(run.err);
    // Missed polls are told twice: as records on standard output and as one line each on standard
    // error.
    ASSERT_EQ(errors.size(), 2u) << run.err;
    EXPECT_TRUE(Has(errors[0], " status: no reply from the instrument")) << errors[0];
}

// A poll whose time went, all or most of it, in waiting for the reply still owed to the poll
// before says so, instead of giving what was left (a few milliseconds, or none) as its time-out.
TEST_F(CtlProcess, AMissedPollSaysWhereItsTimeWent) {
    struct Case {
        const char* timeout; // the reply still owed is awaited up to 5/4 of it after its request
        const char* message; // the third poll's
    };
    // The second poll is the one left unanswered. Counted from its request, a time-out of 0.6 s
    // keeps the reply owed for 0.75 s, which ends between the next poll at 0.5 s and the one after
    // at 1 s, so some time is left. A time-out of 1 s gives 1.25 s, beyond both, and no request
    // goes out.
    const Case cases[] = {
        {"0.6", ", the time left after waiting "},
        {"1", " status: no request sent: all the time there was went in waiting for the reply still owed to "
              "the request before\n"},
    };
    for (const Case& c : cases) {
        pSim.reset();
        StartSim({"--stop-after", "1"});
        const CtlRun run = RunCtl(Join(Udp(), {"status", "--watch", "0.5", "--count", "3", "--timeout",
                                               c.timeout, "--retries", "0", "--json"}));
        EXPECT_EQ(run.code, 1);
        const auto errors = Lines(run.err);
        // The first poll is answered, so the two lines belong to the second and third polls, in
        // that order.
        ASSERT_EQ(errors.size(), 2u) << run.err;
        EXPECT_TRUE(Has(errors[0], " status: no reply from the instrument within ")) << errors[0];
        // Lines has taken off the newline, and the second message ends with one. Adding it back
        // makes the match reach the end of the line, so nothing may follow the text.
        EXPECT_TRUE(Has(errors[1] + "\n", c.message)) << errors[1];
        EXPECT_FALSE(Has(errors[1], "within 0 s")) << errors[1];
    }
}

// A line that never goes quiet (frames that fail their checks, every few milliseconds): the polls
// that lose their time waiting for it to go quiet say so.
TEST_F(CtlProcess, APollOnANoisyLineSaysWhereItsTimeWent) {
    // Non-blocking mode keeps the noise thread from hanging in a full write and ends its read loop
    // when there is nothing to read. O_CLOEXEC keeps the master side out of the client, and
    // O_NOCTTY keeps it from becoming the test's controlling terminal.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied into a string at once, because ptsname may return a buffer that a later call
    // overwrites.
    const std::string slave = ptsname(master);
    std::atomic<bool> stop{false};
    std::thread noise([&] {
        const std::uint8_t bad[] = {0xF5, 0xFA, 0x80, 0x03, 0x00, 0x02, 0x11, 0x22, 0x00, 0x00};
        std::uint8_t drain[256];
        // A frame goes out about every 4 ms, so the line has no longer pause. What the client
        // sends is read and thrown away, or it would fill the terminal's buffer.
        while (!stop) {
            (void)write(master, bad, sizeof bad);
            while (read(master, drain, sizeof drain) > 0) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
    });
    const CtlRun run =
        RunCtl({"--serial", slave, "status", "--watch", "0.5", "--count", "3", "--retries", "0"});
    // The thread uses the flag and the descriptor by reference, so it is stopped and joined before
    // the master is closed and before a later check can leave the test.
    stop = true;
    noise.join();
    close(master);
    EXPECT_EQ(run.code, 1);
    const auto errors = Lines(run.err);
    // Each of the three polls fails with one line of its own, whichever of the possible reasons it
    // gives.
    ASSERT_EQ(errors.size(), 3u) << run.err;
    EXPECT_TRUE(Has(run.err, "waiting for the line to go quiet (replies kept coming)")) << run.err;
    for (const std::string& line : errors) {
        // A time-out printed as zero, or rounded to nearly zero, would hide that the time was
        // spent waiting for quiet.
        EXPECT_FALSE(Has(line, "within 0 s") || Has(line, "within 0.0")) << line;
    }
}

TEST_F(CtlProcess, InterruptEndsAWatchCleanly) {
    StartSim();
    RunSetup setup;
    // The interrupt waits for the first byte of output, so it meets a watch that is under way and
    // not a program still starting up.
    setup.interruptAfterBytes = 1;
    setup.timeoutMs = 10000;
    // There is no --count, so the watch has no end of its own and the run finishes because of the
    // interrupt. An exit code of 0 makes that an ordinary end; the 10 s limit guards against a
    // client that ignores it.
    const CtlRun run = RunCtl(Join(SerialPath(), {"status", "--watch", "0.5"}), setup);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out.rfind("--- ", 0), 0u) << run.out;
}

TEST_F(CtlProcess, CapturedRepliesCanBeInspected) {
    StartSim();
    RunSetup inDir;
    // Captures go into the client's working directory, so the run is placed in the scratch folder,
    // where they can be found by their extension.
    inDir.cwd = dir.string();
    CtlRun run = RunCtl(Join(Udp(), {"--capture", "status"}), inDir);
    ASSERT_EQ(run.code, 0) << run.err;
    std::vector<fs::path> captures;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".hm") {
            captures.push_back(e.path());
        }
    }
    ASSERT_EQ(captures.size(), 1u);

    run = RunCtl({"inspect", captures[0].string()});
    EXPECT_EQ(run.code, 0) << run.err;
    // The 108 bytes are the 100 of data and 8 of framing around them.
    for (const char* piece :
         {"Bytes: 108\n", "PID1: 0x80  PID2: 0x03  Data length: 100\n", "Kind: array status\n",
          "Status: OK\n", " DeviceType QM16\n", "QMD416 Serial Number: 1234\n"}) {
        EXPECT_TRUE(Has(run.out, piece)) << piece << " in\n" << run.out;
    }

    std::string corrupt = ReadFile(captures[0]);
    // The capture is text in hex digits. Its last one is replaced by another valid digit (a 0
    // becomes 1, anything else 0), so the file still reads as hex, differs for certain, and fails
    // at the checksum and not at the parsing.
    corrupt[corrupt.size() - 1] = corrupt.back() == '0' ? '1' : '0';
    WriteFile(dir / "corrupt.hm", corrupt);
    WriteFile(dir / "text.hm", "this is not hex\n");
    // One good file and three bad ones in a single run: each bad one gets its own message, the
    // good one is still shown, and the exit code is 2. For text.hm the offending character is the
    // first letter, t, which is 0x74 at offset 0.
    run = RunCtl({"inspect", captures[0].string(), (dir / "corrupt.hm").string(), (dir / "text.hm").string(),
                  (dir / "missing.hm").string()});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Has(run.out, "Status: checksum error")) << run.out;
    EXPECT_TRUE(Has(run.out, "Status: OK")) << "the good file is still shown";
    EXPECT_TRUE(Has(run.err, "corrupt.hm: the packet fails its checks")) << run.err;
    EXPECT_TRUE(Has(run.err, "text.hm: not a packet capture: unexpected character 0x74 at offset 0"))
        << run.err;
    EXPECT_TRUE(Has(run.err, "missing.hm: cannot open the file")) << run.err;
}

// Every reply keeps a capture of its own, however close together they come, and a capture that
// cannot be written fails the run.
TEST_F(CtlProcess, EveryReplyIsCapturedAndAFailedCaptureFails) {
    StartSim();
    // Counts by extension, so the report's .txt file in the same folder is not taken for a
    // capture.
    auto captures = [&](const fs::path& folder) {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            n += e.path().extension() == ".hm" ? 1 : 0;
        }
        return n;
    };
    // Eight polls 0.1 s apart take under a second, so names that differed by the second alone
    // would overwrite each other. The report row expects two files, one for each reply it needs. A
    // working folder per row keeps the counts apart.
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::size_t files; // capture files expected
    } cases[] = {
        {"watch", {"--capture", "status", "--watch", "0.1", "--count", "8"}, 8},
        {"report", {"--capture", "report", "--dir", "."}, 2},
    };
    for (const auto& c : cases) {
        const fs::path folder = dir / c.label;
        fs::create_directories(folder);
        RunSetup inFolder;
        inFolder.cwd = folder.string();
        const CtlRun run = RunCtl(Join(Udp(), c.args), inFolder);
        EXPECT_EQ(run.code, 0) << c.label << "\n" << run.err;
        EXPECT_EQ(captures(folder), c.files) << c.label;
    }

    // A file size limit, which the client inherits, makes the capture's write fail as a full disk
    // would, whoever runs the test (a capture of the status reply needs 216 bytes).
    RunSetup inDir;
    inDir.cwd = dir.string();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. An ignored signal
    // stays ignored in a program started from here, so the client sees a failed write instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered, because raising a hard limit again would need privileges.
    // Ten bytes are far fewer than the 216 needed.
    small.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const CtlRun run = RunCtl(Join(Udp(), {"--capture", "status"}), inDir);
    // Both settings belong to the whole test process, so they are put back right after the run,
    // before any check and before other tests write files.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(run.code, 1) << run.err;
    EXPECT_TRUE(Has(run.err, "qmd416ctl: Couldn't write Packet_")) << run.err;
    EXPECT_TRUE(Has(run.out, "Board Temp: ")) << "the reading itself is still shown\n" << run.out;
}

TEST_F(CtlProcess, BadCommandLinesAreUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // No simulator is started: these lines are turned down before an instrument is needed. The
    // address without a port is accepted, so those rows fail for the command or the time-out that
    // follows it.
    const std::vector<Case> cases = {
        {{}, "no command given"},
        {{"status"}, "choose the instrument"},
        {{"--udp", "localhost", "status"}, "--udp needs an IPv4 address"},
        {{"--udp", "127.0.0.1", "reboot"}, "unknown command \"reboot\""},
        {{"--udp", "127.0.0.1", "status", "--timeout", "forever"}, "--timeout needs seconds"},
        {{"discover", "--broadcast", "127.255.255"}, "Invalid value \"127.255.255\" for --broadcast"},
        {{"--udp", "127.0.0.1", "--udp", "127.0.0.2", "status"},
         "choose one instrument: --udp is given more than once"},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(c.args);
        // The first row has no arguments at all, and back() must not be called on an empty list.
        EXPECT_EQ(run.code, 2) << (c.args.empty() ? "" : c.args.back());
        // The message must follow the program's name directly, so it cannot be matched somewhere
        // in the middle of another text.
        EXPECT_TRUE(Has(run.err, std::string("qmd416ctl: ") + c.message)) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
    // Help that was asked for goes to standard output with code 0, unlike the errors above, which
    // leave standard output empty.
    const CtlRun help = RunCtl({"switch", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("Usage: qmd416ctl switch", 0), 0u) << help.out;
}

// Replies matched to the wrong request. A write in two requests whose second is refused must not
// pass for done, and a switch that was applied must not pass for refused, when the instrument
// answers after the time-out (so the request is sent again and answered twice) or sends one reply
// twice. On UDP and on the serial line.
TEST_F(CtlProcess, LateAndDuplicatedRepliesAnswerOneRequestEach) {
    std::string good = "[QMD416 Configuration]\n";
    // Sixty commands of nine characters fill most of a request, so the HVS1 line after them goes
    // out in the second one. Sent whole, the good file counts 60 + 1 = 61 commands.
    for (int i = 0; i < 60; ++i) {
        good += "TEC1=230\n";
    }
    WriteFile(dir / "good.cfg", good + "HVS1=-300\n");
    WriteFile(dir / "refused.cfg", good + "HVS1=-5000\n"); // out of range: the second request is refused
    struct Fault {
        std::vector<std::string> sim;
        std::vector<std::string> wait;
    };
    // With a time-out of 0.3 s and a delay of 450 ms, the answer to the first attempt arrives at
    // 0.45 s, while the second attempt is waiting. Its own answer then comes when the client may
    // have moved on to the next request.
    const std::vector<Fault> faults = {
        {{"--delay", "450"}, {"--timeout", "0.3"}}, // every reply after the time-out
        {{"--duplicate", "1"}, {}},                 // every reply twice
    };
    for (const Fault& fault : faults) {
        StartSim(fault.sim);
        for (const auto& transport : {Udp(), SerialPath()}) {
            const std::string where = fault.sim[0] + " " + transport[0];
            // The refused file goes first: an acknowledge of its first request, taken for the
            // second one's, would wrongly end in success.
            CtlRun run =
                RunCtl(Join(Join(transport, fault.wait), {"config", "send", (dir / "refused.cfg").string()}));
            EXPECT_EQ(run.code, 1) << where << "\n" << run.out << run.err;
            EXPECT_TRUE(run.out.empty()) << where << "\n" << run.out;
            EXPECT_TRUE(Has(run.err, "HVS1=-5000")) << where << "\n" << run.err;

            run = RunCtl(Join(Join(transport, fault.wait), {"config", "send", (dir / "good.cfg").string()}));
            EXPECT_EQ(run.code, 0) << where << "\n" << run.err;
            EXPECT_EQ(run.out, "61 commands sent\n") << where;

            // On and off follow each other so that a leftover reply to the first would contradict
            // the second. The second letter tells them apart: n in "on", f in "off".
            for (const char* state : {"on", "off"}) {
                run = RunCtl(Join(Join(transport, fault.wait), {"switch", "fan", state}));
                EXPECT_EQ(run.code, 0) << where << " " << state << "\n" << run.err;
                EXPECT_EQ(run.out, std::string("FANE=") + (state[1] == 'n' ? "ON" : "OFF") + "\n") << where;
            }
            // The value -300 comes from the good file, so its second request was applied, and the
            // refused -5000 left no trace.
            run = RunCtl(Join(Join(transport, fault.wait), {"config", "read", "HVS1", "TEC1"}));
            EXPECT_EQ(run.out, "HVS1=-300;\nTEC1=230;\n") << where << "\n" << run.err;
        }
        pSim.reset();
    }
}

// Replies the simulator does not send: an acknowledge before the status, cut status replies, and
// control characters in a readback.
TEST_F(CtlProcess, OddRepliesAreShownForWhatTheyAre) {
    // The model is used here to build genuine status data, from which the full and the cut replies
    // are made.
    CInstrumentModel model;
    const auto status = model.ArrayStatusData();
    const std::vector<std::uint8_t> full(status.begin(), status.end());
    // Half of the 100 bytes. MakeFrame wraps them as a proper frame, so what is wrong with the
    // reply is its length and not its checksum.
    const std::vector<std::uint8_t> half(status.begin(), status.begin() + 50);
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> replies;
        std::vector<std::string> args;
        int code;
        const char* out; // a piece of standard output ("" for none at all)
        const char* err; // a piece of standard error
    };
    // The lengths expected are 100 bytes for the array status and 64 for the processor status, and
    // the messages give what came against what was due: 0, 50 and 20. A cut status must not be
    // shown in part, so those rows allow no standard output.
    const std::vector<Case> cases = {
        {"OK acknowledge first",
         {CInstrumentModel::MakeFrame(0xFF, 0x00), CInstrumentModel::MakeFrame(0x80, 0x03, full)},
         {"status"},
         0,
         "DeviceType QM16",
         ""},
        {"empty status",
         {CInstrumentModel::MakeFrame(0x80, 0x03)},
         {"status"},
         1,
         "",
         "incomplete status reply: 0 of 100 bytes"},
        {"half status",
         {CInstrumentModel::MakeFrame(0x80, 0x03, half)},
         {"status", "--json"},
         1,
         "",
         "incomplete status reply: 50 of 100 bytes"},
        {"half status report",
         {CInstrumentModel::MakeFrame(0x80, 0x03, half)},
         {"report", "--dir", dir.string()},
         1,
         "",
         "report: incomplete status reply: 50 of 100 bytes"},
        {"half processor status",
         {CInstrumentModel::MakeFrame(0x80, 0x01, std::vector<std::uint8_t>(20, 1))},
         {"status"},
         1,
         "",
         "incomplete status reply: 20 of 64 bytes"},
        {"escape in a readback",
         {CInstrumentModel::MakeFrame(0x82, 0x07, Bytes("HVS1=\x1b[2J\x07;"))},
         {"config", "read", "HVS1"},
         0,
         "HVS1=\\x1b[2J\\x07;\n",
         ""},
    };
    for (const Case& c : cases) {
        // A port for each row, stopped at the end of the pass, so late datagrams of one row cannot
        // reach the next.
        const CScriptedPort port(c.replies);
        const CtlRun run =
            RunCtl(Join({"--udp", "127.0.0.1:" + port.Port(), "--timeout", "0.3", "--retries", "0"}, c.args));
        EXPECT_EQ(run.code, c.code) << c.what << "\n" << run.err;
        // Has would accept an empty piece in any text, so "nothing printed" needs a check of its
        // own.
        if (*c.out == '\0') {
            EXPECT_TRUE(run.out.empty()) << c.what << "\n" << run.out;
        } else {
            EXPECT_TRUE(Has(run.out, c.out)) << c.what << "\n" << run.out;
        }
        EXPECT_TRUE(Has(run.err, c.err)) << c.what << "\n" << run.err;
        // The raw escape and bell bytes may appear on neither stream. Escaped, they are printed as
        // ordinary characters, a backslash, an x and two digits.
        EXPECT_EQ((run.out + run.err).find_first_of("\x1b\x07"), std::string::npos) << c.what;
    }
}

// Text from the simulator's discovery record, the misc block and a refusal reaches the terminal
// with its control characters escaped; non-ASCII text goes into the block and comes back unchanged.
TEST_F(CtlProcess, TerminalTextIsEscapedAndTheMiscBlockKeepsItsCharacters) {
    StartSim({"--name", "QMD416 \x1b[2J S/N 1234"});
    WriteFile(dir / "escape.cfg", "[QMD416 Configuration]\nQ\x1bQQ=1\n");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* out;
        const char* err;
    };
    // The rows build on each other: the block written in the second is read in the third, and read
    // again in the last to show that the refused write changed nothing. The three bytes of that
    // write are one character in UTF-8.
    const std::vector<Case> cases = {
        {Join(Udp(), {"discover", "--netfinder-port", std::to_string(pSim->NetFinderPort())}), 0,
         "QMD416 \\x1b[2J S/N 1234", ""},
        {Join(Udp(), {"misc", "write", "bell\x07 Grüße 5 € µA"}), 0, "bytes written", ""},
        {Join(SerialPath(), {"misc", "read"}), 0, "bell\\x07 Grüße 5 € µA\n", ""},
        {Join(Udp(), {"config", "send", (dir / "escape.cfg").string()}), 1, "", "Q\\x1bQQ=1;"},
        // No Windows-1252 form: refused, the block keeps the text before.
        {Join(Udp(), {"misc", "write", "\xe6\xbc\xa2"}), 2, "", "a character that Windows-1252 cannot hold"},
        {Join(Udp(), {"misc", "read"}), 0, "Grüße 5 € µA\n", ""},
    };
    for (const Case& c : cases) {
        // The transport takes the first two arguments, so the third is the command, used here to
        // label a failure.
        const CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.code, c.code) << c.args[2] << "\n" << run.err;
        EXPECT_TRUE(Has(run.out, c.out)) << c.args[2] << "\n" << run.out;
        EXPECT_TRUE(Has(run.err, c.err)) << c.args[2] << "\n" << run.err;
        EXPECT_EQ((run.out + run.err).find_first_of("\x1b\x07"), std::string::npos) << c.args[2];
    }
}

// Only discovery broadcasts: an address that reaches every listener is no instrument's.
TEST_F(CtlProcess, BroadcastAddressesAreNoInstrument) {
    // The file any.cfg is not created. A missing file would also end with 2, so it is the message
    // that shows the address was turned down, and before the file mattered.
    const CtlRun run = RunCtl({"--udp", "127.255.255.255", "config", "send", (dir / "any.cfg").string()});
    EXPECT_EQ(run.code, 2);
    EXPECT_TRUE(Has(run.err, "--udp: 127.255.255.255 is not an instrument address")) << run.err;
    EXPECT_TRUE(run.out.empty());
}

TEST_F(CtlProcess, HelpOfACommandGroupIsNoError) {
    struct Case {
        std::vector<std::string> args;
        const char* first;
        const char* second;
    };
    // Help for a group must show both of its subcommands, whether asked for with an option or with
    // the word help. With a subcommand named, its own options appear.
    const std::vector<Case> cases = {
        {{"config", "--help"}, "Usage: qmd416ctl config send", "Usage: qmd416ctl config read"},
        {{"help", "config"}, "Usage: qmd416ctl config send", "Usage: qmd416ctl config read"},
        {{"misc", "-h"}, "Usage: qmd416ctl misc read", "Usage: qmd416ctl misc write"},
        {{"help", "misc"}, "Usage: qmd416ctl misc read", "Usage: qmd416ctl misc write"},
        {{"help", "config", "send"}, "Usage: qmd416ctl config send", "--nosave"},
    };
    for (const Case& c : cases) {
        const CtlRun run = RunCtl(c.args);
        EXPECT_EQ(run.code, 0) << c.args[0] << " " << c.args[1] << "\n" << run.err;
        EXPECT_EQ(run.out.rfind(c.first, 0), 0u) << run.out;
        EXPECT_TRUE(Has(run.out, c.second)) << run.out;
    }
}

} // namespace
