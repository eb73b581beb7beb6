// CPU cost of a 300 ms PumpWait: the wait must sleep in the event loop, not spin.
#include "BenchSupport.h"
#include "Platform/Clock.h"
#include "support/ProcessCpu.h"

#include <QCoreApplication>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

using benchsupport::App;
using qmd416test::ProcessCpuMs;

void BM_PumpWait300(benchmark::State& state) {
    App();
    // A 1 s timer stands in for the status poll that runs during real waits.
    QTimer poll;
    poll.start(static_cast<int>(state.range(0)));
    double cpu = 0;
    for (auto _ : state) {
        const double before = ProcessCpuMs();
        Platform::PumpWait(300);
        cpu += ProcessCpuMs() - before;
    }
    state.counters["cpu_ms_per_wait"] = cpu / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PumpWait300)->Arg(1000)->Arg(20)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
