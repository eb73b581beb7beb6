/*
 * Keeps a bounded, time-ordered history of status polls and answers range queries over it. Append
 * and AppendGap both take their slot from Push, which fills the vector first and then overwrites
 * the oldest slot. Push also keeps times from decreasing, and IndexRange's bisection depends on
 * that. Series and FormatCsv turn a time range into indexes with IndexRange, then read samples
 * through At and convert them with Value. There is no locking here, so calls that change the ring
 * must not overlap with reads.
 */
#include "Status/StatusHistory.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Status/TextFormat.h"

namespace {

constexpr std::size_t kChannels = ArrayStatusLayout::kChannels;

// The record's floats back to the instrument's integer units; exact for decoded values.
std::int16_t Raw(double value, double scale) {
    // Rounding matters because decimal fractions are rarely exact in binary: 1.005 V is held
    // slightly below 1.005, so truncating the product would give 1004 mV instead of 1005.
    const double scaled = std::round(value * scale);
    // The test is negated because every comparison with NaN is false, which sends NaN into this
    // branch. Casting NaN or an out-of-range value to int16_t would be undefined.
    if (!(scaled >= std::numeric_limits<std::int16_t>::min())) {
        return std::numeric_limits<std::int16_t>::min(); // NaN too
    }
    if (scaled > std::numeric_limits<std::int16_t>::max()) {
        return std::numeric_limits<std::int16_t>::max();
    }
    return static_cast<std::int16_t>(scaled);
}

// Rows must stay in the order of the TrendQuantity enumerators, since Info indexes this table by
// enum value. The order is also the CSV column order. The degree sign and the "C" are separate
// literals because C is a hex digit and would otherwise be read as part of the escape.
const std::array<TrendQuantityInfo, 10> kQuantities = {{
    {TrendQuantity::HvMonitor, "HvMonitor", "HV Monitor", "V", true},
    {TrendQuantity::DetectorTemp, "DetectorTemp", "Detector Temperature", "K", true},
    {TrendQuantity::TecVoltage, "TecVoltage", "TEC Voltage", "V", true},
    {TrendQuantity::BoardTemp, "BoardTemp", "Board Temperature",
     "\xC2\xB0"
     "C",
     false},
    {TrendQuantity::HeatSinkTemp, "HeatSinkTemp", "Heat Sink Temperature",
     "\xC2\xB0"
     "C",
     false},
    {TrendQuantity::Plus5VMonitor, "Plus5VMonitor", "+5 V Monitor", "V", false},
    {TrendQuantity::Minus5VMonitor, "Minus5VMonitor", "-5 V Monitor", "V", false},
    {TrendQuantity::Plus3V3Monitor, "Plus3V3Monitor", "+3.3 V Monitor", "V", false},
    {TrendQuantity::TecVMonitor, "TecVMonitor", "TEC V Monitor", "V", false},
    {TrendQuantity::CurrentMonitor, "CurrentMonitor", "Current Monitor", "mA", false},
}};

} // namespace

// A capacity of 0 would make Push index an empty vector and take a modulo by zero, hence the
// minimum of 1. No sample storage is reserved until the first Push.
CStatusHistory::CStatusHistory(std::size_t nCapacity) : m_nCapacity(std::max<std::size_t>(nCapacity, 1)) {}

std::size_t CStatusHistory::DayCapacity(std::uint32_t nPollPeriodMs) {
    constexpr std::uint64_t kDayMs = 86'400'000;
    const std::uint64_t period = nPollPeriodMs == 0 ? 1000 : nPollPeriodMs;
    // The division rounds up so the ring covers the full day: a 7000 ms period gives 12343
    // samples, not 12342. A 50 ms period would need 1728000 and is cut to 864000. The sum is done
    // in 64 bits because a large period would overflow 32.
    return static_cast<std::size_t>(std::min<std::uint64_t>((kDayMs + period - 1) / period, kMaxCapacity));
}

void CStatusHistory::SetCapacity(std::size_t nCapacity) {
    nCapacity = std::max<std::size_t>(nCapacity, 1);
    if (nCapacity == m_nCapacity) {
        return;
    }
    const std::size_t keep = std::min(m_nSize, nCapacity);
    std::vector<HistorySample> samples;
    samples.reserve(keep);
    // Copies the newest `keep` samples in time order: with 5 held and room for 3, i runs from 2 to
    // 4. This has to finish before m_samples and m_nHead change, since At reads both.
    for (std::size_t i = m_nSize - keep; i < m_nSize; ++i) {
        samples.push_back(At(i));
    }
    m_samples = std::move(samples);
    m_samples.shrink_to_fit();
    // The copy starts with the oldest sample, so the head returns to 0. Push appends at the
    // vector's end while there is room, which keeps time order only with the head at 0.
    m_nHead = 0;
    m_nSize = keep;
    m_nCapacity = nCapacity;
}

// Returns the new newest sample, zeroed except for its time. The reset matters for a reused slot,
// which would otherwise keep its old gap flags, as Append never writes nFlags.
HistorySample& CStatusHistory::Push(std::int64_t nTimeMs) {
    if (m_nSize > 0) {
        nTimeMs = std::max(nTimeMs, Newest().nTimeMs);
    }
    HistorySample* pSample = nullptr;
    if (m_samples.size() < m_nCapacity) {
        // The whole bound at once, so the ring is never copied as it grows; its pages are only
        // taken up as samples come.
        if (m_samples.capacity() < m_nCapacity) {
            m_samples.reserve(m_nCapacity);
        }
        pSample = &m_samples.emplace_back();
        ++m_nSize;
    } else {
        // The oldest slot becomes the newest just by moving the head past it. With capacity 3 and
        // head 2, slot 2 is written and the head becomes 0, so Newest resolves to (0 + 2) % 3 = 2.
        // The size stays as it is.
        pSample = &m_samples[m_nHead];
        m_nHead = (m_nHead + 1) % m_nCapacity;
    }
    *pSample = HistorySample{};
    pSample->nTimeMs = nTimeMs;
    return *pSample;
}

void CStatusHistory::Append(std::int64_t nTimeMs, const ArrayStatus& status) {
    HistorySample& s = Push(nTimeMs);
    for (std::size_t i = 0; i < kChannels; ++i) {
        // These scales must match the divisors in Value: 1250.5 V is kept as 2501 and read back as
        // 2501 / 2.0.
        s.HvMonitor[i] = Raw(status.HvMonitor[i], 2.0);
        s.DetectorTemp[i] = Raw(status.DetectorTemp[i], 10.0);
        s.TecVoltage[i] = Raw(status.TecVoltage[i], 1000.0);
        s.ChannelState[i] = status.ChannelState[i];
    }
    s.Minus5VMonitor = status.Minus5VMonitor;
    s.Plus3V3Monitor = status.Plus3V3Monitor;
    s.Plus5VMonitor = status.Plus5VMonitor;
    s.TecVMonitor = status.TecVMonitor;
    s.CurrentMonitor = status.CurrentMonitor;
    s.BoardTemp = status.BoardTemp;
    s.HeatSinkTemp = status.HeatSinkTemp;
}

// A gap that continues drops its own time, so the sample keeps the time the outage began. Any
// state other than Lost counts as stale, and a later stale poll does not clear a lost mark.
void CStatusHistory::AppendGap(std::int64_t nTimeMs, LinkState state) {
    const std::uint8_t lost = state == LinkState::Lost ? HistorySample::kLost : 0;
    if (m_nSize > 0 && Newest().IsGap()) {
        // The outage goes on: one sample marks it, lost once it was lost at any point.
        m_samples[(m_nHead + m_nSize - 1) % m_samples.size()].nFlags |= lost;
        return;
    }
    Push(nTimeMs).nFlags = static_cast<std::uint8_t>(HistorySample::kGap | lost);
}

// The vector keeps its allocation, so Bytes does not fall. The head must go back to 0 because Push
// starts appending from the front again.
void CStatusHistory::Clear() {
    m_samples.clear();
    m_nHead = 0;
    m_nSize = 0;
}

const HistorySample& CStatusHistory::At(std::size_t i) const {
    // The modulo uses the current size, which works both while filling (head 0, so the index is i)
    // and once full. An empty history would divide by zero, so callers check the size first.
    return m_samples[(m_nHead + i) % m_samples.size()];
}

std::pair<std::size_t, std::size_t> CStatusHistory::IndexRange(std::int64_t fromMs, std::int64_t toMs) const {
    if (toMs < fromMs) {
        return {0, 0};
    }
    // Times never decrease along the ring, so both ends are found by bisection.
    auto lowerBound = [this](std::int64_t t, bool bAfter) {
        std::size_t lo = 0;
        std::size_t hi = m_nSize;
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            const std::int64_t tm = At(mid).nTimeMs;
            // With bAfter false this finds the first time >= t, with true the first time > t, so
            // equal times at either end are all included. For times 10, 20, 20, 30 and the range
            // 20 to 20 the result is [1, 3). An empty ring gives [0, 0).
            if (bAfter ? tm <= t : tm < t) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        return lo;
    };
    return {lowerBound(fromMs, false), lowerBound(toMs, true)};
}

// A channel outside 1-7 reads as channel 1. Gaps are not checked here: their fields are zero and
// would look like readings, so callers test IsGap first.
double CStatusHistory::Value(const HistorySample& s, TrendQuantity quantity, int nChannel) {
    const std::size_t ch =
        nChannel >= 1 && nChannel <= static_cast<int>(kChannels) ? static_cast<std::size_t>(nChannel - 1) : 0;
    switch (quantity) {
    case TrendQuantity::HvMonitor:
        return s.HvMonitor[ch] / 2.0;
    case TrendQuantity::DetectorTemp:
        return s.DetectorTemp[ch] / 10.0;
    case TrendQuantity::TecVoltage:
        return s.TecVoltage[ch] / 1000.0;
    case TrendQuantity::BoardTemp:
        return s.BoardTemp;
    case TrendQuantity::HeatSinkTemp:
        return s.HeatSinkTemp;
    case TrendQuantity::Plus5VMonitor:
        return s.Plus5VMonitor / 1000.0;
    case TrendQuantity::Minus5VMonitor:
        return s.Minus5VMonitor / 1000.0;
    case TrendQuantity::Plus3V3Monitor:
        return s.Plus3V3Monitor / 1000.0;
    case TrendQuantity::TecVMonitor:
        return s.TecVMonitor / 1000.0;
    case TrendQuantity::CurrentMonitor:
        return s.CurrentMonitor;
    }
    return 0.0;
}

std::vector<TrendPoint> CStatusHistory::Series(TrendQuantity quantity, int nChannel, std::int64_t fromMs,
                                               std::int64_t toMs, std::size_t nMaxPoints) const {
    const auto [first, last] = IndexRange(fromMs, toMs);
    std::vector<TrendPoint> points;
    if (first >= last) {
        return points;
    }
    if (nMaxPoints == 0 || last - first <= nMaxPoints) {
        points.reserve(last - first);
        for (std::size_t i = first; i < last; ++i) {
            const HistorySample& s = At(i);
            const double v = s.IsGap() ? 0.0 : Value(s, quantity, nChannel);
            points.push_back({s.nTimeMs, v, v, s.IsGap()});
        }
        return points;
    }
    // A slice can yield both a value point and a gap point, so the result may hold up to twice
    // nMaxPoints.
    points.reserve(2 * nMaxPoints);
    // Slices of equal time over the samples' own span; the last slice takes the end time.
    const std::int64_t t0 = At(first).nTimeMs;
    // The extra 1 puts the last exclusive end just past the newest sample. For times 0 to 9 in 3
    // slices, span is 10 and the ends are 3, 6 and 10, so the sample at 9 is included.
    const std::int64_t span = At(last - 1).nTimeMs - t0 + 1;
    const auto slices = static_cast<std::int64_t>(nMaxPoints);
    // The index carries over from slice to slice, so each sample is visited once. A slice without
    // samples adds no point.
    std::size_t i = first;
    for (std::int64_t k = 0; k < slices && i < last; ++k) {
        const std::int64_t end = t0 + (span * (k + 1)) / slices; // exclusive
        TrendPoint values{};
        bool bValues = false;
        TrendPoint gap{};
        bool bGap = false;
        for (; i < last && At(i).nTimeMs < end; ++i) {
            const HistorySample& s = At(i);
            if (s.IsGap()) {
                // Only the first gap in the slice is kept, and it stays out of the minimum and
                // maximum, where its zeros would distort the range.
                if (!bGap) {
                    gap = {s.nTimeMs, 0.0, 0.0, true};
                    bGap = true;
                }
                continue;
            }
            const double v = Value(s, quantity, nChannel);
            if (!bValues) {
                // The point takes the time of the slice's first live sample, not of its minimum or
                // maximum.
                values = {s.nTimeMs, v, v, false};
                bValues = true;
            } else {
                values.dMin = std::min(values.dMin, v);
                values.dMax = std::max(values.dMax, v);
            }
        }
        // In time order, so a line drawn through the points breaks where the outage was.
        if (bGap && (!bValues || gap.nTimeMs < values.nTimeMs)) {
            points.push_back(gap);
            bGap = false;
        }
        if (bValues) {
            points.push_back(values);
        }
        if (bGap) {
            points.push_back(gap);
        }
    }
    return points;
}

std::string CStatusHistory::FormatCsv(std::int64_t fromMs, std::int64_t toMs,
                                      const std::function<std::string(std::int64_t)>& timeText) const {
    std::string out = "time";
    // The header and the rows below walk the same table with the same channel loop, which is what
    // keeps the columns aligned. Change both together.
    for (const TrendQuantityInfo& q : kQuantities) {
        const int channels = q.bPerChannel ? static_cast<int>(kChannels) : 1;
        for (int ch = 1; ch <= channels; ++ch) {
            out += ',';
            out += q.name;
            if (q.bPerChannel) {
                out += std::to_string(ch);
            }
            out += " [";
            out += q.unit;
            out += ']';
        }
    }
    out += ",link\r\n";
    const auto [first, last] = IndexRange(fromMs, toMs);
    for (std::size_t i = first; i < last; ++i) {
        const HistorySample& s = At(i);
        // The text is inserted unquoted, so a comma in it would add a column.
        out += timeText(s.nTimeMs);
        for (const TrendQuantityInfo& q : kQuantities) {
            const int channels = q.bPerChannel ? static_cast<int>(kChannels) : 1;
            for (int ch = 1; ch <= channels; ++ch) {
                // The comma is written for gaps too, so their rows keep the full number of columns
                // with empty cells.
                out += ',';
                if (!s.IsGap()) {
                    StatusText::AppendFixed(out, Value(s, q.quantity, ch), Decimals(q.quantity));
                }
            }
        }
        out +=
            !s.IsGap() ? ",live\r\n" : ((s.nFlags & HistorySample::kLost) != 0 ? ",lost\r\n" : ",stale\r\n");
    }
    return out;
}

// Follows the divisors in Value: 5012 mV needs three places to show 5.012, and half-volt or
// tenth-kelvin steps need one. A quantity not listed gets three.
int CStatusHistory::Decimals(TrendQuantity quantity) {
    switch (quantity) {
    case TrendQuantity::HvMonitor:
    case TrendQuantity::DetectorTemp:
        return 1;
    case TrendQuantity::BoardTemp:
    case TrendQuantity::HeatSinkTemp:
    case TrendQuantity::CurrentMonitor:
        return 0;
    default:
        return 3;
    }
}

const std::array<TrendQuantityInfo, 10>& CStatusHistory::Quantities() {
    return kQuantities;
}

const TrendQuantityInfo& CStatusHistory::Info(TrendQuantity quantity) {
    // The enum value is the index and is not range-checked, so it must be one of the enumerators.
    return kQuantities[static_cast<std::size_t>(quantity)];
}

std::int64_t CStatusHistory::SpanMs(HistorySpan span) {
    constexpr std::int64_t kMinute = 60000;
    constexpr std::int64_t kHour = 60 * kMinute;
    switch (span) {
    case HistorySpan::Minutes10:
        return 10 * kMinute;
    case HistorySpan::Hour1:
        return kHour;
    case HistorySpan::Hours12:
        return 12 * kHour;
    case HistorySpan::Hours24:
        return 24 * kHour;
    }
    return 24 * kHour;
}
