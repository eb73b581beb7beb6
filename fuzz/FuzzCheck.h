#pragma once
// Helpers shared by the codec fuzz targets: a check that aborts (a finding), a literal model of
// both reassembly procedures to compare the real ones against, and the sink that checks what a
// reassembly hands on.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "Protocol/Packet.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"

#if defined(__clang__)
#define QMD416_NO_COVERAGE __attribute__((no_sanitize("coverage", "address", "undefined")))
#else
#define QMD416_NO_COVERAGE
#endif

#define FUZZ_CHECK(cond)                                                                                     \
    do {                                                                                                     \
        if (!(cond)) {                                                                                       \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                    \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

// A receive buffer whose clear costs nothing: a byte written before the last clear reads as zero.
// It keeps the model word for word with the reference procedure (which clears all 24648 bytes, even for
// every byte of an ignored stream) without making each fuzz input cost megabytes of clearing.
class CModelBuffer {
public:
    std::uint8_t Get(std::size_t i) const { return m_gen[i] == m_nGen ? m_val[i] : 0; }
    void Set(std::size_t i, std::uint8_t v) {
        m_val[i] = v;
        m_gen[i] = m_nGen;
    }
    void Clear() { ++m_nGen; }
    // The whole-buffer comparisons are checks, not code under test: left out of the coverage
    // tracing, whose per-comparison hooks would otherwise take most of each run.
    QMD416_NO_COVERAGE bool Equals(const std::uint8_t* other) const {
        return SameBytes(other, kRxBufferSize);
    }
    QMD416_NO_COVERAGE bool SameBytes(const std::uint8_t* p, std::size_t n) const {
        bool same = true;
        for (std::size_t i = 0; i < n; ++i) {
            same &= (m_gen[i] == m_nGen ? m_val[i] : 0) == p[i];
        }
        return same;
    }
    bool StartsWithSync() const { return Get(0) == kSync1 && Get(1) == kSync2; }
    int Total() const { return 8 + 256 * Get(4) + Get(5); }

private:
    std::uint8_t m_val[kRxBufferSize] = {};
    std::uint32_t m_gen[kRxBufferSize] = {};
    std::uint32_t m_nGen = 1;
};

// Stream reassembly, step by step, on a model of g_rxBuffer that the datagram model may
// share, as the two reassemblies share g_rxBuffer.
struct CStreamModel {
    explicit CStreamModel(CModelBuffer& b) : buf(b) {}
    CModelBuffer& buf;
    int count = 0;
    int expected = 8;
    bool header = false;

    void Reset() {
        buf.Clear();
        count = 0;
        header = false;
        expected = 8;
    }

    // onFrame(n) runs when the procedure hands on a frame of the first n bytes of the buffer.
    template <typename Sink> void Feed(std::uint8_t byte, int n, Sink&& onFrame) {
        if (n == 0)
            return;
        if (count < static_cast<int>(kRxBufferSize)) {
            buf.Set(static_cast<std::size_t>(count), byte);
            count = count + n > static_cast<int>(kRxBufferSize) ? static_cast<int>(kRxBufferSize) : count + n;
        }
        if (count < expected && expected != 0)
            return;
        if (count >= 8 && buf.StartsWithSync()) {
            const int total = buf.Total();
            if (total <= count) {
                header = false;
                onFrame(count);
                Reset();
                return;
            }
        }
        if (header) {
            header = false;
            if (count == expected)
                onFrame(count);
            expected = 8;
            return;
        }
        if (buf.StartsWithSync()) {
            expected = buf.Total();
            header = true;
            return;
        }
        buf.Clear();
    }
};

// Datagram reassembly, step by step.
struct CDatagramModel {
    explicit CDatagramModel(CModelBuffer& b) : buf(b) {}
    CModelBuffer& buf;
    int count = 0;
    int expected = 0;
    bool inFrame = false;

    void Reset() {
        buf.Clear();
        count = 0;
        expected = 0;
        inFrame = false;
    }

    template <typename Sink> void Feed(std::span<const std::uint8_t> d, Sink&& onFrame) {
        const int n = static_cast<int>(d.size());
        if (count + n > static_cast<int>(kRxBufferSize))
            return;
        if (inFrame) {
            for (int i = 0; i < n; ++i)
                buf.Set(static_cast<std::size_t>(count + i), d[static_cast<std::size_t>(i)]);
            count += n;
            if (count >= expected) {
                const int stored = count;
                count = 0;
                expected = 0;
                inFrame = false;
                onFrame(stored);
            }
            return;
        }
        if (n < 8)
            return;
        if (d[0] == kSync1 && d[1] == kSync2) {
            expected = 8 + 256 * d[4] + d[5];
            count = 0;
            inFrame = true;
            for (int i = 0; i < n; ++i)
                buf.Set(static_cast<std::size_t>(i), d[static_cast<std::size_t>(i)]);
            count = n;
            if (expected == 8 || count >= expected) {
                const int stored = count;
                count = 0;
                expected = 0;
                inFrame = false;
                onFrame(stored);
            }
            return;
        }
        Reset();
    }
};

// Checks each frame a reassembly hands on: it lies at the start of the receive buffer and fits it,
// and (when `strict`) begins with the sync bytes and holds its announced length. Keeps a copy of the
// last one for the comparison with the model, and runs it through the parser.
class CFrameCheckSink : public IFrameSink {
public:
    explicit CFrameCheckSink(const std::uint8_t* pRxBuffer) : m_pRxBuffer(pRxBuffer) {}

    void OnFrame(std::span<const std::uint8_t> frame) override {
        FUZZ_CHECK(frame.data() == m_pRxBuffer);
        FUZZ_CHECK(frame.size() >= kFrameOverhead && frame.size() <= kRxBufferSize);
        if (strict) {
            FUZZ_CHECK(frame[0] == kSync1 && frame[1] == kSync2);
            FUZZ_CHECK(FrameTotalLength(frame.data()) <= frame.size());
        }
        std::memcpy(lastFrame, frame.data(), frame.size());
        nLastFrame = static_cast<int>(frame.size());
        CheckWhileHandled();
        static RxPacket rx; // kept between inputs: clearing 24 KB per input would slow the search
        (void)CPacketParser{}.IdentifyPacket(frame, rx);
        ++frames;
    }

    std::uint8_t lastFrame[kRxBufferSize]; // the first nLastFrame bytes hold the last frame
    int nLastFrame = -1;
    int frames = 0;
    bool strict = true;

protected:
    // What else must hold while the frame is being handled.
    virtual void CheckWhileHandled() {}

private:
    const std::uint8_t* m_pRxBuffer;
};
