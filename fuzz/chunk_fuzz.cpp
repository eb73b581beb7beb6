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

CReassembly g_reassembly; // one instrument's reassembly, both paths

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

// Fills `f` with a whole frame; `f` keeps its storage from input to input, so that large replies
// cost neither an allocation nor fresh pages each time. Pure harness work, kept out of coverage.
QMD416_NO_COVERAGE void Frame(std::vector<std::uint8_t>& f, std::uint8_t pid1, std::uint8_t pid2,
                              std::size_t n, std::uint8_t seed) {
    f.resize(n + kFrameOverhead);
    f[0] = kSync1;
    f[1] = kSync2;
    f[2] = pid1;
    f[3] = pid2;
    f[4] = static_cast<std::uint8_t>(n >> 8);
    f[5] = static_cast<std::uint8_t>(n & 0xFF);
    std::uint32_t sum = kSync1 + kSync2 + pid1 + pid2 + f[4] + f[5];
    for (std::size_t i = 0; i < n; ++i) {
        f[6 + i] = static_cast<std::uint8_t>(i * 131 + seed);
        sum += f[6 + i];
    }
    const std::uint16_t c = static_cast<std::uint16_t>((sum ^ 0xFFFF) + 1);
    f[n + 6] = static_cast<std::uint8_t>(c >> 8);
    f[n + 7] = static_cast<std::uint8_t>(c & 0xFF);
}

// Collects the frames handed on, reusing the storage of earlier inputs.
struct CollectingSink final : IFrameSink {
    void OnFrame(std::span<const std::uint8_t> frame) override {
        if (nFrames == frames.size()) {
            frames.emplace_back();
        }
        frames[nFrames++].assign(frame.begin(), frame.end());
    }
    void Clear() { nFrames = 0; }
    std::vector<std::vector<std::uint8_t>> frames;
    std::size_t nFrames = 0;
};

// Feeds the stream byte by byte in chunks and checks that each reply comes out at its last byte.
// The loop is harness work on up to four full-size replies per input: its own comparisons are kept
// out of the coverage tracing, which otherwise costs more than the reassembly itself.
template <typename NextChunk>
QMD416_NO_COVERAGE void FeedStream(const std::vector<std::uint8_t>& stream, const std::size_t (&ends)[4],
                                   NextChunk& nextChunk, CollectingSink& sink) {
    std::size_t at = 0;
    std::size_t nDone = 0; // replies whose last byte has been fed
    while (at < stream.size()) {
        const std::size_t k = std::min(nextChunk(), stream.size() - at);
        for (std::size_t i = 0; i < k; ++i) {
            g_reassembly.StreamReceiveByte(stream[at + i], 1, sink);
            if (at + i + 1 == ends[nDone]) {
                ++nDone;
            }
            FUZZ_CHECK(sink.nFrames == nDone);
        }
        at += k;
    }
}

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

    static std::vector<std::uint8_t> replies[4];
    std::size_t nReplies = 0;
    for (; nReplies < 4 && in.More(); ++nReplies) {
        const std::uint8_t pid1 = in.Next();
        const std::uint8_t pid2 = in.Next();
        const std::size_t hi = in.Next();
        const std::size_t n = ((hi << 8) | in.Next()) % (nMaxData + 1);
        Frame(replies[nReplies], pid1, pid2, n, static_cast<std::uint8_t>(mode + nReplies));
    }
    // Chunk sizes are reused from the start when they run out.
    static std::vector<std::size_t> chunks;
    chunks.clear();
    while (in.More()) {
        chunks.push_back(std::size_t{in.Next()} + 1);
    }
    if (chunks.empty()) {
        chunks.push_back(256);
    }
    std::size_t nChunk = 0;
    const auto nextChunk = [&] { return chunks[nChunk++ % chunks.size()]; };

    // UDP: one reply per request, each in datagrams; the first must hold the header to be taken.
    static CollectingSink sink;
    static std::vector<std::uint8_t> withTrailing;
    for (std::size_t r = 0; r < nReplies; ++r) {
        const std::vector<std::uint8_t>& reply = replies[r];
        g_reassembly.ResetDatagramReceive();
        sink.Clear();
        std::size_t at = 0;
        while (at < reply.size()) {
            std::size_t k = std::min(nextChunk(), reply.size() - at);
            if (at == 0) {
                k = std::min(std::max<std::size_t>(k, kFrameOverhead), reply.size());
            }
            std::span<const std::uint8_t> datagram(reply.data() + at, k);
            at += k;
            // Only the last datagram with stray bytes behind it needs a copy; the others are the
            // reply's own bytes.
            if (at == reply.size() && bTrailing && reply.size() + 3 <= kRxBufferSize) {
                withTrailing.assign(datagram.begin(), datagram.end());
                withTrailing.insert(withTrailing.end(), {0xF5, 0xFA, 0x00});
                datagram = withTrailing;
            }
            FUZZ_CHECK(sink.nFrames == 0);
            g_reassembly.DatagramReceive(datagram, sink);
        }
        FUZZ_CHECK(sink.nFrames == 1);
        const std::vector<std::uint8_t>& got = sink.frames[0];
        FUZZ_CHECK(got.size() >= reply.size() && std::equal(reply.begin(), reply.end(), got.begin()));
        CheckParses(got, reply);
        FUZZ_CHECK(!g_reassembly.g_bUdpInFrame && g_reassembly.g_nUdpCount == 0);
    }

    // Serial: the replies back to back in one stream, read in chunks of any size; each reply is
    // handed on at its last byte.
    g_reassembly.ResetStreamReceive();
    sink.Clear();
    static std::vector<std::uint8_t> stream;
    std::size_t ends[4] = {};
    stream.clear();
    for (std::size_t r = 0; r < nReplies; ++r) {
        stream.insert(stream.end(), replies[r].begin(), replies[r].end());
        ends[r] = stream.size();
    }
    FeedStream(stream, ends, nextChunk, sink);
    FUZZ_CHECK(sink.nFrames == nReplies);
    for (std::size_t r = 0; r < nReplies; ++r) {
        FUZZ_CHECK(sink.frames[r] == replies[r]);
        CheckParses(sink.frames[r], replies[r]);
    }
    FUZZ_CHECK(g_reassembly.g_nRxCount == 0 && g_reassembly.g_nRxExpected == 8 &&
               !g_reassembly.g_bRxHeaderSeen);
    return 0;
}
