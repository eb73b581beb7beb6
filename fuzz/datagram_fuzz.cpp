// Arbitrary datagrams through the datagram reassembly, compared with a model of the reference procedure.
// Every frame handed on must begin with the sync bytes and fit its announced length and the buffer.
//
// Input: a sequence of records [size high][size low][flags] then `size` bytes (cut to what is
// left). The datagram is delivered (1 + flags % 8) times, so gathering can reach the buffer's end;
// flag bit 7 runs the reset before a request first.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "FuzzCheck.h"

namespace {

CModelBuffer g_modelBuffer;
CReassembly g_reassembly;
CDatagramModel g_model(g_modelBuffer);
// Datagram frames come with the datagram state already reset.
struct CheckingSink final : CFrameCheckSink {
    CheckingSink() : CFrameCheckSink(g_reassembly.g_rxBuffer) {}
    void CheckWhileHandled() override {
        FUZZ_CHECK(!g_reassembly.g_bUdpInFrame && g_reassembly.g_nUdpCount == 0 &&
                   g_reassembly.g_nUdpExpected == 0);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_reassembly.ResetDatagramReceive();
    g_model.Reset();
    CheckingSink sink;
    int modelFrames = 0;
    std::size_t at = 0;
    while (at + 3 <= size) {
        const std::size_t want = (std::size_t{data[at]} << 8) | data[at + 1];
        const std::uint8_t flags = data[at + 2];
        at += 3;
        const std::size_t n = want < size - at ? want : size - at;
        const std::span<const std::uint8_t> datagram(data + at, n);
        at += n;
        if (flags & 0x80) {
            g_reassembly.ResetDatagramReceive();
            g_model.Reset();
        }
        for (int r = 0; r <= (flags & 7); ++r) {
            sink.nLastFrame = -1;
            g_reassembly.DatagramReceive(datagram, sink);
            g_model.Feed(datagram, [&](int stored) {
                FUZZ_CHECK(stored == sink.nLastFrame);
                FUZZ_CHECK(g_model.buf.SameBytes(sink.lastFrame, static_cast<std::size_t>(stored)));
                ++modelFrames;
            });
            FUZZ_CHECK(sink.frames == modelFrames);
            FUZZ_CHECK(g_reassembly.g_nUdpCount == g_model.count &&
                       g_reassembly.g_nUdpExpected == g_model.expected &&
                       g_reassembly.g_bUdpInFrame == g_model.inFrame);
            FUZZ_CHECK(g_reassembly.g_nUdpCount >= 0 &&
                       g_reassembly.g_nUdpCount <= static_cast<int>(kRxBufferSize));
        }
    }
    FUZZ_CHECK(g_model.buf.Equals(g_reassembly.g_rxBuffer));
    return 0;
}
