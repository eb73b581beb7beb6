#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "Platform/MessageBox.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/LoopbackSocket.h"
#include "support/NetworkEnvironment.h"
#include "support/SimProcess.h"

namespace {

using qmd416test::WaitFor;

constexpr std::array<std::uint8_t, 8> kStatusRequest = {0xF5, 0xFA, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x0F};

// A plain socket on a loopback address, standing in for a peer the transport talks to.
class CPeer {
public:
    // BoundSocket leaves the port it bound in m_nPort, which tests use as the destination or
    // compare with the sender port.
    explicit CPeer(const char* address = "127.0.0.1") {
        m_h = qmd416test::BoundSocket(m_nPort, address, 2);
        ParseIpv4(address, m_dwAddress);
    }
    ~CPeer() { ::close(m_h); }
    // The buffer is larger than a UDP datagram can be, so nothing is cut off. Returns what recv
    // returned: -1 on failure, with `out` left empty.
    int Receive(std::vector<std::uint8_t>& out) {
        out.assign(70000, 0);
        const ssize_t n = ::recv(m_h, out.data(), out.size(), 0);
        // A result of -1 must not reach the cast, where it would become a huge size.
        out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return static_cast<int>(n);
    }
    void SendTo(std::uint16_t port, const std::vector<std::uint8_t>& bytes) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(m_h, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int m_h = -1;
    std::uint16_t m_nPort = 0;
    std::uint32_t m_dwAddress = 0;
};

// Reads every announced datagram, as the main dialog does.
class CReader : public IRxReceiver {
public:
    explicit CReader(CDppSocket& socket) : m_socket(socket) {}
    int OnRxByte(std::uint8_t, int) override { return 0; }
    // Adds a record for a failed read too, with nCount -1 and the error code, so tests can count
    // refused datagrams as well as good ones.
    int OnRxDatagram() override {
        std::array<std::uint8_t, 1024> buffer{};
        Datagram d;
        d.nCount =
            m_socket.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), d.strAddress, d.nPort);
        d.nError = m_socket.LastError();
        // With a count of -1 the end of the range would lie before its beginning, so bytes stays
        // empty.
        if (d.nCount > 0) {
            d.bytes.assign(buffer.begin(), buffer.begin() + d.nCount);
        }
        m_received.push_back(d);
        return 0;
    }
    struct Datagram {
        int nCount = 0;
        int nError = 0;
        std::string strAddress;
        std::uint16_t nPort = 0;
        std::vector<std::uint8_t> bytes;
    };
    CDppSocket& m_socket;
    std::vector<Datagram> m_received;
};

class DppSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string strError;
        ASSERT_TRUE(qmd416test::ApplyEnvironmentNetwork(m_settings, strError)) << strError;
        m_settings.ConfigureSocket(m_socket);
        m_socket.SetErrorHandler(Platform::ShowErrorBox);
        ASSERT_EQ(FormatIpv4(m_socket.m_dwRemoteAddress), "127.0.0.1");
    }

    CCommSettings m_settings;
    CDppSocket m_socket;
    CReader m_reader{m_socket};
    CBoxRecorder m_boxes;
};

TEST_F(DppSocketTest, StatusRequestToTheSimulatorAnnouncesItsReply) {
    CSimProcess sim(qmd416test::UdpOnlyArgs());
    ASSERT_TRUE(sim.Ready()) << sim.StartupText();
    ASSERT_TRUE(m_socket.OpenSocket(&m_reader));
    // The destination port may change while the socket is open; it has to be set before
    // SendPacket.
    m_socket.m_nRemotePort = static_cast<std::uint16_t>(sim.UdpPort());
    EXPECT_TRUE(m_socket.SendPacket(kStatusRequest));
    ASSERT_TRUE(WaitFor([&] { return !m_reader.m_received.empty(); }, 5000));
    const CReader::Datagram& d = m_reader.m_received.front();
    // Stops the test unless the whole reply is there, since bytes is empty after a failed read and
    // is indexed below.
    ASSERT_EQ(d.nCount, 108);
    EXPECT_EQ(d.strAddress, "127.0.0.1");
    EXPECT_EQ(d.nPort, sim.UdpPort());
    EXPECT_EQ(d.bytes[2], 0x80);
    EXPECT_EQ(d.bytes[3], 0x03);
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(DppSocketTest, SendPacketSendsExactlyTheAnnouncedFrame) {
    CPeer peer;
    ASSERT_TRUE(m_socket.OpenSocket(&m_reader));
    m_socket.m_nRemotePort = peer.m_nPort;
    // The caller's buffer is larger than the frame: only 8 + length bytes leave.
    std::vector<std::uint8_t> buffer(520, 0xEE);
    // The rest of the buffer keeps 0xEE, so any byte sent past the frame would show in the
    // comparison.
    std::copy(kStatusRequest.begin(), kStatusRequest.end(), buffer.begin());
    EXPECT_TRUE(m_socket.SendPacket(buffer));
    std::vector<std::uint8_t> got;
    ASSERT_EQ(peer.Receive(got), 8);
    EXPECT_EQ(got, std::vector<std::uint8_t>(kStatusRequest.begin(), kStatusRequest.end()));

    // A frame that announces more than the buffer holds is not sent at all.
    const std::vector<std::uint8_t> cut = {0xF5, 0xFA, 0x20, 0x02, 0x00, 0x10, 0x41};
    // The cut frame has 7 bytes, fewer than the 8 that a frame without data takes. The second try
    // offers only 5 of them.
    EXPECT_FALSE(m_socket.SendPacket(cut));
    EXPECT_FALSE(m_socket.SendPacket(std::span<const std::uint8_t>(cut.data(), 5)));
    // A good frame follows the refused ones. Had one of those left, the peer would read its 7 or 5
    // bytes first instead of 8.
    EXPECT_TRUE(m_socket.SendPacket(kStatusRequest));
    ASSERT_EQ(peer.Receive(got), 8); // the next datagram is the good one
}

TEST_F(DppSocketTest, ReopeningReplacesTheSocketAndForgetsTheReceiver) {
    ASSERT_TRUE(m_socket.OpenSocket(&m_reader));
    const std::uint16_t first = m_socket.LocalPort();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(m_socket.OpenSocket(nullptr));
    EXPECT_NE(m_socket.LocalPort(), first);
    EXPECT_EQ(m_socket.NotifyWindow(), nullptr);
    CPeer early;
    early.SendTo(first, {9, 9}); // the first socket is gone: nobody hears this

    // Nothing reads the announced datagrams now; they are dropped rather than announced forever.
    CPeer peer;
    peer.SendTo(m_socket.LocalPort(), {1, 2, 3});
    // The condition is never true, so this is a plain pause that still serves events. It lets the
    // datagram be dropped while no receiver is set.
    WaitFor([] { return false; }, 100);
    m_socket.SetNotifyWindow(&m_reader);
    peer.SendTo(m_socket.LocalPort(), {4, 5});
    ASSERT_TRUE(WaitFor([&] { return !m_reader.m_received.empty(); }, 2000));
    // Leaves time for a second announcement, so the count of one below also rules out a late {1,
    // 2, 3}.
    WaitFor([] { return false; }, 50);
    ASSERT_EQ(m_reader.m_received.size(), 1u);
    EXPECT_EQ(m_reader.m_received[0].bytes, (std::vector<std::uint8_t>{4, 5}));
    EXPECT_EQ(m_reader.m_received[0].nPort, peer.m_nPort);
}

TEST(DppSocketDefaults, FirstDestinationBeforeAnyDiscovery) {
    // Only inspected, never sent to: the tests configure loopback destinations.
    const CDppSocket socket;
    EXPECT_EQ(FormatIpv4(socket.m_dwRemoteAddress), "192.168.0.28");
    EXPECT_EQ(socket.m_nRemotePort, 10001);
    EXPECT_EQ(FormatIpv4(socket.m_dwBroadcastAddress), "255.255.255.255");
    EXPECT_FALSE(socket.IsOpen());
}

// CReader offers 1024 bytes, so 1025 is the smallest size that does not fit and 1024 the largest
// that does. The second record shows that the refused datagram no longer blocks the queue.
TEST_F(DppSocketTest, OversizedDatagramIsRefusedAndConsumed) {
    ASSERT_TRUE(m_socket.OpenSocket(&m_reader));
    CPeer peer;
    peer.SendTo(m_socket.LocalPort(), std::vector<std::uint8_t>(1025, 0x55));
    peer.SendTo(m_socket.LocalPort(), std::vector<std::uint8_t>(1024, 0x66));
    ASSERT_TRUE(WaitFor([&] { return m_reader.m_received.size() >= 2; }, 2000));
    EXPECT_EQ(m_reader.m_received[0].nCount, -1);
    EXPECT_EQ(m_reader.m_received[0].nError, EMSGSIZE);
    EXPECT_EQ(m_reader.m_received[1].nCount, 1024);
}

// A port with nothing behind it answers with an ICMP port unreachable: the unconnected socket
// tells that from a silent peer, only for its destination, without waking its receiver (or
// waking it again and again), and the request after a refusal still leaves.
TEST_F(DppSocketTest, PortWhereNothingListensIsToldFromASilentPeer) {
    std::uint16_t nClosedPort = 0;
    ::close(qmd416test::BoundSocket(nClosedPort)); // a free port nobody listens on
    CPeer silent;
    ASSERT_TRUE(m_socket.OpenSocket(&m_reader));
    int nRefusals = 0;
    m_socket.SetRefusedHandler([&] { ++nRefusals; });

    struct Case {
        const char* name;
        std::uint16_t nDestination; // where the status requests go
        std::uint16_t nSentTo;      // where this datagram goes
        bool bRefused;
    };
    const Case cases[] = {
        {"silent peer", silent.m_nPort, silent.m_nPort, false},
        {"nothing listening", nClosedPort, nClosedPort, true},
        {"directed elsewhere", silent.m_nPort, nClosedPort, false},
    };
    for (const Case& c : cases) {
        m_socket.ClearRefused();
        nRefusals = 0;
        m_socket.m_nRemotePort = c.nDestination;
        ASSERT_EQ(m_socket.SendTo(kStatusRequest, m_socket.m_dwRemoteAddress, c.nSentTo), 8) << c.name;
        EXPECT_EQ(WaitFor([&] { return m_socket.Refused(); }, 300), c.bRefused) << c.name;
        WaitFor([] { return false; }, 100);
        EXPECT_EQ(nRefusals, c.bRefused ? 1 : 0) << c.name;
        EXPECT_TRUE(m_reader.m_received.empty()) << c.name << ": a refusal is no datagram";
    }

    // Refusals that came while no event was served are reported by the next send instead of
    // sending it; the datagram goes out all the same.
    m_socket.m_nRemotePort = nClosedPort;
    m_socket.ClearRefused();
    ASSERT_TRUE(m_socket.SendPacket(kStatusRequest));
    ::usleep(50000);
    CPeer peer;
    m_socket.m_nRemotePort = peer.m_nPort;
    EXPECT_TRUE(m_socket.SendPacket(kStatusRequest));
    std::vector<std::uint8_t> got;
    EXPECT_EQ(peer.Receive(got), 8);
    m_socket.SetRefusedHandler(nullptr);
}

TEST_F(DppSocketTest, FailedOpenShowsCannotOpenSocket) {
    // With no descriptor left the socket cannot be created. The undefined-behaviour sanitizer checks
    // the application object's type the first time a box is raised, and needs a spare descriptor to
    // do so: raise one before the descriptors run out.
    Platform::MessageBox("", "");
    // The box raised on purpose must not appear in the texts compared at the end.
    m_boxes.Clear();
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so every descriptor below it is in use.
    const int next = ::dup(0);
    ASSERT_GE(next, 0);
    ::close(next);
    rlimit tight = saved;
    // Descriptors must be below the limit. If `next` is 7, only 0 to 6 are allowed, and those are
    // all taken.
    tight.rlim_cur = static_cast<rlim_t>(next);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The result is only stored here; the limit is put back before the checks run, as they may
    // need descriptors themselves.
    const bool bOpened = m_socket.OpenSocket(&m_reader);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(bOpened);
    EXPECT_FALSE(m_socket.IsOpen());
    EXPECT_EQ(m_boxes.Texts(), std::vector<std::string>{"Cannot Open Socket"});
    EXPECT_FALSE(m_socket.SendPacket(kStatusRequest));
    std::string strAddress;
    std::uint16_t nPort = 0;
    std::uint8_t buffer[8];
    EXPECT_EQ(m_socket.ReceiveFrom(buffer, sizeof buffer, strAddress, nPort), -1);
}

} // namespace
