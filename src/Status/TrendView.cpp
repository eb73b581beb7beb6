/*
 * Works out which time range a trend chart shows and turns recorded history into line points and
 * read-out text. The object holds just the span, the pause and the zoom; Range and DueForRedraw
 * read them, while Lines and ReadOut are static and take the range from their caller. DueForRedraw
 * and Lines both judge from the point count and the poll period whether a span is drawn whole, so
 * they need the same values to agree.
 */
#include "Status/TrendView.h"

#include <algorithm>

#include "Status/StatusRecordFormat.h"
#include "Status/TextFormat.h"

namespace {

// Channels count from 1 here, because 0 marks a series of the whole instrument.
std::vector<TrendSeriesId> PerChannel(TrendQuantity quantity) {
    std::vector<TrendSeriesId> series;
    for (int ch = 1; ch <= static_cast<int>(ArrayStatusLayout::kChannels); ++ch) {
        series.push_back({quantity, ch});
    }
    return series;
}

// The position in this list is the nChart that ReadOut takes. Each chart needs at least one
// series, since ReadOut uses the first one's decimals. The degree sign and the "C" are separate
// literals because the hex escape would otherwise swallow the C as another digit.
const std::vector<TrendChartInfo> kCharts = {
    {"HV Monitor", "V", PerChannel(TrendQuantity::HvMonitor)},
    {"Detector Temperature", "K", PerChannel(TrendQuantity::DetectorTemp)},
    {"TEC Voltage", "V", PerChannel(TrendQuantity::TecVoltage)},
    {"Board and Heat Sink Temperature",
     "\xC2\xB0"
     "C",
     {{TrendQuantity::BoardTemp, 0}, {TrendQuantity::HeatSinkTemp, 0}}},
    {"Supply Monitors",
     "V",
     {{TrendQuantity::Plus5VMonitor, 0},
      {TrendQuantity::Minus5VMonitor, 0},
      {TrendQuantity::Plus3V3Monitor, 0},
      {TrendQuantity::TecVMonitor, 0}}},
    {"Current Monitor", "mA", {{TrendQuantity::CurrentMonitor, 0}}},
};

} // namespace

const std::vector<TrendChartInfo>& CTrendView::Charts() {
    return kCharts;
}

std::string CTrendView::SeriesName(const TrendSeriesId& id) {
    if (CStatusHistory::Info(id.quantity).bPerChannel) {
        return "Ch " + std::to_string(id.nChannel);
    }
    return std::string(CStatusHistory::Info(id.quantity).label);
}

// Drops the zoom, which would otherwise hide the new span in Range. A pause stays, so the new span
// ends at the paused time.
void CTrendView::SetSpan(HistorySpan span) {
    m_span = span;
    m_bZoomed = false;
}

void CTrendView::SetPaused(bool bPaused, std::int64_t nowMs) {
    // Only the change from running to paused records the time; pausing again does not move the
    // held range.
    if (bPaused && !m_bPaused) {
        m_nPausedAtMs = nowMs;
    }
    m_bPaused = bPaused;
}

void CTrendView::Zoom(std::int64_t fromMs, std::int64_t toMs) {
    if (toMs <= fromMs) {
        return;
    }
    m_bZoomed = true;
    m_nZoomFromMs = fromMs;
    m_nZoomToMs = toMs;
}

// A zoom wins over a pause. Once it is reset, a paused view returns to the range held at
// m_nPausedAtMs.
std::pair<std::int64_t, std::int64_t> CTrendView::Range(std::int64_t nowMs) const {
    if (m_bZoomed) {
        return {m_nZoomFromMs, m_nZoomToMs};
    }
    const std::int64_t end = m_bPaused ? m_nPausedAtMs : nowMs;
    return {end - CStatusHistory::SpanMs(m_span), end};
}

bool CTrendView::DueForRedraw(std::int64_t lastMs, std::int64_t nowMs, std::size_t nPoints,
                              std::uint32_t nPollPeriodMs) const {
    if (m_bPaused || m_bZoomed) {
        return false;
    }
    const std::int64_t spanMs = CStatusHistory::SpanMs(m_span);
    const auto points = static_cast<std::int64_t>(std::max<std::size_t>(nPoints, 1));
    // Raising both counts to at least 1 avoids a division by zero. With a span of 600000 ms and
    // 500 points, polls of 1000 ms make 600 samples, no more than 1000, so every poll is due;
    // polls of 100 ms make 6000, so a redraw is due every 1200 ms.
    const auto pollMs = static_cast<std::int64_t>(std::max<std::uint32_t>(nPollPeriodMs, 1));
    // A span drawn whole (Lines) shows every poll; a decimated one, a new point per slice.
    const std::int64_t pointMs = spanMs / pollMs <= 2 * points ? pollMs : spanMs / points;
    // Half a poll of slack absorbs jitter: with 1000 ms polls, one arriving after 990 ms still
    // counts, instead of waiting for the next.
    return nowMs - lastMs + pollMs / 2 >= pointMs;
}

void CTrendView::Lines(const CStatusHistory& history, const TrendSeriesId& id, std::int64_t fromMs,
                       std::int64_t toMs, std::size_t nMaxPoints, std::uint32_t nPollPeriodMs,
                       TrendLines& out) {
    // Clearing keeps the vectors' capacity, so a caller that passes the same object again saves
    // allocations.
    out.points.clear();
    out.starts.clear();
    // A slice of a decimated series gives two points, so a span of no more than twice nMaxPoints
    // samples is drawn whole: as cheap, and every poll shows at its own time.
    if (nMaxPoints > 0) {
        const auto [first, last] = history.IndexRange(fromMs, toMs);
        if (last - first <= 2 * nMaxPoints) {
            nMaxPoints = 0;
        }
    }
    const std::vector<TrendPoint> series = history.Series(id.quantity, id.nChannel, fromMs, toMs, nMaxPoints);
    // Sets the longest distance a line may bridge.
    std::int64_t breakMs = 3 * static_cast<std::int64_t>(std::max<std::uint32_t>(nPollPeriodMs, 1));
    if (nMaxPoints > 0) {
        // Decimated points lie further apart than polls, so the limit grows with the slice. A day
        // in 500 slices has 172800 ms per slice and a limit of 518400 ms; three polls of 1000 ms
        // would break the line at each point.
        breakMs = std::max(breakMs, 3 * (toMs - fromMs) / static_cast<std::int64_t>(nMaxPoints));
    }
    bool bBroken = true; // the next value starts a line
    std::int64_t lastMs = 0;
    for (const TrendPoint& p : series) {
        if (p.bGap) {
            bBroken = true;
            continue;
        }
        // The first value skips this test because bBroken starts true, so the initial lastMs of 0
        // is not compared.
        if (!bBroken && p.nTimeMs - lastMs > breakMs) {
            bBroken = true;
        }
        if (bBroken) {
            // Recorded before the point is added, so it is the index of the line's first point.
            // Waiting for a value means that several gaps in a row, or one at the end, leave no
            // empty line.
            out.starts.push_back(out.points.size());
            bBroken = false;
        }
        const auto t = static_cast<double>(p.nTimeMs);
        out.points.push_back({t, p.dMin});
        if (p.dMax != p.dMin) {
            out.points.push_back({t, p.dMax});
        }
        lastMs = p.nTimeMs;
    }
}

std::string CTrendView::ReadOut(const CStatusHistory& history, std::size_t nChart, std::int64_t timeMs,
                                double dValue, std::int64_t fromMs, std::int64_t toMs,
                                const std::function<std::string(std::int64_t)>& timeText) {
    if (nChart >= kCharts.size()) {
        return {};
    }
    const auto [first, last] = history.IndexRange(fromMs, toMs);
    if (first >= last) {
        return {};
    }
    // The first sample after the cursor, and the one before it: whichever is nearer.
    std::size_t i = history.IndexRange(fromMs, std::clamp(timeMs, fromMs, toMs)).second;
    // A cursor at or beyond the newest sample gives an index one past the range; it falls back to
    // the last sample, which exists because an empty range has returned already.
    if (i >= last) {
        i = last - 1;
    } else if (i > first && timeMs - history.At(i - 1).nTimeMs <= history.At(i).nTimeMs - timeMs) {
        // At equal distance the earlier sample wins: between samples at 1000 and 2000, a cursor at
        // 1500 reads the one at 1000.
        --i;
    }
    const HistorySample& sample = history.At(i);
    const TrendChartInfo& chart = kCharts[nChart];
    std::string out = timeText(sample.nTimeMs);
    out.append("  ").append(chart.title).append(": ");
    if (sample.IsGap()) {
        // Any gap without the kLost flag is reported as stale.
        out += (sample.nFlags & HistorySample::kLost) != 0 ? "no reply (link lost)" : "no reply (link stale)";
    } else {
        for (std::size_t k = 0; k < chart.series.size(); ++k) {
            const TrendSeriesId& id = chart.series[k];
            if (k > 0) {
                out.append("  ");
            }
            out.append(SeriesName(id)).append(" ");
            // Series of the whole instrument carry channel 0, which is raised to 1 for the call.
            StatusText::AppendFixed(out, CStatusHistory::Value(sample, id.quantity, std::max(id.nChannel, 1)),
                                    CStatusHistory::Decimals(id.quantity));
        }
        out.append(" ").append(chart.unit);
    }
    out += "  (cursor ";
    // Shows the cursor with one decimal more than the first series' values.
    StatusText::AppendFixed(out, dValue, CStatusHistory::Decimals(chart.series.front().quantity) + 1);
    out.append(" ").append(chart.unit).append(")");
    return out;
}
