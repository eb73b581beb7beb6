// How closely qmd416ctl status --watch keeps its schedule: record k is due at the first record's
// time plus k periods. qmd416ctl watches qmd416-sim over loopback UDP (period 0.2 s, 51 records)
// and the records' own timestamps (milliseconds) give each one's offset from its due time:
// offset_p50_ms and offset_max_ms (absolute values), and drift_ms, the last record's offset. The
// waits use a precise timer and the schedule is counted from the start, so all three stay within
// a few milliseconds; a coarse timer strays by up to 5 % of each wait.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/SimProcess.h"

namespace {

// Milliseconds of the day of "YYYY-MM-DDThh:mm:ss.mmm+hh:mm"; -1 when the text is not one.
long long MsOfDay(const std::string& record) {
    const std::size_t at = record.find("\"timestamp\":\"");
    if (at == std::string::npos || record.size() < at + 13 + 23) {
        return -1;
    }
    const std::string t = record.substr(at + 13 + 11, 12); // hh:mm:ss.mmm
    int h = 0;
    int m = 0;
    int s = 0;
    int ms = 0;
    if (std::sscanf(t.c_str(), "%d:%d:%d.%d", &h, &m, &s, &ms) != 4) {
        return -1;
    }
    return ((h * 60LL + m) * 60 + s) * 1000 + ms;
}

void BM_CtlWatchSchedule(benchmark::State& state) {
    const int periodMs = 200;
    const int records = static_cast<int>(state.range(0));
    std::vector<double> offsets;
    double drift = 0;
    for (auto _ : state) {
        CSimProcess sim(qmd416test::UdpOnlyArgs());
        if (!sim.Ready()) {
            state.SkipWithError("qmd416-sim did not start");
            return;
        }
        const qmd416test::ProgramRun run = qmd416test::RunProgram(
            qmd416test::CtlPath(), {"--udp", "127.0.0.1:" + std::to_string(sim.UdpPort()), "status",
                                    "--watch", "0.2", "--count", std::to_string(records), "--json"});
        std::vector<long long> times;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            if (const long long t = MsOfDay(line); t >= 0) {
                times.push_back(t);
            }
        }
        if (run.code != 0 || static_cast<int>(times.size()) != records) {
            state.SkipWithError("the watch did not give every record");
            return;
        }
        for (std::size_t k = 1; k < times.size(); ++k) {
            const double offset =
                static_cast<double>(times[k] - times[0] - static_cast<long long>(k) * periodMs);
            offsets.push_back(std::fabs(offset));
            drift = offset;
        }
    }
    std::sort(offsets.begin(), offsets.end());
    state.counters["offset_p50_ms"] = offsets[offsets.size() / 2];
    state.counters["offset_max_ms"] = offsets.back();
    state.counters["drift_ms"] = drift;
}
BENCHMARK(BM_CtlWatchSchedule)->Arg(51)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
