// The status page decodes one array status reply and rebuilds its table once a second; this
// measures that path, and the processor status path beside it.

#include <benchmark/benchmark.h>

#include <memory>

#include "Status/ProcessorStatus.h"
#include "Status/QMD416Status.h"

namespace {

// Builds a fixed reply in memory so that the benchmarks need no instrument; the caller owns it.
std::unique_ptr<RxPacket> MakeArrayReply() {
    auto rx = std::make_unique<RxPacket>();
    rx->pid1 = 0x80;
    rx->pid2 = 0x03;
    rx->len = 100;
    const std::uint8_t head[] = {0x41, 0x12, 0x35, 0x39, 0x30, 0x00, 0x00, 11, 21, 24, 20, 12, 40};
    std::copy(std::begin(head), std::end(head), rx->data);
    // Fills seven entries in four groups, one of single bytes and three of pairs, high byte first.
    // 0xFF38 is -200, or -100 V in half-volt steps; 0x0BB8 is 3000, or 300 K in tenths. Adding i,
    // at most 6, never carries out of the low byte.
    for (int i = 0; i < 7; ++i) {
        rx->data[17 + i] = static_cast<std::uint8_t>(i % 6);
        rx->data[33 + 2 * i] = 0xFF; // -100 V and friends
        rx->data[34 + 2 * i] = static_cast<std::uint8_t>(0x38 + i);
        rx->data[49 + 2 * i] = 0x0B; // about 300 K
        rx->data[50 + 2 * i] = static_cast<std::uint8_t>(0xB8 + i);
        rx->data[65 + 2 * i] = 0x05; // about 1.5 V
        rx->data[66 + 2 * i] = static_cast<std::uint8_t>(0xDC + i);
    }
    rx->data[25] = 0xEC;
    rx->data[26] = 0x78;
    rx->data[81] = 0xF6;
    rx->data[84] = 0x01;
    rx->data[85] = 0xF4;
    return rx;
}

void BM_DecodeAndStatusTable(benchmark::State& state) {
    const auto rx = MakeArrayReply();
    ArrayStatus status;
    for (auto _ : state) {
        CQMD416Status::DecodeStatus(*rx, status);
        std::string text = CQMD416Status::FormatStatusTable(status);
        text += "\r\n";
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_DecodeAndStatusTable);

// The decoding half of BM_DecodeAndStatusTable alone; the difference between the two is roughly
// the cost of the text.
void BM_DecodeOnly(benchmark::State& state) {
    const auto rx = MakeArrayReply();
    ArrayStatus status;
    for (auto _ : state) {
        CQMD416Status::DecodeStatus(*rx, status);
        benchmark::DoNotOptimize(status);
    }
}
BENCHMARK(BM_DecodeOnly);

void BM_ReportBody(benchmark::State& state) {
    const auto rx = MakeArrayReply();
    ArrayStatus status;
    // Decoded once, outside the timed loop, so that only building the report is measured.
    CQMD416Status::DecodeStatus(*rx, status);
    const std::string config = "AINP=POS;\r\nTECS=220;\r\nHVSE=-500;\r\n";
    for (auto _ : state) {
        benchmark::DoNotOptimize(CQMD416Status::BuildReportBody(status, config));
    }
}
BENCHMARK(BM_ReportBody);

void BM_ProcessorStatus(benchmark::State& state) {
    auto rx = MakeArrayReply();
    // Replaces the 0xFF that MakeArrayReply stored here for i = 3.
    rx->data[39] = 1;
    DppStatus status;
    for (auto _ : state) {
        // The order matters: the raw packet goes into `status` first, decoding works on that, and
        // formatting reads the result.
        CProcessorStatus::SetRawStatus(*rx, status);
        CProcessorStatus::DecodeProcessorStatus(status);
        benchmark::DoNotOptimize(CProcessorStatus::FormatProcessorStatus(status));
    }
}
BENCHMARK(BM_ProcessorStatus);

} // namespace
