// qmd416-sim as a separate process, driven with the program's codec over loopback UDP and over its
// pseudo-terminal: the request table, discovery, and every fault injection.

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "Status/QMD416Status.h"
#include "support/Frames.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

using namespace std::chrono_literals;

namespace {

// Upper bound for a reply that must come. Tests that expect silence use shorter waits of their
// own, because there the whole time is spent.
constexpr auto kWait = 2000ms;

using qmd416test::RequestFrame;
using qmd416test::TextRequestFrame;

std::vector<std::uint8_t> Request(int id) {
    return RequestFrame(id);
}

std::vector<std::uint8_t> TextRequest(int id, std::string_view text) {
    return TextRequestFrame(id, text);
}

// Builds a write of 512 bytes of one fill value. EXPECT_TRUE is used because the ASSERT_ macros
// return without a value and so cannot stand in a function that returns the frame.
std::vector<std::uint8_t> MiscWrite() {
    std::vector<std::uint8_t> block(512, 0x3C);
    std::vector<std::uint8_t> out(kMaxTxFrame);
    EXPECT_TRUE(CPacketBuilder().BuildRequestWithData(out, CMD_WRITE_512_BYTE_MISC_DATA,
                                                      std::span<const std::uint8_t>(block)));
    return out;
}

std::vector<std::uint8_t> BadChecksum() {
    std::vector<std::uint8_t> f = Request(CMD_SEND_STATUS);
    // Flipping the lowest bit of the last checksum byte leaves the length and packet ids intact,
    // so the frame is complete and only its checksum is wrong.
    f.back() ^= 1;
    return f;
}

// A well-formed frame with an empty payload whose ids 0x42 0x17 are no request. The checksum has
// to be right, otherwise the reply would be the one for a bad checksum (4) and not the one for an
// unknown pair (7).
std::vector<std::uint8_t> UnknownPair() {
    std::vector<std::uint8_t> f = {0xF5, 0xFA, 0x42, 0x17, 0x00, 0x00, 0, 0};
    // Covers the six bytes before the checksum; the result is stored high byte first.
    const std::uint16_t c = CPacketBuilder::Checksum(std::span(f).first(6));
    f[6] = static_cast<std::uint8_t>(c >> 8);
    f[7] = static_cast<std::uint8_t>(c & 0xFF);
    return f;
}

// Takes exactly rx.len bytes, so the comparison needs no terminating zero in the packet.
std::string TextOf(const RxPacket& rx) {
    return {reinterpret_cast<const char*>(rx.data), rx.len};
}

// One request and the reply it must get. The request is a function, so its frame is built inside
// the running test, where a failed expectation is reported against that case. A null check means
// that kind, pid1 and pid2 are all that is compared.
struct TableCase {
    const char* name;
    std::function<std::vector<std::uint8_t>()> request;
    PacketKind kind;
    std::uint8_t pid1;
    std::uint8_t pid2;
    std::function<void(const RxPacket&)> check;
};

// The static local is built on the first call, so the test generator, the name generator and the
// test body see the same rows whichever of them asks first. The rows share one running simulator,
// so a row that writes must leave the values other rows read: "fane=on;" is accepted, yet FANE=ON
// is also what supply_readback expects.
const std::vector<TableCase>& Table() {
    static const std::vector<TableCase> table = {
        {"status", [] { return Request(CMD_SEND_STATUS); }, PK_ARRAY_STATUS, 0x80, 0x03,
         [](const RxPacket& rx) {
             EXPECT_EQ(rx.len, 100);
             ArrayStatus s;
             CQMD416Status::DecodeStatus(rx, s);
             EXPECT_EQ(s.SerialNumber, 1234u);
             // Accepts 294.0 to 296.0, so a reading that moves a little does not fail the test.
             EXPECT_NEAR(s.DetectorTemp[0], 295.0, 1.0);
         }},
        {"supply_readback",
         [] {
             // All names go in one request. The reply must give the values in the order of the
             // names asked, as one string.
             return TextRequest(CMD_READ_TEXT_CONFIGURATION,
                                "RESC=?;BOOT=?;FANE=?;ENDL=?;PAVE=?;HVSE=?;TECE=?;HVS1=?;HVS2=?;HVS3=?;"
                                "TEC1=?;TEC2=?;TEC3=?;TEC4=?;TEC5=?;TEC6=?;TEC7=?;");
         },
         PK_CONFIG_READBACK, 0x82, 0x07,
         [](const RxPacket& rx) {
             EXPECT_EQ(TextOf(rx),
                       "RESC=NO;BOOT=ON;FANE=ON;ENDL=OFF;PAVE=ON;HVSE=OFF;TECE=OFF;HVS1=-130;HVS2=-110;"
                       "HVS3=-150;TEC1=225;TEC2=225;TEC3=225;TEC4=225;TEC5=225;TEC6=225;TEC7=225;");
         }},
        {"sca_readback", [] { return Request(CMD_SCA_READ_CONFIG_PACKET); }, PK_CONFIG_READBACK, 0x82, 0x07,
         [](const RxPacket& rx) { EXPECT_EQ(TextOf(rx).substr(0, 16), "SCAW=100;SCAI=1;"); }},
        {"write_kept", [] { return TextRequest(CMD_TEXT_CONFIGURATION, "fane=on;"); }, PK_ACK, 0xFF, 0,
         nullptr},
        {"write_hv_without_cooler", [] { return TextRequest(CMD_TEXT_CONFIGURATION_NOSAVE, "HVSE=ON;"); },
         PK_ACK, 0xFF, 18, [](const RxPacket& rx) { EXPECT_EQ(TextOf(rx), "HVSE=ON;"); }},
        {"write_unknown_name", [] { return TextRequest(CMD_TEXT_CONFIGURATION_NOSAVE, "QQQQ=1;"); }, PK_ACK,
         0xFF, 7, [](const RxPacket& rx) { EXPECT_EQ(TextOf(rx), "QQQQ=1;"); }},
        {"misc_read", [] { return Request(CMD_SEND_512_BYTE_MISC_DATA); }, PK_TEXT_DATA, 0x82, 0x02,
         [](const RxPacket& rx) { EXPECT_EQ(rx.len, 512); }},
        {"misc_write", MiscWrite, PK_ACK, 0xFF, 0, nullptr},
        {"netfinder_packet", [] { return Request(CMD_SEND_NETFINDER_PACKET); }, PK_NETFINDER, 0x82, 0x08,
         [](const RxPacket& rx) {
             // Guards the read at offset 32 below. The ASSERT_ macro leaves only this lambda,
             // which is allowed because it returns void.
             ASSERT_GT(rx.len, 32);
             EXPECT_STREQ(reinterpret_cast<const char*>(rx.data + 32), "Halvex QMD416 - S/N 1234");
         }},
        {"ack_request", [] { return Request(CMD_REQ_ACK_PACKET); }, PK_ACK, 0xFF, 0, nullptr},
        {"spectrum", [] { return Request(CMD_SEND_SPECTRUM_STATUS); }, PK_OTHER, 0x81, 0x02,
         [](const RxPacket& rx) { EXPECT_EQ(rx.len, 256 * 3 + 64); }},
        {"diagnostic", [] { return Request(CMD_SEND_DIAGNOSTIC_DATA); }, PK_OTHER, 0x82, 0x05, nullptr},
        {"scope_not_armed", [] { return Request(CMD_SEND_SCOPE_DATA); }, PK_ACK, 0xFF, 10, nullptr},
        {"erase_enabled", [] { return Request(CMD_ERASE_FPGA_IMAGE); }, PK_ACK, 0xFF, 0, nullptr},
        {"option_calibration", [] { return Request(CMD_READ_NVC3100E_OPTION_PA_CAL); }, PK_ACK, 0xFF, 17,
         nullptr},
        {"mca_enable", [] { return Request(CMD_ENABLE_MCA_MCS); }, PK_ACK, 0xFF, 0, nullptr},
        {"bad_checksum", BadChecksum, PK_ACK, 0xFF, 4, nullptr},
        {"unknown_pair", UnknownPair, PK_ACK, 0xFF, 7,
         [](const RxPacket& rx) { EXPECT_EQ(TextOf(rx), std::string("\x42\x17")); }},
    };
    return table;
}

// One simulator for the whole table, reached over UDP and over its terminal.
class SimTable : public ::testing::TestWithParam<std::tuple<bool, std::size_t>> {
public:
    static void SetUpTestSuite() {
        // Port 0 lets the system pick free ports, so parallel runs do not collide; tests ask the
        // process object for the ports really used. A failed start is reported by the Ready()
        // check in each test.
        s_pSim =
            std::make_unique<CSimProcess>(std::vector<std::string>{"--port", "0", "--netfinder-port", "0"});
    }
    // Ends the shared process once the last case has run, rather than at the destruction of static
    // objects.
    static void TearDownTestSuite() { s_pSim.reset(); }

protected:
    static std::unique_ptr<CSimProcess> s_pSim;
};

std::unique_ptr<CSimProcess> SimTable::s_pSim;

TEST_P(SimTable, RequestGetsTheExpectedReply) {
    ASSERT_TRUE(s_pSim->Ready());
    // The first value picks the transport, the second the row of the table.
    const auto [bSerial, index] = GetParam();
    const TableCase& c = Table()[index];
    std::optional<std::vector<std::uint8_t>> frame;
    if (bSerial) {
        // The terminal's path is assigned at run time, so it is looked up among the fields of
        // instrument 1.
        CPtyClient pty(s_pSim->Field(1, "pty"));
        ASSERT_TRUE(pty.IsOpen());
        pty.Write(c.request());
        frame = pty.ReceiveFrame(kWait);
    } else {
        CUdpClient udp;
        udp.Send(c.request(), s_pSim->UdpPort());
        if (auto got = udp.ReceiveFrame(kWait)) {
            // Only the bytes are kept, so from here on both transports are judged by the same
            // code.
            frame = got->bytes;
        }
    }
    ASSERT_TRUE(frame.has_value()) << c.name;
    // Static storage keeps the packet off the stack; IdentifyPacket fills it from the received
    // frame.
    static RxPacket rx;
    EXPECT_EQ(CPacketParser().IdentifyPacket(*frame, rx), c.kind) << c.name;
    EXPECT_EQ(rx.pid1, c.pid1) << c.name;
    EXPECT_EQ(rx.pid2, c.pid2) << c.name;
    if (c.check) {
        c.check(rx);
    }
}

// Every row runs twice, first over UDP and then over the terminal: 18 rows give 36 tests. The
// range comes from the size of the table, so a new row is picked up without a change here.
INSTANTIATE_TEST_SUITE_P(UdpAndSerial, SimTable,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Range<std::size_t>(0, Table().size())),
                         [](const auto& info) {
                             // Gives names such as udp_status and serial_status. GoogleTest needs
                             // them unique and made of letters, digits and underscores, so the
                             // names in the table must keep to that.
                             return std::string(std::get<0>(info.param) ? "serial_" : "udp_") +
                                    Table()[std::get<1>(info.param)].name;
                         });

// The id goes high byte first: 0x1234 becomes 0x12, 0x34. The tests look for the same two bytes at
// offsets 2 and 3 of the answer, which ties it to its request.
std::vector<std::uint8_t> Discovery(std::uint16_t id) {
    return {0x00, 0x00, static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id & 0xFF), 0xF4, 0xFA};
}

TEST(SimDiscovery, EveryInstrumentAnswersTheBroadcastWithItsOwnIdentity) {
    CSimProcess sim({"--port", "0", "--netfinder-port", "0", "--no-serial", "--instruments", "3"});
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    // A UDP socket may send to a broadcast address only after this has been enabled.
    udp.EnableBroadcast();
    udp.Send(Discovery(0x1234), sim.NetFinderPort(), "127.255.255.255");
    auto replies = udp.ReceiveDatagrams(kWait, 3);
    ASSERT_EQ(replies.size(), 3u);
    std::sort(replies.begin(), replies.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (int k = 0; k < 3; ++k) {
        const auto& [d, from] = replies[static_cast<std::size_t>(k)];
        ASSERT_GE(d.size(), 32u);
        EXPECT_EQ(d[0], 1);
        EXPECT_EQ(d[2], 0x12);
        EXPECT_EQ(d[3], 0x34);
        const std::string ip = "127.0.0." + std::to_string(k + 1);
        EXPECT_EQ(from, ip + ":" + std::to_string(sim.NetFinderPort()));
        // The same number that ends the instrument's address, so for k = 2 both are 3.
        EXPECT_EQ(d[23], k + 1);
        // Serial numbers count up from 1234, so the three instruments report 1234, 1235 and 1236.
        EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + 32),
                     ("Halvex QMD416 - S/N " + std::to_string(1234 + k)).c_str());
        EXPECT_EQ(sim.Field(k + 1, "udp").substr(0, ip.size()), ip);
    }
    // A direct request reaches only the instrument asked; anything else gets no answer.
    udp.Send(Discovery(7), sim.NetFinderPort(), "127.0.0.2");
    // The request without its last byte, sent to a different instrument, so that an answer to it
    // would show up as a second sender.
    udp.Send({0x00, 0x00, 0x00, 0x07, 0xF4}, sim.NetFinderPort(), "127.0.0.3");
    // Room for three datagrams although one is expected: a wrong extra answer is then received and
    // counted instead of being left unread.
    replies = udp.ReceiveDatagrams(500ms, 3);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].second.substr(0, 10), "127.0.0.2:");
    // The low byte of id 7 shows that this answers the direct request and is no late answer to the
    // broadcast with id 0x1234.
    EXPECT_EQ(replies[0].first[3], 7);
}

TEST(SimDiscovery, UptimeOptionSetsTheReportedUptime) {
    // 93784 s = 86400 + 2 * 3600 + 3 * 60 + 4.
    CSimProcess sim({"--port", "0", "--netfinder-port", "0", "--no-serial", "--uptime", "93784"});
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    udp.Send(Discovery(1), sim.NetFinderPort());
    const auto replies = udp.ReceiveDatagrams(kWait, 1);
    ASSERT_EQ(replies.size(), 1u);
    const auto& d = replies[0].first;
    ASSERT_GE(d.size(), 32u);
    // 1 day, 2 hours, 3 minutes and 4 seconds, and a moment more.
    EXPECT_EQ((std::vector<int>{d[4], d[5], d[6], d[7]}), (std::vector<int>{0, 1, 2, 3}));
    // The clock runs on between the start and the request, so the seconds have only a lower bound.
    EXPECT_GE(d[12], 4);
}

TEST(SimDiscovery, InstrumentsByPortShareOneAddress) {
    // With --by-port the instruments differ by port and not by address, so one request to the
    // default address must bring two answers.
    CSimProcess sim(
        {"--port", "0", "--netfinder-port", "0", "--no-serial", "--instruments", "2", "--by-port"});
    ASSERT_TRUE(sim.Ready());
    EXPECT_NE(sim.UdpPort(1), sim.UdpPort(2));
    CUdpClient udp;
    udp.Send(Discovery(99), sim.NetFinderPort());
    const auto replies = udp.ReceiveDatagrams(kWait, 2);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_NE(replies[0].second, replies[1].second); // each answers from its own port
    udp.Send(Request(CMD_SEND_STATUS), sim.UdpPort(2));
    const auto frame = udp.ReceiveFrame(kWait);
    ASSERT_TRUE(frame.has_value());
    ArrayStatus s;
    // Steps over the 6 header bytes and takes the 100 bytes of payload, leaving out the 2 checksum
    // bytes.
    CQMD416Status::DecodeStatus(std::span(frame->bytes).subspan(6, 100), s);
    // Instrument 2 carries the first serial number plus one, which proves that its port leads to
    // it and not to instrument 1.
    EXPECT_EQ(s.SerialNumber, 1235u);
}

class SimFault : public ::testing::Test {
protected:
    // Puts the fault under test after the common options: free ports and one fixed seed for each
    // fault test.
    static std::vector<std::string> Args(std::initializer_list<std::string> extra) {
        std::vector<std::string> args = {"--port", "0", "--netfinder-port", "0", "--seed", "3"};
        args.insert(args.end(), extra);
        return args;
    }
    // One packet shared by the fault tests. The next IdentifyPacket call overwrites it, so its
    // fields must be read before another frame is parsed.
    static RxPacket& Rx() {
        static RxPacket rx;
        return rx;
    }
};

TEST_F(SimFault, DropAllMeansNoReply) {
    // The value is a fraction of the replies: 1 drops all of them, and 1.5 is refused in
    // BadOptionsAreRefusedWithAMessage.
    CSimProcess sim(Args({"--no-serial", "--drop", "1"}));
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    udp.Send(Request(CMD_SEND_STATUS), sim.UdpPort());
    EXPECT_FALSE(udp.ReceiveFrame(400ms).has_value());
    // Discovery answers go through the same fault as replies to instrument requests.
    udp.Send(Discovery(5), sim.NetFinderPort());
    EXPECT_TRUE(udp.ReceiveDatagrams(400ms, 1).empty());
}

TEST_F(SimFault, CorruptChecksumIsAReceiveError) {
    CSimProcess sim(Args({"--corrupt", "1"}));
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    udp.Send(Request(CMD_SEND_STATUS), sim.UdpPort());
    const auto frame = udp.ReceiveFrame(kWait);
    // The frame must still arrive: the client gathers it whole, and only the parser finds the
    // checksum wrong.
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(CPacketParser().IdentifyPacket(frame->bytes, Rx()), PK_ERROR);
    // PK_ERROR alone could have another cause, so the status pins it to the checksum.
    EXPECT_EQ(Rx().status, RX_CHECKSUM_ERROR);
    CPtyClient pty(sim.Field(1, "pty"));
    pty.Write(Request(CMD_SEND_STATUS));
    const auto serial = pty.ReceiveFrame(kWait);
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(CPacketParser().IdentifyPacket(*serial, Rx()), PK_ERROR);
}

TEST_F(SimFault, SplitRepliesAreGatheredAcrossDatagrams) {
    CSimProcess sim(Args({"--no-serial", "--split", "10"}));
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    udp.Send(Request(CMD_SEND_STATUS), sim.UdpPort());
    const auto frame = udp.ReceiveFrame(kWait);
    ASSERT_TRUE(frame.has_value());
    // The status frame is 6 + 100 + 2 = 108 bytes, sent as ten pieces of 10 bytes and a last one
    // of 8.
    EXPECT_EQ(frame->nDatagrams, 11);
    EXPECT_EQ(CPacketParser().IdentifyPacket(frame->bytes, Rx()), PK_ARRAY_STATUS);
}

TEST_F(SimFault, LongRepliesAreSplitAtTheDatagramLimit) {
    CSimProcess sim(Args({"--no-serial", "--max-datagram", "512"}));
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    udp.Send(Request(CMD_SEND_512_BYTE_MISC_DATA), sim.UdpPort());
    const auto frame = udp.ReceiveFrame(kWait);
    ASSERT_TRUE(frame.has_value());
    // The payload of 512 bytes makes a frame of 520, which is 8 bytes over the limit: one datagram
    // of 512 and one of 8.
    EXPECT_EQ(frame->nDatagrams, 2);
    EXPECT_EQ(CPacketParser().IdentifyPacket(frame->bytes, Rx()), PK_TEXT_DATA);
}

TEST_F(SimFault, DelayedRepliesComeLate) {
    CSimProcess sim(Args({"--no-serial", "--delay", "600"}));
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    udp.Send(Request(CMD_REQ_ACK_PACKET), sim.UdpPort());
    // Nothing may come in the first 150 ms of the 600 ms delay. No second request is sent, so the
    // frame received next is the late answer to this one.
    EXPECT_FALSE(udp.ReceiveFrame(150ms).has_value());
    EXPECT_TRUE(udp.ReceiveFrame(3000ms).has_value());
}

TEST_F(SimFault, GarbageBeforeTheFrame) {
    CSimProcess sim(Args({"--garbage", "5"}));
    ASSERT_TRUE(sim.Ready());
    // UDP: the garbage is a datagram of its own, which the reassembly ignores.
    CUdpClient udp;
    udp.Send(Request(CMD_REQ_ACK_PACKET), sim.UdpPort());
    // Reads plain datagrams, because ReceiveFrame would hide the garbage this test wants to see.
    const auto datagrams = udp.ReceiveDatagrams(kWait, 2);
    ASSERT_EQ(datagrams.size(), 2u);
    EXPECT_EQ(datagrams[0].first.size(), 5u);
    // An acknowledgement without payload. Its first six bytes add up to 0x2EE, and 0x10000 - 0x2EE
    // = 0xFD12 is the checksum.
    EXPECT_EQ(datagrams[1].first,
              (std::vector<std::uint8_t>{0xF5, 0xFA, 0xFF, 0x00, 0x00, 0x00, 0xFD, 0x12}));
    // Serial: the bytes precede the frame in the stream, so the stream reassembly stops listening.
    CPtyClient pty(sim.Field(1, "pty"));
    pty.Write(Request(CMD_REQ_ACK_PACKET));
    bool bHangup = false;
    const std::vector<std::uint8_t> raw = pty.ReadRaw(500ms, bHangup);
    // 5 bytes of garbage and the 8 bytes of the acknowledgement, so the frame's first byte is at
    // index 5.
    ASSERT_EQ(raw.size(), 13u);
    EXPECT_NE(raw[0], 0xF5);
    EXPECT_EQ(raw[5], 0xF5);
    pty.Write(Request(CMD_REQ_ACK_PACKET));
    EXPECT_FALSE(pty.ReceiveFrame(500ms).has_value());
}

TEST_F(SimFault, AnswersFromAForeignPortOrAddress) {
    {
        // The inner blocks end the first simulator before the second one starts.
        CSimProcess sim(Args({"--no-serial", "--foreign-port"}));
        ASSERT_TRUE(sim.Ready());
        CUdpClient udp;
        udp.Send(Request(CMD_SEND_STATUS), sim.UdpPort());
        const auto frame = udp.ReceiveFrame(kWait);
        ASSERT_TRUE(frame.has_value());
        // The ten characters include the colon, so an address that merely begins the same way does
        // not match.
        EXPECT_EQ(frame->strFrom.substr(0, 10), "127.0.0.1:");
        // Same address but not the port the request went to. The client must therefore accept a
        // frame from a sender it did not address.
        EXPECT_NE(frame->strFrom, sim.Field(1, "udp"));
    }
    {
        CSimProcess sim(Args({"--no-serial", "--foreign-address", "127.0.0.9"}));
        ASSERT_TRUE(sim.Ready());
        CUdpClient udp;
        udp.Send(Request(CMD_SEND_STATUS), sim.UdpPort());
        const auto frame = udp.ReceiveFrame(kWait);
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->strFrom.substr(0, 10), "127.0.0.9:");
    }
}

TEST_F(SimFault, StopsAnsweringAfterNRequests) {
    CSimProcess sim(Args({"--stop-after", "2"}));
    ASSERT_TRUE(sim.Ready());
    CUdpClient udp;
    // The first two requests use up the allowance of --stop-after 2; the third must stay
    // unanswered.
    for (int i = 0; i < 2; ++i) {
        udp.Send(Request(CMD_REQ_ACK_PACKET), sim.UdpPort());
        EXPECT_TRUE(udp.ReceiveFrame(kWait).has_value()) << i;
    }
    udp.Send(Request(CMD_REQ_ACK_PACKET), sim.UdpPort());
    EXPECT_FALSE(udp.ReceiveFrame(400ms).has_value());
    // Each front end counts its own requests.
    CPtyClient pty(sim.Field(1, "pty"));
    pty.Write(Request(CMD_REQ_ACK_PACKET));
    EXPECT_TRUE(pty.ReceiveFrame(kWait).has_value());
}

TEST_F(SimFault, ClosesTheTerminalMidReply) {
    // Declared before the simulator and so destroyed after it: the folder still exists while the
    // simulator removes its link.
    const CTempFolder folder("qmd416-sim-close");
    const std::string link = (folder.Path() / "COM1").string();
    CSimProcess sim(Args({"--no-udp", "--no-netfinder", "--close-pty-after", "1", "--link", link}));
    ASSERT_TRUE(sim.Ready());
    CPtyClient pty(link);
    ASSERT_TRUE(pty.IsOpen());
    pty.Write(Request(CMD_SEND_STATUS));
    ASSERT_TRUE(pty.ReceiveFrame(kWait).has_value());
    pty.Write(Request(CMD_SEND_STATUS));
    bool bHangup = false;
    // Reads whatever arrives until the terminal hangs up or the time is over; ReceiveFrame could
    // not hand back a partial frame.
    const std::vector<std::uint8_t> raw = pty.ReadRaw(kWait, bHangup);
    EXPECT_EQ(raw.size(), 54u); // half of the 108-byte status frame
    EXPECT_TRUE(bHangup);
    struct stat st {};
    // lstat looks at the link itself. stat would also fail on a link left behind that points to a
    // closed terminal, and so could not show that the link was removed.
    EXPECT_NE(lstat(link.c_str(), &st), 0); // the link went with the terminal
}

// A serial client that sends requests and never reads: the replies the terminal cannot take wait in
// a queue of bounded size, the rest are dropped and counted, and the instrument answers normally
// once the client reads again.
TEST_F(SimFault, RepliesToASerialClientThatNeverReadsAreBounded) {
    const CTempFolder folder("qmd416-sim-unread");
    const std::string link = (folder.Path() / "COM1").string();
    CSimProcess sim(Args({"--no-udp", "--no-netfinder", "--link", link}));
    ASSERT_TRUE(sim.Ready());
    // Opened directly, to control when it is read. O_NONBLOCK makes a write take what fits instead
    // of blocking, and O_NOCTTY keeps the terminal from becoming the controlling one of the test
    // process.
    const int fd = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    termios tio{};
    tcgetattr(fd, &tio);
    // Raw mode turns off echo, line editing and character translation, which would alter or hold
    // back binary frames.
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);

    // 30000 status requests: about 3.2 MB of replies, far more than the terminal holds.
    const std::vector<std::uint8_t> request = Request(CMD_SEND_STATUS);
    constexpr std::size_t kRequests = 30000;
    std::vector<std::uint8_t> requests;
    for (std::size_t i = 0; i < kRequests; ++i) {
        requests.insert(requests.end(), request.begin(), request.end());
    }
    // One deadline covers both the sending and the wait for the simulator to read, so the two
    // loops together cannot hang the test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::size_t sent = 0;
    while (sent < requests.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLOUT, 0};
        // Waits at most 100 ms at a time, so that the deadline is looked at again even if the
        // terminal never takes more.
        if (poll(&p, 1, 100) == 1) {
            const ssize_t n = write(fd, requests.data() + sent, requests.size() - sent);
            // A write may take part of the data or fail because the queue has filled again.
            // Failure counts as nothing sent, and the next round goes on from the same offset.
            sent += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    ASSERT_EQ(sent, requests.size());
    // Until the simulator has read every request.
    int unread = 1;
    while (unread > 0 && std::chrono::steady_clock::now() < deadline) {
        // Asks how many written bytes are still waiting in the terminal's output queue; zero means
        // the other side has taken them all.
        ASSERT_EQ(ioctl(fd, TIOCOUTQ, &unread), 0);
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(unread, 0);
    // An empty queue shows that the requests were read, not that they were handled, so the
    // simulator gets a moment to produce or drop the last replies.
    std::this_thread::sleep_for(300ms);

    std::size_t received = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // Half a second without data is taken as the end of what had been queued.
        if (poll(&p, 1, 500) != 1) {
            break;
        }
        std::uint8_t buffer[65536];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    const std::size_t all = kRequests * 108;
    EXPECT_GT(received, 0u);
    // All replies would be 30000 * 108 = 3240000 bytes, so less than 810000 may arrive. An
    // unbounded queue would deliver far more.
    EXPECT_LT(received, all / 4) << "of " << all << " bytes of replies";
    close(fd);

    // A new client on the same link shows that the terminal outlived the flood and that no
    // leftover bytes stand before the next frame.
    CPtyClient pty(link);
    ASSERT_TRUE(pty.IsOpen());
    pty.Write(request);
    const auto frame = pty.ReceiveFrame(kWait);
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->size(), 108u);
    EXPECT_NE(sim.Output().find("[1] serial: the client reads nothing; replies dropped"), std::string::npos);
}

TEST(SimProgram, VerboseLogAndCleanExitOnSigterm) {
    const CTempFolder folder("qmd416-sim-log");
    const std::string link = (folder.Path() / "COM1").string();
    CSimProcess sim({"-v", "--port", "0", "--netfinder-port", "0", "--link", link});
    ASSERT_TRUE(sim.Ready());
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    CUdpClient udp;
    udp.Send(Request(CMD_SEND_STATUS), sim.UdpPort());
    ASSERT_TRUE(udp.ReceiveFrame(kWait).has_value());
    udp.Send(TextRequest(CMD_READ_TEXT_CONFIGURATION, "HVSE=?;"), sim.UdpPort());
    ASSERT_TRUE(udp.ReceiveFrame(kWait).has_value());
    // Stops the program before its output is read, so the log is complete down to its last line.
    EXPECT_EQ(sim.Terminate(), 0);
    const std::string log = sim.Output();
    EXPECT_NE(log.find("> 01 01 len=0 SEND STATUS\n"), std::string::npos) << log;
    EXPECT_NE(log.find("< 80 03 len=100 array status\n"), std::string::npos) << log;
    // "HVSE=OFF;" has 9 characters, the length in the log line; the request with "?" is logged
    // separately.
    EXPECT_NE(log.find("< 82 07 len=9 configuration readback \"HVSE=OFF;\"\n"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped\n"), std::string::npos);
    EXPECT_NE(lstat(link.c_str(), &st), 0);
}

// Runs the simulator to its end with `args` as a shell would split them ('...' groups); returns
// its exit code and everything it printed.
std::pair<int, std::string> RunSim(const std::string& args) {
    std::vector<std::string> words;
    std::string word;
    bool bQuoted = false;
    bool bInWord = false;
    for (const char c : args) {
        // The quote itself is not copied. Marking the word as begun lets '' yield an empty
        // argument, while --config 'HVS1=9999;' gives the two words --config and HVS1=9999;.
        if (c == '\'') {
            bQuoted = !bQuoted;
            bInWord = true;
        } else if (c == ' ' && !bQuoted) {
            // Only a word that was begun is stored, so several spaces in a row produce no empty
            // arguments.
            if (bInWord) {
                words.push_back(word);
            }
            word.clear();
            bInWord = false;
        } else {
            word += c;
            bInWord = true;
        }
    }
    // The last word has no space after it to end it.
    if (bInWord) {
        words.push_back(word);
    }
    // Bounded: a simulator that started after all is stopped at the time-out.
    qmd416test::RunSetup setup;
    setup.timeoutMs = 10000;
    const qmd416test::ProgramRun run = qmd416test::RunProgram(qmd416test::SimPath(), words, setup);
    // Both streams are joined, so callers find a message whichever stream it was written to.
    return {run.code, run.out + run.err};
}

TEST(SimProgram, HelpNamesEveryOption) {
    const auto [code, help] = RunSim("--help");
    EXPECT_EQ(code, 0);
    // The list is kept by hand: an option missing from it is not looked for, so a new option has
    // to be added here too.
    for (const char* option : {"--help",
                               "--version",
                               "--verbose",
                               "--seed",
                               "--time-scale",
                               "--uptime",
                               "--address",
                               "--port",
                               "--netfinder-port",
                               "--broadcast-address",
                               "--max-datagram",
                               "--no-udp",
                               "--no-netfinder",
                               "--no-serial",
                               "--link",
                               "--instruments",
                               "--by-port",
                               "--serial-number",
                               "--name",
                               "--info",
                               "--mac",
                               "--interface-state",
                               "--device-type",
                               "--firmware",
                               "--build",
                               "--processor-status",
                               "--config",
                               "--fault-channel",
                               "--disable-channel",
                               "--faults-on",
                               "--drop",
                               "--corrupt",
                               "--split",
                               "--delay",
                               "--garbage",
                               "--foreign-port",
                               "--foreign-address",
                               "--stop-after",
                               "--close-pty-after",
                               "SIGINT",
                               "SIGTERM"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
}

TEST(SimProgram, BadOptionsAreRefusedWithAMessage) {
    const struct {
        const char* args;
        const char* message;
    } cases[] = {
        {"--bogus", "unknown option \"--bogus\""},
        {"--address 192.168.0.28", "is not a loopback address"},
        {"--drop 1.5", "bad value for --drop"},
        {"--instruments 11", "bad value for --instruments"},
        {"--uptime -1", "bad value for --uptime"},
        {"--port", "--port needs a value"},
        {"--no-udp --no-netfinder --config 'HVS1=9999;'", "--config refused"},
    };
    for (const auto& c : cases) {
        // The common options come first, so a simulator that wrongly accepted the rest would use
        // free ports and no terminal. They also leave the lone "--port" last on the line, where no
        // value can follow it.
        const auto [code, out] = RunSim("--no-serial --port 0 --netfinder-port 0 " + std::string(c.args));
        EXPECT_NE(code, 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
    }
}

} // namespace
