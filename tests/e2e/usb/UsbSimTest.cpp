// The USB transport on the simulated backend: counting, connecting, the exchanges the connection
// page and the link make, the read time-outs and the refusal of incomplete replies.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DeviceIO/LibUsbBackend.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/NetFinderEntry.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"

namespace {

class UsbSimTest : public ::testing::Test {
protected:
    void SetUp() override { Make(2); }

    void Make(int deviceCount) {
        auto backend = std::make_unique<CSimUsbBackend>(deviceCount);
        m_pSim = backend.get();
        m_pSim->SetAdvanceWithClock(false);
        m_pUsb = std::make_unique<CUsbDevice>(std::move(backend));
    }

    std::vector<std::uint8_t> Request(int id) {
        std::vector<std::uint8_t> tx(kMaxTxFrame);
        EXPECT_TRUE(CPacketBuilder().BuildRequest(tx, id));
        return tx;
    }

    bool Send(int id, std::size_t* pnReceived = nullptr) {
        return m_pUsb->Transfer(Request(id), m_pUsb->m_deviceData, m_rx, pnReceived);
    }

    CSimUsbBackend* m_pSim = nullptr;
    std::unique_ptr<CUsbDevice> m_pUsb;
    std::vector<std::uint8_t> m_rx = std::vector<std::uint8_t>(kRxBufferSize);
};

// The default transport is the real bus; the simulated instruments only come when set on request.
TEST(UsbDefault, IsTheRealBusNeverTheSimulation) {
    CUsbDevice usb;
    EXPECT_NE(dynamic_cast<CLibUsbBackend*>(&usb.Backend()), nullptr);
    EXPECT_EQ(dynamic_cast<CSimUsbBackend*>(&usb.Backend()), nullptr);
}

TEST_F(UsbSimTest, CountsPresentInstrumentsAndIndexesThemInBusOrder) {
    EXPECT_EQ(m_pUsb->CountUsbDevices(), 2);
    char path[kUsbDevicePathSize];
    ASSERT_TRUE(m_pUsb->GetDevicePath(1, path));
    EXPECT_STREQ(path, "1-2");
    EXPECT_FALSE(m_pUsb->GetDevicePath(2, path));
    EXPECT_FALSE(m_pUsb->GetDevicePath(-1, path));

    m_pSim->SetUnplugged(0, true);
    EXPECT_EQ(m_pUsb->CountUsbDevices(), 1);
    ASSERT_TRUE(m_pUsb->GetDevicePath(0, path));
    EXPECT_STREQ(path, "1-2");

    Make(0);
    EXPECT_EQ(m_pUsb->CountUsbDevices(), 0);
    EXPECT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnectFailed);
}

TEST_F(UsbSimTest, ConnectRecordsThePipesAndASecondConnectChangesNothing) {
    ASSERT_EQ(m_pUsb->ConnectDevice(1), CUsbDevice::kConnected);
    EXPECT_EQ(CUsbDevice::ConnectResultText(1), "USB device connected.");
    const UsbDeviceData& data = m_pUsb->m_deviceData;
    EXPECT_TRUE(data.m_bOpen);
    EXPECT_STREQ(data.m_szDevicePath, "1-2");
    EXPECT_EQ(data.m_nBulkInPipe, 0x81);
    EXPECT_EQ(data.m_nBulkOutPipe, 0x02);
    EXPECT_EQ(data.m_nInterruptPipe, 0x83);
    EXPECT_EQ(m_pUsb->m_nEndpointCount, 3);
    EXPECT_EQ(m_pUsb->m_pipeIds[0], 0x81);
    EXPECT_EQ(m_pUsb->m_pipeIds[2], 0x83);
    EXPECT_EQ(m_pSim->PipeTimeout(1, 0x81), 500u);
    EXPECT_EQ(m_pSim->PipeTimeout(1, 0x02), 500u);

    const int hDevice = data.m_hDevice;
    EXPECT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kAlreadyConnected);
    EXPECT_EQ(CUsbDevice::ConnectResultText(0), "");
    EXPECT_EQ(data.m_hDevice, hDevice);
    EXPECT_STREQ(data.m_szDevicePath, "1-2");

    // Closing twice is harmless, and the device can be had again afterwards.
    m_pUsb->m_deviceData.m_bOpen = false;
    m_pUsb->CloseDevice();
    EXPECT_EQ(data.m_hDevice, kUsbInvalidHandle);
    EXPECT_EQ(data.m_hWinUsb, kUsbNullInterface);
    m_pUsb->CloseDevice();
    EXPECT_EQ(m_pUsb->ConnectDevice(1), CUsbDevice::kConnected);
}

TEST_F(UsbSimTest, KeepsOnlyTheFirstTenEndpoints) {
    std::vector<UsbPipeInfo> endpoints = {{USB_PIPE_BULK, 0x81, 512}, {USB_PIPE_BULK, 0x02, 512}};
    for (std::uint8_t i = 0; i < 10; ++i) {
        endpoints.push_back({USB_PIPE_INTERRUPT, static_cast<std::uint8_t>(0x83 + i), 64});
    }
    m_pSim->SetEndpoints(0, endpoints);
    ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
    EXPECT_EQ(m_pUsb->m_nEndpointCount, 12);
    EXPECT_EQ(m_pUsb->m_pipeIds[9], 0x83 + 7);
    EXPECT_EQ(m_pUsb->m_deviceData.m_nInterruptPipe, 0x83 + 9); // the walk goes on past the record
    EXPECT_TRUE(Send(CMD_SEND_STATUS));
}

struct RefusedDevice {
    const char* name;
    void (*setUp)(CSimUsbBackend&);
    UsbError error;
};

class UsbSimRefusalTest : public UsbSimTest, public ::testing::WithParamInterface<RefusedDevice> {};

TEST_P(UsbSimRefusalTest, CannotConnectAndLeavesTheDeviceFree) {
    GetParam().setUp(*m_pSim);
    EXPECT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnectFailed);
    EXPECT_EQ(CUsbDevice::ConnectResultText(2), "Cannot connect to USB device.");
    EXPECT_FALSE(m_pUsb->m_deviceData.m_bOpen);
    EXPECT_EQ(m_pUsb->LastError(), GetParam().error);
    EXPECT_EQ(m_pUsb->m_deviceData.m_hDevice, kUsbInvalidHandle);

    // Once the fault is gone, the same object connects: the failed attempt released everything.
    m_pSim->SetAccessDenied(0, false);
    m_pSim->SetEndpoints(0, {{USB_PIPE_BULK, 0x81, 512}, {USB_PIPE_BULK, 0x02, 512}});
    EXPECT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UsbSimRefusalTest,
    ::testing::Values(
        RefusedDevice{"Isochronous",
                      [](CSimUsbBackend& sim) {
                          sim.SetEndpoints(0, {{USB_PIPE_BULK, 0x81, 512}, {USB_PIPE_ISOCHRONOUS, 0x83, 64}});
                      },
                      USB_OK},
        RefusedDevice{"Control",
                      [](CSimUsbBackend& sim) {
                          sim.SetEndpoints(0, {{USB_PIPE_CONTROL, 0x00, 64}});
                      },
                      USB_OK},
        RefusedDevice{"NoPermission", [](CSimUsbBackend& sim) { sim.SetAccessDenied(0, true); },
                      USB_ERROR_ACCESS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbSimTest, NetFinderExchangeIdentifiesTheChosenDevice) {
    for (int index = 0; index < 2; ++index) {
        m_pUsb->m_deviceData.m_bOpen = false;
        m_pUsb->CloseDevice();
        ASSERT_EQ(m_pUsb->ConnectDevice(index), CUsbDevice::kConnected);
        ASSERT_TRUE(Send(CMD_SEND_NETFINDER_PACKET));

        RxPacket rx;
        ASSERT_EQ(CPacketParser().IdentifyPacket(m_rx, rx), PK_NETFINDER);
        CNetFinderEntry entry;
        DecodeNetFinderReply(entry, std::span<const std::uint8_t>(m_rx).subspan(6, 4096), 0);
        const std::string text =
            FormatNetFinderLocalText(entry, "USB Device " + std::to_string(index + 1) + " of 2");
        EXPECT_EQ(ParseDeviceIdentity(entry.m_strName), std::to_string(1234 + index));
        EXPECT_NE(text.find("\r\nConnection: USB Device " + std::to_string(index + 1) + " of 2\r\n"),
                  std::string::npos)
            << text;
    }
}

TEST_F(UsbSimTest, StatusReplyIsInTheBufferWhenTheSendReturns) {
    ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
    const auto start = std::chrono::steady_clock::now();
    std::size_t nReceived = 0;
    ASSERT_TRUE(Send(CMD_SEND_STATUS, &nReceived));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    RxPacket rx;
    EXPECT_EQ(CPacketParser().IdentifyPacket(m_rx, rx), PK_ARRAY_STATUS);
    EXPECT_EQ(nReceived, FrameTotalLength(m_rx.data()));
    EXPECT_EQ(m_pSim->WriteCount(0), 1u);
}

TEST_F(UsbSimTest, DiagnosticRequestWaitsLongUntilTheNextOtherRequest) {
    ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
    const struct {
        int id;
        std::uint32_t timeout;
        bool bShort;
    } steps[] = {
        {CMD_SEND_STATUS, 500, true},
        {CMD_SEND_DIAGNOSTIC_DATA, 2500, false},
        {CMD_SEND_DIAGNOSTIC_DATA, 2500, false},
        {CMD_SEND_NETFINDER_PACKET, 500, true},
        {CMD_SEND_STATUS, 500, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.id);
        EXPECT_TRUE(Send(step.id));
        EXPECT_EQ(m_pSim->PipeTimeout(0, 0x81), step.timeout);
        EXPECT_EQ(m_pUsb->m_bShortTimeout, step.bShort);
    }
}

std::vector<std::uint8_t> Frame(std::uint8_t pid1, std::uint8_t pid2, std::size_t nData) {
    return CInstrumentModel::MakeFrame(pid1, pid2, std::vector<std::uint8_t>(nData, 0x5A));
}

struct ReplyCase {
    const char* name;
    std::vector<std::uint8_t> reply;
    bool bAccepted;
};

class UsbSimReplyTest : public UsbSimTest, public ::testing::WithParamInterface<ReplyCase> {};

// Stale bytes of an earlier reply must never complete a short one, and nothing is written past the
// buffer, whatever the device sends.
TEST_P(UsbSimReplyTest, AcceptsOnlyWholeFrames) {
    ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
    ASSERT_TRUE(Send(CMD_SEND_STATUS)); // leaves a whole status frame behind in the buffer

    std::vector<std::uint8_t> guarded(kRxBufferSize + 64, 0xEE);
    std::memcpy(guarded.data(), m_rx.data(), kRxBufferSize);
    m_pSim->ReplaceNextReply(0, GetParam().reply);
    std::size_t nReceived = 0;
    EXPECT_EQ(m_pUsb->Transfer(Request(CMD_SEND_STATUS), m_pUsb->m_deviceData,
                               std::span<std::uint8_t>(guarded).first(kRxBufferSize), &nReceived),
              GetParam().bAccepted);
    EXPECT_LE(nReceived, kRxBufferSize);
    for (std::size_t i = kRxBufferSize; i < guarded.size(); ++i) {
        ASSERT_EQ(guarded[i], 0xEE) << i;
    }
}

std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t n) {
    bytes.resize(n);
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Replies, UsbSimReplyTest,
    ::testing::Values(ReplyCase{"WholeAck", Frame(0xFF, 0x00, 0), true},
                      ReplyCase{"LargestThatFits", Frame(0x82, 0x02, kRxBufferSize - 8), true},
                      ReplyCase{"ShorterThanAnnounced", Cut(Frame(0x80, 0x03, 100), 40), false},
                      ReplyCase{"LongerThanTheBuffer", Frame(0x82, 0x02, kRxBufferSize - 7), false},
                      ReplyCase{"HeaderOnly", Cut(Frame(0x80, 0x03, 100), 6), false},
                      ReplyCase{"Empty", {}, false},
                      // Not a frame at all: handed on, so the link reports a receive error.
                      ReplyCase{"NoSync", std::vector<std::uint8_t>(12, 0x11), true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbSimTest, FailedWritesAndReads) {
    // Not connected: nothing is written, yet the pause is kept.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

    ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
    // A request whose length field claims more than the request holds is not sent.
    std::vector<std::uint8_t> tx = Request(CMD_SEND_STATUS);
    tx[5] = 40;
    EXPECT_FALSE(m_pUsb->Transfer(std::span<const std::uint8_t>(tx).first(20), m_pUsb->m_deviceData, m_rx));
    EXPECT_EQ(m_pSim->WriteCount(0), 0u);

    // No reply (the instrument ignores a frame it could not even start to read).
    m_pSim->ReplaceNextReply(0, {});
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    m_pSim->DiscardReplies(0);

    // Unplugged in the middle of the session.
    EXPECT_TRUE(Send(CMD_SEND_STATUS));
    m_pSim->SetUnplugged(0, true);
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    EXPECT_EQ(m_pUsb->LastError(), USB_ERROR_NO_DEVICE);
}

} // namespace

namespace {

// An instrument unplugged in the middle of a session is found again when it returns, with no one
// connecting anew: at the bus port it had, or at another port by its serial number. Another
// instrument on the bus is never taken for it.
TEST_F(UsbSimTest, AnUnpluggedInstrumentIsFoundAgainWhenItReturns) {
    const struct {
        const char* name;
        int nReturnPort; // 0: does not return
        const char* pszPath;
    } cases[] = {
        {"same port", 1, "1-1"},
        {"another port", 5, "1-5"},
        {"never back, another instrument present", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Make(2);
        std::vector<bool> events;
        m_pUsb->SetTransportHandler([&](bool bPresent) { events.push_back(bPresent); });
        ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
        EXPECT_EQ(m_pUsb->IdentityPath(), "1-1");
        EXPECT_EQ(m_pUsb->IdentitySerial(), "1234");
        ASSERT_TRUE(Send(CMD_SEND_STATUS));

        m_pSim->SetUnplugged(0, true);
        EXPECT_FALSE(Send(CMD_SEND_STATUS));
        EXPECT_EQ(m_pUsb->LastError(), USB_ERROR_NO_DEVICE);
        EXPECT_EQ(events, std::vector<bool>{false});
        EXPECT_TRUE(m_pUsb->IsDeviceLost());
        EXPECT_TRUE(m_pUsb->m_deviceData.m_bOpen); // still the instrument wanted

        // While it is away nothing is written anywhere, and the search does not run on every call.
        const std::size_t nWritesOther = m_pSim->WriteCount(1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(Send(CMD_SEND_STATUS));
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::milliseconds(CUsbDevice::kWriteReadPauseMs));

        if (c.nReturnPort != 0) {
            m_pSim->SetBusPort(0, c.nReturnPort);
            m_pSim->SetUnplugged(0, false);
        }
        // Tried for a few search periods when it does not return, for up to 5 s when it does.
        const int nTries = c.nReturnPort == 0 ? 3 * CUsbDevice::kRefindIntervalMs / 100 : 50;
        bool bServed = false;
        for (int i = 0; i < nTries && !bServed; ++i) {
            bServed = Send(CMD_SEND_STATUS);
            if (!bServed) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_EQ(m_pSim->WriteCount(1), nWritesOther);
        if (c.nReturnPort == 0) {
            EXPECT_FALSE(bServed);
            EXPECT_TRUE(m_pUsb->IsDeviceLost());
            EXPECT_EQ(events, std::vector<bool>{false});
            continue;
        }
        ASSERT_TRUE(bServed);
        EXPECT_FALSE(m_pUsb->IsDeviceLost());
        EXPECT_EQ(m_pUsb->IdentityPath(), c.pszPath);
        EXPECT_STREQ(m_pUsb->m_deviceData.m_szDevicePath, c.pszPath);
        EXPECT_EQ(events, (std::vector<bool>{false, true}));
        RxPacket packet;
        EXPECT_EQ(CPacketParser().IdentifyPacket(m_rx, packet), PK_ARRAY_STATUS);
    }
}

// Closed by the operator while it was away, it is no longer looked for.
TEST_F(UsbSimTest, ALostInstrumentClosedByTheOperatorIsNotLookedFor) {
    ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
    m_pSim->SetUnplugged(0, true);
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    m_pUsb->CloseDevice();
    m_pUsb->m_deviceData.m_bOpen = false;
    m_pSim->SetUnplugged(0, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(CUsbDevice::kRefindIntervalMs + 100));
    EXPECT_FALSE(Send(CMD_SEND_STATUS));
    EXPECT_EQ(m_pSim->WriteCount(0), 0u);
    // A new connect serves again.
    ASSERT_EQ(m_pUsb->ConnectDevice(0), CUsbDevice::kConnected);
    EXPECT_FALSE(m_pUsb->IsDeviceLost());
    EXPECT_TRUE(Send(CMD_SEND_STATUS));
}

} // namespace
