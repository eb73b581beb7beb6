// The status history of one instrument: memory of a full day at 1 Hz, the cost of the poll's
// append (with the alarm evaluation beside it), and the queries a trend window makes (the newest
// ten minutes, a whole day cut down to 1000 points per series).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "Status/AlarmLimits.h"
#include "Status/StatusHistory.h"

namespace {

constexpr std::int64_t kStartMs = 1'765'000'000'000;

ArrayStatus Reading(int i) {
    ArrayStatus s;
    for (std::size_t c = 0; c < ArrayStatusLayout::kChannels; ++c) {
        s.ChannelState[c] = CHANNEL_READY;
        s.HvSelect[c] = 1;
        s.HvMonitor[c] = static_cast<float>(-500 + (i + static_cast<int>(c)) % 3);
        s.DetectorTemp[c] = static_cast<float>(220.0 + 0.1 * ((i + static_cast<int>(c)) % 7));
        s.TecVoltage[c] = static_cast<float>(3.3 + 0.001 * (i % 11));
    }
    s.Hv1Setting = -500;
    s.Plus5VMonitor = static_cast<std::int16_t>(4930 + i % 13);
    s.Minus5VMonitor = static_cast<std::int16_t>(-5010 + i % 9);
    s.Plus3V3Monitor = static_cast<std::int16_t>(3298 + i % 5);
    s.BoardTemp = static_cast<std::int16_t>(45 + i % 3);
    s.HeatSinkTemp = static_cast<std::int16_t>(54 + i % 2);
    return s;
}

// A day of polls, one outage of five minutes in it.
std::unique_ptr<CStatusHistory> FullDay() {
    auto history = std::make_unique<CStatusHistory>();
    for (int i = 0; i < static_cast<int>(CStatusHistory::kDefaultCapacity); ++i) {
        const std::int64_t t = kStartMs + 1000LL * i;
        if (i >= 40000 && i < 40300) {
            history->AppendGap(t, LinkState::Stale);
        } else {
            history->Append(t, Reading(i));
        }
    }
    // Top the ring up so that it is full and has wrapped.
    for (int i = 0; i < 400; ++i) {
        history->Append(kStartMs + 1000LL * (86400 + i), Reading(i));
    }
    return history;
}

void BM_HistoryFullDayMemory(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto history = FullDay();
        bytes = history->Bytes();
        benchmark::DoNotOptimize(history->Size());
    }
    state.counters["samples"] = static_cast<double>(CStatusHistory::kDefaultCapacity);
    state.counters["sample_bytes"] = static_cast<double>(sizeof(HistorySample));
    state.counters["ring_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_HistoryFullDayMemory)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HistoryAppendToFullRing(benchmark::State& state) {
    const auto history = FullDay();
    const ArrayStatus s = Reading(5);
    std::int64_t t = history->Newest().nTimeMs;
    for (auto _ : state) {
        t += 1000;
        history->Append(t, s);
        benchmark::DoNotOptimize(history->Newest().nTimeMs);
    }
}
BENCHMARK(BM_HistoryAppendToFullRing);

void BM_AlarmEvaluate(benchmark::State& state) {
    const ArrayStatus s = Reading(5);
    const AlarmLimits limits;
    for (auto _ : state) {
        auto alarms = CAlarmLimits::Evaluate(s, limits);
        benchmark::DoNotOptimize(alarms.data());
    }
}
BENCHMARK(BM_AlarmEvaluate);

void BM_HistoryLast10Minutes(benchmark::State& state) {
    const auto history = FullDay();
    const std::int64_t now = history->Newest().nTimeMs;
    for (auto _ : state) {
        auto points = history->Series(TrendQuantity::DetectorTemp, 3,
                                      now - CStatusHistory::SpanMs(HistorySpan::Minutes10), now);
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_HistoryLast10Minutes)->Unit(benchmark::kMicrosecond);

// What a 24 h chart of every trended series asks for: 7 x 3 channel series and 7 others, each cut
// to 1000 points.
void BM_History24hAllSeries1000Points(benchmark::State& state) {
    const auto history = FullDay();
    const std::int64_t now = history->Newest().nTimeMs;
    const std::int64_t from = now - CStatusHistory::SpanMs(HistorySpan::Hours24);
    for (auto _ : state) {
        std::size_t n = 0;
        for (const TrendQuantityInfo& q : CStatusHistory::Quantities()) {
            const int channels = q.bPerChannel ? static_cast<int>(ArrayStatusLayout::kChannels) : 1;
            for (int ch = 1; ch <= channels; ++ch) {
                n += history->Series(q.quantity, ch, from, now, 1000).size();
            }
        }
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_History24hAllSeries1000Points)->Unit(benchmark::kMillisecond);

} // namespace
