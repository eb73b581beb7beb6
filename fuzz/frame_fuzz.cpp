// Arbitrary bytes as a received frame: parse, identify and verify must stay inside the bytes and
// agree with each other; the same bytes as caller data of the data-taking request builders must
// give either a good frame or nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "FuzzCheck.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"

namespace {

// Kept between inputs, so it still holds the previous input's record when ParseFrame starts; the
// checks below rely on the parser setting each field they read.
RxPacket g_rx;
std::uint8_t g_out[kMaxTxFrame + 16];

void CheckRequest(const CPacketBuilder& builder, int id, std::span<const std::uint8_t> data) {
    // The fill gives a refused request a known pattern to compare, over the whole buffer including
    // the 16 bytes beyond the largest frame.
    std::memset(g_out, 0xAA, sizeof g_out);
    if (!builder.BuildRequestWithData(g_out, id, data)) {
        for (const std::uint8_t b : g_out)
            FUZZ_CHECK(b == 0xAA); // a refusal writes nothing
        return;
    }
    const std::size_t total = FrameTotalLength(g_out);
    // Bounds total before the checksum test and the memcmp use it as a read length.
    FUZZ_CHECK(total <= kMaxTxFrame);
    FUZZ_CHECK(CPacketBuilder::VerifyFrameChecksum({g_out, total}));
    if (id == CMD_SEND_TEST_PACKET) {
        FUZZ_CHECK(total <= 12 && std::memcmp(g_out, data.data(), total) == 0);
    } else {
        FUZZ_CHECK(g_out[0] == kSync1 && g_out[1] == kSync2);
        FUZZ_CHECK(g_out[2] == CCommandCatalogue::GetRequestForm(id).pid1);
        // Covers the data only, between the 6 header bytes and the 2 checksum bytes; a frame
        // without data has total 8, so the loop does not run.
        for (std::size_t i = 6; i < total - 2; ++i) {
            FUZZ_CHECK(!(g_out[i] >= 'a' && g_out[i] <= 'z') || id == CMD_WRITE_512_BYTE_MISC_DATA);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> frame(data, size);
    CPacketParser parser;
    const CPacketBuilder builder;

    parser.ParseFrame(frame, g_rx);
    // Copied because IdentifyPacket fills the same record again further down, and its result is
    // compared with this one.
    const std::uint8_t status = g_rx.status;
    const bool verified = CPacketBuilder::VerifyFrameChecksum(frame);
    const bool syncOk = size >= 2 && data[0] == kSync1 && data[1] == kSync2;
    FUZZ_CHECK((status == RX_SYNC_ERROR) == !syncOk);
    if (syncOk) {
        // The size test comes first because FrameTotalLength reads the length bytes at 4 and 5.
        // Extra bytes after the frame are accepted: length 4 gives a total of 12, and 15 received
        // bytes still fit.
        const bool fits = size >= 8 && FrameTotalLength(data) <= size;
        // A length high byte of 0x80 or more announces at least 32768 data bytes and is refused
        // even when they all arrived.
        if (!fits || data[4] >= 0x80) {
            FUZZ_CHECK(status == RX_LENGTH_ERROR);
        } else {
            FUZZ_CHECK(status == (verified ? RX_OK : RX_CHECKSUM_ERROR));
            // Length and identifiers must be filled in even when the checksum is wrong.
            FUZZ_CHECK(g_rx.len == FrameTotalLength(data) - 8 && g_rx.pid1 == data[2] &&
                       g_rx.pid2 == data[3]);
        }
    }
    if (status == RX_OK) {
        FUZZ_CHECK(std::memcmp(g_rx.data, data + 6, g_rx.len) == 0);
        if (g_rx.len <= kMaxTxData) {
            // A good frame is exactly what BuildFrame makes of its record.
            TxPacket tx;
            tx.pid1 = g_rx.pid1;
            tx.pid2 = g_rx.pid2;
            tx.len = g_rx.len;
            std::memcpy(tx.data, g_rx.data, g_rx.len);
            std::uint8_t rebuilt[kMaxTxFrame];
            FUZZ_CHECK(builder.BuildFrame(tx, rebuilt));
            FUZZ_CHECK(std::memcmp(rebuilt, data, g_rx.len + 8u) == 0);
        }
    }

    const PacketKind kind = parser.IdentifyPacket(frame, g_rx);
    if (status != RX_OK) {
        FUZZ_CHECK(kind == PK_ERROR && g_rx.status == status);
    } else {
        FUZZ_CHECK(kind == CPacketParser::KindOfPids(data[2], data[3]));
        // A well-formed frame with an unknown identifier pair turns from RX_OK into RX_PID_ERROR
        // here.
        FUZZ_CHECK(g_rx.status == (kind == PK_ERROR ? RX_PID_ERROR : RX_OK));
    }
    if (kind == PK_ACK) {
        (void)CPacketParser::AckCodeText(g_rx.pid2);
    }

    for (const int id : {CMD_TEXT_CONFIGURATION, CMD_TEXT_CONFIGURATION_NOSAVE, CMD_READ_TEXT_CONFIGURATION,
                         CMD_WRITE_512_BYTE_MISC_DATA, CMD_SEND_TEST_PACKET}) {
        CheckRequest(builder, id, frame);
    }
    return 0;
}
