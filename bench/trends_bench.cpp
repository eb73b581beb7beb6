// The trends window over a full day of history, on the status page polling the in-process
// simulated instrument at 1 Hz:
// - CPU while it polls with the trends window open on the 10 min and the 24 h span, beside the
//   same page and history with the window closed (cpu_percent: process CPU time over wall time, in
//   percent of one core, over QMD416_BENCH_SECONDS, default 60; the 24 h span four times as long,
//   since it redraws only once a point of its width has passed);
// - the time of one redraw of each span (the series cut to the charts' width, then the charts
//   painted), beside painting the same charts with nothing new;
// - the memory of a full day: the history's own bytes, and what the process grows by while the
//   day is recorded and while the window shows it.

#include <QAbstractButton>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/TrendsWindow.h"
#include "BenchSupport.h"
#include "support/ProgramOnSimUsb.h"
#include "support/StandInPage.h"

namespace {

using benchsupport::CpuPercentOfLoop;
using benchsupport::RunEventLoop;

constexpr int kStandInPage = 990;

int WatchSeconds() {
    return benchsupport::WatchSeconds(60);
}

QApplication& App() {
    static int argc = 1;
    static char name[] = "trends_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // Never destroyed: Qt's own statics go at exit, and the application must not go after them.
    static QApplication& app = *new QApplication(argc, argv);
    static const bool bRegistered = [] {
        qmd416test::RegisterTemplatesWithStandIn(kStandInPage);
        return true;
    }();
    (void)bRegistered;
    return app;
}

double RssMB() {
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A day of polls one second apart ending a second ago, values moving as an instrument's do, with
// a five-minute outage; the ring is full.
void FillDay(CInstrumentSession& session) {
    const std::int64_t end = QDateTime::currentMSecsSinceEpoch() - 1000;
    const auto n = static_cast<int>(CStatusHistory::kDefaultCapacity);
    ArrayStatus s = session.Status();
    for (int i = 0; i < n; ++i) {
        const std::int64_t t = end - 1000LL * (n - 1 - i);
        if (i >= 40000 && i < 40300) {
            session.History().AppendGap(t, LinkState::Stale);
            continue;
        }
        for (std::size_t c = 0; c < ArrayStatusLayout::kChannels; ++c) {
            s.HvMonitor[c] = static_cast<float>(-500.0 + 0.5 * ((i / 7 + static_cast<int>(c)) % 5));
            s.DetectorTemp[c] = static_cast<float>(220.0 + 0.1 * ((i / 13 + static_cast<int>(c)) % 9));
            s.TecVoltage[c] = static_cast<float>(3.3 + 0.001 * ((i / 3) % 17));
        }
        s.BoardTemp = static_cast<std::int16_t>(44 + (i / 600) % 4);
        s.HeatSinkTemp = static_cast<std::int16_t>(52 + (i / 900) % 3);
        s.Plus5VMonitor = static_cast<std::int16_t>(4930 + i % 13);
        s.Minus5VMonitor = static_cast<std::int16_t>(-5010 + i % 9);
        s.Plus3V3Monitor = static_cast<std::int16_t>(3298 + i % 5);
        s.TecVMonitor = static_cast<std::int16_t>(3400 + i % 21);
        session.History().Append(t, s);
    }
}

CTrendsWindow* OpenTrends(qmd416test::CProgramOnSimUsb& program) {
    if (auto* pButton = qobject_cast<QAbstractButton*>(program.status.GetDlgItem(IDC_TRENDS))) {
        pButton->click();
    }
    // The size it opens at on a screen larger than the offscreen one (which it would be bound to):
    // its charts draw ten minutes of 1 s polls whole, as the figures have always been measured.
    if (CTrendsWindow* pWindow = program.status.TrendsWindow()) {
        pWindow->resize(1180, 860);
    }
    return program.status.TrendsWindow();
}

const HistorySpan kSpans[] = {HistorySpan::Minutes10, HistorySpan::Hour1, HistorySpan::Hours12,
                              HistorySpan::Hours24};

// The status page polling over a full day of history; with `bWindow` the trends window is open on
// the span range(0) (index into kSpans). range(1): seconds watched.
void Polling1Hz(benchmark::State& state, bool bWindow) {
    App();
    for (auto _ : state) {
        qmd416test::CProgramOnSimUsb program(kStandInPage);
        if (!program.Connected()) {
            state.SkipWithError("the simulated instrument did not connect");
            return;
        }
        FillDay(program.session);
        const std::size_t writesBefore = program.Sim().WriteCount(0);
        int redraws = 0;
        QTimer::singleShot(0, [&] {
            program.dlg.SetActivePageByIndex(1);
            CTrendsWindow* pWindow = nullptr;
            if (bWindow) {
                pWindow = OpenTrends(program);
                if (pWindow == nullptr) {
                    state.SkipWithError("no trends window");
                    program.dlg.EndDialog(0);
                    return;
                }
                pWindow->SetSpan(kSpans[state.range(0)]);
            }
            RunEventLoop(1000); // first paints, fonts
            const int redrawsBefore = pWindow != nullptr ? pWindow->RedrawCount() : 0;
            state.counters["cpu_percent"] = CpuPercentOfLoop(static_cast<int>(state.range(1)) * 1000);
            redraws = pWindow != nullptr ? pWindow->RedrawCount() - redrawsBefore : 0;
            program.dlg.EndDialog(0);
        });
        program.dlg.DoModal();
        state.counters["requests"] = static_cast<double>(program.Sim().WriteCount(0) - writesBefore);
        state.counters["redraws"] = redraws;
        state.counters["history_samples"] = static_cast<double>(program.session.History().Size());
    }
}

void BM_TrendsPolling1Hz(benchmark::State& state) {
    Polling1Hz(state, true);
}

void BM_TrendsWindowClosedPolling1Hz(benchmark::State& state) {
    Polling1Hz(state, false);
}

// One redraw of the span range(0): the series cut to the charts' width and the charts painted
// (a grab of the chart area paints all of them at once). With range(1) 1 the series are left as
// they are and only the painting is timed.
void BM_TrendsRedraw(benchmark::State& state) {
    App();
    qmd416test::CProgramOnSimUsb program(kStandInPage);
    if (!program.Connected()) {
        state.SkipWithError("the simulated instrument did not connect");
        return;
    }
    FillDay(program.session);
    program.status.SetPageTimer(CQMD416Page::kPollTimer, false);
    QTimer::singleShot(0, [&] {
        program.dlg.SetActivePageByIndex(1);
        program.status.SetPageTimer(CQMD416Page::kPollTimer, false);
        CTrendsWindow* pWindow = OpenTrends(program);
        if (pWindow == nullptr) {
            state.SkipWithError("no trends window");
            program.dlg.EndDialog(0);
            return;
        }
        pWindow->SetSpan(kSpans[state.range(0)]);
        RunEventLoop(300);
        QWidget* pArea = pWindow->ChartView(0)->parentWidget();
        std::size_t points = 0;
        for (auto _ : state) {
            if (state.range(1) == 0) {
                pWindow->Redraw();
            }
            const QPixmap picture = pArea->grab();
            benchmark::DoNotOptimize(picture.cacheKey());
        }
        for (std::size_t c = 0; c < pWindow->ChartCount(); ++c) {
            const std::size_t nSeries = CTrendView::Charts()[c].series.size();
            for (std::size_t s = 0; s < nSeries; ++s) {
                for (const auto& line : pWindow->SeriesLines(c, s)) {
                    points += line.size();
                }
            }
        }
        state.counters["points_drawn"] = static_cast<double>(points);
        state.counters["plot_width"] = pWindow->ChartView(0)->chart()->plotArea().width();
        program.dlg.EndDialog(0);
    });
    program.dlg.DoModal();
}

// What a full day costs one instrument: the history's bytes, the process's growth while the day
// is recorded, and its growth while the trends window shows the 24 h span.
void BM_TrendsFullDayMemory(benchmark::State& state) {
    App();
    for (auto _ : state) {
        qmd416test::CProgramOnSimUsb program(kStandInPage);
        if (!program.Connected()) {
            state.SkipWithError("the simulated instrument did not connect");
            return;
        }
        const double before = RssMB();
        FillDay(program.session);
        const double filled = RssMB();
        double shown = filled;
        QTimer::singleShot(0, [&] {
            program.dlg.SetActivePageByIndex(1);
            RunEventLoop(500);
            const double pageShown = RssMB();
            if (CTrendsWindow* pWindow = OpenTrends(program)) {
                pWindow->SetSpan(HistorySpan::Hours24);
                RunEventLoop(1500);
            }
            shown = RssMB() - pageShown + filled;
            program.dlg.EndDialog(0);
        });
        program.dlg.DoModal();
        state.counters["history_MB"] =
            static_cast<double>(program.session.History().Bytes()) / (1024.0 * 1024.0);
        state.counters["rss_growth_day_MB"] = filled - before;
        state.counters["rss_growth_window_MB"] = shown - filled;
    }
}

} // namespace

// First: the growth it measures is the cleanest before the others have run.
BENCHMARK(BM_TrendsFullDayMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrendsWindowClosedPolling1Hz)
    ->Args({3, WatchSeconds()})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_TrendsPolling1Hz)
    ->Args({0, WatchSeconds()})
    ->Args({3, 4 * WatchSeconds()})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_TrendsRedraw)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
