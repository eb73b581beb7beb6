// One discovery request over the network, serial ports and USB: what is found and how it is
// reached, what each interface's problem is, that strays are left out, and that every wait ends.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/InstrumentDiscovery.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/NetFinderEntry.h"
#include "SimReplies.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using Clock = std::chrono::steady_clock;

// A serial port whose "instrument" answers each request with a scripted frame (or nothing).
class CScriptedPort {
public:
    // The pseudo-terminal's master end plays the instrument, and the slave end gets the link name
    // under which a search opens it. When openpty fails, the constructor leaves early with no link
    // and no notifier, so the name cannot be opened at all.
    CScriptedPort(const std::filesystem::path& link, std::vector<std::uint8_t> reply)
        : m_reply(std::move(reply)) {
        char name[256] = {};
        if (::openpty(&m_hMaster, &m_hSlave, name, nullptr, nullptr) != 0) {
            return;
        }
        // This overload throws if the link name already exists, so each port of a folder needs its
        // own name.
        std::filesystem::create_symlink(name, link);
        // The notifier fires from the Qt event loop of the thread that built the port. A test that
        // blocks that thread without turning the loop gets no answer from the script.
        m_pNotifier = std::make_unique<QSocketNotifier>(m_hMaster, QSocketNotifier::Read);
        QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated, [this] { OnRead(); });
    }
    ~CScriptedPort() {
        // The notifier goes first, because it must not go on watching a descriptor that has been
        // closed, whose number could be handed out again.
        m_pNotifier.reset();
        if (m_hMaster >= 0) {
            ::close(m_hMaster);
            ::close(m_hSlave);
        }
    }
    // A copy would close the same two descriptors a second time, and the notifier's lambda holds
    // this object's address.
    CScriptedPort(const CScriptedPort&) = delete;
    CScriptedPort& operator=(const CScriptedPort&) = delete;
    int Requests() const { return m_nRequests; }

private:
    // Gathers what has come, cuts it into requests by length alone and answers each one. The
    // content is not looked at, so any run of bytes as long as kNetFinderPacketRequest counts as a
    // request.
    void OnRead() {
        std::uint8_t buffer[256];
        const ssize_t n = ::read(m_hMaster, buffer, sizeof buffer);
        // An error or an end of file leaves the bytes gathered so far in place for the next read.
        if (n <= 0) {
            return;
        }
        // One read need not hold one request, so bytes are kept between calls. With 5 bytes and
        // then 11, the first call answers nothing and the second finds 16 bytes, which make two
        // requests.
        m_pending.insert(m_pending.end(), buffer, buffer + n);
        // Each whole request (8 bytes: no data) gets the script's reply.
        while (m_pending.size() >= kNetFinderPacketRequest.size()) {
            m_pending.erase(m_pending.begin(),
                            m_pending.begin() + static_cast<std::ptrdiff_t>(kNetFinderPacketRequest.size()));
            // Counted before the reply is considered, so a silent port also shows how often it was
            // asked.
            ++m_nRequests;
            // An empty script means silence: the request is used up and nothing is written.
            if (!m_reply.empty()) {
                [[maybe_unused]] const ssize_t w = ::write(m_hMaster, m_reply.data(), m_reply.size());
            }
        }
    }

    // Sent unchanged for each request. It may hold several frames back to back, as the COM8 script
    // does.
    std::vector<std::uint8_t> m_reply;
    int m_hMaster = -1;
    // Held open for the object's whole life. Otherwise the master would report a hang-up whenever
    // the searching side closed its own end.
    int m_hSlave = -1;
    std::unique_ptr<QSocketNotifier> m_pNotifier;
    std::vector<std::uint8_t> m_pending;
    int m_nRequests = 0;
};

// What a case expects of one instrument found.
struct Expected {
    Transport how;
    const char* serial;     // the match's serial number
    std::string connection; // how it is reached, as its record says
    // Stays 0 for serial and USB finds, and is compared all the same, so a stray address there
    // fails the case.
    std::uint32_t dwAddress = 0;
    // The COM number, or 0 when the port was asked by its device path. In that case serialPath
    // carries the path instead.
    int nSerialPort = 0;
    // Counted from 1; 0 means that the find is not a USB device.
    int nUsbDevice = 0;
    std::string serialPath; // a serial port asked by its device path
};

// What a case expects of one interface that yielded no instrument. Problems are compared by
// position, so their order in the table matters as much as their content.
struct ExpectedProblem {
    Transport how;
    DiscoveryFailure failure;
    // Compared with starts_with, so whatever follows this beginning may vary without failing the
    // case.
    std::string textStart; // the start of the operator's text
    std::string serialPath;
};

// The simulators and ports the cases ask: two networked instruments (127.0.0.1 and 127.0.0.2,
// one discovery port), one on COM5, a port that refuses (COM6), one that stays silent (COM7), one
// that answers an OK acknowledge and a status record, which answer no discovery (COM8), and one
// whose instrument answers from another address over UDP (127.0.0.3).
class DiscoveryTest : public ::testing::Test {
protected:
    // The networked simulators are started once and shared by the tests of this suite, so a test
    // must not leave them changed. The serial side is built anew for each test in SetUp.
    static void SetUpTestSuite() {
        s_pNetwork =
            new CSimProcess(qmd416test::UdpOnlyArgs({"--instruments", "2", "--serial-number", "901"}));
        s_pForeign = new CSimProcess(
            qmd416test::UdpOnlyArgs({"--address", "127.0.0.3", "--foreign-address", "127.0.0.4"}));
    }
    static void TearDownTestSuite() {
        delete s_pNetwork;
        delete s_pForeign;
        s_pNetwork = s_pForeign = nullptr;
    }

    // New scripted ports for each test make their request counts start at 0, which the resend test
    // relies on. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(s_pNetwork->Ready() && s_pForeign->Ready());
        int nUnused = 0;
        m_pSerial = qmd416test::StartSimAt(nUnused, (m_ports.Path() / "COM5").string(), "5",
                                           {"--serial-number", "505"});
        ASSERT_TRUE(m_pSerial && m_pSerial->Ready());
        const std::uint8_t refused[] = {0x03, 0x07};
        m_pRefusing = std::make_unique<CScriptedPort>(m_ports.Path() / "COM6",
                                                      SimReplies::Ack(SIM_ACK_UNRECOGNIZED, refused));
        m_pSilent = std::make_unique<CScriptedPort>(m_ports.Path() / "COM7", std::vector<std::uint8_t>{});
        // Two well-formed frames are joined into one reply. The search has to read past both and
        // still end as if nothing had answered.
        std::vector<std::uint8_t> unrelated = SimReplies::Ack(SIM_ACK_OK);
        const std::vector<std::uint8_t> status = SimReplies::MakeFrame(SimReplies::kArrayStatus, refused);
        unrelated.insert(unrelated.end(), status.begin(), status.end());
        m_pUnrelated = std::make_unique<CScriptedPort>(m_ports.Path() / "COM8", unrelated);
        ASSERT_TRUE(ParseIpv4("127.255.255.255", m_settings.m_dwBroadcastAddress));
        // COM names are looked up in the temporary folder, so COM5 to COM8 mean the links made
        // above and not ports of the machine.
        m_settings.m_strPortFolder = m_ports.Path().string();
        UseNetworkSim();
    }

    // Points the settings back at the networked simulator. The table test calls it before each
    // case, because one case moves the discovery port to the silent socket.
    void UseNetworkSim() {
        m_settings.m_nNetFinderPort = static_cast<std::uint16_t>(s_pNetwork->NetFinderPort());
        m_settings.m_nDevicePort = static_cast<std::uint16_t>(s_pNetwork->UdpPort());
    }

    // A free port on the loopback broadcast address that hears the broadcasts and answers none.
    std::uint16_t SilentPort() {
        // The socket is made on the first call and kept, so later calls in the same test return
        // the same port.
        if (m_hSilent < 0) {
            m_hSilent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            // The port is left at 0 by the zero-initialisation, which lets the system pick a free
            // one. That choice is read back with getsockname below.
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = m_settings.m_dwBroadcastAddress;
            EXPECT_EQ(::bind(m_hSilent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        }
        sockaddr_in a{};
        socklen_t n = sizeof a;
        ::getsockname(m_hSilent, reinterpret_cast<sockaddr*>(&a), &n);
        // The socket address holds the port in network byte order, while the settings take it in
        // host order.
        return ntohs(a.sin_port);
    }
    // The requests the silent port heard so far.
    int SilentRequests() {
        // Counting empties the socket's queue, so a second call returns just what has arrived
        // since the first. The socket does not block: recv gives -1 once the queue is empty and
        // ends the loop. Without a socket the result is 0.
        int n = 0;
        std::uint8_t buffer[64];
        while (m_hSilent >= 0 && ::recv(m_hSilent, buffer, sizeof buffer, 0) >= 0) {
            ++n;
        }
        return n;
    }
    void TearDown() override {
        if (m_hSilent >= 0) {
            ::close(m_hSilent);
        }
    }

    // Text that does not parse is recorded as a failure of the test, but the caller carries on
    // with whatever address is left.
    static std::uint32_t Address(const char* text) {
        std::uint32_t address = 0;
        EXPECT_TRUE(ParseIpv4(text, address)) << text;
        return address;
    }

    static inline CSimProcess* s_pNetwork = nullptr;
    static inline CSimProcess* s_pForeign = nullptr;
    // Declared before the ports, so it is destroyed after them, and the folder outlives the
    // simulator and scripts whose links lie in it.
    CTempFolder m_ports{"qmd416-discovery-ports"};
    std::unique_ptr<CSimProcess> m_pSerial;
    std::unique_ptr<CScriptedPort> m_pRefusing;
    std::unique_ptr<CScriptedPort> m_pSilent;
    std::unique_ptr<CScriptedPort> m_pUnrelated;
    CCommSettings m_settings;
    int m_hSilent = -1;
};

// Runs a table of searches. Each case alters a fresh request, and sometimes the fixture's
// settings, then lists the finds and problems it expects in order. Finds, problems, ignored
// datagrams and heard broadcasts are checked for each case, so an unexpected extra fails as surely
// as a missing one.
TEST_F(DiscoveryTest, EachInterfaceFindsItsInstrumentsOrSaysWhyNot) {
    struct Case {
        const char* name;
        // Called inside the loop, not while the table is built, so its changes to the settings
        // take effect just before its own search.
        std::function<void(DiscoveryRequest&, DiscoveryTest&)> arrange;
        std::vector<Expected> found;
        std::vector<ExpectedProblem> problems;
        bool bIgnored = false; // datagrams were left out as no answer to this search
        int nTimeoutMs = 300;
        // Resends after the first attempt: 2 means three attempts in all.
        int nRetries = 0;
        int nSilentHeard = 0; // broadcasts the silent port heard
    };
    // Returns a factory, not a backend: the request carries the function, and the backend is made
    // when that is called. The device count is captured by value, since the outer call has ended
    // by then.
    const auto usb = [](int nDevices) {
        return [nDevices] { return std::make_unique<CSimUsbBackend>(nDevices); };
    };
    const Case cases[] = {
        {"broadcast: both networked instruments, in the order of the list",
         [](DiscoveryRequest& r, DiscoveryTest&) { r.network = DiscoveryRequest::Network::Broadcast; },
         {{Transport::Udp, "901", "Interface is open (unconnected)", Address("127.0.0.1")},
          {Transport::Udp, "902", "Interface is open (unconnected)", Address("127.0.0.2")}},
         {}},
        {"directed: the one asked",
         [](DiscoveryRequest& r, DiscoveryTest&) {
             r.network = DiscoveryRequest::Network::Directed;
             r.dwAddress = Address("127.0.0.2");
             // The second simulated instrument has its own port, so the request must name it; the
             // settings hold the first one's.
             r.nPort = static_cast<std::uint16_t>(s_pNetwork->UdpPort(2));
         },
         {{Transport::Udp, "902", "Interface is open (unconnected)", Address("127.0.0.2")}},
         {}},
        {"directed: an answer from another address is no answer",
         [](DiscoveryRequest& r, DiscoveryTest&) {
             r.network = DiscoveryRequest::Network::Directed;
             r.dwAddress = Address("127.0.0.3");
             r.nPort = static_cast<std::uint16_t>(s_pForeign->UdpPort());
         },
         {},
         {{Transport::Udp, DiscoveryFailure::NoAnswer, "no instrument answered at 127.0.0.3"}},
         true},
        {"broadcast: nobody on the discovery port, after its resends",
         [this](DiscoveryRequest& r, DiscoveryTest&) {
             r.network = DiscoveryRequest::Network::Broadcast;
             // Asking for the port creates the listening socket. With 2 retries, the case expects
             // 1 + 2 = 3 broadcasts there, each waited on for 150 ms.
             m_settings.m_nNetFinderPort = SilentPort();
         },
         {},
         {{Transport::Udp, DiscoveryFailure::NoAnswer,
           "no instrument answered the broadcast to 127.255.255.255"}},
         false,
         150,
         2,
         3},
        {"serial: the instrument on COM5; the others' problems each",
         [](DiscoveryRequest& r, DiscoveryTest&) {
             // Nothing is linked as COM9, which gives the open failure. The four problems follow
             // the order of the ports 6, 7, 8, 9, and COM8's unrelated frames end as "no reply".
             r.serialPorts = {5, 6, 7, 8, 9};
         },
         {{Transport::Serial, "505", "RS232 - COM5", 0, 5}},
         {{Transport::Serial, DiscoveryFailure::Refused, "the instrument refused: ACK"},
          {Transport::Serial, DiscoveryFailure::NoAnswer, "no reply"},
          {Transport::Serial, DiscoveryFailure::NoAnswer, "no reply"},
          {Transport::Serial, DiscoveryFailure::CannotOpen, "cannot open the serial port COM9"}}},
        {"serial: ports named by device path, asked beside a numbered one and reported after it",
         [this](DiscoveryRequest& r, DiscoveryTest&) {
             // The numbered port's problem comes first although paths are asked too. A port asked
             // by path is reported with number 0 and its path, even where the same link has a COM
             // name.
             r.serialPorts = {7};
             r.serialPaths = {(m_ports.Path() / "COM5").string(), (m_ports.Path() / "COM6").string(),
                              (m_ports.Path() / "nothing").string()};
         },
         {{Transport::Serial, "505", "RS232 - " + (m_ports.Path() / "COM5").string(), 0, 0, 0,
           (m_ports.Path() / "COM5").string()}},
         {{Transport::Serial, DiscoveryFailure::NoAnswer, "no reply"},
          {Transport::Serial, DiscoveryFailure::Refused, "the instrument refused: ACK",
           (m_ports.Path() / "COM6").string()},
          {Transport::Serial, DiscoveryFailure::CannotOpen,
           "cannot open the serial port " + (m_ports.Path() / "nothing").string(),
           (m_ports.Path() / "nothing").string()}}},
        {"USB: every device, off the caller's thread",
         [usb](DiscoveryRequest& r, DiscoveryTest&) {
             r.bUsb = true;
             r.usbBackend = usb(2);
         },
         {{Transport::Usb, "1234", "USB Device 1 of 2", 0, 0, 1},
          {Transport::Usb, "1235", "USB Device 2 of 2", 0, 0, 2}},
         {}},
        {"USB: a device held elsewhere is left alone",
         [usb](DiscoveryRequest& r, DiscoveryTest&) {
             r.bUsb = true;
             r.usbBackend = usb(2);
             // The predicate gets the device number and returns true to leave it out. The
             // remaining device keeps its place in the full count, "2 of 2".
             r.skipUsb = [](int n) { return n == 1; };
         },
         {{Transport::Usb, "1235", "USB Device 2 of 2", 0, 0, 2}},
         {}},
        {"everything at once: network first, then serial, then USB",
         [usb](DiscoveryRequest& r, DiscoveryTest&) {
             r.network = DiscoveryRequest::Network::Directed;
             r.dwAddress = Address("127.0.0.1");
             // COM5 is free for this case because the earlier searches that opened it have ended;
             // each was a temporary object.
             r.serialPorts = {5};
             r.bUsb = true;
             r.usbBackend = usb(1);
         },
         {{Transport::Udp, "901", "Interface is open (unconnected)", Address("127.0.0.1")},
          {Transport::Serial, "505", "RS232 - COM5", 0, 5},
          {Transport::Usb, "1234", "USB Device 1 of 1", 0, 0, 1}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the silent-port change of an earlier case. It must come before arrange, or it
        // would overwrite what the case sets.
        UseNetworkSim();
        DiscoveryRequest request;
        request.timing.nTimeoutMs = c.nTimeoutMs;
        request.timing.nRetries = c.nRetries;
        c.arrange(request, *this);
        const auto start = Clock::now();
        // Built after arrange has run, so that the search sees the settings the case has just
        // changed.
        const DiscoveryResult result = CInstrumentDiscovery(m_settings).Run(request);
        // The bound is 300 * 1 * 3 + 2000 = 2900 ms for a case with default timing, and 150 * 3 *
        // 3 + 2000 = 3350 ms for the silent broadcast.
        const auto elapsed = Clock::now() - start;
        // Bounded by the timing: every attempt's time-out, and a margin for a loaded machine.
        EXPECT_LT(elapsed, std::chrono::milliseconds(c.nTimeoutMs * (c.nRetries + 1) * 3 + 2000));
        // Fatal on purpose: the loop below indexes both lists with one counter. A mismatch ends
        // the whole test, so the cases after it do not run.
        ASSERT_EQ(result.found.size(), c.found.size());
        for (std::size_t i = 0; i < c.found.size(); ++i) {
            const FoundInstrument& f = result.found[i];
            const Expected& e = c.found[i];
            EXPECT_EQ(f.how, e.how) << i;
            EXPECT_TRUE(f.match.bFound && f.match.bIsQmd416) << i;
            EXPECT_EQ(f.match.strSerialNumber, e.serial) << i;
            EXPECT_EQ(f.strConnection, e.connection) << i;
            EXPECT_NE(f.entry.m_strDisplay.find(e.serial), std::string::npos) << f.entry.m_strDisplay;
            EXPECT_EQ(f.dwAddress, e.dwAddress) << i;
            EXPECT_EQ(f.nSerialPort, e.nSerialPort) << i;
            EXPECT_EQ(f.nUsbDevice, e.nUsbDevice) << i;
            EXPECT_EQ(f.strSerialPath, e.serialPath) << i;
        }
        ASSERT_EQ(result.problems.size(), c.problems.size());
        for (std::size_t i = 0; i < c.problems.size(); ++i) {
            const DiscoveryProblem& p = result.problems[i];
            EXPECT_EQ(p.how, c.problems[i].how) << i;
            EXPECT_EQ(p.failure, c.problems[i].failure) << i << ": " << p.strText;
            EXPECT_TRUE(p.strText.starts_with(c.problems[i].textStart)) << p.strText;
            EXPECT_EQ(p.strSerialPath, c.problems[i].serialPath) << i;
        }
        // Just whether datagrams were ignored is compared, not how many.
        EXPECT_EQ(result.nIgnoredDatagrams > 0, c.bIgnored) << result.nIgnoredDatagrams;
        // Reading the count also clears it, so one case's broadcasts are not charged to the next.
        EXPECT_EQ(SilentRequests(), c.nSilentHeard);
        EXPECT_TRUE(result.networkReports.empty());
        EXPECT_FALSE(result.bCancelled);
    }
}

// A serial probe resends after each silent time-out, and a refusal ends it at the first answer.
TEST_F(DiscoveryTest, SerialResendsOnlyWhileNothingAnswered) {
    DiscoveryRequest request;
    request.serialPorts = {6, 7};
    request.timing.nTimeoutMs = 150;
    // Two resends make three requests to the silent port, while the refusing port must see a
    // single one.
    request.timing.nRetries = 2;
    const DiscoveryResult result = CInstrumentDiscovery(m_settings).Run(request);
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(m_pRefusing->Requests(), 1);
    EXPECT_EQ(m_pSilent->Requests(), 3);
}

// The open session of a caller (qmd416ctl's --usb) is asked through its own exchange, and its
// records name the connection the caller gives.
TEST_F(DiscoveryTest, AnOpenSessionIsAskedThroughItsExchange) {
    CInstrumentSession session(std::make_unique<CSimUsbBackend>(3));
    InstrumentTarget target;
    target.transport = Transport::Usb;
    // The last of the three simulated devices. Serial numbers run up from 1234, so device 3 is
    // expected as 1236.
    target.nUsbDevice = 3;
    std::string error;
    ASSERT_TRUE(session.Open(target, error)) << error;
    DiscoveryRequest request;
    // The request names no network, serial port or USB search, so the one find has to come through
    // the open session.
    request.pOpen = &session;
    request.strOpenConnection = "USB Device 3 of 3";
    const DiscoveryResult result = CInstrumentDiscovery(m_settings).Run(request);
    ASSERT_EQ(result.found.size(), 1u);
    EXPECT_EQ(result.found[0].how, Transport::Usb);
    EXPECT_EQ(result.found[0].match.strSerialNumber, "1236");
    EXPECT_NE(result.found[0].entry.m_strDisplay.find("Connection: USB Device 3 of 3"), std::string::npos)
        << result.found[0].entry.m_strDisplay;
    EXPECT_TRUE(result.problems.empty());
}

// A search given up on (its object gone before its end) leaves no request in the caller's session,
// whose exchange then takes the next one at once.
TEST_F(DiscoveryTest, AnAbandonedSearchLeavesTheOpenSessionFree) {
    CInstrumentSession session;
    session.Settings().m_strPortFolder = m_settings.m_strPortFolder;
    // The port folder must reach the session's Comm before Open, or COM7 would not be looked up in
    // the test's folder.
    session.Settings().ConfigureComm(session.Comm());
    InstrumentTarget target;
    target.transport = Transport::Serial;
    target.nSerialPort = 7; // silent
    std::string error;
    ASSERT_TRUE(session.Open(target, error)) << error;
    DiscoveryRequest request;
    request.pOpen = &session;
    // Far longer than the test takes, so the search cannot end by its own time-out before its
    // object is destroyed.
    request.timing.nTimeoutMs = 20000;
    // Lives outside the inner block, because the callback refers to it and must find it valid even
    // if it were called late.
    bool bDone = false;
    {
        CInstrumentDiscovery discovery(m_settings);
        // Start returns while the request is still pending, as the Busy check shows. Leaving the
        // block then destroys the search in mid-exchange.
        discovery.Start(request, [&bDone](const DiscoveryResult&) { bDone = true; });
        EXPECT_TRUE(session.Exchange().Busy());
    }
    EXPECT_FALSE(session.Exchange().Busy());
    // Gives anything still queued a chance to run, so a late callback would be caught by the check
    // below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(bDone);
}

// Cancel ends a long search at once with what has come so far; one asked before Run ends the
// next Run as soon as it has started.
TEST_F(DiscoveryTest, CancelEndsTheSearchWithWhatCame) {
    struct Case {
        const char* name;
        bool bBeforeRun;
        std::size_t nFound;
    };
    // Cancelled after 500 ms, the search keeps both networked instruments that had answered;
    // cancelled before Run, it has none.
    const Case cases[] = {{"during the broadcast", false, 2}, {"before Run", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DiscoveryRequest request;
        request.network = DiscoveryRequest::Network::Broadcast;
        // The silent port keeps the search going after the broadcast has been answered, so there
        // is still something to cancel.
        request.serialPorts = {7};
        // With 20 s for one attempt, ending within the 5 s checked below can be put down to the
        // cancel.
        request.timing.nTimeoutMs = 20000;
        CInstrumentDiscovery discovery(m_settings);
        if (c.bBeforeRun) {
            discovery.Cancel();
        } else {
            // Fires while Run is waiting, which requires Run to turn the Qt event loop of this
            // thread.
            QTimer::singleShot(500, [&discovery] { discovery.Cancel(); });
        }
        const auto start = Clock::now();
        const DiscoveryResult result = discovery.Run(request);
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(result.bCancelled);
        EXPECT_EQ(result.found.size(), c.nFound);
        const DiscoveryProblem* pSerial = result.Problem(Transport::Serial);
        ASSERT_NE(pSerial, nullptr);
        // A probe cut short must be told apart from one that waited its full time, which reads "no
        // reply".
        EXPECT_EQ(pSerial->strText, "interrupted");
    }
}

} // namespace
