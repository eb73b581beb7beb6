// Well-formed replies cut at arbitrary places, as transports deliver them: over UDP one reply in
// datagrams of any size (the first holding at least the header), over serial a run of replies in
// reads of any size. Every reply must come out once, whole, byte for byte, and parse.
//
// Input: a mode byte, then up to four reply descriptions [pid1][pid2][len hi][len lo] (the length
// is cut to what fits the receive buffer when mode bits 0 and 2 are set, else below 1100), then the chunk
// sizes (one byte each, 1 to 256). Data bytes are a pattern seeded by the mode byte, so large replies cost no
// input. Mode bit 1 puts stray bytes behind the last datagram of each reply.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"

namespace {

class CInput {
public:
    CInput(const std::uint8_t* p, std::size_t n) : m_p(p), m_n(n) {}
    bool More() const { return m_nAt < m_n; }
    std::uint8_t Next() { return m_nAt < m_n ? m_p[m_nAt++] : 0; }

private:
    const std::uint8_t* m_p;
    std::size_t m_n;
    std::size_t m_nAt = 0;
};

std::vector<std::uint8_t> Frame(std::uint8_t pid1, std::uint8_t pid2, std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> f = {
        kSync1, kSync2, pid1, pid2, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
    for (std::size_t i = 0; i < n; ++i) {
        f.push_back(static_cast<std::uint8_t>(i * 131 + seed));
    }
    std::uint32_t sum = 0;
    for (const std::uint8_t b : f) {
        sum += b;
    }
    const std::uint16_t c = static_cast<std::uint16_t>((sum ^ 0xFFFF) + 1);
    f.push_back(static_cast<std::uint8_t>(c >> 8));
    f.push_back(static_cast<std::uint8_t>(c & 0xFF));
    return f;
}

struct CollectingSink final : IFrameSink {
    void OnFrame(std::span<const std::uint8_t> frame) override {
        frames.emplace_back(frame.begin(), frame.end());
    }
    std::vector<std::vector<std::uint8_t>> frames;
};

void CheckParses(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& sent) {
    static auto packet = std::make_unique<RxPacket>();
    (void)CPacketParser{}.IdentifyPacket(got, *packet);
    FUZZ_CHECK(packet->status == RX_OK || packet->status == RX_PID_ERROR);
    FUZZ_CHECK(packet->pid1 == sent[2] && packet->pid2 == sent[3]);
    FUZZ_CHECK(packet->len + kFrameOverhead == sent.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    CInput in(data, size);
    const std::uint8_t mode = in.Next();
    const std::size_t nMaxData = (mode & 5) == 5 ? kRxBufferSize - kFrameOverhead : 1100;
    const bool bTrailing = (mode & 2) != 0;

    std::vector<std::vector<std::uint8_t>> replies;
    for (int i = 0; i < 4 && in.More(); ++i) {
        const std::uint8_t pid1 = in.Next();
        const std::uint8_t pid2 = in.Next();
        const std::size_t hi = in.Next();
        const std::size_t n = ((hi << 8) | in.Next()) % (nMaxData + 1);
        replies.push_back(Frame(pid1, pid2, n, static_cast<std::uint8_t>(mode + i)));
    }
    // Chunk sizes are reused from the start when they run out.
    std::vector<std::size_t> chunks;
    while (in.More()) {
        chunks.push_back(std::size_t{in.Next()} + 1);
    }
    if (chunks.empty()) {
        chunks.push_back(256);
    }
    std::size_t nChunk = 0;
    const auto nextChunk = [&] { return chunks[nChunk++ % chunks.size()]; };

    // UDP: one reply per request, each in datagrams; the first must hold the header to be taken.
    for (const std::vector<std::uint8_t>& reply : replies) {
        ResetDatagramReceive();
        CollectingSink sink;
        std::size_t at = 0;
        while (at < reply.size()) {
            std::size_t k = std::min(nextChunk(), reply.size() - at);
            if (at == 0) {
                k = std::min(std::max<std::size_t>(k, kFrameOverhead), reply.size());
            }
            std::vector<std::uint8_t> datagram(reply.begin() + static_cast<long>(at),
                                               reply.begin() + static_cast<long>(at + k));
            at += k;
            if (at == reply.size() && bTrailing && reply.size() + 3 <= kRxBufferSize) {
                datagram.insert(datagram.end(), {0xF5, 0xFA, 0x00});
            }
            FUZZ_CHECK(sink.frames.empty());
            DatagramReceive(datagram, sink);
        }
        FUZZ_CHECK(sink.frames.size() == 1);
        const std::vector<std::uint8_t>& got = sink.frames[0];
        FUZZ_CHECK(got.size() >= reply.size() && std::equal(reply.begin(), reply.end(), got.begin()));
        CheckParses(got, reply);
        FUZZ_CHECK(!g_bUdpInFrame && g_nUdpCount == 0);
    }

    // Serial: the replies back to back in one stream, read in chunks of any size; each reply is
    // handed on at its last byte.
    ResetStreamReceive();
    CollectingSink sink;
    std::vector<std::uint8_t> stream;
    std::vector<std::size_t> ends;
    for (const std::vector<std::uint8_t>& reply : replies) {
        stream.insert(stream.end(), reply.begin(), reply.end());
        ends.push_back(stream.size());
    }
    std::size_t at = 0;
    while (at < stream.size()) {
        const std::size_t k = std::min(nextChunk(), stream.size() - at);
        for (std::size_t i = 0; i < k; ++i) {
            StreamReceiveByte(stream[at + i], 1, sink);
            const std::size_t nDone = static_cast<std::size_t>(
                std::upper_bound(ends.begin(), ends.end(), at + i + 1) - ends.begin());
            FUZZ_CHECK(sink.frames.size() == nDone);
        }
        at += k;
    }
    FUZZ_CHECK(sink.frames.size() == replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        FUZZ_CHECK(sink.frames[i] == replies[i]);
        CheckParses(sink.frames[i], replies[i]);
    }
    FUZZ_CHECK(g_nRxCount == 0 && g_nRxExpected == 8 && !g_bRxHeaderSeen);
    return 0;
}
