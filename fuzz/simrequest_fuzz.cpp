// Requests from any client through the simulated instrument's request handling, in sequence (so
// that states such as an armed scope or a restart are reached), with simulated time between them.
// Every request is answered, and every answer is one whole frame that passes its own checks; the
// model still answers a status request at the end.
//
// Input: records [selector][length hi][length lo][data...]. Selector bits 0-4 pick the request's
// identifier pair from the table below (an index past its end sends the data as raw bytes, a frame
// or not); bits 5-7 advance the simulated time by that many quarter seconds first. The data is cut
// to what the input still holds.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "InstrumentModel.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketBuilder.h"

namespace {

// Every identifier pair the model handles, and one it does not.
constexpr std::array<std::uint16_t, 24> kPairs = {
    0x0101, 0x0203, 0x0204, 0x0301, 0x0302, 0x0303, 0x0305, 0x0307, 0x030A, 0x2002, 0x2003, 0x2004,
    0x3001, 0x3005, 0x3009, 0xF002, 0xF003, 0xF004, 0xF006, 0xF009, 0xF089, 0xF100, 0x0000, 0x7F7F,
};

// The protocol's length field holds at most 32767, for requests and replies alike.
constexpr std::size_t kMaxData = 32767;
constexpr std::size_t kMaxReplyFrame = kMaxData + kFrameOverhead;

void CheckReplies(const std::vector<std::vector<std::uint8_t>>& replies) {
    FUZZ_CHECK(!replies.empty() && replies.size() <= 2);
    for (const std::vector<std::uint8_t>& reply : replies) {
        FUZZ_CHECK(reply.size() >= kFrameOverhead && reply.size() <= kMaxReplyFrame);
        FUZZ_CHECK(reply[0] == kSync1 && reply[1] == kSync2);
        FUZZ_CHECK(FrameTotalLength(reply.data()) == reply.size());
        FUZZ_CHECK(CPacketBuilder::VerifyFrameChecksum(reply));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CInstrumentModel model;
    std::vector<std::vector<std::uint8_t>> replies;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::uint8_t selector = data[at];
        const std::size_t wanted = (std::size_t{data[at + 1]} << 8) | data[at + 2];
        at += 3;
        const std::span<const std::uint8_t> body(data + at, std::min({wanted, size - at, kMaxData}));
        at += body.size();

        model.Advance(std::chrono::milliseconds(250 * (selector >> 5)));
        const std::size_t index = selector & 0x1F;
        replies.clear();
        if (index < kPairs.size()) {
            const std::vector<std::uint8_t> request =
                CInstrumentModel::MakeFrame(static_cast<std::uint8_t>(kPairs[index] >> 8),
                                            static_cast<std::uint8_t>(kPairs[index]), body);
            model.HandleRequest(request, replies);
        } else {
            model.HandleRequest(body, replies);
            (void)model.NetFinderReply(body);
        }
        CheckReplies(replies);
    }

    replies.clear();
    model.HandleRequest(CInstrumentModel::MakeFrame(0x01, 0x01), replies);
    CheckReplies(replies);
    FUZZ_CHECK(replies.size() == 1 && replies[0][2] == 0x80);
    return 0;
}
