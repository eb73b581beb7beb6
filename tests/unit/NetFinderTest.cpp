/*
 * Checks how instrument replies are recognised, decoded and listed, whether they come as broadcast
 * datagrams, directed datagrams, serial bytes or a USB frame. MakeRecord builds the bare record
 * that the broadcast tests use as it is; ReplyFrame and a local lambda wrap it in a six-byte
 * header and two closing bytes for the other routes. Decoding fills a CNetFinderEntry, and the
 * list keeps one entry per address up to a fixed number. The acceptance checks are separate calls
 * from the decoding and the list update, so the tests exercise them apart. Many cases probe sizes,
 * because a record must be readable when it is cut short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/Ipv4Address.h"
#include "Protocol/NetFinderList.h"
#include "Protocol/NetFinderSerialReceiver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A reply record as an instrument sends it after a broadcast.
Bytes MakeRecord(std::uint8_t state, int requestId, std::array<std::uint8_t, 4> ip,
                 const std::vector<std::string>& texts = {"Halvex QMD416 - S/N 1234", "Info line", "Up time",
                                                          "Link time"}) {
    // The fixed part is 32 bytes; the texts follow it directly, so their positions depend on the
    // lengths of the ones before.
    Bytes r(32, 0);
    // A broadcast reply is refused when this byte is 0, as BroadcastAcceptance shows.
    r[0] = 1;
    r[1] = state;
    // High byte first: id 321 is stored as 0x01, 0x41.
    r[2] = static_cast<std::uint8_t>(requestId >> 8);
    r[3] = static_cast<std::uint8_t>(requestId);
    r[4] = 0x01, r[5] = 0x02; // 258 days
    // The seconds of both time spans sit apart from their other units: bytes 4 to 7 and 12 form
    // the first span, bytes 8 to 11 and 13 the second.
    r[6] = 3, r[7] = 4, r[12] = 5;
    r[8] = 0, r[9] = 0, r[10] = 0, r[11] = 0, r[13] = 9;
    const std::uint8_t mac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
    std::copy(mac, mac + 6, r.begin() + 14);
    std::copy(ip.begin(), ip.end(), r.begin() + 20);
    // Distinct values in bytes 24 to 31 let a test tell a shifted copy from a right one: the last
    // must read 0xA7.
    for (int i = 0; i < 8; ++i) {
        r[static_cast<std::size_t>(24 + i)] = static_cast<std::uint8_t>(0xA0 + i);
    }
    // Order matters: name, info line, label of the first span, label of the second. An empty text
    // still takes its NUL, which keeps the later ones in place.
    for (const std::string& t : texts) {
        r.insert(r.end(), t.begin(), t.end());
        r.push_back(0);
    }
    return r;
}

TEST(NetFinderRequest, BroadcastDatagramAndIdRange) {
    // The id travels high byte first in bytes 2 and 3; the other four bytes are fixed.
    const auto d = BuildNetFinderBroadcast(0x1234);
    EXPECT_EQ(Bytes(d.begin(), d.end()), (Bytes{0x00, 0x00, 0x12, 0x34, 0xF4, 0xFA}));
    // The whole 32-bit range is scaled down to ids 1 to 32767: the middle value gives 16384, and
    // both 0 and 1 give 1, so an id of 0 is not produced at the low end.
    const struct {
        std::uint32_t random;
        int id;
    } cases[] = {{0, 1}, {0xFFFFFFFFu, 32767}, {0x80000000u, 16384}, {1, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(RequestIdFromRandom(c.random), c.id) << c.random;
    }
}

// Leading units that are zero are left out, but once a unit is shown the smaller ones follow even
// at zero, and seconds appear even alone. Units are not carried over (255 minutes stays 255) and
// the plural is used for 1 as well.
TEST(NetFinderText, TimeSpanForms) {
    const struct {
        int d, h, m, s;
        const char* text;
    } cases[] = {
        {0, 0, 0, 5, "5 seconds"},
        {1, 0, 0, 7, "1 days, 0 hours, 0 minutes, 7 seconds"},
        {0, 2, 0, 0, "2 hours, 0 minutes, 0 seconds"},
        {0, 0, 3, 1, "3 minutes, 1 seconds"},
        {65535, 255, 255, 255, "65535 days, 255 hours, 255 minutes, 255 seconds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatTimeSpan(c.d, c.h, c.m, c.s), c.text);
    }
}

// States 0 to 4 have texts of their own; the values tried above them, 7 and 255, share the unknown
// text and white.
TEST(NetFinderText, InterfaceStates) {
    const struct {
        std::uint8_t state;
        const char* text;
        RgbColour colour;
    } cases[] = {
        {0, "Interface is open (unconnected)", {0, 128, 0}},
        {1, "Interface is connected (sharing is allowed)", {255, 255, 0}},
        {2, "Interface is connected (sharing is not allowed)", {255, 0, 0}},
        {3, "Interface is locked", {255, 0, 0}},
        {4, "Interface is unavailable because USB is connected", {192, 192, 192}},
        {7, "Interface configuration unknown", {255, 255, 255}},
        {255, "Interface configuration unknown", {255, 255, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InterfaceStateText(c.state), c.text);
        // The cast makes the message show a number, since a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(InterfaceStateColour(c.state), c.colour) << int(c.state);
    }
}

TEST(NetFinderDecode, FullRecordAndItsTexts) {
    CNetFinderEntry e;
    // The port is an argument because it belongs to the datagram's sender and is not part of the
    // record.
    DecodeNetFinderReply(e, MakeRecord(1, 77, {127, 0, 0, 5}), 3040);
    EXPECT_TRUE(e.m_bValid);
    EXPECT_EQ(e.m_nSenderPort, 3040);
    EXPECT_EQ(e.m_firstSpan.nDays, 258);
    EXPECT_EQ(e.m_reserved[7], 0xA7);
    EXPECT_EQ(e.m_dwAddress, Ipv4FromBytes(127, 0, 0, 5));
    // Decoding appends the colon and a space to the label; the display text then has two spaces
    // before the span.
    EXPECT_EQ(e.m_strFirstLabel, "Up time: ");
    EXPECT_EQ(e.m_colour, (RgbColour{255, 255, 0}));
    EXPECT_EQ(e.m_strDisplay, "Halvex QMD416 - S/N 1234\r\n"
                              "Connection: Interface is connected (sharing is allowed)\r\n"
                              "IP Address: 127.0.0.5\r\n"
                              "Info line\r\n"
                              "MAC Address: 00-1a-2b-3c-4d-fe\r\n"
                              "Up time:  258 days, 3 hours, 4 minutes, 5 seconds\r\n"
                              "Link time:  9 seconds\r\n");
    // The local form puts the given connection text in place of the interface state and leaves out
    // the IP address and the second time span.
    EXPECT_EQ(FormatNetFinderLocalText(e, "RS232 - COM3"),
              "Halvex QMD416 - S/N 1234\r\n"
              "Connection: RS232 - COM3\r\n"
              "Info line\r\n"
              "MAC Address: 00-1a-2b-3c-4d-fe\r\n"
              "Up time:  258 days, 3 hours, 4 minutes, 5 seconds\r\n");
}

TEST(NetFinderDecode, TextsWithoutNulStopAtTheEndOfTheData) {
    Bytes r = MakeRecord(0, 1, {127, 0, 0, 2}, {"Name", "Inf"});
    // The data now ends right after the "f", so the end of the span has to end the text.
    r.pop_back(); // "Inf" loses its NUL
    // Bytes that lie beyond the record must not be read, even when memory follows it.
    r.insert(r.end(), {'X', 'Y', 0});
    CNetFinderEntry e;
    // The span covers 40 of the 43 bytes. The three extra ones belong to the same vector, so
    // reading too far would show up as "InfXY" and not as a crash.
    DecodeNetFinderReply(e, std::span<const std::uint8_t>(r.data(), r.size() - 3), 0);
    EXPECT_EQ(e.m_strName, "Name");
    EXPECT_EQ(e.m_strInfo, "Inf");
    // A label that is absent decodes as empty and still gets its colon and space.
    EXPECT_EQ(e.m_strFirstLabel, ": ");
    EXPECT_EQ(e.m_strSecondLabel, ": ");
}

// Six bytes reach just to the end of the first day count, 0 x 256 + 9 = 9. The address would start
// at byte 20, so it reads as zero.
TEST(NetFinderDecode, ShortRecordReadsMissingFieldsAsZero) {
    const Bytes r = {1, 3, 0, 1, 0, 9};
    CNetFinderEntry e;
    DecodeNetFinderReply(e, r, 0);
    EXPECT_EQ(e.m_nInterfaceState, 3);
    EXPECT_EQ(e.m_firstSpan.nDays, 9);
    EXPECT_EQ(e.m_dwAddress, 0u);
    EXPECT_EQ(e.m_strName, "");
}

// The result is the text after the mark, not a number, so "01234" keeps its zero and "12ab" its
// letters. The number it starts with must be above zero: "0" and "-5" give an empty result, while
// "+7" passes with its sign. Spaces and tabs around the parts are ignored.
TEST(NetFinderIdentity, SerialNumberRules) {
    const struct {
        const char* line;
        const char* serial;
    } cases[] = {
        {"Halvex QMD416 - S/N 01234", "01234"},
        {"Halvex QMD416 - S/N 0", ""},
        {"Halvex QMD417 - S/N 55", ""},
        {"halvex qmd416 - S/N 55", ""}, // the name must match exactly here
        {"  Halvex QMD416\t - S/N   42  ", "42"},
        {"Halvex QMD416 - S/N", ""},
        {"Halvex QMD416 - S/N -5", ""},
        {"Halvex QMD416 - S/N +7", "+7"},
        {"Halvex QMD416 S/N 5", ""}, // no " -"
        {"Halvex QMD416 - SN 5", ""},
        {"Halvex QMD416 - S/N 12ab", "12ab"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseDeviceIdentity(c.line), c.serial) << c.line;
    }
}

// The two flags answer different questions: another model can carry the serial mark, but without
// the mark the model flag is false too, even when the name fits.
TEST(NetFinderIdentity, ConnectRuleIgnoresCase) {
    const struct {
        const char* text;
        bool bMark, bQmd416;
    } cases[] = {
        {"Halvex QMD416 - S/N 1\r\nConnection: x\r\n", true, true},
        {"HALVEX qmd416 - S/N 1", true, true},
        {"Halvex QMD999 - S/N 1", true, false},
        {"Halvex QMD416\r\n", false, false},
    };
    for (const auto& c : cases) {
        const DeviceNameCheck check = CheckDeviceName(c.text);
        EXPECT_EQ(check.bHasSerialMark, c.bMark) << c.text;
        EXPECT_EQ(check.bIsQmd416, c.bQmd416) << c.text;
    }
}

class NetFinderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Reset first: it sets the request id to 0, so doing it second would wipe the 321 that the
        // acceptance test relies on.
        ResetList(list);
        list.m_nRequestId = 321;
    }
    CNetFinderList list;
};

// The address is the key. The third reply lands in the slot of the first and replaces its name,
// state and port, while the last index stays at 1.
TEST_F(NetFinderListTest, SameAddressTwiceKeepsOneEntryHoldingTheLaterReply) {
    EXPECT_EQ(UpdateNetFinderList(list, MakeRecord(0, 321, {127, 0, 0, 2}), 4000), 0);
    EXPECT_EQ(UpdateNetFinderList(list, MakeRecord(0, 321, {127, 0, 0, 3}), 4001), 1);
    EXPECT_EQ(UpdateNetFinderList(list, MakeRecord(2, 321, {127, 0, 0, 2}, {"Again", "", "", ""}), 4002), 0);
    EXPECT_EQ(list.m_nLastIndex, 1);
    EXPECT_EQ(list.m_entries[0].m_strName, "Again");
    EXPECT_EQ(list.m_entries[0].m_nInterfaceState, 2);
    EXPECT_EQ(list.m_entries[0].m_nSenderPort, 4002);
    EXPECT_EQ(FindEntryByAddress(list, Ipv4FromBytes(127, 0, 0, 3)), 1);
    EXPECT_EQ(FindEntryByAddress(list, Ipv4FromBytes(127, 0, 0, 9)), -1);
}

// The list holds ten entries. The eleventh reply gets -1 and displaces nobody: the last index
// stays 9 and its address cannot be found.
TEST_F(NetFinderListTest, EleventhDeviceIsDropped) {
    for (int i = 0; i < 11; ++i) {
        const int index = UpdateNetFinderList(list, MakeRecord(0, 321, {127, 0, 1, std::uint8_t(i)}), 3040);
        EXPECT_EQ(index, i < 10 ? i : -1);
    }
    EXPECT_EQ(list.m_nLastIndex, 9);
    EXPECT_EQ(FindEntryByAddress(list, Ipv4FromBytes(127, 0, 1, 10)), -1);
    ResetList(list);
    EXPECT_EQ(list.m_nLastIndex, -1);
    EXPECT_EQ(list.m_nRequestId, 0);
    // Entry 9 was filled above, so this shows that a reset clears the entries and does not just
    // move the last index.
    EXPECT_FALSE(list.m_entries[9].m_bValid);
    EXPECT_EQ(list.m_entries[9].m_colour, (RgbColour{255, 255, 255}));
}

// A reply needs at least the 32 fixed bytes, the id of the current request and a first byte that
// is not 0. The texts are optional, so exactly 32 bytes pass and 31 do not.
TEST_F(NetFinderListTest, BroadcastAcceptance) {
    Bytes good = MakeRecord(0, 321, {127, 0, 0, 2});
    EXPECT_TRUE(IsBroadcastReply(list, good));
    const Bytes shortOne(good.begin(), good.begin() + 31);
    EXPECT_FALSE(IsBroadcastReply(list, shortOne));
    EXPECT_TRUE(IsBroadcastReply(list, std::span<const std::uint8_t>(good.data(), 32)));
    Bytes stale = MakeRecord(0, 320, {127, 0, 0, 2});
    EXPECT_FALSE(IsBroadcastReply(list, stale));
    good[0] = 0;
    EXPECT_FALSE(IsBroadcastReply(list, good));
}

TEST(NetFinderDirected, AcceptanceAndBoundedRecord) {
    const std::uint32_t asked = Ipv4FromBytes(127, 0, 0, 1);
    const Bytes record = MakeRecord(0, 0, {127, 0, 0, 1});
    // The length field and the real number of data bytes are set apart, so that a case can make
    // them disagree. Data beyond the record stays zero.
    auto frame = [&](std::size_t lengthField, std::size_t dataBytes, std::uint8_t pid2 = 0x08) {
        Bytes f(6 + dataBytes + 2, 0);
        f[0] = 0xF5, f[1] = 0xFA, f[2] = 0x82, f[3] = pid2;
        f[4] = std::uint8_t(lengthField >> 8), f[5] = std::uint8_t(lengthField);
        for (std::size_t i = 0; i < dataBytes && i < record.size(); ++i) {
            f[6 + i] = record[i];
        }
        f[6 + dataBytes] = 0x12;
        f[7 + dataBytes] = 0x34;
        return f;
    };
    // The length field must be smaller than the whole datagram, and the record ends at the
    // datagram's end at the latest. With n record bytes the datagram has n + 8: a field of n + 8
    // is refused, while n + 7 passes and is cut to the n + 2 bytes after the header. In the
    // largest case 4096 - 6 = 4090 bytes remain.
    const struct {
        const char* what;
        Bytes datagram;
        std::uint32_t sender;
        bool bAccepted;
        std::size_t recordSize;
    } cases[] = {
        {"whole frame", frame(record.size(), record.size()), asked, true, record.size()},
        {"other sender", frame(record.size(), record.size()), Ipv4FromBytes(127, 0, 0, 2), false, 0},
        {"other pid", frame(record.size(), record.size(), 0x07), asked, false, 0},
        {"length equals datagram", frame(record.size() + 8, record.size()), asked, false, 0},
        {"length past the data is cut", frame(record.size() + 7, record.size()), asked, true,
         record.size() + 2},
        {"too short", Bytes{0xF5, 0xFA, 0x82}, asked, false, 0},
        {"largest datagram", frame(4089 + 6, 4088), asked, true, 4090},
    };
    for (const auto& c : cases) {
        std::span<const std::uint8_t> out;
        EXPECT_EQ(IsDirectedReply(c.datagram, c.sender, asked, out), c.bAccepted) << c.what;
        if (c.bAccepted) {
            EXPECT_EQ(out.size(), c.recordSize) << c.what;
            // The record is a view into the datagram and no copy, so it must not be used after the
            // datagram is gone.
            EXPECT_EQ(out.data(), c.datagram.data() + 6) << c.what;
        }
    }
}

TEST(Ipv4Text, ParseAndFormat) {
    // The first number of the address sits in the lowest byte: 0xC0 is 192 and the top byte 0xFF
    // is 255.
    EXPECT_EQ(FormatIpv4(0xFF00A8C0), "192.168.0.255");
    EXPECT_EQ(Ipv4FromBytes(192, 168, 0, 255), 4278233280u);
    // Four numbers up to 255 are needed with nothing before, between or after them but the dots; a
    // four-digit part fails even when its value is small.
    const struct {
        const char* text;
        bool bOk;
        std::uint32_t value;
    } cases[] = {
        {"127.255.255.255", true, Ipv4FromBytes(127, 255, 255, 255)},
        {"0.0.0.0", true, 0},
        {"256.0.0.1", false, 0},
        {"1.2.3", false, 0},
        {"1.2.3.4.", false, 0},
        {"1.2.3.4 ", false, 0},
        {"1..3.4", false, 0},
        {"0001.2.3.4", false, 0},
        {"a.b.c.d", false, 0},
    };
    for (const auto& c : cases) {
        std::uint32_t v = 0;
        EXPECT_EQ(ParseIpv4(c.text, v), c.bOk) << c.text;
        // For refused texts the output must still read 0, the value it had before the call.
        EXPECT_EQ(v, c.value) << c.text;
    }
}

// The "SEND NETFINDER PACKET" reply frame around `record` (checksum not examined by the receiver).
Bytes ReplyFrame(const Bytes& record) {
    const std::size_t n = record.size();
    // Six header bytes come before the record and two checksum bytes after it.
    Bytes f(n + 8);
    const std::uint8_t header[] = {0xF5, 0xFA, 0x82, 0x08, std::uint8_t(n >> 8), std::uint8_t(n)};
    std::copy(std::begin(header), std::end(header), f.begin());
    std::copy(record.begin(), record.end(), f.begin() + 6);
    f[n + 6] = 0xAB;
    f[n + 7] = 0xCD;
    return f;
}

// The list is not reset here; a newly built one already has -1 as its last index, which the
// dropped stream test reads.
class SerialReceiverTest : public ::testing::Test {
protected:
    // Feeds `bytes` one at a time; returns the index of the byte that completed a reply, or -1.
    int Feed(const Bytes& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Feeding stops at the first finished reply, so the returned index also shows that no
            // earlier byte finished one.
            if (receiver.OnRxByte(bytes[i], 1, list, "RS232 - COM3")) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    CNetFinderSerialReceiver receiver;
    CNetFinderList list;
};

TEST_F(SerialReceiverTest, ReplyIsDecodedAtItsLastByte) {
    receiver.Reset();
    const Bytes frame = ReplyFrame(MakeRecord(0, 0, {10, 0, 0, 5}));
    // Sent ahead of the frame on purpose: the receiver must still be waiting for the frame's own
    // first byte afterwards.
    EXPECT_FALSE(receiver.OnRxByte(0xF5, 0, list, "x")); // a count of 0 carries no byte
    EXPECT_EQ(Feed(frame), static_cast<int>(frame.size()) - 1);
    EXPECT_EQ(list.m_nLastIndex, 0);
    // A serial reply has no sender port, so 0 is stored.
    EXPECT_EQ(list.m_entries[0].m_nSenderPort, 0);
    EXPECT_EQ(list.m_entries[0].m_strDisplay,
              "Halvex QMD416 - S/N 1234\r\nConnection: RS232 - COM3\r\nInfo line\r\n"
              "MAC Address: 00-1a-2b-3c-4d-fe\r\nUp time:  258 days, 3 hours, 4 minutes, 5 seconds\r\n");
}

// The first two bytes do not match the sync bytes, and after that even a complete good frame is
// ignored. Reset makes the receiver listen again, so it has to be called before each request.
TEST_F(SerialReceiverTest, StreamWithoutSyncIsDroppedUntilTheNextRequest) {
    receiver.Reset();
    Bytes stream = {0x00, 0x11};
    const Bytes frame = ReplyFrame(MakeRecord(0, 0, {10, 0, 0, 5}));
    stream.insert(stream.end(), frame.begin(), frame.end());
    EXPECT_EQ(Feed(stream), -1);
    EXPECT_EQ(list.m_nLastIndex, -1);
    receiver.Reset();
    EXPECT_GE(Feed(frame), 0);
}

TEST_F(SerialReceiverTest, ReplyLongerThanTheBufferIsCutNotOverrun) {
    receiver.Reset();
    Bytes record = MakeRecord(0, 0, {10, 0, 0, 5}, {std::string(5000, 'N')});
    record.pop_back(); // the name runs to the end without its NUL
    const Bytes frame = ReplyFrame(record);
    // The receiver keeps counting up to the announced length after its buffer is full, so the
    // reply still finishes at the last byte of the frame.
    EXPECT_EQ(Feed(frame), static_cast<int>(frame.size()) - 1);
    // What remains of the name is the buffer less the 6 header bytes and the 32 fixed bytes of the
    // record.
    EXPECT_EQ(list.m_entries[0].m_strName.size(), CNetFinderSerialReceiver::kBufferSize - 6 - 32);
}

TEST(LocalReply, UsbFrameDecodesIntoEntryZero) {
    CNetFinderList list;
    // Pretends that an earlier search left five entries; a local reply has to start the list over
    // with a single one.
    list.m_nLastIndex = 4;
    DecodeLocalNetFinderReply(list, ReplyFrame(MakeRecord(4, 0, {10, 0, 0, 6})), "USB Device 1 of 2");
    EXPECT_EQ(list.m_nLastIndex, 0);
    EXPECT_FALSE(list.m_entries[1].m_bValid);
    EXPECT_NE(list.m_entries[0].m_strDisplay.find("\r\nConnection: USB Device 1 of 2\r\n"),
              std::string::npos);
    EXPECT_EQ(list.m_entries[0].m_colour, (RgbColour{192, 192, 192}));
    // A frame cut before its data leaves an empty entry, never a read past the bytes given.
    DecodeLocalNetFinderReply(list, Bytes{0xF5, 0xFA, 0x82, 0x08, 0x10, 0x00}, "USB Device 1 of 1");
    // The length field announces 0x1000 = 4096 bytes and none follow. The name from the frame
    // before must be gone as well.
    EXPECT_EQ(list.m_entries[0].m_strName, "");
}

} // namespace
