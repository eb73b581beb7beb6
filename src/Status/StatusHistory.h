#pragma once
// The trended quantities of one instrument over the last day: a ring of samples, one per status
// poll (86400 at 1 Hz), the oldest overwritten once it is full. A poll without a good reply is a
// gap, so a trend shows the time the link was stale or lost as missing rather than as flat or
// zero; consecutive gaps take one sample.
//
// Samples keep the instrument's own integer units (0.5 V, 0.1 K, mV, degrees C), so a value read
// back is the value decoded and a day fits in a few megabytes. Times are the owner's milliseconds
// (normally wall-clock ms since 1970, for the chart's time axis); they never go backwards in the
// ring: a time before the newest sample's is taken as that time, so a clock stepped back cannot
// break the order the queries rely on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Status/ArrayStatus.h"
#include "Status/LinkHealth.h"

// The quantities kept, per channel (1-7) or for the whole instrument.
enum class TrendQuantity : std::uint8_t {
    HvMonitor,      // per channel, V
    DetectorTemp,   // per channel, K
    TecVoltage,     // per channel, V
    BoardTemp,      // degrees C
    HeatSinkTemp,   // degrees C
    Plus5VMonitor,  // V
    Minus5VMonitor, // V
    Plus3V3Monitor, // V
    TecVMonitor,    // V
    CurrentMonitor, // mA
};

struct TrendQuantityInfo {
    TrendQuantity quantity;
    std::string_view name;  // the status record's field name (JSON key, CSV column stem)
    std::string_view label; // for a chart's legend
    std::string_view unit;  // UTF-8
    bool bPerChannel;
};

// The spans a trend shows.
enum class HistorySpan : std::uint8_t { Minutes10, Hour1, Hours12, Hours24 };

// One poll. 72 bytes.
struct HistorySample {
    static constexpr std::uint8_t kGap = 0x01;  // no good reply: the values below mean nothing
    static constexpr std::uint8_t kLost = 0x02; // with kGap: the link was lost, not only stale

    std::int64_t nTimeMs = 0;
    std::int16_t HvMonitor[ArrayStatusLayout::kChannels] = {};    // units of 0.5 V
    std::int16_t DetectorTemp[ArrayStatusLayout::kChannels] = {}; // units of 0.1 K
    std::int16_t TecVoltage[ArrayStatusLayout::kChannels] = {};   // mV
    std::int16_t Minus5VMonitor = 0;                              // mV
    std::int16_t Plus3V3Monitor = 0;                              // mV
    std::int16_t Plus5VMonitor = 0;                               // mV
    std::int16_t TecVMonitor = 0;                                 // mV
    std::int16_t CurrentMonitor = 0;                              // mA
    std::int16_t BoardTemp = 0;                                   // degrees C
    std::int16_t HeatSinkTemp = 0;                                // degrees C
    std::uint8_t ChannelState[ArrayStatusLayout::kChannels] = {};
    std::uint8_t nFlags = 0;

    bool IsGap() const { return (nFlags & kGap) != 0; }
};

// One point of a series: a sample's value, or the smallest and largest of the samples that one
// point of a decimated series stands for. A gap point breaks the line.
struct TrendPoint {
    std::int64_t nTimeMs = 0;
    double dMin = 0.0;
    double dMax = 0.0;
    bool bGap = false;
};

class CStatusHistory {
public:
    // A day at one poll a second.
    static constexpr std::size_t kDefaultCapacity = 86400;

    // The most a ring is given by DayCapacity: a day at ten polls a second (about 62 MB).
    static constexpr std::size_t kMaxCapacity = 10 * kDefaultCapacity;

    // The ring grows as samples come, up to `nCapacity` (at least 1).
    explicit CStatusHistory(std::size_t nCapacity = kDefaultCapacity);

    // The samples a day of polls `nPollPeriodMs` apart takes (1 s: kDefaultCapacity), at most
    // kMaxCapacity; a period of 0 is taken as 1 s.
    static std::size_t DayCapacity(std::uint32_t nPollPeriodMs);
    // A new bound (at least 1), keeping the newest samples that fit, in order.
    void SetCapacity(std::size_t nCapacity);

    // A status reply decoded at `nTimeMs`.
    void Append(std::int64_t nTimeMs, const ArrayStatus& status);
    // A poll without a good reply while the link was `state` (stale or lost); a gap right after a
    // gap only marks the first one lost when this one is.
    void AppendGap(std::int64_t nTimeMs, LinkState state);
    void Clear();

    std::size_t Size() const { return m_nSize; }
    std::size_t Capacity() const { return m_nCapacity; }
    bool Empty() const { return m_nSize == 0; }
    // The memory the history holds: itself and its samples' storage (never more than the bound).
    std::size_t Bytes() const { return sizeof(*this) + m_samples.capacity() * sizeof(HistorySample); }
    // The i-th sample, 0 the oldest; i < Size().
    const HistorySample& At(std::size_t i) const;
    const HistorySample& Newest() const { return At(m_nSize - 1); }

    // Indexes [first, last) of the samples with fromMs <= time <= toMs.
    std::pair<std::size_t, std::size_t> IndexRange(std::int64_t fromMs, std::int64_t toMs) const;

    // The series of `quantity` (channel 1-7 for per-channel ones, ignored otherwise) between the two
    // times, oldest first. With `nMaxPoints` > 0 and more samples than that, the span is cut into
    // nMaxPoints equal slices, each one point with the smallest and largest value in it; a slice
    // that holds a gap adds a gap point after its values, so an outage is never drawn over.
    std::vector<TrendPoint> Series(TrendQuantity quantity, int nChannel, std::int64_t fromMs,
                                   std::int64_t toMs, std::size_t nMaxPoints = 0) const;

    // The samples between the two times as CSV, for an export of what a trend shows: a header line
    // ("time", then every quantity with its unit, per-channel ones as seven columns, "HvMonitor1
    // [V]", then "link"), one line per sample, "\r\n" line ends. A gap's line has empty value cells
    // and "stale" or "lost" in the link column; others say "live". `timeText` writes a sample's
    // time (the caller's clock and format). Numbers at the instrument's resolution.
    std::string FormatCsv(std::int64_t fromMs, std::int64_t toMs,
                          const std::function<std::string(std::int64_t)>& timeText) const;

    // A sample's value of `quantity` in the unit of its TrendQuantityInfo; channel 1-7.
    static double Value(const HistorySample& sample, TrendQuantity quantity, int nChannel);
    // The decimals that show a value of `quantity` exactly at the instrument's resolution.
    static int Decimals(TrendQuantity quantity);

    static const std::array<TrendQuantityInfo, 10>& Quantities();
    static const TrendQuantityInfo& Info(TrendQuantity quantity);

    static std::int64_t SpanMs(HistorySpan span);

private:
    HistorySample& Push(std::int64_t nTimeMs);

    std::size_t m_nCapacity;
    std::vector<HistorySample> m_samples; // grows to m_nCapacity, then a ring
    std::size_t m_nHead = 0;              // index of the oldest sample once the ring is full
    std::size_t m_nSize = 0;
};
