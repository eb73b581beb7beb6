#pragma once
// What a trends window shows of one instrument's history, without the window: the charts and
// their series, the time range in view (following the newest poll, paused, or zoomed), each
// series as lines that break wherever the link was stale or lost, when to redraw, and the
// read-out at a cursor. Std only.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Status/StatusHistory.h"

// One series: a quantity, for a channel (1-7) or the whole instrument (0).
struct TrendSeriesId {
    TrendQuantity quantity;
    int nChannel;
};

// One chart: quantities of one unit.
struct TrendChartInfo {
    std::string_view title;
    std::string_view unit; // UTF-8
    std::vector<TrendSeriesId> series;
};

// The points of one series in a range, as lines: `points` in time order, a new line starting at
// each index in `starts`. A point that stands for several samples comes as two, its smallest and
// its largest value at the same time, so that a peak stays visible.
struct TrendLines {
    struct Point {
        double dTimeMs;
        double dValue;
    };
    std::vector<Point> points;
    std::vector<std::size_t> starts;
};

class CTrendView {
public:
    static constexpr HistorySpan kDefaultSpan = HistorySpan::Minutes10;

    // HV monitor, detector temperature and TEC voltage per channel; board and heat sink
    // temperature; the four voltage monitors; the current monitor.
    static const std::vector<TrendChartInfo>& Charts();
    // A series' legend text: "Ch 3" for a channel, else the quantity's label.
    static std::string SeriesName(const TrendSeriesId& id);

    void SetSpan(HistorySpan span);
    HistorySpan Span() const { return m_span; }
    // Pausing holds the range where it is at `nowMs`; resuming follows the newest poll again.
    void SetPaused(bool bPaused, std::int64_t nowMs);
    bool Paused() const { return m_bPaused; }
    // A zoom shows [fromMs, toMs] until it is reset or the span changes; an empty range is ignored.
    void Zoom(std::int64_t fromMs, std::int64_t toMs);
    void ResetZoom() { m_bZoomed = false; }
    bool Zoomed() const { return m_bZoomed; }

    // The times shown when the newest poll is at `nowMs`.
    std::pair<std::int64_t, std::int64_t> Range(std::int64_t nowMs) const;

    // Whether a redraw at `nowMs` can show anything the one at `lastMs` did not: always for a
    // range that follows the polls once a point of the chart (span / nPoints) has passed, give or
    // take half a poll, and at every poll for a span Lines draws whole (no more than 2 * nPoints
    // polls); never while paused or zoomed (those redraw when they change).
    bool DueForRedraw(std::int64_t lastMs, std::int64_t nowMs, std::size_t nPoints,
                      std::uint32_t nPollPeriodMs) const;

    // The series between the two times, cut down to `nMaxPoints` slices of two points at most
    // (0: every sample); a range of no more than 2 * nMaxPoints samples comes whole.
    // Lines break at a gap and wherever two points are further apart than three poll periods and
    // three points' widths (the program was not polling then).
    static void Lines(const CStatusHistory& history, const TrendSeriesId& id, std::int64_t fromMs,
                      std::int64_t toMs, std::size_t nMaxPoints, std::uint32_t nPollPeriodMs,
                      TrendLines& out);

    // The read-out at a cursor on chart `nChart` at `timeMs` and `dValue`: the time of the sample
    // nearest to it within [fromMs, toMs] and every series' value there, with the unit, then the
    // cursor's value ("12:03:04  Ch 1 -500.0  Ch 2 -499.5 ... V  (cursor -498.2 V)"); a gap says
    // "no reply (link stale)" or "(link lost)". Empty when no sample is in the range.
    static std::string ReadOut(const CStatusHistory& history, std::size_t nChart, std::int64_t timeMs,
                               double dValue, std::int64_t fromMs, std::int64_t toMs,
                               const std::function<std::string(std::int64_t)>& timeText);

private:
    HistorySpan m_span = kDefaultSpan;
    bool m_bPaused = false;
    std::int64_t m_nPausedAtMs = 0;
    bool m_bZoomed = false;
    std::int64_t m_nZoomFromMs = 0;
    std::int64_t m_nZoomToMs = 0;
};
