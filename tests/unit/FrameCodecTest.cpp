// The frame, its checksum, the parser, identification and the acknowledge texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "TestBytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using qmd416test::Frame;
using qmd416test::Hex;

// ---- BuildFrame: the protocol's exact byte strings ------------------------------------------

struct FrameCase {
    std::uint8_t pid1, pid2;
    Bytes data;
    // The whole frame: F5 FA, the two identifiers, the data length with its high byte first, the
    // data, then the checksum, also high byte first. That is 8 bytes more than the data.
    Bytes frame;
};

class BuildFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BuildFrameTest, ProducesTheProtocolsBytes) {
    const FrameCase& c = GetParam();
    TxPacket tx;
    tx.pid1 = c.pid1;
    tx.pid2 = c.pid2;
    tx.len = static_cast<std::uint16_t>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), tx.data);
    // The output has exactly the size of the expected frame, so the builder must manage without a
    // spare byte.
    Bytes out(c.frame.size());
    ASSERT_TRUE(CPacketBuilder{}.BuildFrame(tx, out));
    EXPECT_EQ(out, c.frame);
    EXPECT_TRUE(CPacketBuilder::VerifyFrameChecksum(out));
}

// For the first frame F5 + FA + 01 + 01 is 0x01F1, and 0x10000 - 0x01F1 gives the checksum FE 0F.
// With "RESC=?;" the sum is 0x03FD and the checksum FC 03.
INSTANTIATE_TEST_SUITE_P(
    ProtocolFrames, BuildFrameTest,
    ::testing::Values(FrameCase{0x01, 0x01, {}, Hex("F5 FA 01 01 00 00 FE 0F")},
                      FrameCase{0xF1, 0x00, {}, Hex("F5 FA F1 00 00 00 FD 20")},
                      FrameCase{0x03, 0x07, {}, Hex("F5 FA 03 07 00 00 FE 07")},
                      FrameCase{0x20,
                                0x03,
                                {'R', 'E', 'S', 'C', '=', '?', ';'},
                                Hex("F5 FA 20 03 00 07 52 45 53 43 3D 3F 3B FC 03")},
                      FrameCase{0x12, 0x34, {1, 2, 3, 4}, Hex("F5 FA 12 34 00 04 01 02 03 04 FD BD")}));

TEST(FrameCodecBuildFrame, SumThatIsAMultipleOf65536GivesZeroChecksum) {
    // 0xF5 + 0xFA + 0 + 0 + 0x01 + 0x00 = 496, and 255 x 0xFF + 0x0F = 65040: 65536 in all.
    TxPacket tx;
    // A length of 256 puts 01 in the high length byte and 00 in the low one, which is where the
    // 0x01 of the sum comes from.
    tx.len = 256;
    std::fill(tx.data, tx.data + 255, std::uint8_t{0xFF});
    tx.data[255] = 0x0F;
    Bytes out(264);
    ASSERT_TRUE(CPacketBuilder{}.BuildFrame(tx, out));
    // The low 16 bits of the sum are zero, so their complement is 0xFFFF and adding 1 wraps to 0.
    // The carry has to be dropped, and zero is a valid checksum.
    EXPECT_EQ(out[262], 0x00);
    EXPECT_EQ(out[263], 0x00);
    EXPECT_TRUE(CPacketBuilder::VerifyFrameChecksum(out));
}

TEST(FrameCodecBuildFrame, LargestRequestIs520BytesAndMatchesTheReferenceChecksum) {
    TxPacket tx;
    tx.pid1 = 0xF0;
    tx.pid2 = 0x09;
    tx.len = 512;
    for (int i = 0; i < 512; ++i)
        tx.data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    // 512 data bytes and 8 for header and checksum make the 520 of the test's name.
    Bytes out(kMaxTxFrame);
    ASSERT_TRUE(CPacketBuilder{}.BuildFrame(tx, out));
    EXPECT_EQ(out, Frame(0xF0, 0x09, Bytes(tx.data, tx.data + 512)));
}

TEST(FrameCodecBuildFrame, RefusesAndWritesNothingWhenTheOutputIsTooSmallOrLenTooLarge) {
    TxPacket tx;
    tx.len = 4;
    // Four data bytes need 12, so this buffer is one short. The 0xAA filling would show a header
    // written before the size was checked.
    Bytes out(11, 0xAA);
    EXPECT_FALSE(CPacketBuilder{}.BuildFrame(tx, out));
    EXPECT_EQ(out, Bytes(11, 0xAA));
    tx.len = kMaxTxData + 1;
    // There is ample room here, so only the length can be the reason for the refusal.
    Bytes big(2048, 0xAA);
    EXPECT_FALSE(CPacketBuilder{}.BuildFrame(tx, big));
    EXPECT_EQ(big, Bytes(2048, 0xAA));
}

// ---- Checksum and VerifyFrameChecksum ---------------------------------------------------------

TEST(FrameCodecChecksum, IsTheTwosComplementOfTheByteSumForEveryLength) {
    // Lengths around the 32-byte steps of the wide sum, and sums far beyond 16 bits.
    Bytes bytes(70000);
    // The shifted term changes the pattern every 512 bytes, so later blocks do not simply repeat
    // the first ones.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    // 24646, 32773 and 65541 are frames without their checksum bytes: a 6-byte header with 24640,
    // 32767 and 65535 data bytes.
    for (std::size_t n : {0, 1, 15, 16, 31, 32, 33, 63, 64, 65, 100, 24646, 24647, 32773, 65541, 70000}) {
        std::uint32_t s = std::accumulate(bytes.begin(), bytes.begin() + static_cast<long>(n), 0u);
        // The sum is kept in 32 bits, where even 70000 bytes of 0xFF fit. The cast then drops
        // everything above bit 15, including the carry of the added 1.
        const auto expected = static_cast<std::uint16_t>((s ^ 0xFFFFu) + 1u);
        EXPECT_EQ(CPacketBuilder::Checksum({bytes.data(), n}), expected) << "n=" << n;
    }
    Bytes ff(65541, 0xFF); // the largest sum a frame can have before its checksum
    EXPECT_EQ(CPacketBuilder::Checksum(ff), static_cast<std::uint16_t>(-(65541u * 255u)));
}

TEST(FrameCodecVerify, AcceptsGoodFramesAndRefusesAnyChangedChecksumByte) {
    for (std::size_t n : {0, 1, 7, 33, 100, 4000}) {
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i)
            data[i] = static_cast<std::uint8_t>(i ^ 0x5A);
        Bytes f = Frame(0x80, 0x03, data);
        EXPECT_TRUE(CPacketBuilder::VerifyFrameChecksum(f));
        // One bit is flipped in the low checksum byte and flipped back before the high byte is
        // tried, so each refusal has a single cause.
        f[f.size() - 1] ^= 0x01;
        EXPECT_FALSE(CPacketBuilder::VerifyFrameChecksum(f));
        f[f.size() - 1] ^= 0x01;
        f[f.size() - 2] ^= 0x80;
        EXPECT_FALSE(CPacketBuilder::VerifyFrameChecksum(f));
    }
}

TEST(FrameCodecVerify, DoesNotExamineSyncOrIdentifiersButCountsThemInTheSum) {
    Bytes f = Hex("00 00 01 01 00 00 FF FE"); // sum 0x0002 -> checksum 0xFFFE
    EXPECT_TRUE(CPacketBuilder::VerifyFrameChecksum(f));
    Bytes g = Hex("F5 FA 01 01 00 00 FE 0F");
    // Only the sum can notice this wrong sync byte: it falls from 0x01F1 to 0x01F0 and no longer
    // fits FE 0F. The frame above starts with 00 00 and still passes, so checking the sync bytes
    // is left to ParseFrame.
    g[0] = 0xF4;
    EXPECT_FALSE(CPacketBuilder::VerifyFrameChecksum(g));
}

TEST(FrameCodecVerify, IgnoresBytesAfterTheAnnouncedFrame) {
    // The length field is 0, so the frame ends after 8 bytes and the last three must not enter the
    // sum.
    Bytes f = Hex("F5 FA 01 01 00 00 FE 0F 12 34 56");
    EXPECT_TRUE(CPacketBuilder::VerifyFrameChecksum(f));
}

// ---- ParseFrame: the record after each kind of frame ------------------------------------------

class FrameCodecParse : public ::testing::Test {
protected:
    // A good frame is parsed first so that the record holds known content, C0 to FF. The tests can
    // then tell which fields a later frame replaced and which it left alone.
    void SetUp() override {
        rx = std::make_unique<RxPacket>();
        Bytes previous(64);
        for (int i = 0; i < 64; ++i)
            previous[i] = static_cast<std::uint8_t>(0xC0 + i);
        parser.ParseFrame(Frame(0x80, 0x03, previous), *rx);
        ASSERT_EQ(rx->status, RX_OK);
        ASSERT_EQ(rx->len, 64);
    }
    // Checks the data from the given index up to 63. A fatal failure in here leaves only this
    // function, and the calling test goes on.
    void ExpectPreviousData(std::size_t from = 0) const {
        for (std::size_t i = from; i < 64; ++i)
            ASSERT_EQ(rx->data[i], 0xC0 + i) << "i=" << i;
    }
    CPacketParser parser;
    // Kept on the heap because the record takes up to 32767 data bytes.
    std::unique_ptr<RxPacket> rx;
};

TEST_F(FrameCodecParse, GoodFrameOfTenAfterOneOfSixtyFourReplacesOnlyTenDataBytes) {
    const Bytes ten = Hex("01 02 03 04 05 06 07 08 09 0A");
    parser.ParseFrame(Frame(0x82, 0x02, ten), *rx);
    EXPECT_EQ(rx->status, RX_OK);
    EXPECT_EQ(rx->pid1, 0x82);
    EXPECT_EQ(rx->pid2, 0x02);
    EXPECT_EQ(rx->len, 10);
    EXPECT_TRUE(std::equal(ten.begin(), ten.end(), rx->data));
    // Bytes from index 10 on still belong to the earlier frame. Readers of the record must
    // therefore stop at len.
    ExpectPreviousData(10);
}

TEST_F(FrameCodecParse, SyncErrorChangesOnlyTheStatus) {
    // The first two carry the right checksum for their changed sync bytes, so the sync alone is
    // wrong. One byte or none is too short to hold both sync bytes and counts as the same error.
    for (Bytes f : {Hex("F4 FA 01 01 00 00 FE 10"), Hex("F5 FB 01 01 00 00 FE 0E"), Hex("00"), Bytes{}}) {
        parser.ParseFrame(f, *rx);
        EXPECT_EQ(rx->status, RX_SYNC_ERROR);
        EXPECT_EQ(rx->pid1, 0x80);
        EXPECT_EQ(rx->pid2, 0x03);
        EXPECT_EQ(rx->len, 64);
        ExpectPreviousData();
    }
}

TEST_F(FrameCodecParse, LengthFieldOf0x8000OrMoreIsALengthErrorAndChangesOnlyTheStatus) {
    // The largest accepted length is 0x7FFF, so 0x8000 is the first one refused.
    for (unsigned len : {0x8000u, 0x8001u, 0xFFFFu}) {
        // The buffer holds the whole announced frame, so only bit 15 can be the reason.
        Bytes f(len + 8, 0);
        f[0] = 0xF5;
        f[1] = 0xFA;
        f[2] = 0x81;
        f[3] = 0x01;
        f[4] = static_cast<std::uint8_t>(len >> 8);
        f[5] = static_cast<std::uint8_t>(len);
        const std::uint16_t c = CPacketBuilder::Checksum({f.data(), len + 6});
        f[len + 6] = static_cast<std::uint8_t>(c >> 8);
        f[len + 7] = static_cast<std::uint8_t>(c);
        // The checksum test accepts these lengths; the limit is applied by ParseFrame. With a good
        // checksum and a full buffer, no other error can hide the length error.
        ASSERT_TRUE(CPacketBuilder::VerifyFrameChecksum(f));
        parser.ParseFrame(f, *rx);
        EXPECT_EQ(rx->status, RX_LENGTH_ERROR);
        EXPECT_EQ(rx->pid1, 0x80);
        EXPECT_EQ(rx->pid2, 0x03);
        EXPECT_EQ(rx->len, 64);
        ExpectPreviousData();
    }
}

TEST_F(FrameCodecParse, ChecksumOffByOneShowsTheNewHeaderButKeepsThePreviousData) {
    Bytes f = Frame(0x82, 0x07, Hex("41 42 43"));
    // The cast lets 0xFF wrap to 0x00, so the byte is wrong whatever its value was.
    f.back() = static_cast<std::uint8_t>(f.back() + 1);
    parser.ParseFrame(f, *rx);
    EXPECT_EQ(rx->status, RX_CHECKSUM_ERROR);
    EXPECT_EQ(rx->pid1, 0x82);
    EXPECT_EQ(rx->pid2, 0x07);
    EXPECT_EQ(rx->len, 3);
    // Identifiers and length are taken over before the checksum is known to be good. After this
    // error len is 3 but the data is still that of the earlier frame, so the status must be looked
    // at before the data is used.
    ExpectPreviousData();
}

TEST_F(FrameCodecParse, LargestFrameOf32767DataBytesParses) {
    Bytes data(32767);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13);
    // 32767 is 0x7FFF, the last length with bit 15 clear.
    const Bytes f = Frame(0x82, 0x02, data);
    parser.ParseFrame(f, *rx);
    EXPECT_EQ(rx->status, RX_OK);
    EXPECT_EQ(rx->len, 32767);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), rx->data));
}

TEST_F(FrameCodecParse, FrameAnnouncingMoreThanTheBufferHoldsIsALengthError) {
    // The link's USB path hands on the whole receive buffer: a reply announcing more than 24648
    // bytes in all cannot be checked without reading past it.
    std::vector<std::uint8_t> buffer(kRxBufferSize, 0);
    const Bytes head = Hex("F5 FA 82 02 60 41"); // 0x6041 = 24641 data bytes: 24649 in all
    std::copy(head.begin(), head.end(), buffer.begin());
    parser.ParseFrame(buffer, *rx);
    // The announced frame is one byte longer than the buffer. The record stays as it was apart
    // from the status, unlike after a checksum error.
    EXPECT_EQ(rx->status, RX_LENGTH_ERROR);
    EXPECT_EQ(rx->len, 64);
    ExpectPreviousData();
    // A shorter reply in the same buffer is checked against the stale bytes behind it.
    buffer[4] = 0x00;
    // The length is now 4, so the checksum is looked for at index 10 and 11. The header sums to
    // 0x0277, which needs FD 89, but the buffer holds zeros there.
    buffer[5] = 0x04;
    parser.ParseFrame(buffer, *rx);
    EXPECT_EQ(rx->status, RX_CHECKSUM_ERROR);
    EXPECT_EQ(rx->len, 4);
}

TEST_F(FrameCodecParse, BytesAfterTheFrameAreNotPartOfIt) {
    Bytes f = Frame(0x80, 0x01, Hex("AA BB"));
    // The frame takes 10 bytes, with its checksum at index 8 and 9 as the length field says. A
    // parser that took the last two bytes of the buffer would find BE EF.
    f.insert(f.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    parser.ParseFrame(f, *rx);
    EXPECT_EQ(rx->status, RX_OK);
    EXPECT_EQ(rx->len, 2);
    EXPECT_EQ(rx->data[0], 0xAA);
    EXPECT_EQ(rx->data[1], 0xBB);
    EXPECT_EQ(rx->data[2], 0xC2); // still the previous frame's third byte
}

// ---- Bounds: every length field against buffers shorter than announced --------------------------

// The frame is laid at the very end of one allocation, so a read past the span is a read past the
// allocation: the ASan and fuzz builds report it. Each length field 0..65535 is tried with the
// buffer one byte short, with the header alone, and whole.
TEST(FrameCodecBounds, EveryLengthFieldWithShortAndExactBuffersNeverReadsPast) {
    // The largest length field with header and checksum: 65543 bytes.
    constexpr std::size_t kSize = 65535 + 8;
    const auto storage = std::make_unique<std::uint8_t[]>(kSize);
    std::uint8_t* const end = storage.get() + kSize;
    std::memset(storage.get(), 0, kSize);
    CPacketParser parser;
    auto rx = std::make_unique<RxPacket>();
    for (std::size_t len = 0; len <= 0xFFFF; ++len) {
        const std::size_t total = len + 8;
        // Lays a frame of the given size so that its last byte is the last of the allocation, and
        // returns a span over it. Below 6 bytes only the part of the header that fits is copied.
        const auto put = [&](std::size_t size) -> std::span<const std::uint8_t> {
            std::uint8_t* f = end - size;
            const std::uint8_t head[6] = {
                0xF5, 0xFA, 0x82, 0x02, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)};
            std::memcpy(f, head, std::min<std::size_t>(size, 6));
            return {f, size};
        };
        // One byte short: the last checksum byte is missing.
        {
            const auto f = put(total - 1);
            parser.ParseFrame(f, *rx);
            ASSERT_EQ(rx->status, RX_LENGTH_ERROR) << "len=" << len;
            ASSERT_FALSE(CPacketBuilder::VerifyFrameChecksum(f)) << "len=" << len;
            ASSERT_EQ(parser.IdentifyPacket(f, *rx), PK_ERROR);
            // Clears the header again. The whole frame tried below starts one byte earlier, so
            // leftovers would lie in its data and spoil the checksum.
            std::memset(end - (total - 1), 0, 6);
        }
        // The header alone, and every cut of it.
        for (std::size_t size = 0; size <= 6; ++size) {
            const auto f = put(size);
            parser.ParseFrame(f, *rx);
            // The sync bytes are looked at before the length, so fewer than two bytes is a sync
            // error. From two on the sync is good, but the smallest frame needs 8 bytes.
            ASSERT_EQ(rx->status, size < 2 ? RX_SYNC_ERROR : RX_LENGTH_ERROR) << "len=" << len;
            ASSERT_FALSE(CPacketBuilder::VerifyFrameChecksum(f));
            std::memset(end - size, 0, size);
        }
        // Whole, with zero data and a good checksum.
        {
            const auto f = put(total);
            std::uint8_t* w = end - total;
            // All data bytes are zero, so the sum of the 6 header bytes is the sum of the frame.
            const std::uint16_t c = CPacketBuilder::Checksum({w, 6});
            end[-2] = static_cast<std::uint8_t>(c >> 8);
            end[-1] = static_cast<std::uint8_t>(c);
            ASSERT_TRUE(CPacketBuilder::VerifyFrameChecksum(f)) << "len=" << len;
            parser.ParseFrame(f, *rx);
            // Above the limit the frame is complete and its checksum good, yet ParseFrame still
            // refuses it.
            ASSERT_EQ(rx->status, len <= kMaxFrameData ? RX_OK : RX_LENGTH_ERROR) << "len=" << len;
            // The next length starts one byte lower, so this header and checksum would become part
            // of its data. The storage has to be all zero between rounds.
            std::memset(w, 0, 6);
            end[-2] = 0;
            end[-1] = 0;
        }
    }
}

// ---- IdentifyPacket: the identification table --------------------------------------------------

PacketKind TableKind(int pid1, int pid2) {
    // The identification table, row by row, first match wins.
    struct Row {
        // The range for pid2 includes both ends.
        int pid1, lo, hi;
        PacketKind kind;
    };
    // Values between the rows are errors: for 0x82 these are 0x06 and 0x09 to 0x0B. For 0xFF each
    // pid2 is accepted.
    static const Row rows[] = {
        {0x80, 0x01, 0x01, PK_PROCESSOR_STATUS},
        {0x80, 0x03, 0x03, PK_ARRAY_STATUS},
        {0x81, 0x01, 0x0C, PK_OTHER},
        {0x82, 0x01, 0x01, PK_OTHER},
        {0x82, 0x02, 0x02, PK_TEXT_DATA},
        {0x82, 0x03, 0x05, PK_OTHER},
        {0x82, 0x07, 0x07, PK_CONFIG_READBACK},
        {0x82, 0x08, 0x08, PK_NETFINDER},
        {0x82, 0x0C, 0x0C, PK_OTHER},
        {0x83, 0x01, 0x01, PK_OTHER},
        {0xFF, 0x00, 0xFF, PK_ACK},
    };
    for (const Row& r : rows) {
        if (pid1 == r.pid1 && pid2 >= r.lo && pid2 <= r.hi)
            return r.kind;
    }
    return PK_ERROR;
}

struct KindCase {
    std::uint8_t pid1, pid2;
    PacketKind kind;
};

class IdentifyTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(IdentifyTest, GivesTheKindOfTheTable) {
    const KindCase& c = GetParam();
    RxPacket* rx = new RxPacket;
    // The kind rests on the identifiers alone; the two data bytes are there to show that they are
    // parsed even when the kind is an error.
    const PacketKind kind = CPacketParser{}.IdentifyPacket(Frame(c.pid1, c.pid2, Hex("01 02")), *rx);
    EXPECT_EQ(kind, c.kind);
    // An unknown pair turns the status of a well-formed frame into RX_PID_ERROR, while length and
    // data stay in the record. A fatal check here would return before the delete.
    EXPECT_EQ(rx->status, c.kind == PK_ERROR ? RX_PID_ERROR : RX_OK);
    EXPECT_EQ(rx->len, 2);
    delete rx;
}

// Both sides of the table's edges are tried, for example 0x0C and 0x0D for 0x81.
INSTANTIATE_TEST_SUITE_P(
    FrameCodecIdentify, IdentifyTest,
    ::testing::Values(
        KindCase{0x80, 0x01, PK_PROCESSOR_STATUS}, KindCase{0x80, 0x02, PK_ERROR},
        KindCase{0x80, 0x03, PK_ARRAY_STATUS}, KindCase{0x80, 0x00, PK_ERROR}, KindCase{0x81, 0x00, PK_ERROR},
        KindCase{0x81, 0x01, PK_OTHER}, KindCase{0x81, 0x0C, PK_OTHER}, KindCase{0x81, 0x0D, PK_ERROR},
        KindCase{0x82, 0x01, PK_OTHER}, KindCase{0x82, 0x02, PK_TEXT_DATA}, KindCase{0x82, 0x05, PK_OTHER},
        KindCase{0x82, 0x06, PK_ERROR}, KindCase{0x82, 0x07, PK_CONFIG_READBACK},
        KindCase{0x82, 0x08, PK_NETFINDER}, KindCase{0x82, 0x09, PK_ERROR}, KindCase{0x82, 0x0B, PK_ERROR},
        KindCase{0x82, 0x0C, PK_OTHER}, KindCase{0x82, 0x0D, PK_ERROR}, KindCase{0x83, 0x00, PK_ERROR},
        KindCase{0x83, 0x01, PK_OTHER}, KindCase{0x83, 0x02, PK_ERROR}, KindCase{0xFF, 0x00, PK_ACK},
        KindCase{0xFF, 0xC8, PK_ACK}, KindCase{0x7F, 0x01, PK_ERROR}, KindCase{0x84, 0x01, PK_ERROR},
        KindCase{0xFE, 0x01, PK_ERROR}, KindCase{0x01, 0x01, PK_ERROR}));

TEST(FrameCodecIdentify, EveryIdentifierPairFollowsTheTable) {
    auto rx = std::make_unique<RxPacket>();
    CPacketParser parser;
    for (int p1 = 0; p1 < 256; ++p1) {
        for (int p2 = 0; p2 < 256; ++p2) {
            const Bytes f = Frame(static_cast<std::uint8_t>(p1), static_cast<std::uint8_t>(p2), {});
            const PacketKind want = TableKind(p1, p2);
            ASSERT_EQ(parser.IdentifyPacket(f, *rx), want) << p1 << "/" << p2;
            // One record serves all 65536 pairs, so an RX_PID_ERROR must not outlast the next good
            // frame.
            ASSERT_EQ(rx->status, want == PK_ERROR ? RX_PID_ERROR : RX_OK);
            // KindOfPids answers from the two bytes alone and must agree with the result for a
            // whole frame.
            ASSERT_EQ(CPacketParser::KindOfPids(static_cast<std::uint8_t>(p1), static_cast<std::uint8_t>(p2)),
                      want);
        }
    }
}

TEST(FrameCodecIdentify, ABadFrameIsAnErrorWithTheStatusOfTheParse) {
    auto rx = std::make_unique<RxPacket>();
    CPacketParser parser;
    // 0x80 with 0x03 is a known pair, so the error comes from the parse and not from the table.
    // The same holds for the two frames below.
    EXPECT_EQ(parser.IdentifyPacket(Hex("F5 FB 80 03 00 00 00 00"), *rx), PK_ERROR);
    EXPECT_EQ(rx->status, RX_SYNC_ERROR);
    Bytes f = Frame(0x80, 0x03, Hex("01"));
    f.back() ^= 0x10;
    EXPECT_EQ(parser.IdentifyPacket(f, *rx), PK_ERROR);
    EXPECT_EQ(rx->status, RX_CHECKSUM_ERROR);
    EXPECT_EQ(parser.IdentifyPacket(Hex("F5 FA 80 03 80 00 00 00"), *rx), PK_ERROR);
    EXPECT_EQ(rx->status, RX_LENGTH_ERROR);
}

// ---- AckErrorText -----------------------------------------------------------------------------

struct AckCase {
    int code;
    // The text brings its own ": ", so a prefix is put directly in front of it.
    const char* text;
};

class AckTextTest : public ::testing::TestWithParam<AckCase> {};

TEST_P(AckTextTest, IsThePrefixAndTheCodesText) {
    const AckCase& c = GetParam();
    // Code 0 means no error and gives an empty text; even the prefix is left out.
    EXPECT_EQ(CPacketParser::AckErrorText("ACK", c.code),
              c.code == 0 ? std::string{} : std::string("ACK") + c.text);
    EXPECT_EQ(CPacketParser::AckErrorText("", c.code), c.text);
}

// The codes with a text are not contiguous: 14 to 16 are unrecognized although 17 and 18 are
// known, and 12 and 13 share one text.
INSTANTIATE_TEST_SUITE_P(
    FrameCodecAck, AckTextTest,
    ::testing::Values(AckCase{0, ""}, AckCase{1, ": Sync Error"}, AckCase{2, ": PID Error"},
                      AckCase{3, ": Length Error"}, AckCase{4, ": Checksum Error"},
                      AckCase{5, ": Bad Parameter"}, AckCase{6, ": Bad HEX Record"},
                      AckCase{7, ": Unrecognized Command"}, AckCase{8, ": FPGA not initialized"},
                      AckCase{9, ": CP2201 not found"}, AckCase{10, ": No scope data"},
                      AckCase{11, ": LM7 not present"}, AckCase{12, ": Ethernet sharing request"},
                      AckCase{13, ": Ethernet sharing request"}, AckCase{14, ": Unrecognized Error"},
                      AckCase{15, ": Unrecognized Error"}, AckCase{16, ": Unrecognized Error"},
                      AckCase{17, ": Calibration data not present"}, AckCase{18, ": TEC off error"},
                      AckCase{19, ": Unrecognized Error"}, AckCase{0xC8, ": Unrecognized Error"},
                      AckCase{255, ": Unrecognized Error"}));

TEST(FrameCodecAck, EveryCodeFrom19To255IsUnrecognized) {
    for (int code = 19; code <= 255; ++code) {
        EXPECT_EQ(CPacketParser::AckErrorText("X", code), "X: Unrecognized Error") << code;
    }
}

} // namespace
