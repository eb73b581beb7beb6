// CDppComm end to end: against qmd416-sim on a pseudo-terminal linked as COMn in a temporary alias
// folder, and against a pseudo-terminal the test answers itself where the timing must be steered.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/RxReceiver.h"
#include "Platform/MessageBox.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/Frames.h"
#include "support/ProcessCpu.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int kSendStatus = 0;
constexpr int kSendNetFinder = 13;
constexpr int kSendBufferSize = 1024;
constexpr int kWaitMs = 5000;

using qmd416test::WaitFor;

Bytes Request(int id) {
    return qmd416test::RequestFrame(id);
}

bool OpenCom(CDppComm& comm, IRxReceiver* pReceiver, int nPort) {
    comm.SetErrorHandler(Platform::ShowErrorBox);
    return comm.OpenPort(pReceiver, nPort, 115200, 'N', 8, 1, EV_RXCHAR, kSendBufferSize);
}

// Critical messages (the "no open port" report) collected while alive.
class CCriticalRecorder {
public:
    CCriticalRecorder() {
        s_messages.clear();
        m_previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
                if (type == QtCriticalMsg) {
                    s_messages.push_back(text.toStdString());
                }
            });
    }
    ~CCriticalRecorder() { qInstallMessageHandler(m_previous); }
    static inline std::vector<std::string> s_messages;

private:
    QtMessageHandler m_previous = nullptr;
};

// What the transport hands over: raw bytes, the number of hand-overs, and the frames that the
// byte-by-byte reassembly completes.
class CReceiver : public IRxReceiver, public IFrameSink {
public:
    CReceiver() { m_reassembly.ResetStreamReceive(); }

    int OnRxByte(std::uint8_t byte, int count) override {
        if (count == 0) {
            return -1;
        }
        m_bytes.push_back(byte);
        m_reassembly.StreamReceiveByte(byte, count, *this);
        return 0;
    }
    void OnRxBytes(std::span<const std::uint8_t> bytes) override {
        ++m_nHandOvers;
        IRxReceiver::OnRxBytes(bytes);
        if (m_onHandOver) {
            m_onHandOver();
        }
    }
    int OnRxDatagram() override { return 0; }
    void OnFrame(std::span<const std::uint8_t> frame) override {
        m_frames.emplace_back(frame.begin(),
                              frame.begin() + static_cast<long>(FrameTotalLength(frame.data())));
    }

    // What the link does before every serial request.
    void Restart() { m_reassembly.ResetStreamReceive(); }

    CReassembly m_reassembly;
    Bytes m_bytes;
    std::vector<Bytes> m_frames;
    int m_nHandOvers = 0;
    std::function<void()> m_onHandOver;
};

// Sends one request and waits for the next complete frame.
bool Exchange(CDppComm& comm, CReceiver& rx, int id, Bytes& frame) {
    const std::size_t before = rx.m_frames.size();
    rx.Restart();
    comm.SendPacket(Request(id));
    if (!WaitFor([&] { return rx.m_frames.size() > before; })) {
        return false;
    }
    frame = rx.m_frames.back();
    return true;
}

PacketKind KindOf(const Bytes& frame) {
    static RxPacket rx; // 32 KB: kept off the stack
    return CPacketParser().IdentifyPacket(frame, rx);
}

using qmd416test::ProcessCpuMs;

// A temporary alias folder, handed to the transports whose port names resolve through it.
class CAliasFolder {
public:
    std::string Path() const { return m_dir.Path().string(); }
    std::string Alias(int n) const { return Path() + "/COM" + std::to_string(n); }
    bool Link(int n, const std::string& target) const {
        return symlink(target.c_str(), Alias(n).c_str()) == 0;
    }

private:
    CTempFolder m_dir{"qmd416-aliases"};
};

// A pseudo-terminal the test drives from the instrument's side.
class CPty {
public:
    CPty() {
        m_hMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (m_hMaster >= 0 && grantpt(m_hMaster) == 0 && unlockpt(m_hMaster) == 0) {
            m_strSlave = ptsname(m_hMaster);
        }
    }
    ~CPty() {
        if (m_hMaster >= 0) {
            close(m_hMaster);
        }
    }
    int Master() const { return m_hMaster; }
    const std::string& SlavePath() const { return m_strSlave; }

    bool Write(const Bytes& bytes) const {
        return write(m_hMaster, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Reads until `count` bytes have come or the time is up.
    Bytes Read(std::size_t count, int ms = kWaitMs) const {
        Bytes got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < count && timer.elapsed() < ms) {
            pollfd p{m_hMaster, POLLIN, 0};
            if (poll(&p, 1, 50) == 1 && (p.revents & POLLIN) != 0) {
                std::uint8_t chunk[1024];
                const ssize_t n = read(m_hMaster, chunk, sizeof chunk);
                if (n > 0) {
                    got.insert(got.end(), chunk, chunk + n);
                }
            }
        }
        return got;
    }

private:
    int m_hMaster = -1;
    std::string m_strSlave;
};

// qmd416-sim serving one instrument on a pseudo-terminal linked at `link`.
class CSimulator {
public:
    bool Start(const std::string& link, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{"--no-udp", "--no-netfinder", "--link", link};
        args.insert(args.end(), extra.begin(), extra.end());
        m_sim = std::make_unique<CSimProcess>(args);
        return m_sim->Ready();
    }
    // Ends it: its pseudo-terminal closes and its link goes.
    void Stop() { m_sim.reset(); }

private:
    std::unique_ptr<CSimProcess> m_sim;
};

// ---------------------------------------------------------------------------------------------
// Port names

TEST(ComPortNames, FixedMappingCoversTheUsualNodes) {
    CAliasFolder aliases; // empty: only the fixed mapping applies
    const struct {
        int n;
        const char* path;
    } cases[] = {
        {1, "/dev/ttyS0"},
        {2, "/dev/ttyS1"},
        {12, "/dev/ttyS11"},
        {16, "/dev/ttyS15"},
        {17, "/dev/ttyUSB0"},
        {48, "/dev/ttyUSB31"},
        {49, "/dev/ttyACM0"},
        {80, "/dev/ttyACM31"},
        {81, ""},
        {254, ""},
        {0, ""},
        {-3, ""},
        {255, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CComPortNames::ResolvePort(c.n, aliases.Path()), c.path) << "COM" << c.n;
    }
}

TEST(ComPortNames, ParsesOperatorNames) {
    const struct {
        const char* text;
        int n;
    } cases[] = {
        {"COM1", 1}, {"com12", 12}, {"Com254", 254}, {"COM255", 0}, {"COM0", 0},  {"COM01", 0},
        {"COM", 0},  {"COM1x", 0},  {"COM 1", 0},    {"LPT1", 0},   {"COM-1", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CComPortNames::ParsePortName(c.text), c.n) << c.text;
    }
    EXPECT_EQ(CComPortNames::PortName(7), "COM7");
}

TEST(ComPortNames, AliasFolderComesFromTheEnvironment) {
    const char* keys[] = {"QMD416_PORT_DIR", "XDG_CONFIG_HOME", "HOME"};
    std::vector<std::pair<bool, std::string>> saved;
    for (const char* key : keys) {
        const char* v = std::getenv(key);
        saved.emplace_back(v != nullptr, v != nullptr ? v : "");
    }
    const struct {
        const char* portDir;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/tmp/ports", "/x", "/h", "/tmp/ports"},
        {nullptr, "/x", "/h", "/x/Halvex/ports"},
        {"", "/x", "/h", "/x/Halvex/ports"},
        {nullptr, "relative", "/h", "/h/.config/Halvex/ports"},
        {nullptr, nullptr, "/h", "/h/.config/Halvex/ports"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.portDir, c.xdg, c.home};
        for (int i = 0; i < 3; ++i) {
            values[i] != nullptr ? setenv(keys[i], values[i], 1) : unsetenv(keys[i]);
        }
        EXPECT_EQ(CComPortNames::DefaultAliasFolder(std::getenv), c.expected);
    }
    for (int i = 0; i < 3; ++i) {
        saved[i].first ? setenv(keys[i], saved[i].second.c_str(), 1) : unsetenv(keys[i]);
    }
}

TEST(ComPortNames, AliasWinsAndTheListHoldsOnlyPortsThatOpen) {
    CAliasFolder aliases;
    CPty pty;
    ASSERT_FALSE(pty.SlavePath().empty());
    ASSERT_TRUE(aliases.Link(3, pty.SlavePath()));      // shadows /dev/ttyS2
    ASSERT_TRUE(aliases.Link(200, "/nonexistent/tty")); // dangling
    EXPECT_EQ(CComPortNames::ResolvePort(3, aliases.Path()), aliases.Alias(3));
    EXPECT_EQ(CComPortNames::ResolvePort(200, aliases.Path()), aliases.Alias(200));
    const std::vector<int> ports = CComPortNames::EnumeratePorts(aliases.Path());
    EXPECT_NE(std::find(ports.begin(), ports.end(), 3), ports.end());
    EXPECT_EQ(std::find(ports.begin(), ports.end(), 200), ports.end());
    EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end()));
}

// ---------------------------------------------------------------------------------------------
// Against the simulator

class SerialSim : public ::testing::Test {
protected:
    static constexpr int kPort = 7;

    void SetUp() override {
        m_comm.SetPortFolder(m_aliases.Path());
        m_comm.SetErrorHandler(Platform::ShowErrorBox);
    }
    void TearDown() override { m_comm.ClosePort(); }
    void StartSim(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(m_sim.Start(m_aliases.Alias(kPort), extra));
    }
    void OpenAndStart() {
        ASSERT_TRUE(OpenCom(m_comm, &m_rx, kPort));
        ASSERT_TRUE(m_comm.StartReader());
    }

    CAliasFolder m_aliases;
    CBoxRecorder m_boxes;
    CSimulator m_sim;
    CReceiver m_rx;
    CDppComm m_comm;
};

TEST_F(SerialSim, FindsTheDeviceAndExchangesStatusRequests) {
    StartSim();
    OpenAndStart();
    EXPECT_EQ(m_comm.GetPortNumber(), kPort);
    EXPECT_TRUE(m_comm.IsReaderStarted());

    Bytes frame;
    ASSERT_TRUE(Exchange(m_comm, m_rx, kSendNetFinder, frame));
    EXPECT_EQ(KindOf(frame), PK_NETFINDER);
    const std::string name = "Halvex QMD416 - S/N 1234";
    ASSERT_GE(frame.size(), 6 + 32 + name.size());
    EXPECT_EQ(std::string(frame.begin() + 6 + 32, frame.begin() + 6 + 32 + static_cast<long>(name.size())),
              name);

    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(Exchange(m_comm, m_rx, kSendStatus, frame)) << "request " << i;
        EXPECT_EQ(KindOf(frame), PK_ARRAY_STATUS);
        EXPECT_EQ(frame.size(), kFrameOverhead + 100);
    }
    // One hand-over per read, not per byte.
    EXPECT_LT(m_rx.m_nHandOvers, static_cast<int>(m_rx.m_bytes.size()) / 4);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(SerialSim, SetNotifyWindowMovesTheStream) {
    StartSim();
    OpenAndStart();
    CReceiver second;
    m_comm.SetNotifyWindow(&second);
    Bytes frame;
    ASSERT_TRUE(Exchange(m_comm, second, kSendStatus, frame));
    EXPECT_EQ(KindOf(frame), PK_ARRAY_STATUS);
    EXPECT_TRUE(m_rx.m_bytes.empty());
}

TEST_F(SerialSim, QueueWriteAboveTheSendBufferSendsNothing) {
    StartSim();
    OpenAndStart();
    // A valid request at the front: had any of it gone out, the instrument would answer.
    Bytes big(kSendBufferSize + 1, 0);
    const Bytes status = Request(kSendStatus);
    std::copy(status.begin(), status.end(), big.begin());
    m_comm.QueueWrite(big.data(), static_cast<int>(big.size()));
    QTest::qWait(500);
    EXPECT_TRUE(m_rx.m_bytes.empty());

    Bytes frame;
    ASSERT_TRUE(Exchange(m_comm, m_rx, kSendStatus, frame));
    EXPECT_EQ(KindOf(frame), PK_ARRAY_STATUS);
}

TEST_F(SerialSim, OpenIsExclusiveAndCloseReleasesThePort) {
    StartSim();
    OpenAndStart();
    CDppComm other;
    other.SetPortFolder(m_aliases.Path());
    CReceiver rx2;
    EXPECT_FALSE(OpenCom(other, &rx2, kPort));
    EXPECT_EQ(other.GetPortNumber(), 0);

    m_comm.ClosePort();
    EXPECT_FALSE(m_comm.IsReaderStarted());
    EXPECT_FALSE(m_comm.IsPortOpen());
    const int fd = open(m_aliases.Alias(kPort).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(SerialSim, ReopeningAfterCloseRecreatesEverything) {
    StartSim();
    for (int round = 0; round < 3; ++round) {
        OpenAndStart();
        Bytes frame;
        ASSERT_TRUE(Exchange(m_comm, m_rx, kSendStatus, frame)) << "round " << round;
        EXPECT_EQ(KindOf(frame), PK_ARRAY_STATUS);
        EXPECT_TRUE(m_comm.ClosePort());
        EXPECT_FALSE(m_comm.IsReaderStarted());
        EXPECT_FALSE(m_comm.IsPortOpen());
        EXPECT_FALSE(m_comm.IsStopping());
    }
    // Closed for good: queueing now is a caller's mistake, reported and harmless.
    CCriticalRecorder critical;
    m_comm.SendPacket(Request(kSendStatus));
    ASSERT_EQ(CCriticalRecorder::s_messages.size(), 1u);
    EXPECT_NE(CCriticalRecorder::s_messages[0].find("m_hDppComm != 0"), std::string::npos);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

TEST_F(SerialSim, VanishingPtyMidReplyClosesThePortWithAMessage) {
    StartSim({"--close-pty-after", "1"});
    OpenAndStart();
    Bytes frame;
    ASSERT_TRUE(Exchange(m_comm, m_rx, kSendStatus, frame));

    const std::size_t framesBefore = m_rx.m_frames.size();
    m_rx.Restart();
    m_comm.SendPacket(Request(kSendStatus));
    ASSERT_TRUE(WaitFor([&] { return !m_comm.IsPortOpen() && !m_boxes.Boxes().empty(); }));
    EXPECT_EQ(m_rx.m_frames.size(), framesBefore); // half a reply is no frame

    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "DppComm Error");
    EXPECT_EQ(boxes[0].type, Platform::MB_OK | Platform::MB_ICONSTOP);
    EXPECT_EQ(boxes[0].text.rfind("DppComm ReadFile() Error: \n", 0), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("COM7 is no longer available and has been closed."), std::string::npos);

    // The transport waits quietly now: no spinning on the dead port.
    const double before = ProcessCpuMs();
    QTest::qWait(300);
    EXPECT_LT(ProcessCpuMs() - before, 150.0);

    // Later requests go nowhere without further messages, and closing still works.
    CCriticalRecorder critical;
    m_comm.SendPacket(Request(kSendStatus));
    QTest::qWait(50);
    EXPECT_TRUE(CCriticalRecorder::s_messages.empty());
    EXPECT_EQ(m_boxes.Boxes().size(), 1u);
    EXPECT_TRUE(m_comm.IsReaderStarted());
    EXPECT_TRUE(m_comm.ClosePort());
    EXPECT_FALSE(m_comm.IsReaderStarted());
}

// A device opened by its path (the terminal client's --serial PATH) is named by that path when lost.
TEST_F(SerialSim, ADeviceOpenedByPathIsNamedByItWhenLost) {
    StartSim({"--close-pty-after", "1"});
    const std::string path = m_aliases.Alias(kPort);
    ASSERT_TRUE(m_comm.OpenDevice(&m_rx, path, 115200, 'N', 8, 1, EV_RXCHAR, kSendBufferSize));
    ASSERT_TRUE(m_comm.StartReader());
    EXPECT_EQ(m_comm.GetPortNumber(), 0);
    Bytes frame;
    ASSERT_TRUE(Exchange(m_comm, m_rx, kSendStatus, frame));
    m_comm.SendPacket(Request(kSendStatus));
    ASSERT_TRUE(WaitFor([&] { return !m_boxes.Boxes().empty(); }));
    const std::string text = m_boxes.Boxes()[0].text;
    EXPECT_NE(text.find("\n" + path + " is no longer available and has been closed."), std::string::npos)
        << text;
    EXPECT_EQ(text.find("\nCOM"), std::string::npos) << text;
}

// The owner closes the port before the event loop has met the hang-up: a plain close, no message
// then or later, and no notice of the loss.
TEST_F(SerialSim, CloseBeforeAHangUpIsSeenIsQuiet) {
    StartSim({"--close-pty-after", "0"});
    OpenAndStart();
    std::vector<bool> events;
    m_comm.SetTransportHandler([&](bool bPresent) { events.push_back(bPresent); });
    m_rx.Restart();
    m_comm.SendPacket(Request(kSendStatus));
    ASSERT_TRUE(WaitFor([&] { return !m_rx.m_bytes.empty(); }));
    // Serve nothing while the instrument sends the rest of its half reply and hangs up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(m_comm.ClosePort());
    EXPECT_FALSE(m_comm.IsReaderStarted());
    QTest::qWait(100);
    EXPECT_TRUE(m_boxes.Boxes().empty());
    EXPECT_TRUE(events.empty());
    EXPECT_FALSE(m_comm.IsPortLost());
}

// The instrument goes away and comes back, twice, on a port opened by its COMn name and on one
// opened by its path: the port is closed once per loss, the operator is told once per open, the
// transport reopens the port when the instrument is back (a new pseudo-terminal behind the same link),
// and the exchange goes on without anyone closing or opening anything.
class SerialRecovery : public SerialSim, public ::testing::WithParamInterface<bool> {};

TEST_P(SerialRecovery, AVanishedPortIsReopenedWhenItIsBack) {
    const bool bByPath = GetParam();
    std::vector<bool> events;
    m_comm.SetTransportHandler([&](bool bPresent) { events.push_back(bPresent); });
    StartSim();
    if (bByPath) {
        ASSERT_TRUE(
            m_comm.OpenDevice(&m_rx, m_aliases.Alias(kPort), 115200, 'N', 8, 1, EV_RXCHAR, kSendBufferSize));
        ASSERT_TRUE(m_comm.StartReader());
    } else {
        OpenAndStart();
    }
    const std::string name = bByPath ? m_aliases.Alias(kPort) : "COM7";
    EXPECT_EQ(m_comm.PortName(), name);
    Bytes frame;
    ASSERT_TRUE(Exchange(m_comm, m_rx, kSendStatus, frame));

    CCriticalRecorder critical;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("outage " + std::to_string(round));
        m_sim.Stop();
        ASSERT_TRUE(WaitFor([&] { return events.size() == 2u * round - 1; }, kWaitMs));
        EXPECT_FALSE(events.back());
        EXPECT_TRUE(m_comm.IsPortLost());
        EXPECT_FALSE(m_comm.IsPortOpen());
        // Requests meanwhile go nowhere, quietly; the transport keeps trying on its own period.
        m_comm.SendPacket(Request(kSendStatus));
        QTest::qWait(3 * CDppComm::kReopenIntervalMs / 2);
        EXPECT_EQ(events.size(), 2u * round - 1);

        StartSim();
        // Within a few periods of the retry, however loaded the machine.
        ASSERT_TRUE(WaitFor([&] { return events.size() == 2u * round; }, 5 * CDppComm::kReopenIntervalMs));
        EXPECT_TRUE(events.back());
        EXPECT_TRUE(m_comm.IsPortOpen());
        EXPECT_FALSE(m_comm.IsPortLost());
        ASSERT_TRUE(Exchange(m_comm, m_rx, kSendStatus, frame));
        EXPECT_EQ(KindOf(frame), PK_ARRAY_STATUS);
    }
    EXPECT_TRUE(CCriticalRecorder::s_messages.empty());
    // One message for the whole open, with the operator's text naming the port as it was given.
    const auto boxes = m_boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "DppComm Error");
    EXPECT_NE(boxes[0].text.find("\n" + name + " is no longer available and has been closed."),
              std::string::npos)
        << boxes[0].text;
    EXPECT_EQ(m_comm.LossError(), EIO);

    // A new open is a new story: its first loss is told again.
    m_comm.ClosePort();
    OpenAndStart();
    m_sim.Stop();
    ASSERT_TRUE(WaitFor([&] { return m_boxes.Boxes().size() == 2u; }, kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Reopening, SerialRecovery, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ByPath" : "ByComName"; });

// ---------------------------------------------------------------------------------------------
// Against a pseudo-terminal the test answers itself

class SerialPty : public ::testing::Test {
protected:
    static constexpr int kPort = 4;

    void SetUp() override {
        ASSERT_FALSE(m_pty.SlavePath().empty());
        ASSERT_TRUE(m_aliases.Link(kPort, m_pty.SlavePath()));
        m_comm.SetPortFolder(m_aliases.Path());
        m_comm.SetErrorHandler(Platform::ShowErrorBox);
    }
    void TearDown() override { m_comm.ClosePort(); }

    CAliasFolder m_aliases;
    CBoxRecorder m_boxes;
    CPty m_pty;
    CReceiver m_rx;
    CDppComm m_comm;
};

TEST_F(SerialPty, BytesThatArriveWhileAWriteIsQueuedArePurged) {
    // A second handle on the terminal, opened before the exclusive open, to see its input queue.
    const int watch = open(m_pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    auto queued = [watch] {
        int n = 0;
        return ioctl(watch, FIONREAD, &n) == 0 ? n : -1;
    };
    ASSERT_TRUE(OpenCom(m_comm, &m_rx, kPort));
    ASSERT_TRUE(m_comm.StartReader());

    // Bytes that come while this thread serves nothing wait in the driver: nothing reads ahead.
    const Bytes early(8, 0x11);
    ASSERT_TRUE(m_pty.Write(early));
    QElapsedTimer timer;
    timer.start();
    while (queued() != static_cast<int>(early.size()) && timer.elapsed() < kWaitMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(queued(), static_cast<int>(early.size()));
    EXPECT_TRUE(m_rx.m_bytes.empty());

    // The request's purge discards them before it goes out; only the answer is delivered.
    const Bytes request = Request(kSendStatus);
    m_comm.SendPacket(request);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(m_pty.Read(request.size()), request);
    Bytes ack(8);
    ASSERT_TRUE(CPacketBuilder().BuildFrame(TxPacket{0xFF, 0x00, 0, {}}, ack));
    ASSERT_TRUE(m_pty.Write(ack));
    ASSERT_TRUE(WaitFor([&] { return m_rx.m_bytes.size() >= ack.size(); }));
    QTest::qWait(50);
    EXPECT_EQ(m_rx.m_bytes, ack);
    close(watch);
}

// A write larger than the terminal takes at once: QueueWrite returns with the rest still to go,
// the event loop sends it as the other side makes room, and every byte arrives once, in order.
TEST_F(SerialPty, APartialWriteIsFinishedFromTheEventLoop) {
    constexpr int kLarge = 64 * 1024;
    ASSERT_TRUE(m_comm.OpenPort(&m_rx, kPort, 115200, 'N', 8, 1, EV_RXCHAR, kLarge));
    ASSERT_TRUE(m_comm.StartReader());
    Bytes big(kLarge);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    }
    m_comm.QueueWrite(big.data(), kLarge);
    Bytes got;
    QElapsedTimer timer;
    timer.start();
    while (got.size() < big.size() && timer.elapsed() < kWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const Bytes chunk = m_pty.Read(1, 5);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(got, big);
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// While the receiver runs a nested event loop (a box raised inside it, or any other loop) nothing is
// read: the bytes wait and come once the loop has returned. A box of the program's own, raised
// outside the receiver, does not hold the reads: the instrument's replies go on arriving behind it.
enum class NestedLoop { BoxOutside, BoxInReceiver, LoopInReceiver };

class SerialNested : public SerialPty, public ::testing::WithParamInterface<NestedLoop> {};

TEST_P(SerialNested, OnlyTheReceiversOwnNestedLoopsHoldTheReads) {
    const NestedLoop where = GetParam();
    ASSERT_TRUE(OpenCom(m_comm, &m_rx, kPort));
    ASSERT_TRUE(m_comm.StartReader());
    const Bytes first(4, 0x31);
    const Bytes second(6, 0x32);
    std::size_t nInsideLoop = 0;
    // Writes the second part and serves events for a while, as a box's own loop would.
    auto nested = [&] {
        EXPECT_TRUE(m_pty.Write(second));
        const std::size_t before = m_rx.m_bytes.size();
        QTest::qWait(200);
        nInsideLoop = m_rx.m_bytes.size() - before;
    };
    // The box stands in for the operator's; it runs the nested loop before it is answered.
    Platform::MessageBoxHook previous = Platform::SetMessageBoxHook([&](const Platform::MessageBoxRequest&) {
        nested();
        return Platform::IDOK;
    });
    bool bDone = false;
    if (where == NestedLoop::BoxOutside) {
        Platform::MessageBox("Wait", "QMD416");
        bDone = true;
    } else {
        m_rx.m_onHandOver = [&] {
            if (!bDone) {
                bDone = true;
                where == NestedLoop::BoxInReceiver ? void(Platform::MessageBox("Wait", "QMD416")) : nested();
            }
        };
        ASSERT_TRUE(m_pty.Write(first));
        ASSERT_TRUE(WaitFor([&] { return bDone; }));
    }
    Platform::SetMessageBoxHook(previous);
    EXPECT_EQ(nInsideLoop, where == NestedLoop::BoxOutside ? second.size() : 0u);
    const std::size_t nExpected = (where == NestedLoop::BoxOutside ? 0 : first.size()) + second.size();
    EXPECT_TRUE(WaitFor([&] { return m_rx.m_bytes.size() >= nExpected; }));
    EXPECT_EQ(m_rx.m_bytes.size(), nExpected);
}

INSTANTIATE_TEST_SUITE_P(Pausing, SerialNested,
                         ::testing::Values(NestedLoop::BoxOutside, NestedLoop::BoxInReceiver,
                                           NestedLoop::LoopInReceiver),
                         [](const auto& info) {
                             switch (info.param) {
                             case NestedLoop::BoxOutside:
                                 return "BoxOutside";
                             case NestedLoop::BoxInReceiver:
                                 return "BoxInReceiver";
                             default:
                                 return "LoopInReceiver";
                             }
                         });

// ClosePort during a burst of reads: from inside the receiver, and while this thread serves
// nothing and the bytes pile up in the driver.
class SerialBurst : public SerialPty, public ::testing::WithParamInterface<bool> {};

TEST_P(SerialBurst, ClosePortDuringABurstOfHandOversCompletes) {
    const bool bFromReceiver = GetParam();
    ASSERT_TRUE(OpenCom(m_comm, &m_rx, kPort));
    ASSERT_TRUE(m_comm.StartReader());

    std::atomic<bool> bStop{false};
    std::thread writer([&] {
        const Bytes chunk(16, 0x5A);
        QElapsedTimer timer;
        timer.start();
        while (!bStop && timer.elapsed() < 10000) {
            pollfd p{m_pty.Master(), POLLOUT, 0};
            if (poll(&p, 1, 20) == 1) {
                [[maybe_unused]] const ssize_t n = write(m_pty.Master(), chunk.data(), chunk.size());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    bool bClosed = false;
    if (bFromReceiver) {
        m_rx.m_onHandOver = [&] {
            if (m_rx.m_nHandOvers == 20 && !bClosed) {
                m_comm.ClosePort();
                bClosed = true;
            }
        };
        EXPECT_TRUE(WaitFor([&] { return bClosed; }));
    } else {
        ASSERT_TRUE(WaitFor([&] { return m_rx.m_nHandOvers >= 20; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the bytes wait for this thread
        EXPECT_TRUE(m_comm.ClosePort());
        bClosed = true;
    }
    EXPECT_FALSE(m_comm.IsReaderStarted());
    const int nAtClose = m_rx.m_nHandOvers;
    QTest::qWait(100);
    EXPECT_EQ(m_rx.m_nHandOvers, nAtClose); // nothing arrives after the close
    bStop = true;
    writer.join();
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Closing, SerialBurst, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FromTheReceiver" : "WhileBytesWait"; });

TEST_F(SerialPty, APortThatDoesNotOpenFailsSilentlyWithPortNumberZero) {
    ASSERT_TRUE(m_aliases.Link(9, "/nonexistent/tty"));
    ASSERT_TRUE(OpenCom(m_comm, &m_rx, kPort));
    ASSERT_EQ(m_comm.GetPortNumber(), kPort);
    m_comm.ClosePort();
    for (const int n : {9, 0, 255, -1}) {
        EXPECT_FALSE(OpenCom(m_comm, &m_rx, n)) << "COM" << n;
        EXPECT_EQ(m_comm.GetPortNumber(), 0);
        EXPECT_FALSE(m_comm.IsPortOpen());
    }
    EXPECT_TRUE(m_boxes.Boxes().empty());
}

// Only a terminal is taken as a port: a file a port name was pointed at by mistake, an endless
// device, a folder or a pipe is refused without a message and never written to, whether it is
// reached through a COMn alias or given by its path; the port list leaves it out too.
TEST_F(SerialPty, OnlyTerminalsAreOpened) {
    const std::string notes = m_aliases.Path() + "/notes.txt";
    const std::string fifo = m_aliases.Path() + "/fifo";
    { std::ofstream(notes, std::ios::binary) << "notes"; }
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string targets[] = {notes, "/dev/null", "/dev/zero", "/dev/urandom", m_aliases.Path(), fifo};
    int n = 20;
    for (const std::string& target : targets) {
        ++n;
        ASSERT_TRUE(m_aliases.Link(n, target));
        EXPECT_FALSE(OpenCom(m_comm, &m_rx, n)) << target;
        EXPECT_EQ(m_comm.GetOpenError(), PortOpenError::NotATerminal) << target;
        EXPECT_FALSE(m_comm.OpenDevice(&m_rx, target, 115200, 'N', 8, 1, EV_RXCHAR, kSendBufferSize))
            << target;
        EXPECT_EQ(m_comm.GetOpenError(), PortOpenError::NotATerminal) << target;
        EXPECT_EQ(m_comm.GetPortNumber(), 0);
        EXPECT_FALSE(m_comm.IsPortOpen());
        const std::vector<int> ports = CComPortNames::EnumeratePorts(m_aliases.Path());
        EXPECT_EQ(std::find(ports.begin(), ports.end(), n), ports.end()) << target;
    }
    std::ifstream in(notes, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "notes");
    EXPECT_TRUE(m_boxes.Boxes().empty());

    EXPECT_TRUE(OpenCom(m_comm, &m_rx, kPort)); // the pseudo-terminal is a terminal
    EXPECT_EQ(m_comm.GetOpenError(), PortOpenError::None);
}

// A terminal in use (--serial /dev/tty, or a port another program set up) gets its own settings
// back when the port is closed, however it is closed: the line settings of the link are the
// link's only while it holds the port.
TEST_F(SerialPty, ClosingThePortRestoresTheTerminalSettingsItFound) {
    const int watch = open(m_pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(watch, 0);
    // A user's interactive terminal: canonical input with echo, output processing, 38400 baud.
    termios user{};
    ASSERT_EQ(tcgetattr(watch, &user), 0);
    user.c_iflag = ICRNL | IXON;
    user.c_oflag = OPOST | ONLCR;
    user.c_lflag = ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    user.c_cc[VMIN] = 1;
    user.c_cc[VTIME] = 0;
    cfsetispeed(&user, B38400);
    cfsetospeed(&user, B38400);
    ASSERT_EQ(tcsetattr(watch, TCSANOW, &user), 0);
    ASSERT_EQ(tcgetattr(watch, &user), 0);
    const auto same = [](const termios& a, const termios& b) {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
               a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
               cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
    };
    const struct {
        const char* name;
        std::function<void(CDppComm&)> close;
    } closings[] = {
        {"ClosePort", [](CDppComm& comm) { comm.ClosePort(); }},
        {"another open of the link",
         [](CDppComm& comm) {
             comm.OpenDevice(nullptr, "/nonexistent/tty", 115200, 'N', 8, 1, EV_RXCHAR, 64);
         }},
    };
    for (const auto& c : closings) {
        ASSERT_TRUE(OpenCom(m_comm, &m_rx, kPort));
        termios held{};
        ASSERT_EQ(tcgetattr(watch, &held), 0);
        EXPECT_FALSE(same(held, user)) << "the link's own settings while it holds the port";
        c.close(m_comm);
        termios after{};
        ASSERT_EQ(tcgetattr(watch, &after), 0);
        EXPECT_TRUE(same(after, user)) << c.name;
    }
    {
        CDppComm comm;
        comm.SetPortFolder(m_aliases.Path());
        ASSERT_TRUE(OpenCom(comm, &m_rx, kPort));
    }
    termios after{};
    ASSERT_EQ(tcgetattr(watch, &after), 0);
    EXPECT_TRUE(same(after, user)) << "the link destroyed";
    close(watch);
}

TEST_F(SerialPty, LineSettingsTheLineCannotTakeAreReported) {
    const struct {
        int nBaud;
        char chParity;
        int nData;
        int nStop;
        bool bBox;
    } cases[] = {
        {115200, 'N', 8, 1, false}, {9600, 'E', 7, 2, false},  {12345, 'N', 8, 1, true},
        {115200, 'X', 8, 1, true},  {115200, 'N', 9, 1, true}, {115200, 'N', 8, 3, true},
    };
    for (const auto& c : cases) {
        const std::size_t before = m_boxes.Boxes().size();
        EXPECT_TRUE(m_comm.OpenPort(&m_rx, kPort, c.nBaud, c.chParity, c.nData, c.nStop, EV_RXCHAR, 64));
        const auto boxes = m_boxes.Boxes();
        ASSERT_EQ(boxes.size(), before + (c.bBox ? 1 : 0)) << c.nBaud << c.chParity << c.nData << c.nStop;
        if (c.bBox) {
            EXPECT_EQ(boxes.back().text.rfind("DppComm BuildCommDCB() Error: \n", 0), 0u);
        }
        m_comm.ClosePort();
    }
}

TEST(DppComm, QueueWriteWithoutAnOpenPortIsReportedNotACrash) {
    CBoxRecorder boxes;
    CCriticalRecorder critical;
    CDppComm comm;
    const Bytes request = Request(kSendStatus);
    comm.QueueWrite(request.data(), static_cast<int>(request.size()));
    EXPECT_TRUE(comm.SendPacket(request));
    EXPECT_EQ(CCriticalRecorder::s_messages.size(), 2u);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(comm.GetPortNumber(), 0);
    EXPECT_FALSE(comm.IsReaderStarted());
}

} // namespace
