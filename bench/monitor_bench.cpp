// One qmd416ctl process watching many instruments: `status --watch 1` over 100 simulated
// instruments on loopback UDP (ten simulators of ten instruments each), with the JSON stream,
// a history folder per instrument and the metrics endpoint scraped every 15 s, as a service runs
// it. Over QMD416_BENCH_SECONDS (default 30) seconds after a warm-up:
//   cpu_percent   the monitor's CPU time as a share of one core (target ≤ 1 %)
//   rss_MB        its resident memory at the end, peak_rss_MB the most it held (target ≤ 60 MB)
//   interval_p99_ms, interval_max_ms  how far each instrument's poll interval, from one record to
//                 the next in its history, strays from the 1 s schedule (target p99 ≤ 5 ms)
// The second argument adds that many instruments on the simulated USB backend, whose exchange
// pauses 50 ms inside the send: their sessions run on threads of their own, so the UDP intervals
// must not move. The reference is one qmd416ctl watching one instrument, the way to watch before.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessCpu.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// kB of a /proc/PID/status line ("VmRSS", "VmHWM") as MB; -1 when absent.
double StatusMb(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stod(line.substr(key.size() + 1)) / 1024.0;
        }
    }
    return -1;
}

// Milliseconds of the day of a record's "YYYY-MM-DDTHH:MM:SS.mmm..." timestamp.
double DayMs(const std::string& timestamp) {
    if (timestamp.size() < 23) {
        return -1;
    }
    return (std::stoi(timestamp.substr(11, 2)) * 3600.0 + std::stoi(timestamp.substr(14, 2)) * 60.0 +
            std::stod(timestamp.substr(17, 6))) *
           1000.0;
}

// |interval - period| of every pair of records in a row in every history file under `folder`,
// the records of the first `skip` seconds left out (start-up).
std::vector<double> Deviations(const fs::path& folder, double periodMs, int skip) {
    std::vector<double> all;
    for (const fs::directory_entry& dir : fs::directory_iterator(folder)) {
        for (const fs::directory_entry& file : fs::directory_iterator(dir.path())) {
            std::ifstream in(file.path());
            std::vector<double> times;
            for (std::string line; std::getline(in, line);) {
                if (line.rfind("timestamp,", 0) != 0) {
                    times.push_back(DayMs(line.substr(0, line.find(','))));
                }
            }
            for (std::size_t i = static_cast<std::size_t>(skip) + 1; i < times.size(); ++i) {
                all.push_back(std::abs(times[i] - times[i - 1] - periodMs));
            }
        }
    }
    return all;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void Scrape(int port) {
    qmd416test::RunProgram("/usr/bin/env", {"python3", "-c",
                                            "import urllib.request,sys\n"
                                            "urllib.request.urlopen('http://127.0.0.1:" +
                                                std::to_string(port) + "/metrics', timeout=5).read()"});
}

void Measure(benchmark::State& state, int nUdp, int nUsb) {
    const char* text = std::getenv("QMD416_BENCH_SECONDS");
    const int seconds = text != nullptr && std::atoi(text) > 0 ? std::min(std::atoi(text), 3600) : 30;
    constexpr int kWarmUp = 3;
    CTempFolder scratch{"qmd416-monitor-bench"};
    std::vector<std::unique_ptr<CSimProcess>> sims;
    std::string list;
    for (int first = 0; first < nUdp; first += 10) {
        const int n = std::min(10, nUdp - first);
        sims.push_back(std::make_unique<CSimProcess>(
            qmd416test::UdpOnlyArgs({"--instruments", std::to_string(n), "--by-port", "--no-netfinder",
                                     "--seed", std::to_string(first + 1)})));
        if (!sims.back()->Ready()) {
            state.SkipWithError("qmd416-sim did not start");
            return;
        }
        for (int i = 1; i <= n; ++i) {
            list += "udp" + std::to_string(first + i) +
                    " udp 127.0.0.1:" + std::to_string(sims.back()->UdpPort(i)) + "\n";
        }
    }
    for (int i = 1; i <= nUsb; ++i) {
        list += "usb" + std::to_string(i) + " usb " + std::to_string(i) + "\n";
    }
    scratch.Write("fleet.list", list);
    fs::create_directory(scratch.Path() / "logs");
    // A free port for the endpoint, from the kernel.
    const int port = [] {
        const int h = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        ::bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(h, reinterpret_cast<sockaddr*>(&a), &n);
        ::close(h);
        return static_cast<int>(ntohs(a.sin_port));
    }();
    std::vector<std::string> args = {"status",
                                     "--watch",
                                     "1",
                                     "--json",
                                     "--instruments",
                                     (scratch.Path() / "fleet.list").string(),
                                     "--log-dir",
                                     (scratch.Path() / "logs").string(),
                                     "--metrics",
                                     "127.0.0.1:" + std::to_string(port)};
    if (nUsb > 0) {
        args.insert(args.end(), {"--usb-sim", std::to_string(nUsb)});
    }
    // The reference: the single-instrument watch, one process per instrument.
    const bool bSingle = nUdp == 1 && nUsb == 0;
    if (bSingle) {
        fs::create_directory(scratch.Path() / "logs" / "udp1");
        args = {"--udp",     "127.0.0.1:" + std::to_string(sims.front()->UdpPort(1)),
                "status",    "--watch",
                "1",         "--json",
                "--log-dir", (scratch.Path() / "logs" / "udp1").string()};
    }
    for (auto _ : state) {
        qmd416test::CBackgroundProgram monitor(qmd416test::CtlPath(), args);
        if (!monitor.Started()) {
            state.SkipWithError("qmd416ctl did not start");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(kWarmUp));
        const double before = qmd416test::ProcessCpuMs(monitor.Pid());
        const auto start = std::chrono::steady_clock::now();
        for (int s = 0; s < seconds; s += 15) {
            if (!bSingle) {
                Scrape(port);
            }
            std::this_thread::sleep_for(std::chrono::seconds(std::min(15, seconds - s)));
        }
        const double after = qmd416test::ProcessCpuMs(monitor.Pid());
        const double wallMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (after - before) / wallMs;
        state.counters["rss_MB"] = StatusMb(monitor.Pid(), "VmRSS");
        state.counters["peak_rss_MB"] = StatusMb(monitor.Pid(), "VmHWM");
        monitor.Stop(SIGTERM);
    }
    // The UDP instruments' intervals (the USB ones' records come 50 ms into their turn, as USB
    // exchanges do, on the same schedule).
    std::vector<fs::path> udpFolders;
    for (const fs::directory_entry& dir : fs::directory_iterator(scratch.Path() / "logs")) {
        if (dir.path().filename().string().rfind("udp", 0) == 0) {
            udpFolders.push_back(dir.path());
        }
    }
    const fs::path one = scratch.Path() / "udp";
    fs::create_directories(one);
    for (const fs::path& folder : udpFolders) {
        fs::rename(folder, one / folder.filename());
    }
    const std::vector<double> udp = Deviations(one, 1000.0, kWarmUp);
    state.counters["instruments"] = nUdp + nUsb;
    state.counters["intervals"] = static_cast<double>(udp.size());
    state.counters["interval_p99_ms"] = Percentile(udp, 0.99);
    state.counters["interval_max_ms"] = Percentile(udp, 1.0);
    if (nUsb > 0) {
        const std::vector<double> usb = Deviations(scratch.Path() / "logs", 1000.0, kWarmUp);
        state.counters["usb_interval_p99_ms"] = Percentile(usb, 0.99);
    }
}

void BM_Monitor(benchmark::State& state) {
    Measure(state, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_Monitor)
    ->Args({100, 0})
    ->Args({100, 4})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
