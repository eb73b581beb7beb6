// Two instruments in one process, a session each: one over loopback UDP, one over a
// pseudo-terminal (read by the serial port's notifier on the same thread), polled in turn. The simulators
// differ in serial number, configuration and faulty channel, so a reply, record, text, switch state
// or acknowledge that reached the other session would show.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/InstrumentSession.h"
#include "Platform/MessageBox.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Status/QMD416Status.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/RecordingStatusLine.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using qmd416test::WaitFor;

// What one simulated instrument was started with.
struct Instrument {
    const char* name;
    std::uint32_t nSerialNumber;
    const char* config;
    int nFaultChannel;                       // 1-based
    std::array<bool, kSwitchCount> switches; // HVSE, TECE, BOOT, FANE, PAVE, ENDL
    const char* configWrite;                 // written once; the acknowledge tells this instrument's answer
};

std::vector<std::string> InstrumentArgs(const Instrument& i) {
    return {"--serial-number", std::to_string(i.nSerialNumber), "--config", i.config,
            "--fault-channel", std::to_string(i.nFaultChannel)};
}

// A session with everything its link dispatched, each array status checked against its own
// instrument the moment it arrives.
struct Watched {
    explicit Watched(const Instrument& i) : instrument(i) {
        session.Link().SetStatusLine(&status);
        session.Comm().SetErrorHandler(Platform::ShowErrorBox);
        session.Socket().SetErrorHandler(Platform::ShowErrorBox);
        session.Link().m_onPacket = [this](PacketKind kind, const RxPacket&) {
            kinds.push_back(kind);
            if (kind == PK_ARRAY_STATUS) {
                ++nStatusReplies;
                serials.push_back(session.Status().SerialNumber);
                session.RecordPoll(1000LL * nStatusReplies, true);
            }
        };
    }
    ~Watched() { session.Link().m_onPacket = nullptr; }

    int Count(PacketKind kind) const {
        int n = 0;
        for (const PacketKind k : kinds) {
            n += k == kind ? 1 : 0;
        }
        return n;
    }

    const Instrument& instrument;
    CInstrumentSession session;
    CRecordingStatusLine status;
    std::vector<PacketKind> kinds;
    std::vector<std::uint32_t> serials;
    int nStatusReplies = 0;
};

constexpr Instrument kUdpInstrument{"udp",
                                    1111,
                                    "TECE=ON;HVSE=ON;BOOT=ON;FANE=OFF;PAVE=ON;ENDL=OFF;",
                                    3,
                                    {true, true, true, false, true, false},
                                    "QQQQ=1;"};
constexpr Instrument kPtyInstrument{"pty",
                                    2222,
                                    "TECE=OFF;HVSE=OFF;BOOT=OFF;FANE=ON;PAVE=OFF;ENDL=ON;",
                                    6,
                                    {false, false, false, true, false, true},
                                    "FANE=ON;"};

TEST(TwoSessions, PolledInTurnTheirRecordsTextsSwitchesAndAcksNeverMix) {
    CBoxRecorder boxes; // first in, last out: it outlives the transports
    const CTempFolder folder("qmd416-sessions");
    CSimProcess udpSim(qmd416test::UdpOnlyArgs(InstrumentArgs(kUdpInstrument)));
    std::vector<std::string> ptyArgs = {"--no-udp", "--no-netfinder", "--link",
                                        (folder.Path() / "COM7").string()};
    for (const std::string& arg : InstrumentArgs(kPtyInstrument)) {
        ptyArgs.push_back(arg);
    }
    CSimProcess ptySim(ptyArgs);
    ASSERT_TRUE(udpSim.Ready()) << udpSim.StartupText();
    ASSERT_TRUE(ptySim.Ready()) << ptySim.StartupText();

    Watched udp(kUdpInstrument);
    udp.session.Settings().m_nCurrentInterface = INTERFACE_ETHERNET;
    ASSERT_TRUE(udp.session.Socket().OpenSocket(&udp.session.Link()));
    udp.session.Socket().m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
    udp.session.Socket().m_nRemotePort = static_cast<std::uint16_t>(udpSim.UdpPort());

    Watched pty(kPtyInstrument);
    pty.session.Settings().m_nCurrentInterface = INTERFACE_RS232;
    pty.session.Comm().SetPortFolder(folder.Path().string());
    ASSERT_TRUE(pty.session.Comm().OpenPort(&pty.session.Link(), 7, 115200, 'N', 8, 1, EV_RXCHAR, 4096))
        << (boxes.Count() == 0 ? "" : boxes.Texts()[0]);
    ASSERT_TRUE(pty.session.Comm().StartReader());

    Watched* const both[] = {&udp, &pty};

    // Status polls, both requests out before either reply is taken.
    constexpr int kRounds = 6;
    for (int round = 1; round <= kRounds; ++round) {
        udp.session.Link().SendCommand(CMD_SEND_STATUS);
        pty.session.Link().SendCommand(CMD_SEND_STATUS);
        ASSERT_TRUE(WaitFor([&] { return udp.nStatusReplies == round && pty.nStatusReplies == round; }))
            << "round " << round << ": " << udp.nStatusReplies << " and " << pty.nStatusReplies;
    }
    // Readbacks of the switch states, and one configuration write each, again interleaved.
    udp.session.Link().RequestReadback();
    pty.session.Link().RequestReadback();
    ASSERT_TRUE(
        WaitFor([&] { return !udp.session.ReadbackText().empty() && !pty.session.ReadbackText().empty(); }));
    for (Watched* w : both) {
        w->session.Link().SendCommandText(CMD_TEXT_CONFIGURATION, w->instrument.configWrite);
    }
    ASSERT_TRUE(
        WaitFor([&] { return udp.session.Link().m_nAckCount == 1 && pty.session.Link().m_nAckCount == 1; }));
    WaitFor([] { return false; }, 100); // a stray copy would arrive now

    for (Watched* w : both) {
        SCOPED_TRACE(w->instrument.name);
        const CInstrumentSession& s = w->session;
        EXPECT_EQ(w->Count(PK_ARRAY_STATUS), kRounds);
        EXPECT_EQ(w->Count(PK_CONFIG_READBACK), 1);
        EXPECT_EQ(w->Count(PK_ACK), 1);
        EXPECT_EQ(w->kinds.size(), static_cast<std::size_t>(kRounds + 2));
        EXPECT_EQ(w->serials, std::vector<std::uint32_t>(kRounds, w->instrument.nSerialNumber));

        ASSERT_TRUE(s.StatusValid());
        for (int channel = 1; channel <= 7; ++channel) {
            EXPECT_EQ(CQMD416Status::GetChannelStateName(s.Status(), channel - 1) == "FAULT",
                      channel == w->instrument.nFaultChannel)
                << "channel " << channel;
        }
        EXPECT_EQ(s.Link().m_strDisplayText, CQMD416Status::FormatStatusTable(s.Status()) + "\r\n");
        // Each session's history holds its own instrument's polls.
        ASSERT_EQ(s.History().Size(), static_cast<std::size_t>(kRounds));
        for (std::size_t i = 0; i < s.History().Size(); ++i) {
            for (int channel = 1; channel <= 7; ++channel) {
                EXPECT_EQ(s.History().At(i).ChannelState[channel - 1] == CHANNEL_FAULT,
                          channel == w->instrument.nFaultChannel);
            }
        }

        EXPECT_EQ(s.SwitchStates().g_SwitchStates, w->instrument.switches);
        const std::string tece = std::string("TECE=") + (w->instrument.switches[1] ? "ON;" : "OFF;");
        EXPECT_NE(s.ReadbackText().find(tece), std::string::npos) << s.ReadbackText();
        EXPECT_NE(s.ReadbackReport().find(tece + "\r\n"), std::string::npos);
        EXPECT_EQ(w->status.fields[StatusField::Command], "TEXT CONFIGURATION");
        EXPECT_EQ(w->status.fields[StatusField::Reply], "Received ACK");
    }
    // The refused write is acknowledged with its text to the session that sent it only.
    EXPECT_NE(udp.session.Link().m_nLastAckCode, 0);
    EXPECT_NE(udp.session.LastAck().find("-QQQQ=1;"), std::string::npos) << udp.session.LastAck();
    EXPECT_EQ(pty.session.Link().m_nLastAckCode, 0);
    EXPECT_EQ(pty.session.LastAck(), "");
    EXPECT_EQ(boxes.Count(), 0u);

    pty.session.Comm().ClosePort();
    udp.session.Socket().Close();
}

} // namespace
