// The history ring: values come back as decoded, the ring keeps the newest samples in order, gaps
// mark outages once, queries by time find the right samples and a decimated series keeps extremes
// and outages.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Status/StatusHistory.h"

namespace {

// Builds one status whose channels can be told apart: slot i reads hv - i volts and tempK + i /
// 10, so a value taken from the wrong channel fails its check. The TEC voltage is the same in each
// slot, and the supply monitors are fixed integers.
ArrayStatus Reading(double hv, double tempK, double tecV) {
    ArrayStatus s;
    for (std::size_t i = 0; i < ArrayStatusLayout::kChannels; ++i) {
        s.HvMonitor[i] = static_cast<float>(hv - static_cast<double>(i));
        s.DetectorTemp[i] = static_cast<float>(tempK + static_cast<double>(i) / 10.0);
        s.TecVoltage[i] = static_cast<float>(tecV);
        s.ChannelState[i] = CHANNEL_READY;
    }
    // The supply monitors are integers in thousandths of a volt: -5012 here is expected back as
    // -5.012 from the history.
    s.Minus5VMonitor = -5012;
    s.Plus3V3Monitor = 3297;
    s.Plus5VMonitor = 4931;
    s.TecVMonitor = 3421;
    s.CurrentMonitor = 2610;
    s.BoardTemp = -12;
    s.HeatSinkTemp = 54;
    return s;
}

TEST(StatusHistory, GivesBackEveryTrendedQuantityAsDecoded) {
    // Decoded values are the wire's integers over 2, 10 and 1000, as single-precision floats.
    const ArrayStatus s = Reading(-499.5, 223.7, 3.301);
    CStatusHistory history(4);
    history.Append(1000, s);
    ASSERT_EQ(history.Size(), 1u);
    const HistorySample& h = history.Newest();
    struct Case {
        TrendQuantity q;
        int ch;
        double expected;
    };
    // Channels count from 1 here while the status arrays count from 0: channel 7 is slot 6, so its
    // voltage is -499.5 - 6 = -505.5 and its temperature 223.7 + 0.6 = 224.3. Quantities that
    // belong to no channel are asked for with channel 0.
    const Case cases[] = {
        {TrendQuantity::HvMonitor, 1, -499.5},      {TrendQuantity::HvMonitor, 7, -505.5},
        {TrendQuantity::DetectorTemp, 1, 223.7},    {TrendQuantity::DetectorTemp, 7, 224.3},
        {TrendQuantity::TecVoltage, 4, 3.301},      {TrendQuantity::BoardTemp, 0, -12.0},
        {TrendQuantity::HeatSinkTemp, 0, 54.0},     {TrendQuantity::Plus5VMonitor, 0, 4.931},
        {TrendQuantity::Minus5VMonitor, 0, -5.012}, {TrendQuantity::Plus3V3Monitor, 0, 3.297},
        {TrendQuantity::TecVMonitor, 0, 3.421},     {TrendQuantity::CurrentMonitor, 0, 2610.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(CStatusHistory::Info(c.q).name) + std::to_string(c.ch));
        // The sample was filled from floats, and 223.7F widened to double is about 223.699997, too
        // far off for this comparison. Value therefore has to give the decimal the instrument
        // sent, not the widened float.
        EXPECT_DOUBLE_EQ(CStatusHistory::Value(h, c.q, c.ch), c.expected);
    }
    EXPECT_EQ(h.ChannelState[6], CHANNEL_READY);
    EXPECT_FALSE(h.IsGap());
}

TEST(StatusHistory, RingKeepsTheNewestSamplesInOrderAndTimesNeverGoBack) {
    CStatusHistory history(5);
    // Eight samples go into a ring of five, so those of i = 0 to 2 are overwritten and index 0 is
    // then the one at 3000 ms.
    for (int i = 0; i < 8; ++i) {
        history.Append(1000 * i, Reading(-i, 220, 1));
    }
    ASSERT_EQ(history.Size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(history.At(i).nTimeMs, 1000 * static_cast<std::int64_t>(i + 3));
        // The value is checked beside the time, so a ring that moved the times without their data
        // would fail.
        EXPECT_DOUBLE_EQ(CStatusHistory::Value(history.At(i), TrendQuantity::HvMonitor, 1), -double(i + 3));
    }
    // A clock stepped back: the sample keeps the newest time, so the order holds for the queries.
    history.Append(2500, Reading(-9, 220, 1));
    EXPECT_EQ(history.Newest().nTimeMs, 7000);
    // The ring now holds 4000, 5000, 6000, 7000 and 7000. Both samples at 7000 are found, and the
    // pair is half-open: first index 3, one past the last 5.
    EXPECT_EQ(history.IndexRange(7000, 7000), std::make_pair(std::size_t{3}, std::size_t{5}));
    history.Clear();
    EXPECT_TRUE(history.Empty());
    EXPECT_TRUE(history.Series(TrendQuantity::BoardTemp, 0, 0, 100000).empty());
}

// The bound is a day at the poll rate; a new bound keeps the newest samples in order, whether the
// ring had wrapped or not.
TEST(StatusHistory, BoundIsADayAtThePollRateAndANewBoundKeepsTheNewest) {
    // A day is 86,400,000 ms, so a poll each 1000 ms needs 86,400 samples and one each 200 ms
    // needs 432,000.
    EXPECT_EQ(CStatusHistory::DayCapacity(1000), 86400u);
    // A period of zero counts as one second; it must not reach the division.
    EXPECT_EQ(CStatusHistory::DayCapacity(0), 86400u);
    EXPECT_EQ(CStatusHistory::DayCapacity(200), 432000u);
    EXPECT_EQ(CStatusHistory::DayCapacity(7000), 12343u); // 12342.9: the last part of a day too
    // One sample per millisecond would ask for 86.4 million, so the result is held at the maximum.
    EXPECT_EQ(CStatusHistory::DayCapacity(1), CStatusHistory::kMaxCapacity);

    // The bounds cover shrinking (3), growing (8), the smallest ring (1) and zero, which is taken
    // as 1.
    for (const std::size_t newCapacity : {std::size_t{3}, std::size_t{8}, std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(newCapacity);
        CStatusHistory history(5);
        for (int i = 0; i < 7; ++i) { // wrapped: 2..6 kept
            history.Append(1000 * i, Reading(-i, 220, 1));
        }
        history.SetCapacity(newCapacity);
        // Five samples are held before the change, so 3 keeps three, 8 keeps all five, and 1 and 0
        // keep one.
        const std::size_t kept = std::min<std::size_t>(std::max<std::size_t>(newCapacity, 1), 5);
        ASSERT_EQ(history.Size(), kept);
        EXPECT_EQ(history.Capacity(), std::max<std::size_t>(newCapacity, 1));
        for (std::size_t i = 0; i < kept; ++i) {
            // The newest sample before the change is at 6000, so with three kept the times are
            // 4000, 5000 and 6000.
            EXPECT_EQ(history.At(i).nTimeMs, 1000 * static_cast<std::int64_t>(7 - kept + i));
        }
        // Ten more samples exceed even the largest bound of 8, so each ring fills and wraps again
        // after the change. With a bound of 8 the oldest left is 17 - 8 = 9, at 9000 ms.
        for (int i = 7; i < 17; ++i) { // and goes on as a ring of the new bound
            history.Append(1000 * i, Reading(-i, 220, 1));
        }
        EXPECT_EQ(history.Size(), std::max<std::size_t>(newCapacity, 1));
        EXPECT_EQ(history.Newest().nTimeMs, 16000);
        EXPECT_EQ(history.At(0).nTimeMs, 1000 * static_cast<std::int64_t>(17 - history.Size()));
    }

    // A full day holds a day's samples, not the next power of two of them.
    CStatusHistory day;
    // Ten samples beyond the default bound make the ring wrap, so the size shows that it stops
    // growing exactly there.
    for (std::size_t i = 0; i < CStatusHistory::kDefaultCapacity + 10; ++i) {
        day.Append(static_cast<std::int64_t>(i), Reading(-1, 220, 1));
    }
    EXPECT_EQ(day.Size(), CStatusHistory::kDefaultCapacity);
    // The memory count must match the bound to the sample; storage grown by doubling would report
    // more.
    EXPECT_EQ(day.Bytes(), sizeof(CStatusHistory) + CStatusHistory::kDefaultCapacity * sizeof(HistorySample));
}

TEST(StatusHistory, AnOutageIsOneGapMarkedLostOnceItWasLost) {
    CStatusHistory history(16);
    history.Append(0, Reading(-100, 220, 1));
    // The first missed poll opens the gap, and its time stays the start of the outage whatever
    // follows.
    history.AppendGap(1000, LinkState::Stale);
    history.AppendGap(2000, LinkState::Stale);
    // Losing the link adds a flag to the open gap instead of a new entry, and the Stale after it
    // does not take the flag away.
    history.AppendGap(3000, LinkState::Lost);
    history.AppendGap(4000, LinkState::Stale);
    history.Append(5000, Reading(-100, 220, 1));
    // The sample at 5000 ended the first outage, so this one is a gap of its own and starts
    // without the lost flag. The ring then holds sample, gap, sample, gap.
    history.AppendGap(6000, LinkState::Stale);
    ASSERT_EQ(history.Size(), 4u);
    EXPECT_EQ(history.At(1).nTimeMs, 1000);
    EXPECT_EQ(history.At(1).nFlags, HistorySample::kGap | HistorySample::kLost);
    EXPECT_EQ(history.At(3).nFlags, HistorySample::kGap);

    const std::vector<TrendPoint> series = history.Series(TrendQuantity::HvMonitor, 1, 0, 10000);
    ASSERT_EQ(series.size(), 4u);
    EXPECT_FALSE(series[0].bGap);
    EXPECT_TRUE(series[1].bGap);
    EXPECT_FALSE(series[2].bGap);
    EXPECT_TRUE(series[3].bGap);
}

TEST(StatusHistory, QueriesBySpanTakeBothEnds) {
    CStatusHistory history;
    // Milliseconds since 1970 do not fit 32 bits, so this also exercises the full width of the
    // times.
    const std::int64_t t0 = 1'700'000'000'000;
    for (int i = 0; i < 3600; ++i) {
        history.Append(t0 + 1000 * i, Reading(-i % 50, 220, 1));
    }
    const std::int64_t now = history.Newest().nTimeMs;
    struct Case {
        HistorySpan span;
        std::size_t expected;
    };
    // Samples one second apart: a span of s seconds ending at the newest holds s + 1 of them.
    for (const Case& c : {Case{HistorySpan::Minutes10, 601}, Case{HistorySpan::Hour1, 3600},
                          Case{HistorySpan::Hours12, 3600}, Case{HistorySpan::Hours24, 3600}}) {
        // Ten minutes back from the newest is 600,000 ms, which takes in 601 samples. An hour back
        // starts one second before the first sample, so that span and the longer ones return all
        // 3600.
        const auto [first, last] = history.IndexRange(now - CStatusHistory::SpanMs(c.span), now);
        EXPECT_EQ(last - first, c.expected);
        EXPECT_EQ(last, history.Size());
    }
    // A span before the first sample is empty at index 0, one after the newest starts at the size,
    // and one whose end precedes its start gives an empty range, not an error.
    EXPECT_EQ(history.IndexRange(t0 - 10, t0 - 1), std::make_pair(std::size_t{0}, std::size_t{0}));
    EXPECT_EQ(history.IndexRange(now + 1, now + 10).first, history.Size());
    EXPECT_EQ(history.IndexRange(now, now - 1), std::make_pair(std::size_t{0}, std::size_t{0}));
}

TEST(StatusHistory, DecimatedSeriesKeepsExtremesAndOutagesInTimeOrder) {
    CStatusHistory history;
    // 100 samples into 10 slices of 10: each slice's minimum and maximum survive.
    for (int i = 0; i < 100; ++i) {
        ArrayStatus s = Reading(0, 220, 1);
        // A single high at 37 and a single low at 42 stand out from values that cycle through 30,
        // 31 and 32. Plain thinning or averaging would lose them.
        s.BoardTemp = static_cast<std::int16_t>(i == 37 ? 90 : (i == 42 ? -5 : 30 + i % 3));
        history.Append(1000 * i, s);
    }
    std::vector<TrendPoint> points = history.Series(TrendQuantity::BoardTemp, 0, 0, 99000, 10);
    ASSERT_EQ(points.size(), 10u);
    EXPECT_DOUBLE_EQ(points[3].dMax, 90.0);
    // One point carries both ends of its slice: samples 30 to 39 hold the 90 as well as the usual
    // low of 30.
    EXPECT_DOUBLE_EQ(points[3].dMin, 30.0);
    EXPECT_DOUBLE_EQ(points[4].dMin, -5.0);
    EXPECT_DOUBLE_EQ(points[0].dMax, 32.0);

    // An outage inside a slice becomes a gap point between the values before and after it.
    CStatusHistory outage;
    // The three missed polls at 55 to 57 become one gap entry, so the ring holds 97 samples and
    // one gap.
    for (int i = 0; i < 100; ++i) {
        if (i >= 55 && i < 58) {
            outage.AppendGap(1000 * i, LinkState::Stale);
        } else {
            outage.Append(1000 * i, Reading(0, 220, 1));
        }
    }
    points = outage.Series(TrendQuantity::BoardTemp, 0, 0, 99000, 10);
    std::size_t gaps = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        gaps += points[i].bGap ? 1 : 0;
        if (i > 0) {
            // Equal times are allowed; only a step backwards would break the drawing order.
            EXPECT_LE(points[i - 1].nTimeMs, points[i].nTimeMs);
        }
    }
    EXPECT_EQ(gaps, 1u);
    // The gap comes on top of the ten points asked for, so a caller must accept more points than
    // its limit. Six value points precede the gap and four follow it.
    EXPECT_EQ(points.size(), 11u);
    EXPECT_TRUE(points[6].bGap);
    EXPECT_EQ(points[6].nTimeMs, 55000);
}

TEST(StatusHistory, CsvExportHasEveryQuantityWithItsUnitAndGapsAsEmptyCells) {
    CStatusHistory history;
    history.Append(1000, Reading(-499.5, 223.7, 3.301));
    history.AppendGap(2000, LinkState::Lost);
    history.Append(3000, Reading(-10, 295, 0));
    // The caller supplies the time format; the leading t shows that its text reaches the cells
    // unchanged.
    const std::string csv = history.FormatCsv(1000, 2000, [](std::int64_t t) {
        std::string text(1, 't');
        return text.append(std::to_string(t));
    });
    const std::size_t headerEnd = csv.find("\r\n");
    ASSERT_NE(headerEnd, std::string::npos);
    const std::string header = csv.substr(0, headerEnd);
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test.
    EXPECT_EQ(header.rfind("time,HvMonitor1 [V],HvMonitor2 [V],", 0), 0u) << header;
    EXPECT_NE(header.find(",DetectorTemp7 [K],TecVoltage1 [V],"), std::string::npos) << header;
    // The degree sign is two UTF-8 bytes. The literal is split after them because a C directly
    // behind \xB0 would be read as another hex digit.
    EXPECT_NE(header.find(",BoardTemp [\xC2\xB0"
                          "C],"),
              std::string::npos)
        << header;
    EXPECT_EQ(header.substr(header.size() - 24), "CurrentMonitor [mA],link") << header;
    const std::string rows = csv.substr(headerEnd + 2);
    EXPECT_EQ(rows.rfind("t1000,-499.5,-500.5,-501.5,", 0), 0u) << rows;
    EXPECT_NE(rows.find(",223.7,223.8,"), std::string::npos) << rows;
    // The row of the gap keeps its time and leaves the values empty, so an outage is not mistaken
    // for readings of zero.
    EXPECT_NE(rows.find(",-12,54,4.931,-5.012,3.297,3.421,2610,live\r\nt2000,,,"), std::string::npos) << rows;
    EXPECT_EQ(rows.substr(rows.size() - 9), ",,,lost\r\n");
    // Three line ends are the header and the rows at 1000 and 2000; both ends of the span are
    // included.
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3) << "the sample at 3000 is outside the span";
}

} // namespace
