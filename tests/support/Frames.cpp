/*
 * Builds request frames as exact-length byte vectors: each function lets a fresh CPacketBuilder
 * write into a buffer of kMaxTxFrame bytes, then trims it.
 */
#include "Frames.h"

#include <gtest/gtest.h>

#include "Protocol/PacketBuilder.h"

namespace qmd416test {

std::vector<std::uint8_t> RequestFrame(int id) {
    std::vector<std::uint8_t> out(kMaxTxFrame);
    EXPECT_TRUE(CPacketBuilder().BuildRequest(out, id)) << id;
    // The length is read back from the frame just built, so the resize drops the unused bytes
    // behind it.
    out.resize(FrameTotalLength(out.data()));
    return out;
}

std::vector<std::uint8_t> TextRequestFrame(int id, std::string_view text) {
    std::vector<std::uint8_t> out(kMaxTxFrame);
    EXPECT_TRUE(CPacketBuilder().BuildRequestWithData(out, id, text)) << text;
    out.resize(FrameTotalLength(out.data()));
    return out;
}

std::vector<std::uint8_t> DataRequestFrame(int id, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out(kMaxTxFrame);
    EXPECT_TRUE(CPacketBuilder().BuildRequestWithData(out, id, data)) << id;
    out.resize(FrameTotalLength(out.data()));
    return out;
}

} // namespace qmd416test
