// What a trends window shows, without one: the range for live, paused and zoomed views, when a
// redraw is due, lines broken at outages and where nothing was polled, and the cursor read-out.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Status/TrendView.h"

namespace {

constexpr std::int64_t kMinute = 60'000;

ArrayStatus Reading(double hv) {
    ArrayStatus s;
    for (std::size_t i = 0; i < ArrayStatusLayout::kChannels; ++i) {
        s.HvMonitor[i] = static_cast<float>(hv - static_cast<double>(i));
        s.DetectorTemp[i] = 220.5f;
        s.ChannelState[i] = CHANNEL_READY;
    }
    s.BoardTemp = 41;
    s.HeatSinkTemp = 38;
    return s;
}

std::string Clock(std::int64_t t) {
    std::string text = "t";
    return text.append(std::to_string(t / 1000));
}

TEST(TrendView, ChartsCoverEveryTrendedQuantityOnce) {
    std::vector<int> seen(CStatusHistory::Quantities().size() * 8, 0);
    for (const TrendChartInfo& chart : CTrendView::Charts()) {
        ASSERT_FALSE(chart.series.empty()) << chart.title;
        for (const TrendSeriesId& id : chart.series) {
            // One unit per chart: the series share its value axis.
            EXPECT_EQ(CStatusHistory::Info(id.quantity).unit, chart.unit) << chart.title;
            ++seen[static_cast<std::size_t>(id.quantity) * 8 + static_cast<std::size_t>(id.nChannel)];
        }
    }
    for (const TrendQuantityInfo& q : CStatusHistory::Quantities()) {
        for (int ch = q.bPerChannel ? 1 : 0; ch <= (q.bPerChannel ? 7 : 0); ++ch) {
            EXPECT_EQ(seen[static_cast<std::size_t>(q.quantity) * 8 + static_cast<std::size_t>(ch)], 1)
                << q.name << ch;
        }
    }
    EXPECT_EQ(CTrendView::SeriesName({TrendQuantity::HvMonitor, 3}), "Ch 3");
    EXPECT_EQ(CTrendView::SeriesName({TrendQuantity::BoardTemp, 0}), "Board Temperature");
}

TEST(TrendView, RangeFollowsThePollsUntilPausedOrZoomed) {
    CTrendView view;
    EXPECT_EQ(view.Range(100 * kMinute), std::make_pair(90 * kMinute, 100 * kMinute));
    view.SetSpan(HistorySpan::Hour1);
    EXPECT_EQ(view.Range(100 * kMinute), std::make_pair(40 * kMinute, 100 * kMinute));

    view.SetPaused(true, 100 * kMinute);
    EXPECT_EQ(view.Range(130 * kMinute), std::make_pair(40 * kMinute, 100 * kMinute));
    view.SetPaused(true, 130 * kMinute); // still paused where it was
    EXPECT_EQ(view.Range(130 * kMinute).second, 100 * kMinute);
    view.SetPaused(false, 130 * kMinute);
    EXPECT_EQ(view.Range(130 * kMinute), std::make_pair(70 * kMinute, 130 * kMinute));

    view.Zoom(75 * kMinute, 80 * kMinute);
    EXPECT_TRUE(view.Zoomed());
    EXPECT_EQ(view.Range(200 * kMinute), std::make_pair(75 * kMinute, 80 * kMinute));
    view.Zoom(80 * kMinute, 80 * kMinute); // empty: ignored
    EXPECT_EQ(view.Range(200 * kMinute), std::make_pair(75 * kMinute, 80 * kMinute));
    view.ResetZoom();
    EXPECT_EQ(view.Range(200 * kMinute).second, 200 * kMinute);
    view.Zoom(75 * kMinute, 80 * kMinute);
    view.SetSpan(HistorySpan::Hours24); // a new span is seen whole
    EXPECT_FALSE(view.Zoomed());
    EXPECT_EQ(view.Range(2000 * kMinute), std::make_pair(560 * kMinute, 2000 * kMinute));
}

TEST(TrendView, RedrawIsDueOncePerPointOfTheChart) {
    struct Case {
        HistorySpan span;
        std::int64_t elapsedMs;
        bool bDue;
    };
    // 600 points: 1 s a point over 10 min, 144 s over 24 h; half a poll (1 s) of slack.
    const Case cases[] = {
        {HistorySpan::Minutes10, 1000, true},  {HistorySpan::Minutes10, 999, true},
        {HistorySpan::Minutes10, 400, false},  {HistorySpan::Hour1, 5000, false},
        {HistorySpan::Hour1, 5600, true},      {HistorySpan::Hours24, 60'000, false},
        {HistorySpan::Hours24, 143'600, true},
    };
    for (const Case& c : cases) {
        CTrendView view;
        view.SetSpan(c.span);
        EXPECT_EQ(view.DueForRedraw(1'000'000, 1'000'000 + c.elapsedMs, 600, 1000), c.bDue)
            << static_cast<int>(c.span) << " " << c.elapsedMs;
    }
    // 300 points over 10 min of 1 s polls: the span is drawn whole, so every poll is shown.
    CTrendView whole;
    EXPECT_TRUE(whole.DueForRedraw(0, 1000, 300, 1000));
    EXPECT_FALSE(whole.DueForRedraw(0, 1000, 299, 1000));
    CTrendView paused;
    paused.SetPaused(true, 0);
    EXPECT_FALSE(paused.DueForRedraw(0, 10 * kMinute, 600, 1000));
}

TEST(TrendView, LinesBreakAtGapsAndWhereNothingWasPolled) {
    CStatusHistory history;
    std::int64_t t = 0;
    for (int i = 0; i < 10; ++i, t += 1000) {
        history.Append(t, Reading(-500));
    }
    history.AppendGap(t, LinkState::Stale);
    t += 1000;
    history.AppendGap(t, LinkState::Stale);
    t += 1000;
    for (int i = 0; i < 5; ++i, t += 1000) {
        history.Append(t, Reading(-400));
    }
    t += 60'000; // the program did not poll for a minute
    for (int i = 0; i < 3; ++i, t += 1000) {
        history.Append(t, Reading(-300));
    }
    TrendLines lines;
    CTrendView::Lines(history, {TrendQuantity::HvMonitor, 2}, 0, t, 0, 1000, lines);
    ASSERT_EQ(lines.starts, (std::vector<std::size_t>{0, 10, 15}));
    ASSERT_EQ(lines.points.size(), 18u);
    EXPECT_EQ(lines.points[9].dTimeMs, 9000.0);
    EXPECT_EQ(lines.points[10].dTimeMs, 12000.0) << "after the gap";
    EXPECT_EQ(lines.points[10].dValue, -401.0);
    EXPECT_EQ(lines.points[15].dValue, -301.0);

    // Cut to a few points, a slice's smallest and largest stay, and the outage still breaks it.
    CTrendView::Lines(history, {TrendQuantity::HvMonitor, 1}, 0, t, 4, 1000, lines);
    ASSERT_GE(lines.starts.size(), 2u);
    bool bBoth = false;
    for (std::size_t i = 1; i < lines.points.size(); ++i) {
        bBoth |= lines.points[i].dTimeMs == lines.points[i - 1].dTimeMs &&
                 lines.points[i].dValue != lines.points[i - 1].dValue;
    }
    EXPECT_TRUE(bBoth) << "a slice of -500 and -400 as two points";

    // No more samples than two points a slice would give: every sample, as without a limit.
    TrendLines whole;
    CTrendView::Lines(history, {TrendQuantity::HvMonitor, 2}, 0, t, 10, 1000, whole);
    EXPECT_EQ(whole.starts, (std::vector<std::size_t>{0, 10, 15}));
    EXPECT_EQ(whole.points.size(), 18u);

    CTrendView::Lines(history, {TrendQuantity::BoardTemp, 0}, t + 1000, t + 5000, 0, 1000, lines);
    EXPECT_TRUE(lines.points.empty());
    EXPECT_TRUE(lines.starts.empty());
}

TEST(TrendView, ReadOutShowsTheNearestSampleOfTheChart) {
    CStatusHistory history;
    history.Append(10'000, Reading(-500));
    history.Append(11'000, Reading(-499.5));
    history.AppendGap(12'000, LinkState::Lost);
    history.Append(20'000, Reading(-498));

    EXPECT_EQ(
        CTrendView::ReadOut(history, 0, 10'400, -499.8, 0, 30'000, Clock),
        "t10  HV Monitor: Ch 1 -500.0  Ch 2 -501.0  Ch 3 -502.0  Ch 4 -503.0  Ch 5 -504.0  Ch 6 -505.0  "
        "Ch 7 -506.0 V  (cursor -499.80 V)");
    EXPECT_EQ(CTrendView::ReadOut(history, 3, 10'600, 40.0, 0, 30'000, Clock),
              "t11  Board and Heat Sink Temperature: Board Temperature 41  Heat Sink Temperature 38 \xC2\xB0"
              "C  (cursor 40.0 \xC2\xB0"
              "C)");
    EXPECT_EQ(CTrendView::ReadOut(history, 1, 13'000, 220.0, 0, 30'000, Clock),
              "t12  Detector Temperature: no reply (link lost)  (cursor 220.00 K)");
    // Past either end: the sample at that end of the range shown.
    EXPECT_EQ(CTrendView::ReadOut(history, 1, 90'000, 220.0, 0, 15'000, Clock).substr(0, 5), "t12  ");
    EXPECT_EQ(CTrendView::ReadOut(history, 1, 0, 220.0, 0, 30'000, Clock).substr(0, 5), "t10  ");
    EXPECT_EQ(CTrendView::ReadOut(history, 1, 50'000, 220.0, 40'000, 60'000, Clock), "");
    EXPECT_EQ(CTrendView::ReadOut(history, 99, 10'000, 0.0, 0, 30'000, Clock), "");
}

} // namespace
