// An arbitrary serial byte stream through the stream reassembly, compared step by step with a
// model of the protocol's procedure that clears the whole buffer wherever it says so. Every frame handed on
// must begin with the sync bytes and fit both its announced length and the buffer.
//
// Input: one mode byte, then the stream.
//   bits 0-2  the stream is fed (1 + value) times, so that frames larger than the input complete
//   bit 3     the reset before a request runs between two passes
//   bit 4     the stream is read as pairs (byte, count % 4) instead of bytes with count 1
//   bit 5     datagrams are mixed in, as both reassemblies share g_rxBuffer: a byte F0 to FE is
//             followed by a size byte k and k bytes that go to the datagram reassembly; FF takes
//             the next byte as a stream byte
//   bit 6     a twin reassembly gets the same input with its bytes of count 1 in runs through
//             StreamReceive (a run ends at a datagram, another count or a reset); after each run
//             its state and frames must be those of the byte-by-byte one, and at the end its buffer
//             too
//   bit 7     USB replies are mixed in, as the transfer writes g_rxBuffer too: a byte E0 to EF is
//             followed by a size byte k and k bytes written at the start of the buffer (the size
//             byte's top bit set: k * 97 bytes, the last one repeated); an even marker tells the
//             count written, an odd one leaves it untold as a failed transfer does
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "FuzzCheck.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"

namespace {

CModelBuffer g_modelBuffer;
CReassembly g_reassembly; // one instrument's reassembly, both paths
CStreamModel g_model(g_modelBuffer);
CDatagramModel g_udpModel(g_modelBuffer);
CReassembly g_twin; // fed in runs with bit 6

std::uint64_t FrameHash(std::span<const std::uint8_t> frame) {
    std::uint64_t h = 1469598103934665603ull ^ frame.size();
    for (const std::uint8_t b : frame) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

// The twin's frames, each as its hash.
struct CTwinSink final : IFrameSink {
    void OnFrame(std::span<const std::uint8_t> frame) override {
        FUZZ_CHECK(frame.data() == g_twin.g_rxBuffer);
        frames.push_back(FrameHash(frame));
    }
    std::vector<std::uint64_t> frames;
};

void CheckTwin(const CTwinSink& twin, const std::vector<std::uint64_t>& frames) {
    FUZZ_CHECK(g_twin.g_nRxCount == g_reassembly.g_nRxCount &&
               g_twin.g_nRxExpected == g_reassembly.g_nRxExpected &&
               g_twin.g_bRxHeaderSeen == g_reassembly.g_bRxHeaderSeen);
    FUZZ_CHECK(twin.frames == frames);
}
void CheckSameState() {
    FUZZ_CHECK(g_reassembly.g_nRxCount == g_model.count);
    FUZZ_CHECK(g_reassembly.g_nRxExpected == g_model.expected);
    FUZZ_CHECK(g_reassembly.g_bRxHeaderSeen == g_model.header);
    FUZZ_CHECK(g_reassembly.g_nRxCount >= 0 && g_reassembly.g_nRxCount <= static_cast<int>(kRxBufferSize));
    FUZZ_CHECK(g_reassembly.g_nUdpCount == g_udpModel.count &&
               g_reassembly.g_nUdpExpected == g_udpModel.expected &&
               g_reassembly.g_bUdpInFrame == g_udpModel.inFrame);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t mode = data[0];
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    const int passes = 1 + (mode & 7);
    const bool resetBetween = (mode & 8) != 0;
    const bool withCounts = (mode & 16) != 0;
    const bool mixed = (mode & 32) != 0;
    const bool runs = (mode & 64) != 0;
    const bool transfers = (mode & 128) != 0;

    g_reassembly.ResetDatagramReceive();
    g_reassembly.ResetStreamReceive();
    g_twin.ResetDatagramReceive();
    g_twin.ResetStreamReceive();
    CTwinSink twinSink;
    std::vector<std::uint64_t> frames; // the byte-by-byte one's, for the twin
    std::vector<std::uint8_t> run;
    const auto endRun = [&] {
        if (!runs) {
            return;
        }
        g_twin.StreamReceive(run, twinSink);
        run.clear();
        CheckTwin(twinSink, frames);
    };
    g_udpModel.Reset();
    g_model.Reset();
    CFrameCheckSink sink(g_reassembly.g_rxBuffer);
    // With datagrams or USB replies mixed in, one writer can replace the start of the stream's
    // frame, as the protocol has it; the model comparison still holds then.
    sink.strict = !mixed && !transfers;
    int modelFrames = 0;
    const auto onModelFrame = [&](int n) {
        // Called before the model's own reset, so its buffer still holds the frame.
        FUZZ_CHECK(n == sink.nLastFrame);
        FUZZ_CHECK(g_modelBuffer.SameBytes(sink.lastFrame, static_cast<std::size_t>(n)));
        ++modelFrames;
    };
    for (int pass = 0; pass < passes; ++pass) {
        if (pass > 0 && resetBetween) {
            endRun();
            g_reassembly.ResetStreamReceive();
            g_twin.ResetStreamReceive();
            g_model.Reset();
        }
        std::size_t i = 0;
        while (i < stream.size()) {
            std::uint8_t byte = stream[i++];
            int count = 1;
            if (transfers && byte >= 0xE0 && byte <= 0xEF) {
                if (i >= stream.size())
                    break;
                const std::uint8_t sizeByte = stream[i++];
                const std::size_t k = std::min<std::size_t>(stream.size() - i, sizeByte & 0x7F);
                const std::size_t n = (sizeByte & 0x80) != 0 && k > 0 ? std::min(k * 97, kRxBufferSize) : k;
                const std::span<const std::uint8_t> reply = stream.subspan(i, k);
                i += k;
                endRun();
                for (CReassembly* pRx : {&g_reassembly, &g_twin}) {
                    const CReassembly::Buffer usb = pRx->BufferForTransfer();
                    for (std::size_t j = 0; j < n; ++j) {
                        usb[j] = reply[std::min(j, k - 1)];
                    }
                    if ((byte & 1) == 0) {
                        pRx->TransferWrote(n);
                    }
                }
                for (std::size_t j = 0; j < n; ++j) {
                    g_modelBuffer.Set(j, reply[std::min(j, k - 1)]);
                }
                continue;
            }
            if (mixed && byte >= 0xF0) {
                if (i >= stream.size())
                    break;
                if (byte == 0xFF) {
                    byte = stream[i++];
                } else {
                    const std::size_t want = stream[i++];
                    const std::size_t k = std::min(want, stream.size() - i);
                    const std::span<const std::uint8_t> datagram = stream.subspan(i, k);
                    i += k;
                    sink.nLastFrame = -1;
                    endRun();
                    const int before = sink.frames;
                    g_reassembly.DatagramReceive(datagram, sink);
                    if (runs) {
                        if (sink.frames != before) {
                            frames.push_back(
                                FrameHash({sink.lastFrame, static_cast<std::size_t>(sink.nLastFrame)}));
                        }
                        g_twin.DatagramReceive(datagram, twinSink);
                        CheckTwin(twinSink, frames);
                    }
                    g_udpModel.Feed(datagram, onModelFrame);
                    CheckSameState();
                    FUZZ_CHECK(sink.frames == modelFrames);
                    continue;
                }
            }
            if (withCounts) {
                if (i >= stream.size())
                    break;
                count = stream[i++] % 4;
            }
            sink.nLastFrame = -1;
            if (count != 1) {
                endRun();
            }
            const int before = sink.frames;
            g_reassembly.StreamReceiveByte(byte, count, sink);
            if (runs) {
                if (sink.frames != before) {
                    frames.push_back(FrameHash({sink.lastFrame, static_cast<std::size_t>(sink.nLastFrame)}));
                }
                if (count == 1) {
                    run.push_back(byte);
                } else {
                    g_twin.StreamReceiveByte(byte, count, twinSink);
                    CheckTwin(twinSink, frames);
                }
            }
            g_model.Feed(byte, count, onModelFrame);
            CheckSameState();
            FUZZ_CHECK(sink.frames == modelFrames);
        }
    }
    endRun();
    FUZZ_CHECK(g_modelBuffer.Equals(g_reassembly.g_rxBuffer));
    if (runs) {
        FUZZ_CHECK(std::equal(g_twin.g_rxBuffer, g_twin.g_rxBuffer + kRxBufferSize, g_reassembly.g_rxBuffer));
    }
    return 0;
}
