#pragma once
// What the benchmarks that run Qt's event loop or watch for a while share.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "support/ProcessCpu.h"

namespace benchsupport {

// Created once, on first use, for the whole run, and never destroyed (Google Benchmark's main owns
// the end of the process).
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// How long a watching benchmark watches: QMD416_BENCH_SECONDS (at most an hour), else `fallback`.
inline int WatchSeconds(int fallback) {
    const char* text = std::getenv("QMD416_BENCH_SECONDS");
    const int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? std::min(seconds, 3600) : fallback;
}

// The calling thread's CPU time so far, in nanoseconds.
inline double ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// The median of `v` (its upper middle for an even count); 0 for none.
inline double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Runs the event loop of the calling thread for `milliseconds`.
inline void RunEventLoop(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The process's CPU time while the event loop runs for `milliseconds`, as a percentage of one core.
inline double CpuPercentOfLoop(int milliseconds) {
    const double before = qmd416test::ProcessCpuMs();
    QElapsedTimer wall;
    wall.start();
    RunEventLoop(milliseconds);
    return 100.0 * (qmd416test::ProcessCpuMs() - before) / static_cast<double>(wall.elapsed());
}

} // namespace benchsupport
