// The discovery service on all three interfaces, against the simulator on loopback (UDP and its
// pseudo-terminal) and the in-process simulated USB instruments: what answered, and whether it is
// an instrument "Connect" may go on with.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceFinder.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/RxReceiver.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "NetFinderReplies.h"
#include "Platform/MessageBox.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/SimProcess.h"

namespace {

using qmd416test::ModelReply;
using qmd416test::SendFrom;
using qmd416test::WaitFor;

// The identification rule alone, for every interface. Serial and network searches count any
// answering device as found ("Connect" itself waits for a QMD416); USB counts only a QMD416.
TEST(DeviceMatchTest, IdentificationPerInterface) {
    // The serial and deviceName fields are what should be cut out of the name: the part before " -
    // S/N" is the device name, and the serial number is expected only for some of the rows that
    // have the mark.
    struct Case {
        const char* name;
        Transport how;
        bool bFound;
        bool bIsQmd416;
        bool bHasSerialMark;
        const char* serial;
        const char* deviceName;
    };
    // The serial number is text, so 01234 keeps its leading zero. It stays empty for another
    // product even though the name carries 77, and also for S/N 0, where the name matches exactly
    // but the number is zero. An empty serial number therefore does not mean that the device is
    // not an instrument.
    const Case cases[] = {
        {"Halvex QMD416 - S/N 01234", Transport::Serial, true, true, true, "01234", "Halvex QMD416"},
        {"Halvex QMD416 - S/N 01234", Transport::Usb, true, true, true, "01234", "Halvex QMD416"},
        {"Halvex QMD416 - S/N 01234", Transport::Udp, true, true, true, "01234", "Halvex QMD416"},
        {"Halvex QMD999 - S/N 77", Transport::Serial, true, false, true, "", "Halvex QMD999"},
        {"Halvex QMD999 - S/N 77", Transport::Usb, false, false, true, "", "Halvex QMD999"},
        {"Halvex QMD999 - S/N 77", Transport::Udp, true, false, true, "", "Halvex QMD999"},
        // The name is compared ignoring case, the serial number only with the exact name.
        {"HALVEX qmd416 - S/N 9", Transport::Usb, true, true, true, "", "HALVEX qmd416"},
        {"Halvex QMD416 - S/N 0", Transport::Udp, true, true, true, "", "Halvex QMD416"},
        // Without " - S/N" nothing is known about the device.
        {"Halvex QMD416", Transport::Serial, true, false, false, "", ""},
        {"Halvex QMD416", Transport::Usb, false, false, false, "", ""},
    };
    for (const Case& c : cases) {
        // Only the name and the display text are filled in, which is all the rule needs. The
        // display text has to come back unchanged.
        CNetFinderEntry entry;
        entry.m_strName = c.name;
        entry.m_strDisplay = std::string(c.name) + "\r\nConnection: RS232 - COM3\r\n";
        const DeviceMatch match = IdentifyDevice(entry, c.how);
        // Several rows share a name and differ only by interface, so both go into the failure
        // message.
        const std::string row = std::string(c.name) + " / " + std::to_string(static_cast<int>(c.how));
        EXPECT_EQ(match.bFound, c.bFound) << row;
        EXPECT_EQ(match.bIsQmd416, c.bIsQmd416) << row;
        EXPECT_EQ(match.bHasSerialMark, c.bHasSerialMark) << row;
        EXPECT_EQ(match.strSerialNumber, c.serial) << row;
        EXPECT_EQ(match.strDeviceName, c.deviceName) << row;
        EXPECT_EQ(match.strDisplay, entry.m_strDisplay) << row;
    }
}

// Stands in for the connection page: hands serial bytes and datagrams to the finder.
class CFinderReceiver final : public IRxReceiver {
public:
    explicit CFinderReceiver(CDeviceFinder& finder) : m_finder(finder) {}
    int OnRxByte(std::uint8_t byte, int count) override {
        // The result is stored only when there is one, so bytes that complete nothing do not wipe
        // a match already found.
        if (auto match = m_finder.OnSerialByte(byte, count, "RS232 - COM3")) {
            m_serialMatch = std::move(match);
        }
        return 0;
    }
    int OnRxDatagram() override {
        // Counts arrivals, not list entries: a second reply from the same address raises this
        // number but not the length of the list.
        ++m_nDatagrams;
        m_finder.OnDatagram();
        return 0;
    }
    CDeviceFinder& m_finder;
    std::optional<DeviceMatch> m_serialMatch;
    int m_nDatagrams = 0;
};

// Member order matters. The finder holds on to the settings, port, socket and USB device declared
// before it, and the receiver refers to the finder. The port and the socket are given the
// receiver's address but are destroyed after it, so TearDown closes both while the receiver still
// exists.
class DeviceFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmd416test::UseLoopbackDiscovery(m_settings, m_socket);
        // A failed ASSERT inside the helper returns only from the helper. Checking here makes
        // SetUp itself stop, and googletest then skips the test body.
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override {
        if (m_comm.IsReaderStarted()) {
            m_comm.ClosePort();
        }
        m_socket.Close();
        // Applies to every test of the fixture: a search may fail or find nothing, but it must not
        // bring up a message box.
        EXPECT_EQ(m_boxes.Count(), 0u);
    }

    // Opens `path` as the serial port and asks the device behind it.
    void FindSerialAt(const std::string& path) {
        // A match left from an earlier search would satisfy the caller's wait at once, before the
        // new device had answered.
        m_receiver.m_serialMatch.reset();
        ASSERT_TRUE(m_comm.OpenDevice(&m_receiver, path, 115200, 'N', 8, 1, EV_RXCHAR, 4096)) << path;
        // The reader has to run before the question goes out, so that the reply reaches the
        // receiver.
        ASSERT_TRUE(m_comm.StartReader());
        m_finder.FindSerial();
    }
    void UseSim(const CSimProcess& sim) {
        ASSERT_TRUE(sim.Ready()) << sim.StartupText();
        // The ports are known only once the simulator is running, so they are copied into the
        // settings here, before any search is started.
        m_settings.m_nNetFinderPort = static_cast<std::uint16_t>(sim.NetFinderPort());
        m_settings.m_nDevicePort = static_cast<std::uint16_t>(sim.UdpPort());
        ASSERT_TRUE(m_socket.OpenSocket(&m_receiver));
    }
    // The list keeps the index of its last entry, -1 when empty, so adding one gives the count.
    int Found() const { return m_finder.EthernetList().m_nLastIndex + 1; }

    CCommSettings m_settings;
    CDppComm m_comm;
    CDppSocket m_socket;
    CUsbDevice m_usb{std::make_unique<CSimUsbBackend>(2)};
    // Refers to the backend owned by m_usb, so it must be declared after it. The cast holds
    // because the line above creates exactly that type.
    CSimUsbBackend& m_usbSim = static_cast<CSimUsbBackend&>(m_usb.Backend());
    CDeviceFinder m_finder{m_settings, m_comm, m_socket, m_usb};
    CFinderReceiver m_receiver{m_finder};
    CBoxRecorder m_boxes;
};

TEST_F(DeviceFinderTest, SerialReplyOfAnInstrumentOrAnotherDevice) {
    struct Case {
        const char* name; // the simulator's name line; empty: its own
        bool bIsQmd416;
        const char* serial;
    };
    // With an empty name the simulator reports its own, whose serial number is 1234. The other
    // product must still count as found, since a serial search accepts any device that answers.
    for (const Case& c : {Case{"", true, "1234"}, Case{"Halvex QMD999 - S/N 77", false, ""}}) {
        std::vector<std::string> args = {"--no-udp", "--no-netfinder"};
        if (*c.name != '\0') {
            args.insert(args.end(), {"--name", c.name});
        }
        CSimProcess sim(args);
        ASSERT_TRUE(sim.Ready()) << sim.StartupText();
        FindSerialAt(sim.Field(1, "pty"));
        ASSERT_TRUE(WaitFor([&] { return m_receiver.m_serialMatch.has_value(); })) << c.name;
        const DeviceMatch& match = *m_receiver.m_serialMatch;
        EXPECT_TRUE(match.bFound) << c.name;
        EXPECT_EQ(match.bIsQmd416, c.bIsQmd416) << c.name;
        EXPECT_EQ(match.strSerialNumber, c.serial) << c.name;
        EXPECT_NE(match.strDisplay.find("\r\nConnection: RS232 - COM3\r\n"), std::string::npos) << c.name;
        // Entry 0 is compared on both passes, so the second search must start its list afresh and
        // not add to the first one's.
        EXPECT_EQ(match.strDisplay, m_finder.SerialList().m_entries[0].m_strDisplay);
        // Closed inside the loop, because the simulator at the other end is destroyed at the end
        // of each pass and the next pass opens another port.
        m_comm.ClosePort();
    }
}

TEST_F(DeviceFinderTest, SerialPortWithNobodyAnsweringFindsNothing) {
    // A bare pseudo-terminal stands in for a port with nothing behind it: it opens normally, but
    // nobody reads the request or replies. O_NOCTTY keeps it from becoming the test's controlling
    // terminal.
    const int hMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(hMaster, 0);
    // grantpt and unlockpt must both succeed before the other side, named by ptsname, can be
    // opened.
    ASSERT_EQ(::grantpt(hMaster), 0);
    ASSERT_EQ(::unlockpt(hMaster), 0);
    FindSerialAt(::ptsname(hMaster));
    // The wait is expected to run out, so its full length is added to every run; the short limit
    // keeps that small.
    EXPECT_FALSE(WaitFor([&] { return m_receiver.m_serialMatch.has_value(); }, 300));
    EXPECT_EQ(m_finder.SerialList().m_nLastIndex, -1);
    // The port is closed before the master side, so the reader is finished before its peer goes
    // away.
    m_comm.ClosePort();
    ::close(hMaster);
}

TEST_F(DeviceFinderTest, UsbDevicesAreAskedOneByOne) {
    // Gives the second simulated device another product's name, while the first keeps its own with
    // serial number 1234.
    m_usbSim.Model(1).Identity().strName = "Halvex QMD999 - S/N 5";
    ASSERT_EQ(m_finder.CountUsb(), 2);
    struct Case {
        int index;
        bool bFirstUnplugged; // the bus then holds one device only
        bool bConnected;
        bool bFound;
        const char* deviceName;
        const char* serial;
    };
    // The index counts the devices now on the bus. In the last row the second device is still
    // plugged in, but with the first one gone it is the only device left, so index 1 points past
    // the end and nothing connects. The middle row shows a device that connects and answers
    // without being counted as found.
    const Case cases[] = {
        {0, false, true, true, "Halvex QMD416", "1234"},
        {1, false, true, false, "Halvex QMD999", ""},
        {1, true, false, false, "", ""},
    };
    for (const Case& c : cases) {
        // Set on every row, also to false, so that no row depends on the state left by the one
        // before.
        m_usbSim.SetUnplugged(0, c.bFirstUnplugged);
        m_finder.CloseUsb();
        const UsbSearch search = m_finder.FindUsb(c.index);
        EXPECT_EQ(search.bConnected, c.bConnected) << c.index;
        EXPECT_EQ(search.bAnswered, c.bConnected) << c.index;
        EXPECT_EQ(search.match.bFound, c.bFound) << c.index;
        EXPECT_EQ(search.match.strDeviceName, c.deviceName) << c.index;
        EXPECT_EQ(search.match.strSerialNumber, c.serial) << c.index;
        if (c.bConnected) {
            // The text counts from one, so index 0 reads "USB Device 1 of 2". The total is 2 in
            // each row that connects, because both devices are plugged in there.
            const std::string connection =
                "\r\nConnection: USB Device " + std::to_string(c.index + 1) + " of 2\r\n";
            EXPECT_NE(search.match.strDisplay.find(connection), std::string::npos) << search.match.strDisplay;
            // The entry is at position 0 for index 1 as well: each search leaves only the device
            // just asked in the list, whether or not it was counted as found.
            EXPECT_EQ(search.match.strDisplay, m_finder.UsbList().m_entries[0].m_strDisplay);
        }
    }
    m_finder.CloseUsb();
}

// Two instruments answer a broadcast; another product and a device answering twice (from one
// address) come in beside them. Each is listed once, and each is told apart.
TEST_F(DeviceFinderTest, BroadcastListsEveryDeviceAndTellsThemApart) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--instruments", "2"}));
    UseSim(sim);
    ASSERT_TRUE(m_finder.StartBroadcast());
    // Both simulated instruments must be listed before the extra replies are sent, so the counts
    // below start from a known state.
    ASSERT_TRUE(WaitFor([&] { return Found() >= 2; }));
    // The extra replies carry the id of the running search, to pass as answers to this broadcast.
    const int id = m_finder.EthernetList().m_nRequestId;
    SendFrom("127.0.3.1", m_socket.LocalPort(), ModelReply(id, {127, 0, 3, 1}, 1, "Other Maker Box - S/N 1"));
    SendFrom("127.0.3.2", m_socket.LocalPort(), ModelReply(id, {127, 0, 3, 2}, 4001));
    SendFrom("127.0.3.2", m_socket.LocalPort(), ModelReply(id, {127, 0, 3, 2}, 4002));
    ASSERT_TRUE(WaitFor([&] { return m_receiver.m_nDatagrams >= 5; }));
    ASSERT_EQ(Found(), 4);

    const CNetFinderList& list = m_finder.EthernetList();
    // Looked up by address because the order in which replies arrive is not fixed.
    const int foreign = FindEntryByAddress(list, Ipv4FromBytes(127, 0, 3, 1));
    const int twice = FindEntryByAddress(list, Ipv4FromBytes(127, 0, 3, 2));
    ASSERT_GE(foreign, 0);
    ASSERT_GE(twice, 0);
    int nInstruments = 0;
    for (int i = 0; i < Found(); ++i) {
        const DeviceMatch match = m_finder.IdentifyEthernetEntry(i);
        EXPECT_TRUE(match.bFound) << i;
        EXPECT_EQ(match.bIsQmd416, i != foreign) << i;
        nInstruments += match.bIsQmd416 ? 1 : 0;
    }
    // Four entries less the foreign one: the two simulated instruments and the device that
    // answered twice, which counts once.
    EXPECT_EQ(nInstruments, 3);
    EXPECT_EQ(m_finder.IdentifyEthernetEntry(foreign).strDeviceName, "Other Maker Box");
    // The reply did carry S/N 1, but a serial number is not reported for another product.
    EXPECT_EQ(m_finder.IdentifyEthernetEntry(foreign).strSerialNumber, "");
    EXPECT_EQ(m_finder.IdentifyEthernetEntry(twice).strSerialNumber, "4002")
        << "the later reply holds the entry";
}

TEST_F(DeviceFinderTest, DirectedSearchIdentifiesTheAskedInstrument) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--name", "Halvex QMD416 - S/N 01234"}));
    UseSim(sim);
    ASSERT_TRUE(m_finder.StartDirected(Ipv4FromBytes(127, 0, 0, 1)));
    EXPECT_FALSE(m_finder.IsBroadcastSearch());
    ASSERT_TRUE(WaitFor([&] { return Found() >= 1; }));
    const DeviceMatch match = m_finder.IdentifyEthernetEntry(0);
    EXPECT_TRUE(match.bFound);
    EXPECT_TRUE(match.bIsQmd416);
    EXPECT_EQ(match.strSerialNumber, "01234");
    // rfind with position 0 can match only at the start, so this is a prefix test; what follows
    // "Connection: " is left open.
    EXPECT_EQ(match.strDisplay.rfind("Halvex QMD416 - S/N 01234\r\nConnection: ", 0), 0u) << match.strDisplay;

    // A new search starts empty.
    m_finder.ClearEthernetSearch();
    // Zero here means the last index is back at -1, so the entry found above cannot be taken for a
    // result of the next search.
    EXPECT_EQ(Found(), 0);
    EXPECT_FALSE(m_finder.IsBroadcastSearch());
}

} // namespace
