/*
 * Feeds hand-made reply bytes to CQMD416Status::DecodeStatus and checks the ArrayStatus fields
 * that come out. The parameterised tests place a few bytes at fixed offsets and check one group of
 * fields; the others cover the unused eighth slots, stale records, short or overlong replies and
 * the clock text. Words are read high byte first and the serial number low byte first, so the
 * chosen bytes give a different value if the order is swapped. The last tests call the name lookup
 * and the word readers directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Status/QMD416Status.h"
#include "support/Records.h"

namespace {

namespace L = ArrayStatusLayout;

// A reply of 100 data bytes, all zero except the given bytes.
RxPacket MakeReply(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes,
                   std::uint16_t len = 100) {
    // The listed bytes are stored whatever len says, so a caller can announce a length that does
    // not match the data. Indexes are not checked here and must lie inside rx.data.
    RxPacket rx;
    rx.pid1 = 0x80;
    rx.pid2 = 0x03;
    rx.len = len;
    for (const auto& [index, value] : bytes) {
        rx.data[index] = value;
    }
    return rx;
}

struct DecodeCase {
    const char* name;
    // Pairs of offset into the reply data and byte value; bytes a case does not list are left as
    // RxPacket initialises them.
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    std::function<void(const ArrayStatus&)> check;
};

class DecodeStatusTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeStatusTest, DecodesTheField) {
    const DecodeCase& c = GetParam();
    // The packet identifiers stay unset, unlike in MakeReply; the expected values rest on len and
    // the data bytes alone.
    RxPacket rx;
    rx.len = 100;
    for (const auto& [index, value] : c.bytes) {
        rx.data[index] = value;
    }
    ArrayStatus status;
    CQMD416Status::DecodeStatus(rx, status);
    c.check(status);
}

// Scaling shows in the first cases. 0xEC78 is 60536, or -5000 as a signed word, and is kept as it
// is. HvMonitor counts halves (0xFF38 is -200, giving -100.0), DetectorTemp tenths (0x0BB8 is
// 3000, giving 300.0) and TecVoltage thousandths (0x05DC is 1500, giving 1.5).
INSTANTIATE_TEST_SUITE_P(
    Fields, DecodeStatusTest,
    ::testing::Values(
        DecodeCase{"Minus5V", {{25, 0xEC}, {26, 0x78}}, [](auto& s) { EXPECT_EQ(s.Minus5VMonitor, -5000); }},
        DecodeCase{
            "HvMonitor", {{33, 0xFF}, {34, 0x38}}, [](auto& s) { EXPECT_FLOAT_EQ(s.HvMonitor[0], -100.0f); }},
        DecodeCase{"DetectorTemp",
                   {{49, 0x0B}, {50, 0xB8}},
                   [](auto& s) { EXPECT_FLOAT_EQ(s.DetectorTemp[0], 300.0f); }},
        DecodeCase{
            "TecVoltage", {{65, 0x05}, {66, 0xDC}}, [](auto& s) { EXPECT_FLOAT_EQ(s.TecVoltage[0], 1.5f); }},
        DecodeCase{"LastChannelWords",
                   {{45, 0x00}, {46, 0x05}, {61, 0x80}, {62, 0x00}, {77, 0x7F}, {78, 0xFF}},
                   [](auto& s) {
                       // Index 6 is the last channel: its words start 12 bytes after those of
                       // index 0, at 33 + 12 = 45, 49 + 12 = 61 and 65 + 12 = 77. Here the raw
                       // value 5 is halved to 2.5.
                       EXPECT_FLOAT_EQ(s.HvMonitor[6], 2.5f);
                       // 0x8000 is -32768, the lowest signed word, so an unsigned read would give
                       // +3276.8 instead.
                       EXPECT_FLOAT_EQ(s.DetectorTemp[6], -3276.8f);
                       EXPECT_FLOAT_EQ(s.TecVoltage[6], 32.767f);
                   }},
        DecodeCase{"SerialNumber",
                   {{3, 0x39}, {4, 0x30}, {5, 0x00}, {6, 0x00}},
                   [](auto& s) { EXPECT_EQ(s.SerialNumber, 12345u); }},
        DecodeCase{"SerialNumberByteOrder",
                   {{3, 0x01}, {4, 0x02}, {5, 0x03}, {6, 0x84}},
                   [](auto& s) { EXPECT_EQ(s.SerialNumber, 0x84030201u); }},
        DecodeCase{"SignedBytes",
                   {{81, 0xF6}, {96, 0x2D}},
                   [](auto& s) {
                       // 0xF6 is 246 unsigned and 246 - 256 = -10 as a signed byte.
                       EXPECT_EQ(s.BoardTemp, -10);
                       EXPECT_EQ(s.HeatSinkTemp, 45);
                   }},
        DecodeCase{"SignedBytesExtremes",
                   {{81, 0x80}, {96, 0x7F}},
                   [](auto& s) {
                       EXPECT_EQ(s.BoardTemp, -128);
                       EXPECT_EQ(s.HeatSinkTemp, 127);
                   }},
        DecodeCase{"FirmwareBuildDropsHighNibble",
                   {{0, 0x41}, {1, 0x12}, {2, 0x35}},
                   [](auto& s) {
                       EXPECT_EQ(s.DeviceType, 0x41);
                       EXPECT_EQ(s.FirmwareVersion, 0x12);
                       // Only the low four bits count: 0x35 & 0x0F is 5.
                       EXPECT_EQ(s.FirmwareBuild, 5);
                   }},
        DecodeCase{"HvSelect",
                   {{92, 0x31}, {93, 0xC6}, {94, 0x2F}, {95, 0x3E}},
                   [](auto& s) {
                       // Each byte holds two selections, the even index in bits 0-1 and the odd
                       // index in bits 4-5. Byte 92 is 0x31, binary 0011 0001, which gives 1 for
                       // index 0 and 3 for index 1.
                       EXPECT_EQ(s.HvSelect[0], 1);
                       EXPECT_EQ(s.HvSelect[1], 3);
                       EXPECT_EQ(s.HvSelect[2], 2); // bits 2-3 and 6-7 ignored
                       EXPECT_EQ(s.HvSelect[3], 0);
                       EXPECT_EQ(s.HvSelect[4], 3);
                       EXPECT_EQ(s.HvSelect[5], 2);
                       // Byte 95 is 0x3E: its low bits give 2 for index 6, while bits 4-5 belong
                       // to the eighth slot and are not checked here.
                       EXPECT_EQ(s.HvSelect[6], 2);
                   }},
        DecodeCase{"SingleBytes",
                   {{13, 1}, {14, 2}, {15, 3}, {16, 4}, {17, 5}, {23, 6}, {97, 7}, {98, 8}, {99, 9}},
                   [](auto& s) {
                       // The nine values all differ, so a field read from a neighbour's offset
                       // fails its own check.
                       EXPECT_EQ(s.FeatureSet, 1);
                       EXPECT_EQ(s.GlobalStatus, 2);
                       EXPECT_EQ(s.UptimeHours, 3);
                       EXPECT_EQ(s.LedState, 4);
                       EXPECT_EQ(s.ChannelState[0], 5);
                       EXPECT_EQ(s.ChannelState[6], 6);
                       EXPECT_EQ(s.FanStatus, 7);
                       EXPECT_EQ(s.EcoByte, 8);
                       EXPECT_EQ(s.Byte99, 9);
                   }},
        DecodeCase{"Words",
                   {{27, 0x0C},
                    {28, 0xE4},
                    {29, 0x13},
                    {30, 0x88},
                    {31, 0xFB},
                    {32, 0x2E},
                    {82, 0x00},
                    {83, 0xFA},
                    {84, 0x01},
                    {85, 0xF4},
                    {86, 0xFF},
                    {87, 0x38},
                    {88, 0x80},
                    {89, 0x00},
                    {90, 0x12},
                    {91, 0x34}},
                   [](auto& s) {
                       // 0x0CE4 is 3300; further down 0xFB2E is 64302 - 65536 = -1234 and 0xFF38
                       // is -200, so these words keep their sign and are not scaled.
                       EXPECT_EQ(s.Plus3V3Monitor, 3300);
                       EXPECT_EQ(s.Plus5VMonitor, 5000);
                       EXPECT_EQ(s.TecVMonitor, -1234);
                       EXPECT_EQ(s.CurrentMonitor, 250);
                       EXPECT_EQ(s.Hv1Setting, 500);
                       EXPECT_EQ(s.Hv2Setting, -200);
                       EXPECT_EQ(s.Hv3Setting, -32768);
                       EXPECT_EQ(s.Word90, 0x1234);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeStatus, EighthSlotsNeverChangeTheRecord) {
    ArrayStatus status;
    // The eighth slots get values that differ from what the reply below holds for them, so a
    // decoder that wrote them would be noticed.
    status.ChannelState[7] = 0x11;
    status.HvMonitor[7] = 1.25f;
    status.DetectorTemp[7] = 2.5f;
    status.TecVoltage[7] = 3.75f;
    status.HvSelect[7] = 2;
    const ArrayStatus before = status;

    RxPacket rx = MakeReply(
        {{24, 0xFF}, {47, 0x12}, {48, 0x34}, {63, 0x56}, {64, 0x78}, {79, 0x9A}, {80, 0xBC}, {95, 0x30}});
    CQMD416Status::DecodeStatus(rx, status);
    EXPECT_EQ(status.ChannelState[7], before.ChannelState[7]);
    EXPECT_EQ(status.HvMonitor[7], before.HvMonitor[7]);
    EXPECT_EQ(status.DetectorTemp[7], before.DetectorTemp[7]);
    EXPECT_EQ(status.TecVoltage[7], before.TecVoltage[7]);
    EXPECT_EQ(status.HvSelect[7], before.HvSelect[7]);
    // Neighbouring channel 7 fields read zero: the eighth-slot bytes did not leak into them.
    EXPECT_EQ(status.ChannelState[6], 0);
    // The bytes for index 6 are zero in this reply, so an off-by-one in the channel offsets would
    // bring in a nonzero eighth-slot byte.
    EXPECT_EQ(status.HvMonitor[6], 0.0f);
    EXPECT_EQ(status.DetectorTemp[6], 0.0f);
    EXPECT_EQ(status.TecVoltage[6], 0.0f);
    EXPECT_EQ(status.HvSelect[6], 0);
    // Byte 24, set to 0xFF, lies directly before this word at 25 and 26; starting one byte early
    // would give a nonzero value.
    EXPECT_EQ(status.Minus5VMonitor, 0);
}

TEST(DecodeStatus, OverwritesEveryDecodedField) {
    ArrayStatus status;
    // This also fills the eighth slot, which is not checked afterwards because decoding leaves it
    // alone.
    std::memset(&status.ChannelState, 0xAA, sizeof status.ChannelState);
    status.SerialNumber = 99;
    status.Hv3Setting = 7;
    status.Byte99 = 5;
    status.DateTime = "stale";
    CQMD416Status::DecodeStatus(MakeReply({}), status);
    EXPECT_EQ(status.SerialNumber, 0u);
    EXPECT_EQ(status.Hv3Setting, 0);
    EXPECT_EQ(status.Byte99, 0);
    EXPECT_EQ(status.ChannelState[0], 0);
    EXPECT_EQ(status.ChannelState[6], 0);
    // Six zero clock bytes count as a valid time, so the text comes from the reply and does not
    // depend on the computer's clock.
    EXPECT_EQ(status.DateTime, "00/00/00 00/00/00");
}

// A short reply decodes as if the missing bytes were zero, whatever the record's buffer holds
// beyond the announced length.
class ShortReplyTest : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(ShortReplyTest, MissingBytesCountAsZero) {
    const std::uint16_t len = GetParam();
    RxPacket full;
    full.len = 100;
    for (std::size_t i = 0; i < 100; ++i) {
        // The filler runs from 0xA0 to 0xA6 and is never zero, so a byte wrongly read past len
        // differs from the zero expected there.
        full.data[i] = static_cast<std::uint8_t>(0xA0 + i % 7);
    }
    // Only len changes; the old bytes stay in the buffer behind it, which is what the decoder must
    // not look at.
    RxPacket cut = full;
    cut.len = len;

    RxPacket zeroed = full;
    std::fill(zeroed.data + len, zeroed.data + 100, std::uint8_t{0});

    ArrayStatus fromCut, fromZeroed;
    CQMD416Status::DecodeStatus(cut, fromCut);
    CQMD416Status::DecodeStatus(zeroed, fromZeroed);
    EXPECT_EQ(fromCut.SerialNumber, fromZeroed.SerialNumber);
    EXPECT_EQ(fromCut.Minus5VMonitor, fromZeroed.Minus5VMonitor);
    EXPECT_EQ(fromCut.HvMonitor[6], fromZeroed.HvMonitor[6]);
    EXPECT_EQ(fromCut.TecVoltage[0], fromZeroed.TecVoltage[0]);
    EXPECT_EQ(fromCut.BoardTemp, fromZeroed.BoardTemp);
    EXPECT_EQ(fromCut.Word90, fromZeroed.Word90);
    EXPECT_EQ(fromCut.HvSelect[6], fromZeroed.HvSelect[6]);
    EXPECT_EQ(fromCut.HeatSinkTemp, fromZeroed.HeatSinkTemp);
    EXPECT_EQ(fromCut.Byte99, fromZeroed.Byte99);
    // DateTime is not compared by itself: filler bytes are above 99, so the text can be the
    // computer's time, which may change between the two calls.
    EXPECT_EQ(CQMD416Status::FormatStatusTable(fromCut), CQMD416Status::FormatStatusTable(fromZeroed));
}

// Several lengths split a field: 4 leaves one byte of the serial number, and 26, 34 and 91 leave
// only the high byte of the words at 25, 33 and 90. 0 is an empty reply, and 99 drops just the
// last byte.
INSTANTIATE_TEST_SUITE_P(Lengths, ShortReplyTest, ::testing::Values(0, 1, 4, 26, 34, 82, 91, 99));

TEST(DecodeStatus, SpanReadsNothingBeyondItsEnd) {
    // Only the first 30 bytes exist; anything read past them would be outside the vector.
    std::vector<std::uint8_t> data(30, 0x11);
    ArrayStatus status;
    CQMD416Status::DecodeStatus(std::span<const std::uint8_t>(data), status);
    EXPECT_EQ(status.Minus5VMonitor, 0x1111);
    // A missing low byte counts as zero while the high byte that is present still counts, so the
    // result is 0x1100 and not 0.
    EXPECT_EQ(status.Plus5VMonitor, 0x1100); // bytes 29 (present) and 30 (missing)
    EXPECT_EQ(status.TecVMonitor, 0);
    EXPECT_EQ(status.Byte99, 0);
}

TEST(DecodeStatus, LengthBeyondTheBufferIsCapped) {
    // 0xFFFF is the largest value len can hold; byte 0 must still be decoded normally.
    RxPacket rx = MakeReply({{0, 0x42}}, 0xFFFF);
    ArrayStatus status;
    CQMD416Status::DecodeStatus(rx, status);
    EXPECT_EQ(status.DeviceType, 0x42);
}

struct ClockCase {
    // In the order of the text: month, day, year, hour, minute, second.
    std::array<std::uint8_t, 6> bytes;
    const char* text;
};

class DeviceDateTimeTest : public ::testing::TestWithParam<ClockCase> {
protected:
    // A fixed time, 9 July 2025 14:03:07, stands in for the computer's clock so that the fallback
    // text can be predicted.
    const LocalClock m_clock = [] { return qmd416test::LocalTime(2025, 7, 9, 14, 3, 7); };
};

TEST_P(DeviceDateTimeTest, FormatsTheClock) {
    const ClockCase& c = GetParam();
    RxPacket rx;
    rx.len = 100;
    std::copy(c.bytes.begin(), c.bytes.end(), rx.data + L::kClock);
    ArrayStatus status;
    CQMD416Status::DecodeStatus(rx, status, m_clock);
    EXPECT_EQ(status.DateTime, c.text);
}

// The limit is purely what fits two digits: six bytes of 99 pass unchanged although no such date
// exists, while a single 100 replaces the whole text, not just that part.
INSTANTIATE_TEST_SUITE_P(
    Clock, DeviceDateTimeTest,
    ::testing::Values(ClockCase{{11, 21, 24, 20, 12, 40}, "11/21/24 20/12/40"},
                      ClockCase{{1, 2, 3, 4, 5, 6}, "01/02/03 04/05/06"},
                      ClockCase{{0, 0, 0, 0, 0, 0}, "00/00/00 00/00/00"},
                      ClockCase{{99, 99, 99, 99, 99, 99}, "99/99/99 99/99/99"},
                      // Any byte above 99 gives the computer's local time in the same layout.
                      ClockCase{{1, 2, 3, 4, 5, 100}, "07/09/25 14/03/07"},
                      ClockCase{{200, 2, 3, 4, 5, 6}, "07/09/25 14/03/07"},
                      ClockCase{{1, 2, 3, 255, 5, 6}, "07/09/25 14/03/07"}));

TEST(ChannelStateName, NamesTheSixCodesAndNothingElse) {
    const std::pair<std::uint8_t, const char*> cases[] = {
        {0, "INIT"},     {1, "COOLING"}, {2, "PREP"}, {3, "READY"}, {4, "FAULT"},
        {5, "DISABLED"}, {6, ""},        {7, ""},     {255, ""},
    };
    for (const auto& [code, name] : cases) {
        ArrayStatus status;
        status.ChannelState[3] = code;
        // The code is printed as an int because a uint8_t would be streamed as a character.
        EXPECT_EQ(CQMD416Status::GetChannelStateName(status, 3), name) << int(code);
    }
    ArrayStatus status;
    // Indexes just outside the eight slots, on either side, give an empty name instead of a read
    // outside the array.
    EXPECT_EQ(CQMD416Status::GetChannelStateName(status, -1), "");
    EXPECT_EQ(CQMD416Status::GetChannelStateName(status, 8), "");
}

TEST(WordReaders, ReadTheProtocolsByteOrders) {
    const std::uint8_t data[] = {0xFF, 0x38, 0x39, 0x30, 0x00, 0x80};
    EXPECT_EQ(CQMD416Status::ReadWord(data, 0), -200);
    EXPECT_EQ(CQMD416Status::ReadWord(data, 4), 0x0080);
    // Offset 5 is the last byte, so 0x80 becomes the high byte and the missing low byte counts as
    // zero.
    EXPECT_EQ(CQMD416Status::ReadWord(data, 5), static_cast<std::int16_t>(0x8000));
    EXPECT_EQ(CQMD416Status::ReadSerialNumber(data, 2), 0x80003039u);
    // Only 0x00 and 0x80 remain from offset 4; low byte first they make 0x00008000, with the two
    // missing high bytes zero.
    EXPECT_EQ(CQMD416Status::ReadSerialNumber(data, 4), 0x8000u);
    EXPECT_EQ(CQMD416Status::GetHvSelect(0xFF, false), 3);
    EXPECT_EQ(CQMD416Status::GetHvSelect(0x31, true), 3);
    // 0xCC is binary 1100 1100: only the ignored bits are set, so both halves give 0.
    EXPECT_EQ(CQMD416Status::GetHvSelect(0xCC, true), 0);
    EXPECT_EQ(CQMD416Status::GetHvSelect(0xCC, false), 0);
}

} // namespace
