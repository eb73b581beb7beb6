#include <gtest/gtest.h>

#include <vector>

#include "Protocol/PacketBuilder.h"

namespace {

struct FrameCase {
    std::uint8_t pid1, pid2;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> frame;
};

class BuildFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BuildFrameTest, ProducesTheDocumentedBytes) {
    const FrameCase& c = GetParam();
    TxPacket tx;
    tx.pid1 = c.pid1;
    tx.pid2 = c.pid2;
    tx.len = static_cast<std::uint16_t>(c.data.size());
    std::copy(c.data.begin(), c.data.end(), tx.data);
    std::vector<std::uint8_t> out(c.frame.size());
    ASSERT_TRUE(CPacketBuilder{}.BuildFrame(tx, out));
    EXPECT_EQ(out, c.frame);
    EXPECT_TRUE(CPacketBuilder::VerifyFrameChecksum(out));
}

INSTANTIATE_TEST_SUITE_P(
    DocumentedFrames, BuildFrameTest,
    ::testing::Values(FrameCase{0x01, 0x01, {}, {0xF5, 0xFA, 0x01, 0x01, 0x00, 0x00, 0xFE, 0x0F}},
                      FrameCase{0xF1, 0x00, {}, {0xF5, 0xFA, 0xF1, 0x00, 0x00, 0x00, 0xFD, 0x20}},
                      FrameCase{0x03, 0x07, {}, {0xF5, 0xFA, 0x03, 0x07, 0x00, 0x00, 0xFE, 0x07}},
                      FrameCase{0x20,
                                0x03,
                                {'R', 'E', 'S', 'C', '=', '?', ';'},
                                {0xF5, 0xFA, 0x20, 0x03, 0x00, 0x07, 0x52, 0x45, 0x53, 0x43, 0x3D, 0x3F,
                                 0x3B, 0xFC, 0x03}}));

}  // namespace
