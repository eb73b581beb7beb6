#pragma once
// What the benchmarks that run Qt's event loop or watch for a while share.

#include <QCoreApplication>

#include <algorithm>
#include <cstdlib>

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

} // namespace benchsupport
