// The fleet window with 16 instruments: 12 over loopback UDP (two qmd416-sim processes of six)
// and 4 on the in-process simulated USB backend, every one polled once a second with its row
// redrawn. Reports the process's CPU (the simulators' processes not counted, the in-process USB
// instruments counted) and the event loop's longest stall: a 5 ms probe timer on the window's
// thread, whose tick later than due by the most is the stall. The reference is the same fleet
// with the USB sessions on the window's thread, where each USB poll holds the loop for the
// transfer's pause.
//
// Each arrangement runs for QMD416_BENCH_SECONDS (default 30) of CPU watch and as long again of
// stall watch.

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

#include "App/FleetList.h"
#include "App/FleetWindow.h"
#include "App/Resources.h"
#include "BenchSupport.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Protocol/Ipv4Address.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

constexpr int kSimProcesses = 2;
constexpr int kPerProcess = 6;
constexpr int kUsbInstruments = 4;
constexpr int kProbeMs = 5;

QApplication& App() {
    static int argc = 1;
    static char name[] = "fleet_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication app(argc, argv);
    // The fleet keeps its list in the profile: this run's own, never the user's.
    static CTempFolder profile("qmd416-fleet-bench");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(profile.Path().string()));
    return app;
}

struct Stall {
    double dLongestMs = 0;
    double dP99Ms = 0;
};

// The probe's ticks over `milliseconds`: how late each came after the one before, past its period.
Stall MeasureStall(int milliseconds) {
    std::vector<double> late;
    QElapsedTimer clock;
    clock.start();
    qint64 nLast = clock.nsecsElapsed();
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 nNow = clock.nsecsElapsed();
        late.push_back(std::max(0.0, static_cast<double>(nNow - nLast) / 1e6 - kProbeMs));
        nLast = nNow;
    });
    probe.start(kProbeMs);
    benchsupport::RunEventLoop(milliseconds);
    probe.stop();
    Stall stall;
    if (!late.empty()) {
        std::sort(late.begin(), late.end());
        stall.dLongestMs = late.back();
        stall.dP99Ms = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    }
    return stall;
}

void BM_Fleet16(benchmark::State& state) {
    App();
    AppResources::Register();
    const bool bUsbOwnThreads = state.range(0) != 0;
    const int nWatchMs = benchsupport::WatchSeconds(30) * 1000;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CSimProcess>> sims;
        for (int i = 0; i < kSimProcesses; ++i) {
            sims.push_back(std::make_unique<CSimProcess>(
                qmd416test::UdpOnlyArgs({"--instruments", std::to_string(kPerProcess), "--serial-number",
                                         std::to_string(1000 + 100 * i), "--no-netfinder"})));
            if (!sims.back()->Ready()) {
                state.SkipWithError("qmd416-sim did not start");
                return;
            }
        }
        CCommSettings settings;
        ParseIpv4("127.255.255.255", settings.m_dwBroadcastAddress);
        CFleetWindow window(settings, [] { return std::make_unique<CSimUsbBackend>(kUsbInstruments); });
        window.SetUsbOnOwnThreads(bUsbOwnThreads);
        for (int p = 0; p < kSimProcesses; ++p) {
            for (int i = 1; i <= kPerProcess; ++i) {
                const std::string udp = sims[static_cast<std::size_t>(p)]->Field(i, "udp");
                FleetEntry entry;
                entry.strName = "UDP " + udp;
                entry.strAddress = udp.substr(0, udp.find(':'));
                entry.nPort = static_cast<std::uint16_t>(sims[static_cast<std::size_t>(p)]->UdpPort(i));
                window.Add(entry);
            }
        }
        for (int i = 1; i <= kUsbInstruments; ++i) {
            FleetEntry entry;
            entry.strName = "USB " + std::to_string(i);
            entry.transport = Transport::Usb;
            entry.nUsbDevice = i;
            window.Add(entry);
        }
        window.show();
        // Every instrument answering before the watch starts.
        QElapsedTimer settle;
        settle.start();
        auto liveCount = [&] {
            int n = 0;
            for (int i = 0; i < window.Count(); ++i) {
                n += window.Member(i).Snapshot().state == LinkState::Live ? 1 : 0;
            }
            return n;
        };
        while (liveCount() < window.Count() && settle.elapsed() < 15000) {
            benchsupport::RunEventLoop(100);
        }
        state.counters["live"] = liveCount();
        benchsupport::RunEventLoop(1000);
        std::uint64_t nPollsBefore = 0;
        for (int i = 0; i < window.Count(); ++i) {
            nPollsBefore += window.Member(i).Snapshot().nPolls;
        }
        state.counters["cpu_percent"] = benchsupport::CpuPercentOfLoop(nWatchMs);
        const Stall stall = MeasureStall(nWatchMs);
        state.counters["longest_stall_ms"] = stall.dLongestMs;
        state.counters["p99_stall_ms"] = stall.dP99Ms;
        std::uint64_t nPolls = 0;
        for (int i = 0; i < window.Count(); ++i) {
            nPolls += window.Member(i).Snapshot().nPolls;
        }
        state.counters["polls_per_s"] =
            static_cast<double>(nPolls - nPollsBefore) / (2.0 * nWatchMs / 1000.0);
        state.counters["live_at_end"] = liveCount();
    }
}

} // namespace

// 1: the USB sessions on threads of their own (the fleet as it runs); 0: on the window's thread.
BENCHMARK(BM_Fleet16)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
