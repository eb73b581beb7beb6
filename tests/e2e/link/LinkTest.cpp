// The link end to end: requests built, sent on the chosen interface, replies reassembled,
// identified and dispatched into the results and the status line.

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "InstrumentModel.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "support/EventWait.h"
#include "support/LinkRig.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using qmd416test::WaitFor;

// Reads the data length from the last frame built, bytes 4 and 5 with the high byte first; the
// data starts at byte 6. A length of 512 is stored as 2 and 0, and (2 << 8) | 0 gives 512 again.
// The buffer can be read even when the frame was not sent.
std::uint16_t TxLengthField(const CDeviceLink& link) {
    return static_cast<std::uint16_t>((link.g_txBuffer[4] << 8) | link.g_txBuffer[5]);
}

// A fixture with every transport, the link on the interface the test picks, and a status line that
// records what it is told.
class LinkTest : public ::testing::Test, public qmd416test::CLinkRig {
protected:
    // The backend is installed before the connect, which then opens device 0 on it. The pointer is
    // kept so that tests can look into the simulated instrument or unplug it.
    void UseUsb() {
        pUsbBackend = &UseSimUsb();
        ASSERT_EQ(usb.ConnectDevice(0), CUsbDevice::kConnected);
    }

    // Hides the rig's function of the same name to turn its bool result into a fatal test failure.
    void UseUdp(int port) { ASSERT_TRUE(CLinkRig::UseUdp(port)); }

    // Null until UseUsb has run; it points at the backend the rig handed out, and the fixture does
    // not delete it.
    CSimUsbBackend* pUsbBackend = nullptr;
};

// There is no wait between the send and the checks: on this interface the reply must already have
// been dispatched when SendCommand returns.
TEST_F(LinkTest, UsbStatusIsDispatchedBeforeTheSendReturns) {
    UseUsb();
    link.SendCommand(CMD_SEND_STATUS);
    EXPECT_EQ(status.fields[StatusField::Command], "SEND STATUS");
    EXPECT_EQ(status.fields[StatusField::Reply], "Received QMD416 Status");
    EXPECT_EQ(status.fields[StatusField::Page], "1");
    EXPECT_TRUE(link.g_bArrayStatusValid);
    EXPECT_NE(link.m_strDisplayText.find("\r\n"), std::string::npos);
    // The display text must also end with a line break, not merely contain one.
    EXPECT_EQ(link.m_strDisplayText.substr(link.m_strDisplayText.size() - 2), "\r\n");
}

// The state an instrument's link keeps goes back to its start values (the array status record was
// reset on its own before it became the link's).
TEST_F(LinkTest, ResetLinkStateRestoresTheStartState) {
    // Each value set here differs from its start value, so a member the reset passes over shows up
    // below. One array element stands for the HvMonitor array and one for the switch states.
    link.g_ArrayStatus.SerialNumber = 5;
    link.g_ArrayStatus.DateTime = "x";
    link.g_ArrayStatus.HvMonitor[7] = 1.0f;
    link.g_bArrayStatusValid = true;
    link.g_strReadbackText = "HVSE=ON;";
    link.g_strConfigurationName = "A.cfg";
    link.m_switchStates.g_SwitchStates[0] = true;
    link.m_switchStates.g_bSwitchStatesChanged = true;
    link.ResetLinkState();
    EXPECT_EQ(link.g_ArrayStatus.SerialNumber, 0u);
    EXPECT_TRUE(link.g_ArrayStatus.DateTime.empty());
    EXPECT_EQ(link.g_ArrayStatus.HvMonitor[7], 0.0f);
    EXPECT_FALSE(link.g_bArrayStatusValid);
    EXPECT_TRUE(link.g_strReadbackText.empty());
    EXPECT_TRUE(link.g_strConfigurationName.empty());
    EXPECT_FALSE(link.m_switchStates.g_SwitchStates[0]);
    EXPECT_FALSE(link.m_switchStates.g_bSwitchStatesChanged);
}

TEST_F(LinkTest, CommandWithoutRequestFormShowsItsNameAndSendsNothing) {
    UseUsb();
    link.SendCommand(CMD_SEND_SPECTRUM);
    EXPECT_EQ(status.fields[StatusField::Command], "SEND SPECTRUM");
    EXPECT_EQ(link.m_strLastCommand, "SEND SPECTRUM");
    // count() is used because operator[] would create the very entry whose absence is being
    // checked.
    EXPECT_EQ(status.fields.count(StatusField::Reply), 0u); // no reply: nothing went out
}

TEST_F(LinkTest, EmptyTextShowsNoNameAndSendsNothing) {
    UseUsb();
    link.SendCommandText(CMD_TEXT_CONFIGURATION, "");
    EXPECT_EQ(status.fields.count(StatusField::Command), 0u);
}

TEST_F(LinkTest, LongTextIsCutAt512Bytes) {
    settings.m_nCurrentInterface = 7; // no interface: the frame is built but not sent
    link.SendCommandText(CMD_TEXT_CONFIGURATION, std::string(600, 'a'));
    EXPECT_EQ(TxLengthField(link), 512);
    // The text was given in lower case, so this also shows that it is upper-cased on its way into
    // the frame.
    EXPECT_EQ(link.g_txBuffer[6], 'A');
}

TEST_F(LinkTest, AcknowledgeOfARefusedCommandShowsItsData) {
    UseUsb();
    // An accepted command is acknowledged without data, which leaves the Ack field empty. The
    // unknown command after it comes back in the acknowledge's data, shown behind the "ACK: "
    // prefix.
    link.SendCommandText(CMD_TEXT_CONFIGURATION, "FANE=ON;");
    EXPECT_EQ(status.fields[StatusField::Reply], "Received ACK");
    EXPECT_EQ(status.fields[StatusField::Ack], "");
    link.SendCommandText(CMD_TEXT_CONFIGURATION, "QQQQ=1;");
    const std::string ack = status.fields[StatusField::Ack];
    EXPECT_EQ(ack.rfind("ACK: ", 0), 0u) << ack;
    EXPECT_NE(ack.find("-QQQQ=1;"), std::string::npos) << ack;
}

TEST_F(LinkTest, ReadbackFillsTextsAndSwitchStates) {
    UseUsb();
    // One switch is written on and the other off, so the states checked below must follow the
    // readback and cannot both be a default.
    link.SendCommandText(CMD_TEXT_CONFIGURATION, "TECE=ON;FANE=OFF;");
    link.RequestReadback();
    EXPECT_EQ(status.fields[StatusField::Reply], "Received Configuration");
    EXPECT_NE(link.g_strReadbackText.find("TECE=ON;"), std::string::npos) << link.g_strReadbackText;
    // The same readback is kept in two forms: the report has a line break after each command, the
    // plain text has no carriage returns.
    EXPECT_NE(link.g_strReadbackReport.find("TECE=ON;\r\n"), std::string::npos);
    EXPECT_EQ(link.g_strReadbackText.find('\r'), std::string::npos);
    EXPECT_TRUE(link.m_switchStates.g_SwitchStates[1]);  // TECE
    EXPECT_FALSE(link.m_switchStates.g_SwitchStates[3]); // FANE
    EXPECT_TRUE(link.m_switchStates.g_bSwitchStateSeen);
    EXPECT_TRUE(link.m_switchStates.g_bSwitchStatesChanged);
}

TEST_F(LinkTest, MiscDataIsKeptOnlyWhenArmed) {
    UseUsb();
    // Without the armed flag the reply is still named on the status line, but the stored text must
    // stay as it was.
    link.m_strMiscData = "before";
    link.RequestMiscData();
    EXPECT_EQ(status.fields[StatusField::Reply], "Received Text Data");
    EXPECT_EQ(link.m_strMiscData, "before");

    link.m_bMiscDataRequested = true;
    link.m_strMiscData = "abc";
    link.WriteMiscData(); // sends "abc" and 509 zero bytes, and disarms
    EXPECT_FALSE(link.m_bMiscDataRequested);
    EXPECT_EQ(TxLengthField(link), 512);
    // Data byte 3, the first after "abc", must already be padding.
    EXPECT_EQ(link.g_txBuffer[6 + 3], 0);

    link.WriteMiscData(); // not armed: nothing is sent
    EXPECT_EQ(link.m_strLastCommand, "WRITE 512 BYTE MISC DATA");

    // Reading needs the flag as well, and the reply clears it again. The stored string keeps the
    // padding zeros, so its size is 512 and not 3.
    link.m_bMiscDataRequested = true;
    link.RequestMiscData();
    ASSERT_EQ(link.m_strMiscData.size(), 512u);
    EXPECT_EQ(link.m_strMiscData.substr(0, 3), "abc");
    EXPECT_FALSE(link.m_bMiscDataRequested);
}

TEST_F(LinkTest, AdvancedOperationsSendTheirLists) {
    using Op = AdvancedOperation;
    struct Case {
        Op operation;
        bool useText;
        std::string text;
        std::string expectedCommand;
        std::string expectedData; // empty: nothing sent
    };
    // With useText false the built-in readback list is sent; with true the given text goes out in
    // upper case. BootMode takes its own list whatever the text says. ClearStandaloneMode and the
    // cast value 9 must send nothing.
    const std::vector<Case> cases = {
        {Op::ReadConfiguration, false, "", "READ TEXT CONFIGURATION",
         std::string(CConfigText::kConfigurationReadback)},
        {Op::ReadConfiguration, true, "hvse=?;", "READ TEXT CONFIGURATION", "HVSE=?;"},
        {Op::BootMode, true, "ignored=?;", "READ TEXT CONFIGURATION",
         std::string(CConfigText::kBootReadback)},
        {Op::WriteConfiguration, true, "fane=on;", "TEXT CONFIGURATION", "FANE=ON;"},
        {Op::WriteTemporary, true, "fane=off;", "TEXT CONFIGURATION NOSAVE", "FANE=OFF;"},
        {Op::ClearStandaloneMode, true, "x", "", ""},
        {static_cast<Op>(9), true, "x", "", ""},
    };
    // Interface 7 matches no transport, so the frames stay in g_txBuffer and can be compared
    // there.
    settings.m_nCurrentInterface = 7;
    for (const Case& c : cases) {
        // Both are wiped before each case: an operation that sends nothing would otherwise be
        // judged by the name and frame of the case before it. With a zeroed buffer the length
        // reads 0 and the data compares as empty.
        link.m_strLastCommand.clear();
        std::memset(link.g_txBuffer, 0, sizeof link.g_txBuffer);
        link.AdvancedOperation(c.operation, c.useText, c.text);
        EXPECT_EQ(link.m_strLastCommand, c.expectedCommand) << static_cast<int>(c.operation);
        const std::string data(reinterpret_cast<const char*>(link.g_txBuffer + 6), TxLengthField(link));
        EXPECT_EQ(data, c.expectedData) << static_cast<int>(c.operation);
    }
    // This operation arms the misc data flag and must end with the status request, the name left
    // in m_strLastCommand.
    link.AdvancedOperation(AdvancedOperation::ViewStatus, false, "");
    EXPECT_TRUE(link.m_bMiscDataRequested);
    EXPECT_EQ(link.m_strLastCommand, "SEND STATUS");
}

// 56 commands of 9 bytes, then one that straddles the 512th byte: cut there it would read
// "HVS1=-50".
std::string StraddlingConfiguration(const std::string& last) {
    // The 56 commands take 504 bytes, which leaves 8 in a request of 512. A last command longer
    // than 8 characters therefore has to move whole into a second request: "HVS1=-500;" has 10.
    std::string text;
    for (int i = 0; i < 56; ++i) {
        text += "TEC1=230;";
    }
    return text + last;
}

TEST_F(LinkTest, LongConfigurationIsWrittenInWholeCommands) {
    UseUsb();
    link.AdvancedOperation(AdvancedOperation::WriteConfiguration, true,
                           StraddlingConfiguration("HVS1=-500;"));
    // A value of -50 here would mean the command had been cut at the request limit.
    EXPECT_EQ(pUsbBackend->Model().ConfigValue("HVS1"), "-500");
    EXPECT_EQ(pUsbBackend->Model().ConfigValue("TEC1"), "230");
    EXPECT_EQ(link.m_lastConfigWrite.nParts, 2u);
    EXPECT_EQ(link.m_lastConfigWrite.nAcknowledged, 2u);
    EXPECT_FALSE(link.m_lastConfigWrite.Stopped());

    struct Case {
        std::string text;
        std::size_t nAcknowledged;
        const char* problem;
    };
    // In the first case request 1 is acknowledged and request 2 is refused, so one part counts. In
    // the second a single command of 606 characters cannot fit into any request, so the write must
    // stop before sending.
    const std::vector<Case> cases = {
        {StraddlingConfiguration("HVS1=-5000;"), 1,
         "The configuration was not completely written: request 2 of 2 was refused (ACK: "},
        {"TEC1=" + std::string(600, '1') + ";", 0,
         "The configuration was not completely written: a command is longer than one request (512 bytes); "
         "nothing was sent."},
    };
    for (const Case& c : cases) {
        // The model's own request counter shows what really went out: the acknowledged request
        // plus the refused one make 2 in the first case, and the second case must add 0.
        const std::uint64_t nRequests = pUsbBackend->Model().RequestCount();
        const ConfigWriteResult result = link.WriteConfigurationText(CMD_TEXT_CONFIGURATION_NOSAVE, c.text);
        EXPECT_TRUE(result.Stopped());
        EXPECT_EQ(result.nAcknowledged, c.nAcknowledged);
        // Only the beginning is compared, because in the first case the instrument's own answer
        // follows the "ACK: ".
        EXPECT_EQ(result.ProblemText().rfind(c.problem, 0), 0u) << result.ProblemText();
        EXPECT_EQ(pUsbBackend->Model().RequestCount() - nRequests,
                  c.nAcknowledged + (c.nAcknowledged > 0 ? 1 : 0));
    }
    // Neither stopped write may have touched the value set at the start of the test.
    EXPECT_EQ(pUsbBackend->Model().ConfigValue("HVS1"), "-500");
}

// Over UDP each request waits for the acknowledge of the one before in the event loop.
TEST_F(LinkTest, LongConfigurationWaitsForEachAcknowledgeOverUdp) {
    // Port 0 lets the simulator take a free port, which UdpPort() then reports.
    CSimProcess sim({"--port", "0", "--no-netfinder", "--no-serial"});
    ASSERT_TRUE(sim.Ready());
    UseUdp(sim.UdpPort());
    ConfigWriteResult result =
        link.WriteConfigurationText(CMD_TEXT_CONFIGURATION, StraddlingConfiguration("HVS1=-5000;"));
    EXPECT_EQ(result.nParts, 2u);
    EXPECT_EQ(result.nAcknowledged, 1u);
    EXPECT_NE(result.ProblemText().find("HVS1=-5000;"), std::string::npos) << result.ProblemText();

    // A complete write straight after a stopped one shows that the refusal leaves nothing behind
    // in the link that would block the next write.
    result = link.WriteConfigurationText(CMD_TEXT_CONFIGURATION, StraddlingConfiguration("HVS1=-500;"));
    EXPECT_EQ(result.nAcknowledged, 2u);
    EXPECT_FALSE(result.Stopped());
    // No readback was requested earlier in this test, so the first non-empty text is the answer to
    // this request. The reply comes through the event loop, hence the wait.
    link.SendCommandText(CMD_READ_TEXT_CONFIGURATION, "HVS1=?;");
    ASSERT_TRUE(WaitFor([this] { return !link.g_strReadbackText.empty(); }));
    EXPECT_EQ(link.g_strReadbackText, "HVS1=-500;");
}

// A cut status reply still fills the display (with zeros), but says that it is incomplete.
TEST_F(LinkTest, CutStatusRepliesAreShownAsIncomplete) {
    struct Case {
        std::uint8_t pid2;
        std::size_t nBytes;
        const char* head; // empty: a complete reply
    };
    // A complete reply is 100 bytes for 0x03 and 64 for 0x01. The complete 64-byte case follows
    // two cut ones, so it also checks that the incomplete mark is cleared again.
    const std::vector<Case> cases = {
        {0x03, 100, ""},
        {0x03, 0, "Incomplete status reply: 0 of 100 bytes; the rest is shown as 0.\r\n"},
        {0x03, 50, "Incomplete status reply: 50 of 100 bytes; the rest is shown as 0.\r\n"},
        {0x01, 64, ""},
        {0x01, 20, "Incomplete status reply: 20 of 64 bytes; the rest is shown as 0.\r\n"},
    };
    for (const Case& c : cases) {
        // The frame goes straight into the dispatcher without a transport, which allows any data
        // length behind a well-formed frame.
        link.OnPacket(CInstrumentModel::MakeFrame(0x80, c.pid2, std::vector<std::uint8_t>(c.nBytes, 1)));
        EXPECT_EQ(link.StatusIncomplete(), *c.head != '\0') << c.nBytes;
        // Checked in both directions: a cut reply must start with the notice, and a complete one
        // must not.
        EXPECT_EQ(link.m_strDisplayText.rfind("Incomplete", 0) == 0, *c.head != '\0') << c.nBytes;
        if (*c.head != '\0') {
            EXPECT_EQ(link.m_strDisplayText.substr(0, std::strlen(c.head)), c.head);
            EXPECT_GT(link.m_strDisplayText.size(), std::strlen(c.head)); // the display is still drawn
        }
    }
}

TEST_F(LinkTest, CaptureFilesAreWrittenWhenAsked) {
    UseUsb();
    const CTempFolder folder("qmd416-link");
    const auto dir = folder.Path();
    const auto previous = std::filesystem::current_path();
    // The capture file is written to the current folder, so the test moves into a temporary one
    // where it can count the files.
    std::filesystem::current_path(dir);

    link.SendCommand(CMD_SEND_STATUS);
    // The first request is made with saving off and must leave the folder empty.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    link.m_bSavePackets = true;
    link.m_bSingleLinePerByte = true;
    link.SendCommand(CMD_SEND_STATUS);

    // Restored before the ASSERT below, which could otherwise leave the test early with the whole
    // process still in the temporary folder.
    std::filesystem::current_path(previous);
    std::vector<std::filesystem::path> files(std::filesystem::directory_iterator(dir), {});
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".hm");
    // The reply has 100 data bytes and 8 bytes of framing. Each of the 108 bytes takes two hex
    // digits and a line break, so the file has 432 bytes.
    EXPECT_EQ(std::filesystem::file_size(files[0]), 108u * 4u); // "xx\r\n" per byte of the reply
}

TEST_F(LinkTest, UdpStatusArrivesThroughTheEventLoop) {
    // Pieces of 40 bytes spread the 108-byte reply over datagrams of 40, 40 and 28 bytes, so it
    // becomes valid only after reassembly.
    CSimProcess sim({"--port", "0", "--netfinder-port", "0", "--no-serial", "--split", "40"});
    ASSERT_TRUE(sim.Ready());
    UseUdp(sim.UdpPort());
    link.SendCommand(CMD_SEND_STATUS);
    EXPECT_FALSE(link.g_bArrayStatusValid); // the reply comes later
    ASSERT_TRUE(WaitFor([this] { return link.g_bArrayStatusValid; }));
    EXPECT_EQ(status.fields[StatusField::Reply], "Received QMD416 Status");
    EXPECT_FALSE(link.m_strDisplayText.empty());
}

TEST_F(LinkTest, UdpDatagramsFromAForeignSenderAreIgnoredMidReply) {
    // The test plays the instrument on 127.0.0.1 and a stranger on 127.0.0.2.
    auto bindSocket = [](const char* address) {
        // The address structure is zeroed, so the port is 0 and the system picks a free one for
        // each socket.
        const int h = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(::bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return h;
    };
    const int hInstrument = bindSocket("127.0.0.1");
    const int hStranger = bindSocket("127.0.0.2");
    // Filled by getsockname with the port the system chose; it is in network byte order, hence the
    // ntohs below.
    sockaddr_in self{};
    socklen_t selfLen = sizeof self;
    ::getsockname(hInstrument, reinterpret_cast<sockaddr*>(&self), &selfLen);
    UseUdp(ntohs(self.sin_port));

    link.SendCommand(CMD_SEND_STATUS);
    // A status request carries no data and is 8 bytes long. The sender's address received with it
    // is where both sockets send their datagrams.
    std::uint8_t request[16];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ASSERT_EQ(
        ::recvfrom(hInstrument, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 8);

    // The instrument model answers the real request, so the two pieces sent below join into a
    // valid frame.
    CInstrumentModel model;
    std::vector<std::vector<std::uint8_t>> replies;
    model.HandleRequest({request, 8}, replies);
    ASSERT_EQ(replies.size(), 1u);
    const std::vector<std::uint8_t>& reply = replies[0];
    auto sendFrom = [&](int h, const std::uint8_t* p, std::size_t n) {
        ::sendto(h, p, n, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    };
    sendFrom(hInstrument, reply.data(), 40);
    sendFrom(hStranger, reply.data() + 40, reply.size() - 40); // would complete the frame
    // The condition is never true, so the event loop runs for the full 200 ms and the stranger's
    // datagram has time to be taken, if it were going to be.
    WaitFor([] { return false; }, 200);
    EXPECT_FALSE(link.g_bArrayStatusValid);
    // The same 68 bytes from the right address must still complete the frame: the foreign datagram
    // may neither extend nor reset the 40 bytes already held.
    sendFrom(hInstrument, reply.data() + 40, reply.size() - 40);
    EXPECT_TRUE(WaitFor([this] { return link.g_bArrayStatusValid; }));
    ::close(hInstrument);
    ::close(hStranger);
}

TEST_F(LinkTest, SerialStatusArrivesFromTheReaderThread) {
    const CTempFolder folder("qmd416-link-pty");
    const auto dir = folder.Path();
    CSimProcess sim({"--no-udp", "--no-netfinder", "--link", (dir / "COM7").string()});
    ASSERT_TRUE(sim.Ready());
    // The folder is set before OpenPort so that port 7 is looked up there as COM7. The reader is
    // started only once the port is open; the reply reaches the link through it, so the test waits
    // in the event loop.
    comm.SetPortFolder(dir.string());
    settings.m_nCurrentInterface = INTERFACE_RS232;
    ASSERT_TRUE(comm.OpenPort(&link, 7, 115200, 'N', 8, 1, EV_RXCHAR, 4096))
        << (boxes.Count() == 0 ? "" : boxes.Texts()[0]);
    ASSERT_TRUE(comm.StartReader());
    link.SendCommand(CMD_SEND_STATUS);
    EXPECT_TRUE(WaitFor([this] { return link.g_bArrayStatusValid; }));
    EXPECT_EQ(status.fields[StatusField::Reply], "Received QMD416 Status");
    // comm belongs to the fixture and outlives the simulator declared in this test, so the port is
    // closed while the pseudo-terminal still exists.
    comm.ClosePort();
}

} // namespace

namespace {

// While its link watch runs the session keeps its own history: each complete status reply a
// sample at its clock's time, each poll left unanswered a gap (a run of them one gap, marked lost
// once the device is gone), each told by PollRecorded. Outside the watch nothing is recorded.
TEST_F(LinkTest, WatchedSessionRecordsRepliesAndMissedPollsInItsHistory) {
    UseUsb();
    // The session reads its time from this variable, so sample times can be compared exactly. It
    // moves only when the test changes it.
    std::int64_t now = 1'700'000'000'000;
    session.SetWallClock([&] { return now; });
    std::vector<std::pair<qint64, bool>> told;
    QObject::connect(&session, &CInstrumentSession::PollRecorded,
                     [&](qint64 nTimeMs, bool bGood) { told.emplace_back(nTimeMs, bGood); });
    const CStatusHistory& history = session.History();

    session.PollStatus(); // not watched yet
    EXPECT_TRUE(history.Empty());

    session.StartLinkWatch();
    // The clock advances after the poll, so the polls fall at offsets 0, 1000, 2000 and so on from
    // the start.
    auto poll = [&] {
        session.PollStatus();
        now += 1000;
    };
    for (int i = 0; i < 3; ++i) {
        poll();
    }
    ASSERT_EQ(history.Size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_FALSE(history.At(i).IsGap());
        EXPECT_EQ(history.At(i).nTimeMs, 1'700'000'000'000 + 1000 * static_cast<std::int64_t>(i));
    }
    // The history counts the DetectorTemp values from 1 and the status record from 0, so 2 here is
    // element 1 there. The stored value is rounded to one decimal.
    EXPECT_EQ(CStatusHistory::Value(history.Newest(), TrendQuantity::DetectorTemp, 2),
              std::round(session.Status().DetectorTemp[1] * 10.0) / 10.0);
    EXPECT_EQ(history.Newest().BoardTemp, session.Status().BoardTemp);

    // Unplugged: the poll that fails is the miss the next one counts, and so on.
    pUsbBackend->SetUnplugged(0, true);
    // These polls go out at 3000, 4000 and 5000. The one at 3000 is only found unanswered by the
    // next, so misses are told at 4000 and 5000.
    for (int i = 0; i < 3; ++i) {
        poll();
    }
    // Three samples and one gap: the second miss extends the gap instead of adding a row, and the
    // gap keeps the time of the first.
    ASSERT_EQ(history.Size(), 4u);
    EXPECT_TRUE(history.Newest().IsGap());
    EXPECT_NE(history.Newest().nFlags & HistorySample::kLost, 0) << "the device was gone";
    EXPECT_EQ(history.Newest().nTimeMs, 1'700'000'000'000 + 4000) << "the first missed poll's time";

    pUsbBackend->SetUnplugged(0, false);
    // The test makes no connect call of its own; the watched session has to get the device back.
    // The newest row is checked before each poll, so polling stops after the first good sample.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!history.Newest().IsGap()) {
                return true;
            }
            poll();
            return false;
        },
        10000));
    // However many misses came before the reconnect, they belong to the one gap: three samples,
    // the gap and the new sample.
    EXPECT_EQ(history.Size(), 5u);

    const std::vector<std::pair<qint64, bool>> expected = {{1'700'000'000'000, true},
                                                           {1'700'000'001'000, true},
                                                           {1'700'000'002'000, true},
                                                           {1'700'000'004'000, false},
                                                           {1'700'000'005'000, false}};
    // The number of misses before the reconnect can vary, so only the first five notices are
    // compared exactly, and then the last, which must be the good reply.
    ASSERT_GE(told.size(), expected.size());
    EXPECT_EQ(std::vector(told.begin(), told.begin() + 5), expected);
    EXPECT_TRUE(told.back().second);
    EXPECT_EQ(told.back().first, history.Newest().nTimeMs);

    // Once the watch has stopped, a poll the instrument could answer must add no row.
    session.StopLinkWatch();
    session.PollStatus();
    EXPECT_EQ(history.Size(), 5u);
}

} // namespace

namespace {

// The program's write in two requests to an instrument that sends every reply twice, the copy a
// little later: the copy of the first acknowledge must not pass for the second request's, which
// the instrument refuses.
TEST_F(LinkTest, DoubledAcknowledgeDoesNotHideTheRefusalOfTheSecondRequest) {
    CSimProcess sim(
        {"--port", "0", "--no-netfinder", "--no-serial", "--duplicate", "1", "--copy-delay", "30"});
    ASSERT_TRUE(sim.Ready());
    UseUdp(sim.UdpPort());
    // The text is 504 + 11 = 515 bytes and goes out in two requests, the second holding only the
    // unknown command. If the late copy of the first acknowledge were counted for it,
    // nAcknowledged would be 2 and Stopped() false.
    const ConfigWriteResult result =
        link.WriteConfigurationText(CMD_TEXT_CONFIGURATION_NOSAVE, StraddlingConfiguration("QQQQ=10000;"));
    EXPECT_EQ(result.nParts, 2u);
    EXPECT_EQ(result.nAcknowledged, 1u);
    EXPECT_TRUE(result.Stopped());
    EXPECT_EQ(result.ProblemText().rfind("The configuration was not completely written: request 2 of 2 was "
                                         "refused (ACK: Unrecognized Command",
                                         0),
              0u)
        << result.ProblemText();
}

// Watched polls of the program's status page give one history row each, whatever the instrument
// sends back: copies of every reply, or a flood of valid status frames after each.
TEST_F(LinkTest, EachWatchedPollIsOneHistoryRowUnderCopiesAndFloods) {
    for (const char* fault : {"--duplicate", "--flood"}) {
        // Adds the fault's name to any failure in this pass, since both passes run the same
        // checks.
        SCOPED_TRACE(fault);
        CSimProcess sim({"--port", "0", "--no-netfinder", "--no-serial", "--copy-delay", "20", fault,
                         std::string(fault) == "--flood" ? "30" : "1"});
        ASSERT_TRUE(sim.Ready());
        UseUdp(sim.UdpPort());
        std::int64_t now = 1'700'000'000'000;
        session.SetWallClock([&] { return now; });
        session.History().SetCapacity(100);
        // The session is shared by both passes, so the history is emptied to let each one count
        // its rows from zero.
        session.History().Clear();
        int nRecorded = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&session, &CInstrumentSession::PollRecorded, [&](qint64, bool) { ++nRecorded; });
        session.SetLinkTiming(200, 0);
        session.StartLinkWatch();
        // The session's clock and the real wait both move by 200 ms per round, the same figure
        // given to SetLinkTiming, so replies and their copies are handled before the next poll.
        for (int i = 0; i < 5; ++i) {
            session.PollStatus();
            now += 200;
            // Every reply and its copies arrive well within a poll period on loopback.
            WaitFor([] { return false; }, 200);
        }
        session.StopLinkWatch();
        // The slot refers to this pass's nRecorded, which ends with the loop body, while the
        // session lives on.
        QObject::disconnect(counting);
        // Five polls must give five notices and five rows; extra frames may add neither, nor may
        // they cost the link its live state.
        EXPECT_EQ(nRecorded, 5);
        EXPECT_EQ(session.History().Size(), 5u);
        EXPECT_TRUE(session.Health().IsLive());
    }
}

} // namespace
