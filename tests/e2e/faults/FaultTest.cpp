// Every fault the simulator can inject, through the link over loopback UDP and a pseudo-terminal,
// and an unplugged device on the simulated USB backend. For each: nothing crashes, a reply that
// does not come (or comes broken) leaves every result as it was and shows only what the status
// line documents, and a well-behaved instrument on the same endpoint is served at the next request.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"
#include "support/EventWait.h"
#include "support/LinkRig.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using qmd416test::WaitFor;

enum class Transport { Udp, Serial };

// What one status request came to: 'S' a status reply dispatched, 'E' "Receive Error", 'N' nothing.
using Outcome = char;

struct FaultCase {
    const char* name;
    Transport transport;
    std::vector<std::string> faultArgs;
    // One character per request: 'S', 'E' or 'N' exactly, 'd' for 'S' or 'N' (a random drop),
    // 'c' for 'S' or 'E' (a random corruption). With random ones, both outcomes must show.
    std::string expected;
    int nWaitMs; // how long a request may take before it counts as unanswered
    bool bPortLost = false;
};

std::ostream& operator<<(std::ostream& os, const FaultCase& c) {
    return os << c.name;
}

class FaultTest : public ::testing::TestWithParam<FaultCase>, public qmd416test::CLinkRig {
protected:
    void SetUp() override { comm.SetPortFolder(m_dir.string()); }
    void TearDown() override {
        comm.ClosePort();
        socket.Close();
    }

    // The boxes the transports raised, in order.
    std::vector<std::string> Boxes() { return boxes.Texts(); }

    // A simulator on the endpoint this test uses (the same UDP port or pty link every time).
    std::unique_ptr<CSimProcess> StartSim(Transport t, const std::vector<std::string>& faults) {
        return qmd416test::StartSimAt(m_nUdpPort, t == Transport::Udp ? "" : (m_dir / "COM7").string(), "7",
                                      faults);
    }

    void Connect(Transport t) {
        if (t == Transport::Udp) {
            ASSERT_TRUE(UseUdp(m_nUdpPort));
        } else {
            ASSERT_TRUE(UseSerial(m_dir.string(), 7));
        }
    }

    // Sends "SEND STATUS" and waits for the status line to name a reply.
    Outcome Request(int nWaitMs) {
        status.fields.clear();
        const std::string before = link.m_strDisplayText;
        link.SendCommand(CMD_SEND_STATUS);
        WaitFor([&] { return !status.Reply().empty(); }, nWaitMs);
        const std::string reply = status.Reply();
        if (reply == "Received QMD416 Status") {
            EXPECT_TRUE(link.g_bArrayStatusValid);
            EXPECT_FALSE(link.m_strDisplayText.empty());
            return 'S';
        }
        // A broken or missing reply changes no result.
        EXPECT_EQ(link.m_strDisplayText, before);
        if (reply == "Receive Error") {
            EXPECT_EQ(status.fields.count(StatusField::Ack), 0u);
            return 'E';
        }
        EXPECT_EQ(reply, "") << "unexpected status text";
        EXPECT_EQ(status.fields.count(StatusField::Reply), 0u) << "nothing may be shown for a missing reply";
        return 'N';
    }

    CTempFolder m_scratch{"qmd416-faults"};
    std::filesystem::path m_dir = m_scratch.Path();
    int m_nUdpPort = 0;
};

TEST_P(FaultTest, SurvivesAndServesTheNextRequest) {
    const FaultCase& c = GetParam();
    {
        std::unique_ptr<CSimProcess> sim = StartSim(c.transport, c.faultArgs);
        ASSERT_TRUE(sim->Ready());
        Connect(c.transport);
        if (HasFatalFailure()) {
            return;
        }
        std::string got;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            got += Request(c.nWaitMs);
        }
        bool bBothSeen[2] = {false, false};
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            const char want = c.expected[i];
            if (want == 'd' || want == 'c') {
                EXPECT_TRUE(got[i] == 'S' || got[i] == (want == 'd' ? 'N' : 'E')) << got;
                bBothSeen[got[i] == 'S' ? 0 : 1] = true;
            } else {
                EXPECT_EQ(got[i], want) << got;
            }
        }
        if (c.expected.find_first_of("dc") != std::string::npos) {
            EXPECT_TRUE(bBothSeen[0] && bBothSeen[1]) << "the fault did not show both ways: " << got;
        }
        if (c.bPortLost) {
            EXPECT_TRUE(WaitFor([&] { return !comm.IsPortOpen(); }, 3000));
            const std::vector<std::string> boxes = Boxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].rfind("DppComm ReadFile() Error: \n", 0), 0u) << boxes[0];
            EXPECT_NE(boxes[0].find("COM7 is no longer available and has been closed."), std::string::npos);
        } else {
            EXPECT_TRUE(Boxes().empty());
        }
        sim->Terminate();
    }
    // A well-behaved instrument on the same endpoint.
    std::unique_ptr<CSimProcess> sim = StartSim(c.transport, {});
    ASSERT_TRUE(sim->Ready());
    Connect(c.transport);
    EXPECT_EQ(Request(3000), 'S');
}

INSTANTIATE_TEST_SUITE_P(
    Udp, FaultTest,
    ::testing::Values(
        FaultCase{"Dropped", Transport::Udp, {"--drop", "0.5"}, "dddddddd", 500},
        FaultCase{"CorruptChecksum", Transport::Udp, {"--corrupt", "0.5"}, "cccccccc", 2000},
        FaultCase{"SplitIntoHeaderSizedDatagrams", Transport::Udp, {"--split", "8"}, "SS", 2000},
        // A first datagram shorter than a header is not taken as the start of a reply.
        FaultCase{"SplitBelowTheHeader", Transport::Udp, {"--split", "5"}, "NN", 500},
        FaultCase{"Delayed", Transport::Udp, {"--delay", "400"}, "SS", 3000},
        FaultCase{"GarbageDatagramFirst", Transport::Udp, {"--garbage", "12"}, "SS", 2000},
        FaultCase{"ForeignAddress", Transport::Udp, {"--foreign-address", "127.0.0.2"}, "NN", 500},
        // Only the address identifies the instrument.
        FaultCase{"ForeignPort", Transport::Udp, {"--foreign-port"}, "SS", 2000},
        FaultCase{"StopsAnswering", Transport::Udp, {"--stop-after", "2"}, "SSNN", 500}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Serial, FaultTest,
    ::testing::Values(
        FaultCase{"Dropped", Transport::Serial, {"--drop", "0.5"}, "dddddddd", 500},
        FaultCase{"CorruptChecksum", Transport::Serial, {"--corrupt", "0.5"}, "cccccccc", 2000},
        FaultCase{"SplitIntoSmallWrites", Transport::Serial, {"--split", "3"}, "SS", 2000},
        FaultCase{"Delayed", Transport::Serial, {"--delay", "400"}, "SS", 3000},
        // A stream that does not start with the sync bytes is ignored until the next
        // request restarts reception; with garbage before every reply none is taken.
        FaultCase{"GarbageBeforeTheFrame", Transport::Serial, {"--garbage", "5"}, "NN", 500},
        FaultCase{"StopsAnswering", Transport::Serial, {"--stop-after", "1"}, "SN", 500},
        FaultCase{"PtyClosedMidReply", Transport::Serial, {"--close-pty-after", "1"}, "SN", 1000, true}),
    [](const auto& info) { return std::string(info.param.name); });

class UsbFaultTest : public ::testing::Test, public qmd416test::CLinkRig {
protected:
    CSimUsbBackend* pSim = &UseSimUsb(1);
};

TEST_F(UsbFaultTest, UnpluggedMidSessionShowsNothingAndServesAfterReconnect) {
    ASSERT_EQ(usb.ConnectDevice(0), CUsbDevice::kConnected);
    link.SendCommand(CMD_SEND_STATUS);
    ASSERT_EQ(status.Reply(), "Received QMD416 Status");
    const std::string before = link.m_strDisplayText;

    pSim->SetUnplugged(0, true);
    status.fields.clear();
    link.SendCommand(CMD_SEND_STATUS);
    EXPECT_EQ(status.fields[StatusField::Command], "SEND STATUS");
    EXPECT_EQ(status.fields.count(StatusField::Reply), 0u); // a failed transfer shows nothing
    EXPECT_EQ(link.m_strDisplayText, before);
    EXPECT_EQ(usb.LastError(), USB_ERROR_NO_DEVICE);

    // Plugged in again: the operator connects anew and is served.
    pSim->SetUnplugged(0, false);
    usb.CloseDevice();
    usb.m_deviceData.m_bOpen = false;
    ASSERT_EQ(usb.ConnectDevice(0), CUsbDevice::kConnected);
    link.SendCommand(CMD_SEND_STATUS);
    EXPECT_EQ(status.Reply(), "Received QMD416 Status");
}

} // namespace
