/*
 * Drives discovery searches over loopback UDP, with a simulator process and hand-sent replies, and
 * checks what reaches the finder's list. A search leaves through m_finder and m_socket; the socket
 * announces arriving datagrams to m_page, which passes them to the finder and keeps the return
 * codes. Datagrams are handled only while WaitFor serves events, so a test decides when replies
 * are taken in by deciding when it waits. Results are read from the list, from m_results and from
 * the boxes recorded in m_boxes.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/NetFinder.h"
#include "InstrumentModel.h"
#include "NetFinderReplies.h"
#include "Platform/MessageBox.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/SimProcess.h"

namespace {

using qmd416test::ModelReply;
using qmd416test::SendFrom;
using qmd416test::WaitFor;

// Stands in for the connection page: hands each announced datagram to the finder.
class CFinderPage : public IRxReceiver {
public:
    explicit CFinderPage(CNetFinder& finder) : m_finder(finder) {}
    int OnRxByte(std::uint8_t, int) override { return 0; }
    int OnRxDatagram() override {
        // Ignored replies are stored too, so the size of m_results counts handled datagrams and a
        // test can wait for a reply that leaves the list unchanged.
        m_results.push_back(m_finder.OnRxDatagram());
        return 0;
    }
    int Ignored() const {
        int n = 0;
        for (const int r : m_results) {
            n += r == CNetFinder::NF_IGNORED ? 1 : 0;
        }
        return n;
    }
    CNetFinder& m_finder;
    std::vector<int> m_results;
};

class NetFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmd416test::UseLoopbackDiscovery(m_settings, m_socket);
        // A failed ASSERT in a helper returns only from that helper, so SetUp has to look for the
        // failure itself before it opens the socket.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_socket.OpenSocket(&m_page));
    }

    // Points discovery at the simulator's ports.
    void UseSim(const CSimProcess& sim) {
        ASSERT_TRUE(sim.Ready()) << sim.StartupText();
        // These change after m_finder was built, so the tests rely on it reading m_settings when
        // it sends. Broadcast replies come from the first port and directed ones from the second,
        // which tests check through m_nSenderPort.
        m_settings.m_nNetFinderPort = static_cast<std::uint16_t>(sim.NetFinderPort());
        m_settings.m_nDevicePort = static_cast<std::uint16_t>(sim.UdpPort());
    }
    // The list stores the index of its last entry: five entries give 4 + 1 = 5, and an empty list
    // holds -1.
    int Found() const { return m_finder.m_list.m_nLastIndex + 1; }
    // Waits for `count` entries, then a little longer so that extra replies would show.
    bool WaitForEntries(int count) {
        const bool bReached = WaitFor([&] { return Found() >= count; }, 5000);
        // The condition never holds, so this serves events for the full 150 ms. A surplus entry
        // does not change bReached; callers compare Found() exactly to catch it.
        WaitFor([] { return false; }, 150);
        return bReached;
    }
    // A broadcast search that has found `count` entries.
    bool BroadcastFinds(int count) { return m_finder.StartBroadcastSearch() && WaitForEntries(count); }

    // Keep this order: the finder is built on the socket and the settings, and the page on the
    // finder.
    CCommSettings m_settings;
    CDppSocket m_socket;
    CNetFinder m_finder{m_socket, m_settings};
    CFinderPage m_page{m_finder};
    CBoxRecorder m_boxes;
};

TEST_F(NetFinderTest, BroadcastFindsFiveInstruments) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--instruments", "5"}));
    UseSim(sim);
    ASSERT_TRUE(BroadcastFinds(5));
    EXPECT_EQ(Found(), 5);
    std::vector<std::string> serials;
    for (int i = 0; i < Found(); ++i) {
        const CNetFinderEntry& e = m_finder.m_list.m_entries[static_cast<std::size_t>(i)];
        EXPECT_TRUE(e.m_bValid);
        EXPECT_EQ(e.m_nSenderPort, sim.NetFinderPort());
        EXPECT_NE(e.m_strDisplay.find("Connection: Interface is open (unconnected)\r\n"), std::string::npos);
        EXPECT_TRUE(CheckDeviceName(e.m_strDisplay).bIsQmd416);
        serials.push_back(ParseDeviceIdentity(e.m_strName));
    }
    // Replies may arrive in any order, so the serials are sorted before they are compared.
    std::sort(serials.begin(), serials.end());
    EXPECT_EQ(serials, (std::vector<std::string>{"1234", "1235", "1236", "1237", "1238"}));
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(NetFinderTest, ListStopsAtTenDevices) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--instruments", "10"}));
    UseSim(sim);
    ASSERT_TRUE(BroadcastFinds(10));
    // Two more instruments answer the same broadcast from further addresses.
    const int id = m_finder.m_list.m_nRequestId;
    // Both replies echo the current id and come from new addresses, so only the full list can keep
    // them out.
    SendFrom("127.0.3.1", m_socket.LocalPort(), ModelReply(id, {127, 0, 3, 1}, 9001));
    SendFrom("127.0.3.2", m_socket.LocalPort(), ModelReply(id, {127, 0, 3, 2}, 9002));
    // Ten simulator replies and these two make 12. Waiting on handled datagrams rather than
    // entries makes sure the extra ones were seen before the list is checked.
    ASSERT_TRUE(WaitFor([&] { return m_page.m_results.size() >= 12; }, 3000));
    EXPECT_EQ(Found(), 10);
    EXPECT_EQ(FindEntryByAddress(m_finder.m_list, Ipv4FromBytes(127, 0, 3, 1)), -1);
}

TEST_F(NetFinderTest, RepliesToAnEarlierBroadcastAreIgnored) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--instruments", "3"}));
    UseSim(sim);
    ASSERT_TRUE(m_finder.StartBroadcastSearch());
    const int firstId = m_finder.m_list.m_nRequestId;
    // No events are served here: the first replies stay queued until after the next search has started.
    for (int attempt = 0; attempt < 5 && m_finder.m_list.m_nRequestId == firstId; ++attempt) {
        // A new search may draw the same id again, so it is repeated, up to five times, until the
        // id differs.
        ASSERT_TRUE(m_finder.StartBroadcastSearch());
    }
    ASSERT_NE(m_finder.m_list.m_nRequestId, firstId);
    ASSERT_TRUE(WaitForEntries(3));
    EXPECT_EQ(Found(), 3);
    // A reply echoing the old id, from an address the list does not hold, is ignored too.
    const std::size_t before = m_page.m_results.size();
    SendFrom("127.0.3.9", m_socket.LocalPort(), ModelReply(firstId, {127, 0, 3, 9}, 77));
    ASSERT_TRUE(WaitFor([&] { return m_page.m_results.size() > before; }, 2000));
    EXPECT_EQ(m_page.m_results.back(), CNetFinder::NF_IGNORED);
    EXPECT_EQ(Found(), 3);
}

TEST_F(NetFinderTest, ShortReplyIgnoredAndTheSameAddressKeepsOneEntry) {
    CSimProcess sim(qmd416test::UdpOnlyArgs());
    UseSim(sim);
    ASSERT_TRUE(BroadcastFinds(1));
    const int id = m_finder.m_list.m_nRequestId;
    std::vector<std::uint8_t> reply = ModelReply(id, {127, 0, 3, 4}, 4444);
    // Guards the iterator arithmetic below, which cuts the reply at 31 and at 32 bytes, one below
    // and exactly at the accepted minimum.
    ASSERT_GE(reply.size(), 32u);

    const std::size_t before = m_page.m_results.size();
    SendFrom("127.0.3.4", m_socket.LocalPort(), {reply.begin(), reply.begin() + 31});
    ASSERT_TRUE(WaitFor([&] { return m_page.m_results.size() > before; }, 2000));
    EXPECT_EQ(m_page.m_results.back(), CNetFinder::NF_IGNORED);
    EXPECT_EQ(Found(), 1);

    // The simulator answers a second broadcast into the same list: its entry is refreshed in place.
    ASSERT_TRUE(m_finder.SendNetFinderBroadcast(m_finder.m_list));
    // No events were served since the broadcast, so its answer cannot be in this count yet.
    const std::size_t afterSecond = m_page.m_results.size();
    ASSERT_TRUE(WaitFor([&] { return m_page.m_results.size() > afterSecond; }, 2000));
    EXPECT_EQ(m_page.m_results.back(), 0);
    EXPECT_EQ(Found(), 1);

    // A reply that keeps only its first 32 bytes is accepted, with empty texts.
    reply = ModelReply(m_finder.m_list.m_nRequestId, {127, 0, 3, 4}, 4444);
    SendFrom("127.0.3.4", m_socket.LocalPort(), {reply.begin(), reply.begin() + 32});
    // The 31-byte attempt from this address left no entry, so the count goes from 1 to 2 and the
    // new entry has index 1.
    ASSERT_TRUE(WaitFor([&] { return Found() == 2; }, 2000));
    EXPECT_EQ(m_finder.m_list.m_entries[1].m_strName, "");
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(NetFinderTest, DirectedRequestAcceptsTheAskedAddressOnly) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--name", "Halvex QMD416 - S/N 01234"}));
    UseSim(sim);
    ASSERT_TRUE(m_finder.StartDirectedSearch(Ipv4FromBytes(127, 0, 0, 1)));
    ASSERT_TRUE(WaitForEntries(1));
    const CNetFinderEntry& e = m_finder.m_list.m_entries[0];
    EXPECT_EQ(e.m_strName, "Halvex QMD416 - S/N 01234");
    // The identity is text, so the leading zero survives.
    EXPECT_EQ(ParseDeviceIdentity(e.m_strName), "01234");
    EXPECT_EQ(e.m_nSenderPort, sim.UdpPort());
    EXPECT_EQ(FormatIpv4(e.m_dwAddress), "127.0.0.1");

    // The same reply frame from another address is ignored.
    CSimProcess foreign({"--address", "127.0.0.1", "--foreign-address", "127.0.0.7"});
    // The first simulator is still running; this moves the ports to the second one.
    UseSim(foreign);
    ASSERT_TRUE(m_finder.StartDirectedSearch(Ipv4FromBytes(127, 0, 0, 1)));
    // Waiting for an ignored reply shows that the list is empty because the answer was turned
    // away, not because none came. The new search has also dropped the entry found before.
    ASSERT_TRUE(WaitFor([&] { return m_page.Ignored() >= 1; }, 3000));
    EXPECT_EQ(Found(), 0);
    EXPECT_EQ(m_boxes.Count(), 0u);
}

TEST_F(NetFinderTest, AnotherProductIsListedButCannotConnect) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--name", "Halvex QMD999 - S/N 77"}));
    UseSim(sim);
    ASSERT_TRUE(BroadcastFinds(1));
    const CNetFinderEntry& e = m_finder.m_list.m_entries[0];
    const DeviceNameCheck check = CheckDeviceName(e.m_strDisplay);
    EXPECT_TRUE(check.bHasSerialMark);
    EXPECT_FALSE(check.bIsQmd416);
    EXPECT_EQ(check.name, "Halvex QMD999");
    // The name carries a serial mark and the number 77, yet another product yields no identity.
    EXPECT_EQ(ParseDeviceIdentity(e.m_strName), "");
}

TEST_F(NetFinderTest, SendFailureIsReportedWithTheErrorCode) {
    m_settings.m_nNetFinderPort = 0; // refused by the system before anything leaves
    m_settings.m_nDevicePort = 0;
    EXPECT_FALSE(m_finder.StartBroadcastSearch());
    EXPECT_FALSE(m_finder.SendNetFinderPacketRequest(Ipv4FromBytes(127, 0, 0, 1)));
    // 22 is EINVAL on Linux, the result of sending to port 0. The broadcast and the directed
    // request each raise one box, hence the text twice.
    const std::string text = "Error Code: 22. Unable To Send Packet. Please Check Network Connection.";
    EXPECT_EQ(m_boxes.Texts(), (std::vector<std::string>{text, text}));
    EXPECT_TRUE(m_finder.m_bBroadcastSearch); // the search stays active
}

} // namespace
