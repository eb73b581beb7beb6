// The frame codec and both reassemblies against two physical references over the same bytes: a
// plain byte-sum loop and a memcpy of the largest receivable frame (24648 bytes).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "Protocol/CommandCatalogue.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Lays out a whole frame around n generated data bytes: two sync bytes, two packet IDs, a two-byte
// length, the data and a two-byte checksum, so the result is n + 8 bytes long.
Bytes MakeFrame(std::uint8_t pid1, std::uint8_t pid2, std::size_t n) {
    Bytes f(n + 8);
    f[0] = kSync1;
    f[1] = kSync2;
    f[2] = pid1;
    f[3] = pid2;
    // The length counts the data bytes alone, high byte first: 24640 is 0x6040 and goes out as 60
    // 40. The field has 16 bits, so n must not exceed 65535.
    f[4] = static_cast<std::uint8_t>(n >> 8);
    f[5] = static_cast<std::uint8_t>(n);
    // 131 is odd, so the pattern runs through all 256 byte values before it repeats (7, 138, 13,
    // ...), and the data of the largest frame hold the sync values as well.
    for (std::size_t i = 0; i < n; ++i)
        f[6 + i] = static_cast<std::uint8_t>(i * 131 + 7);
    // The sum takes in the header and the data, so it has to come after every other field is
    // filled in.
    unsigned sum = 0;
    for (std::size_t i = 0; i < n + 6; ++i)
        sum += f[i];
    // The two's complement of the sum in 16 bits: adding the checksum to the sum gives 0 modulo
    // 65536. For the bytes F5 FA 01 01 00 00 the sum is 0x1F1, its complement 0xFE0E, and the
    // checksum 0xFE0F.
    const unsigned c = ((sum ^ 0xFFFFu) + 1u) & 0xFFFFu;
    f[n + 6] = static_cast<std::uint8_t>(c >> 8);
    f[n + 7] = static_cast<std::uint8_t>(c);
    return f;
}

const Bytes& StatusReply() { // 100 data bytes: the array status reply
    // Built on the first call and kept until the process ends, so the reference handed out stays
    // valid and later callers pay nothing for the building.
    static const Bytes f = MakeFrame(0x80, 0x03, 100);
    return f;
}

const Bytes& LargestFrame() { // 24640 data bytes: fills rx.g_rxBuffer
    // MakeFrame adds 8 bytes of framing, so taking 8 off here makes the whole frame exactly
    // kRxBufferSize long.
    static const Bytes f = MakeFrame(0x82, 0x02, kRxBufferSize - 8);
    return f;
}

// Counts the frames a reassembly hands on, so that the reassembly benchmarks can check after
// timing that none went missing.
struct CountingSink final : IFrameSink {
    void OnFrame(std::span<const std::uint8_t> frame) override {
        ++frames;
        bytes += frame.size();
    }
    benchmark::IterationCount frames = 0;
    std::size_t bytes = 0;
};

// ---- References ---------------------------------------------------------------------------------

void BM_Reference_ByteSum(benchmark::State& state) {
    const Bytes& f = LargestFrame();
    for (auto _ : state) {
        const std::uint8_t* p = f.data();
        // Makes the pointer opaque to the compiler, which could otherwise work out the sum once
        // and reuse it for every iteration.
        benchmark::DoNotOptimize(p);
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < f.size(); ++i)
            sum += p[i];
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_Reference_ByteSum);

void BM_Reference_Memcpy(benchmark::State& state) {
    const Bytes& f = LargestFrame();
    // Allocated before the loop, so that only the copy is timed.
    Bytes out(f.size());
    for (auto _ : state) {
        std::memcpy(out.data(), f.data(), f.size());
        // Makes the compiler treat the copied bytes as read, so the memcpy is not dropped as a
        // dead store.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_Reference_Memcpy);

// ---- Builder ------------------------------------------------------------------------------------

void BM_BuildStatusRequest(benchmark::State& state) {
    const CPacketBuilder builder;
    std::uint8_t out[kMaxTxFrame];
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.BuildRequest(out, CMD_SEND_STATUS));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildStatusRequest);

void BM_BuildConfigTextRequest(benchmark::State& state) {
    const CPacketBuilder builder;
    std::uint8_t out[kMaxTxFrame];
    const std::string_view text = "hvse=on;tecs=on;boot=on;fans=on;papw=on;dumy=off;";
    for (auto _ : state) {
        benchmark::DoNotOptimize(builder.BuildRequestWithData(out, CMD_TEXT_CONFIGURATION, text));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildConfigTextRequest);

// ---- Parser -------------------------------------------------------------------------------------

void ParseIdentify(benchmark::State& state, const Bytes& f) {
    const CPacketParser parser;
    auto rx = std::make_unique<RxPacket>();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.IdentifyPacket(f, *rx));
        benchmark::ClobberMemory();
    }
    // Looks at the last parse only, which stands for the rest because each iteration gets the same
    // frame.
    if (rx->status != RX_OK)
        state.SkipWithError("frame did not parse");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_ParseIdentify_StatusReply108(benchmark::State& state) {
    ParseIdentify(state, StatusReply());
}
BENCHMARK(BM_ParseIdentify_StatusReply108);

void BM_ParseIdentify_Largest24648(benchmark::State& state) {
    ParseIdentify(state, LargestFrame());
}
BENCHMARK(BM_ParseIdentify_Largest24648);

void BM_VerifyChecksum_Largest24648(benchmark::State& state) {
    const Bytes& f = LargestFrame();
    for (auto _ : state) {
        benchmark::DoNotOptimize(CPacketBuilder::VerifyFrameChecksum(f));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}
BENCHMARK(BM_VerifyChecksum_Largest24648);

// ---- Reassembly -------------------------------------------------------------------------------

// One byte a call (`read` 0), as the bytes were once delivered, or reads of at most `read` bytes,
// as the serial transport hands them to the link; each frame is handed on at its last byte.
void StreamReassembly(benchmark::State& state, const Bytes& f, std::size_t read = 0) {
    CountingSink sink;
    const auto pRx = std::make_unique<CReassembly>();
    CReassembly& rx = *pRx;
    // Reset once, not per iteration: the frames arrive back to back, and the receiver must be
    // ready for the next one as soon as a frame is complete.
    rx.ResetStreamReceive();
    for (auto _ : state) {
        if (read == 0) {
            for (const std::uint8_t b : f) {
                rx.StreamReceiveByte(b, 1, sink);
            }
            continue;
        }
        // The last read is cut to what remains, since subspan must not reach past the end. With
        // 4096, the 24648 bytes make six full reads and one of 72.
        for (std::size_t at = 0; at < f.size(); at += read) {
            rx.StreamReceive(std::span(f).subspan(at, std::min(read, f.size() - at)), sink);
        }
    }
    // Each iteration feeds one whole frame, so the counts must be equal; a frame delivered twice
    // fails here as well as a lost one.
    if (static_cast<benchmark::IterationCount>(sink.frames) != state.iterations()) {
        state.SkipWithError("frames were lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_StreamReassembly_StatusReply108(benchmark::State& state) {
    StreamReassembly(state, StatusReply());
}
BENCHMARK(BM_StreamReassembly_StatusReply108);

void BM_StreamReassembly_Largest24648(benchmark::State& state) {
    StreamReassembly(state, LargestFrame());
}
BENCHMARK(BM_StreamReassembly_Largest24648);

void BM_StreamReassembly_Largest24648_InReads4096(benchmark::State& state) {
    StreamReassembly(state, LargestFrame(), 4096);
}
BENCHMARK(BM_StreamReassembly_Largest24648_InReads4096);

// Datagrams of at most `chunk` bytes (the main dialog reads datagrams of up to 1024 bytes).
void DatagramReassembly(benchmark::State& state, const Bytes& f, std::size_t chunk) {
    CountingSink sink;
    const auto pRx = std::make_unique<CReassembly>();
    CReassembly& rx = *pRx;
    rx.ResetDatagramReceive();
    for (auto _ : state) {
        // By 1024, the largest frame takes 24 full datagrams and one of 72 bytes, while the
        // 108-byte status reply fits in a single one.
        for (std::size_t at = 0; at < f.size(); at += chunk) {
            rx.DatagramReceive(std::span(f).subspan(at, std::min(chunk, f.size() - at)), sink);
        }
    }
    if (static_cast<benchmark::IterationCount>(sink.frames) != state.iterations()) {
        state.SkipWithError("frames were lost");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size()));
}

void BM_DatagramReassembly_StatusReply108(benchmark::State& state) {
    DatagramReassembly(state, StatusReply(), 1024);
}
BENCHMARK(BM_DatagramReassembly_StatusReply108);

void BM_DatagramReassembly_Largest24648_By1024(benchmark::State& state) {
    DatagramReassembly(state, LargestFrame(), 1024);
}
BENCHMARK(BM_DatagramReassembly_Largest24648_By1024);

} // namespace
