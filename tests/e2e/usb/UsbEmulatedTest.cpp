// The USB transport on libusb against instruments emulated on a umockdev testbed. Runs under
// umockdev-wrapper; the testbed exists before the first libusb context, so libusb sees only the
// fake bus.

#include <gtest/gtest.h>
#include <umockdev.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/LibUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "EmulatedUsbDevice.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/NetFinderEntry.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"

namespace {

// Created in main() before any test runs and shared by all of them; each test removes its own
// devices.
UMockdevTestbed* g_pTestbed = nullptr;

using Options = CEmulatedUsbDevice::Options;
using std::chrono::milliseconds;

// Holds the emulated devices and the transport under test. A test plugs its devices first and then
// calls Usb(), whose first call creates the libusb context; replies land in m_rx.
class UsbEmulatedTest : public ::testing::Test {
protected:
    // The returned reference stays valid when more devices are plugged, since the vector moves
    // only the owning pointers. It ends with TearDown().
    CEmulatedUsbDevice& Plug(const Options& options) {
        m_devices.push_back(std::make_unique<CEmulatedUsbDevice>(g_pTestbed, options));
        EXPECT_TRUE(m_devices.back()->Attached());
        return *m_devices.back();
    }

    // A fresh libusb context each time, so it enumerates the bus as the test left it.
    CUsbDevice& Usb() {
        if (!m_pUsb) {
            m_pUsb = std::make_unique<CUsbDevice>(std::make_unique<CLibUsbBackend>());
        }
        return *m_pUsb;
    }

    // Builds the request and waits for its reply. False means that the transfer failed, and then
    // m_rx is not to be read as the answer to this request.
    bool Send(int id) {
        std::vector<std::uint8_t> tx(kMaxTxFrame);
        EXPECT_TRUE(CPacketBuilder().BuildRequest(tx, id));
        return Usb().Transfer(tx, Usb().m_deviceData, m_rx);
    }

    // Judges whatever m_rx holds, so it is meaningful only after a Send() that returned true.
    PacketKind ReplyKind() {
        RxPacket rx;
        return CPacketParser().IdentifyPacket(m_rx, rx);
    }

    void TearDown() override {
        m_pUsb.reset(); // closes before the devices go
        m_devices.clear();
    }

    std::vector<std::unique_ptr<CEmulatedUsbDevice>> m_devices;
    std::unique_ptr<CUsbDevice> m_pUsb;
    std::vector<std::uint8_t> m_rx = std::vector<std::uint8_t>(kRxBufferSize);
};

TEST_F(UsbEmulatedTest, CountsOnlyTheInstrumentsOnTheBus) {
    EXPECT_EQ(Usb().CountUsbDevices(), 0);
    // Drops the context that saw the empty bus; the next Usb() makes one that enumerates the
    // devices plugged below.
    m_pUsb.reset();

    Plug({.nPort = 1});
    Plug({.nPort = 2, .nProductId = 0x8A17}); // another product of the same vendor
    Plug({.nPort = 3, .nSerialNumber = 1235});
    EXPECT_EQ(Usb().CountUsbDevices(), 2);
    char path[kUsbDevicePathSize];
    // The foreign product at port 2 is skipped without leaving a gap, so index 1 is the instrument
    // at port 3.
    ASSERT_TRUE(Usb().GetDevicePath(1, path));
    EXPECT_STREQ(path, "1-3");
}

TEST_F(UsbEmulatedTest, ConnectsOnceAndExchangesStatusAndNetFinder) {
    Plug({.nPort = 1});
    CEmulatedUsbDevice& second = Plug({.nPort = 2, .nSerialNumber = 1235});
    ASSERT_EQ(Usb().ConnectDevice(1), CUsbDevice::kConnected);
    EXPECT_STREQ(Usb().m_deviceData.m_szDevicePath, "1-2");
    EXPECT_EQ(Usb().m_deviceData.m_nBulkInPipe, 0x81);
    EXPECT_EQ(Usb().m_deviceData.m_nBulkOutPipe, 0x02);
    EXPECT_EQ(Usb().m_deviceData.m_nInterruptPipe, 0x83);
    EXPECT_EQ(Usb().m_nEndpointCount, 3);
    // Asking for the other instrument while connected must not switch: the request count and
    // serial number checked below belong to the second one.
    EXPECT_EQ(Usb().ConnectDevice(0), CUsbDevice::kAlreadyConnected);

    ASSERT_TRUE(Send(CMD_SEND_STATUS));
    EXPECT_EQ(ReplyKind(), PK_ARRAY_STATUS);
    EXPECT_EQ(second.RequestCount(), 1u);
    EXPECT_EQ(second.LastRequest().size(), 8u);

    ASSERT_TRUE(Send(CMD_SEND_NETFINDER_PACKET));
    ASSERT_EQ(ReplyKind(), PK_NETFINDER);
    CNetFinderEntry entry;
    // The payload starts after the 6-byte frame header.
    DecodeNetFinderReply(entry, std::span<const std::uint8_t>(m_rx).subspan(6, 4096), 0);
    EXPECT_EQ(ParseDeviceIdentity(entry.m_strName), "1235");
}

TEST_F(UsbEmulatedTest, DiagnosticReplyMayTakeLongUntilTheNextOtherRequest) {
    CEmulatedUsbDevice& device = Plug({.nPort = 1});
    ASSERT_EQ(Usb().ConnectDevice(0), CUsbDevice::kConnected);
    device.SetReplyDelay(milliseconds(1200));

    // Each reply comes 1.2 s after its request: inside the diagnostic wait, beyond the normal one.
    EXPECT_TRUE(Send(CMD_SEND_DIAGNOSTIC_DATA));
    EXPECT_EQ(ReplyKind(), PK_OTHER);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The 50 ms pause after the write plus the 500 ms read time-out. The upper bound lies below
    // the 1250 ms that the diagnostic wait would have needed to receive the reply, so it shows
    // that the normal time-out is back.
    EXPECT_GE(elapsed, milliseconds(50 + 500));
    EXPECT_LT(elapsed, milliseconds(50 + 1200));
}

// The reply takes 1500 ms against a normal read time-out of 500 ms. The transfer has to report a
// time-out, not a lost device.
TEST_F(UsbEmulatedTest, ReplyLaterThanTheTimeOutFails) {
    CEmulatedUsbDevice& device = Plug({.nPort = 1});
    ASSERT_EQ(Usb().ConnectDevice(0), CUsbDevice::kConnected);
    device.SetReplyDelay(milliseconds(1500));
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    EXPECT_EQ(Usb().LastError(), USB_ERROR_TIMEOUT);
    EXPECT_TRUE(Usb().m_deviceData.m_bOpen); // a slow instrument does not end the session
}

// A device can be found on the bus and still be refused, either for an endpoint type the transport
// does not accept or because claiming the interface fails with EBUSY.
TEST_F(UsbEmulatedTest, RefusedDevices) {
    struct {
        const char* name;
        Options options;
        bool bHeldElsewhere;
    } cases[] = {
        {"isochronous endpoint", {.nPort = 1, .nThirdEndpointType = 1}, false},
        {"held by another program", {.nPort = 1}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CEmulatedUsbDevice& device = Plug(c.options);
        device.SetHeldElsewhere(c.bHeldElsewhere);
        EXPECT_EQ(Usb().ConnectDevice(0), CUsbDevice::kConnectFailed);
        EXPECT_FALSE(Usb().m_deviceData.m_bOpen);
        // Both cases use port 1, so the first device must be gone before the next is plugged. The
        // framework calls TearDown() again at the end, which is harmless on an empty fixture.
        TearDown();
    }
}

// Only the ioctls start to fail; the sysfs entry stays. The loss must therefore be noticed from
// the ENODEV of the transfer itself.
TEST_F(UsbEmulatedTest, UnplugMidSession) {
    CEmulatedUsbDevice& device = Plug({.nPort = 1});
    ASSERT_EQ(Usb().ConnectDevice(0), CUsbDevice::kConnected);
    ASSERT_TRUE(Send(CMD_SEND_STATUS));
    device.Unplug();
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    EXPECT_EQ(Usb().LastError(), USB_ERROR_NO_DEVICE);
    Usb().m_deviceData.m_bOpen = false;
    Usb().CloseDevice();
}

std::string Names(const std::vector<LinkState>& states) {
    std::string names;
    for (const LinkState state : states) {
        names += std::string(CLinkHealth::StateName(state)) + " ";
    }
    return names;
}

// The instrument is pulled out while a session polls it and plugged into the same socket again,
// all on one libusb context: lost at the first poll that finds it gone, then found again by its bus
// path and live within a poll or two, its values moving. Bounds are generous; the recovery time
// is printed.
TEST_F(UsbEmulatedTest, UnplugAndReplugWhileASessionPolls) {
    using qmd416test::WaitFor;
    using Clock = std::chrono::steady_clock;
    constexpr int kPollMs = 250;
    const CBoxRecorder boxes;
    auto pDevice = std::make_unique<CEmulatedUsbDevice>(g_pTestbed, Options{.nPort = 1});
    pDevice->SetAdvanceWithClock(true);

    CInstrumentSession session(std::make_unique<CLibUsbBackend>());
    session.Settings().m_nCurrentInterface = INTERFACE_USB;
    ASSERT_EQ(session.Usb().ConnectDevice(0), CUsbDevice::kConnected);
    std::vector<LinkState> states;
    QObject::connect(&session, &CInstrumentSession::LinkStateChanged,
                     [&](LinkState state) { states.push_back(state); });
    session.SetLinkTiming(kPollMs, 10000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] { session.PollStatus(); });
    session.StartLinkWatch();
    poll.start(kPollMs);
    const auto state = [&] { return session.Health().State(); };

    ASSERT_TRUE(WaitFor([&] { return state() == LinkState::Live; }, 3000));
    const std::string before = session.Status().DateTime;

    pDevice->Remove();
    const auto pulled = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return state() == LinkState::Lost; }, 3000));
    const auto lostAfter = Clock::now() - pulled;
    EXPECT_TRUE(session.Usb().IsDeviceLost());
    pDevice.reset();
    WaitFor([] { return false; }, 3 * kPollMs); // polls while it is away fail at once
    EXPECT_EQ(state(), LinkState::Lost);

    pDevice = std::make_unique<CEmulatedUsbDevice>(g_pTestbed, Options{.nPort = 1});
    pDevice->SetAdvanceWithClock(true);
    const auto plugged = Clock::now();
    ASSERT_TRUE(WaitFor([&] { return state() == LinkState::Live; }, 8000)) << Names(states);
    const auto backAfter = Clock::now() - plugged;
    EXPECT_FALSE(session.Usb().IsDeviceLost());
    EXPECT_STREQ(session.Usb().m_deviceData.m_szDevicePath, "1-1");
    const std::string back = session.Status().DateTime;
    EXPECT_TRUE(WaitFor([&] { return session.Status().DateTime != back; }, 5000)) << back;
    EXPECT_FALSE(before.empty());

    poll.stop();
    session.StopLinkWatch();
    EXPECT_EQ(Names(states), "connecting live lost recovering live ");
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Texts().front();
    using std::chrono::duration_cast;
    std::printf("lost %lld ms after the unplug, live %lld ms after the replug\n",
                static_cast<long long>(duration_cast<milliseconds>(lostAfter).count()),
                static_cast<long long>(duration_cast<milliseconds>(backAfter).count()));
    session.Usb().Disconnect();
}

// The same through the terminal client: `qmd416ctl status --watch` on libusb (a child process on the
// same testbed) with the instrument pulled out and plugged in again. Each missed poll is a record
// that says the link is lost, each event one line, and the watch takes the device back by itself.
TEST_F(UsbEmulatedTest, AWatchFromTheTerminalClientTakesAReturningDeviceBack) {
    constexpr int kCount = 12;
    auto pDevice = std::make_unique<CEmulatedUsbDevice>(g_pTestbed, Options{.nPort = 1});
    pDevice->SetAdvanceWithClock(true);
    qmd416test::RunSetup setup;
    setup.timeoutMs = (kCount + 20) * 1000;
    qmd416test::ProgramRun run;
    std::thread watch([&] {
        run = qmd416test::RunProgram(
            qmd416test::CtlPath(),
            {"--usb", "1", "status", "--watch", "1", "--count", std::to_string(kCount), "--json"}, setup);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    pDevice->Remove();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    pDevice.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    pDevice = std::make_unique<CEmulatedUsbDevice>(g_pTestbed, Options{.nPort = 1});
    pDevice->SetAdvanceWithClock(true);
    watch.join();

    EXPECT_EQ(run.code, 1) << "missed polls make the exit code 1\n" << run.err;
    std::vector<std::string> kinds;
    std::vector<std::string> links;
    std::vector<std::string> times; // the instrument's clock
    std::istringstream lines(run.out);
    const auto value = [](const std::string& line, const std::string& key) {
        const std::string quoted = "\"" + key + "\":\"";
        const std::size_t at = line.find(quoted);
        return at == std::string::npos
                   ? std::string()
                   : line.substr(at + quoted.size(), line.find('"', at + quoted.size()) - at - quoted.size());
    };
    for (std::string line; std::getline(lines, line);) {
        kinds.push_back(value(line, "kind"));
        links.push_back(value(line, "link"));
        times.push_back(value(line, "DateTime"));
    }
    ASSERT_EQ(kinds.size(), static_cast<std::size_t>(kCount)) << run.out << run.err;
    // Live, then lost (a device that went away is lost at once; only a poll under way as it went
    // may end as a plain miss before), then live again; nothing else.
    std::string story;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::string step = kinds[i] == "array_status" ? "live" : kinds[i] + ":" + links[i];
        if (story.empty() || !story.ends_with(step + " ")) {
            story += step + " ";
        }
        if (kinds[i] == "array_status") {
            EXPECT_EQ(links[i], "live") << i;
        }
    }
    EXPECT_TRUE(story == "live missed:lost live " || story == "live missed:stale missed:lost live ")
        << story << "\n"
        << run.out << run.err;
    ASSERT_EQ(kinds.back(), "array_status") << run.err;
    // The instrument's clock counts whole seconds, so two polls a second apart may read the same
    // second; polls at least two seconds apart never do.
    std::size_t firstBack = kinds.size() - 1;
    while (firstBack > 0 && kinds[firstBack - 1] == "array_status") {
        --firstBack;
    }
    ASSERT_GE(kinds.size() - 1 - firstBack, 2u) << "at least three polls answered after the return\n"
                                                << run.out;
    EXPECT_NE(times[firstBack], times.back()) << "the values move again";

    const auto count = [&](const std::string& piece) {
        std::size_t n = 0;
        for (std::size_t at = run.err.find(piece); at != std::string::npos;
             at = run.err.find(piece, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("USB device 1 was unplugged."), 1u) << run.err;
    EXPECT_EQ(count("USB device 1 is connected again."), 1u) << run.err;
    std::istringstream errors(run.err);
    for (std::string line; std::getline(errors, line);) {
        EXPECT_EQ(line.rfind("qmd416ctl: ", 0), 0u) << line;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    g_pTestbed = umockdev_testbed_new();
    if (!umockdev_in_mock_environment()) {
        std::fprintf(stderr, "not under umockdev-wrapper: the emulated-device tests need it\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    g_object_unref(g_pTestbed);
    return result;
}
