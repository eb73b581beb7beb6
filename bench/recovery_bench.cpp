// The link while the instrument is away, and how soon it is back.
//
// CPU: qmd416ctl status --watch 1 with the instrument gone (the serial port vanished; nothing
// listening at the UDP port), and CDppComm in this process polled once a second with its port
// gone: process CPU time over QMD416_BENCH_SECONDS (default 30) seconds of wall time, as
// cpu_percent of one core. Nothing may retry busily: the target is under 0.5 %.
//
// The same for the program's instrument session with its link watch, polled once a second as the
// status page polls it: over UDP with nothing listening at the instrument's port (every poll comes
// back as an ICMP report), and on USB with the instrument unplugged (every poll looks for it).
//
// Recovery: the simulator's pseudo-terminal closed and opened again behind the same COMn link,
// with CDppComm polled once a second: the time from the restart to the port being open again
// (back_ms) and to the first reply (live_ms). The transport tries every 2 s and the poll is once a
// second, so up to about 3 s is expected.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/RxReceiver.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/Reassembly.h"
#include "support/Frames.h"
#include "support/ProcessCpu.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

int WatchSeconds() {
    return benchsupport::WatchSeconds(30);
}

using benchsupport::App;
using benchsupport::CpuPercentOfLoop;
using benchsupport::RunEventLoop;

// qmd416ctl watching once a second with `transport`, after `stop` has taken the instrument away.
void MeasureCtl(benchmark::State& state, const std::vector<std::string>& transport,
                const std::string& portDir, CSimProcess& sim) {
    std::vector<std::string> args = transport;
    args.insert(args.end(), {"status", "--watch", "1", "--json"});
    qmd416test::RunSetup setup;
    setup.env["QMD416_PORT_DIR"] = portDir;
    qmd416test::CBackgroundProgram ctl(qmd416test::CtlPath(), args, setup);
    if (!ctl.Started()) {
        state.SkipWithError("qmd416ctl did not start");
        return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2)); // a few live polls first
    sim.Terminate();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the loss is handled
    const double before = qmd416test::ProcessCpuMs(ctl.Pid());
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
    const double after = qmd416test::ProcessCpuMs(ctl.Pid());
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ctl.Stop(SIGINT);
    state.counters["cpu_percent"] = 100.0 * (after - before) / wallMs;
}

void BM_CtlWatchSerialPortGone(benchmark::State& state) {
    for (auto _ : state) {
        CTempFolder dir("qmd416-recovery-bench");
        CSimProcess sim({"--no-udp", "--no-netfinder", "--link", (dir.Path() / "COM7").string()});
        if (!sim.Ready()) {
            state.SkipWithError("qmd416-sim did not start");
            return;
        }
        MeasureCtl(state, {"--serial", "COM7"}, dir.Path().string(), sim);
    }
}

void BM_CtlWatchUdpNobodyListening(benchmark::State& state) {
    for (auto _ : state) {
        CTempFolder dir("qmd416-recovery-bench");
        CSimProcess sim(qmd416test::UdpOnlyArgs());
        if (!sim.Ready()) {
            state.SkipWithError("qmd416-sim did not start");
            return;
        }
        MeasureCtl(state, {"--udp", "127.0.0.1:" + std::to_string(sim.UdpPort())}, dir.Path().string(), sim);
    }
}

// Counts the frames the stream reassembly completes.
class CFrameCounter final : public IRxReceiver, public IFrameSink {
public:
    CFrameCounter() { m_reassembly.ResetStreamReceive(); }
    int OnRxByte(std::uint8_t byte, int count) override {
        if (count != 0) {
            m_reassembly.StreamReceiveByte(byte, count, *this);
        }
        return 0;
    }
    int OnRxDatagram() override { return 0; }
    void OnFrame(std::span<const std::uint8_t>) override { ++m_nFrames; }
    void Restart() { m_reassembly.ResetStreamReceive(); }
    int m_nFrames = 0;

private:
    CReassembly m_reassembly;
};

struct SerialPoll {
    CFrameCounter rx;
    CDppComm comm;
    QTimer timer;
    std::vector<std::uint8_t> request = qmd416test::RequestFrame(0);

    bool Open(const std::string& aliasFolder) {
        comm.SetPortFolder(aliasFolder);
        if (!comm.OpenPort(&rx, 7, 115200, 'N', 8, 1, EV_RXCHAR, 1024) || !comm.StartReader()) {
            return false;
        }
        QObject::connect(&timer, &QTimer::timeout, [this] {
            rx.Restart();
            comm.SendPacket(request);
        });
        timer.start(1000);
        return true;
    }
};

void BM_SerialLinkPolledWithPortGone(benchmark::State& state) {
    App();
    for (auto _ : state) {
        CTempFolder dir("qmd416-recovery-bench");
        auto sim = std::make_unique<CSimProcess>(
            std::vector<std::string>{"--no-udp", "--no-netfinder", "--link", (dir.Path() / "COM7").string()});
        SerialPoll poll;
        if (!sim->Ready() || !poll.Open(dir.Path().string())) {
            state.SkipWithError("no simulated instrument on COM7");
            return;
        }
        RunEventLoop(2000);
        sim.reset();
        RunEventLoop(2000);
        state.counters["cpu_percent"] = CpuPercentOfLoop(static_cast<int>(state.range(0)) * 1000);
        state.counters["lost"] = poll.comm.IsPortLost() ? 1 : 0;
    }
}

// range(1): 0 UDP with the simulator gone, 1 USB with the instrument unplugged.
void BM_SessionPolledWithLinkLost(benchmark::State& state) {
    App();
    for (auto _ : state) {
        const bool bUsb = state.range(1) == 1;
        auto backend = std::make_unique<CSimUsbBackend>(1);
        CSimUsbBackend& usb = *backend;
        CInstrumentSession session(std::move(backend));
        session.Socket().SetErrorHandler({});
        std::unique_ptr<CSimProcess> sim;
        if (bUsb) {
            session.Settings().m_nCurrentInterface = INTERFACE_USB;
            if (session.Usb().ConnectDevice(0) != CUsbDevice::kConnected) {
                state.SkipWithError("the simulated USB instrument did not connect");
                return;
            }
        } else {
            sim = std::make_unique<CSimProcess>(qmd416test::UdpOnlyArgs());
            if (!sim->Ready() || !session.Socket().OpenSocket(&session.Link())) {
                state.SkipWithError("no simulated instrument over UDP");
                return;
            }
            session.Settings().m_nCurrentInterface = INTERFACE_ETHERNET;
            session.Socket().SetDestination(Ipv4FromBytes(127, 0, 0, 1),
                                            static_cast<std::uint16_t>(sim->UdpPort()));
        }
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] { session.PollStatus(); });
        session.StartLinkWatch();
        poll.start(1000);
        RunEventLoop(2000);
        const bool bLiveBefore = session.Health().IsLive();
        if (bUsb) {
            usb.SetUnplugged(0, true);
        } else {
            sim.reset();
        }
        RunEventLoop(2000);
        state.counters["cpu_percent"] = CpuPercentOfLoop(static_cast<int>(state.range(0)) * 1000);
        state.counters["live_before"] = bLiveBefore ? 1 : 0;
        state.counters["lost"] = session.Health().State() == LinkState::Lost ? 1 : 0;
        state.counters["refused"] = session.Health().RefusedBy().empty() ? 0 : 1;
        poll.stop();
        session.StopLinkWatch();
        session.Socket().Close();
    }
}

void BM_SerialBackAfterRestart(benchmark::State& state) {
    App();
    double backMs = 0;
    double liveMs = 0;
    int nRounds = 0;
    for (auto _ : state) {
        CTempFolder dir("qmd416-recovery-bench");
        const std::vector<std::string> args{"--no-udp", "--no-netfinder", "--link",
                                            (dir.Path() / "COM7").string()};
        auto sim = std::make_unique<CSimProcess>(args);
        SerialPoll poll;
        if (!sim->Ready() || !poll.Open(dir.Path().string())) {
            state.SkipWithError("no simulated instrument on COM7");
            return;
        }
        RunEventLoop(1500);
        sim.reset();
        // Restarted at a varying phase of the transport's retry and of the poll.
        RunEventLoop(3000 + 370 * (nRounds % 5));
        bool bBack = false;
        poll.comm.SetTransportHandler([&](bool bPresent) { bBack = bPresent; });
        const int nFramesBefore = poll.rx.m_nFrames;
        QElapsedTimer since;
        sim = std::make_unique<CSimProcess>(args);
        since.start();
        double back = -1;
        while (since.elapsed() < 10000 && poll.rx.m_nFrames == nFramesBefore) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
            if (bBack && back < 0) {
                back = static_cast<double>(since.elapsed());
            }
        }
        if (poll.rx.m_nFrames == nFramesBefore) {
            state.SkipWithError("no reply within 10 s of the restart");
            return;
        }
        backMs += back;
        liveMs += static_cast<double>(since.elapsed());
        ++nRounds;
    }
    state.counters["back_ms"] = backMs / nRounds;
    state.counters["live_ms"] = liveMs / nRounds;
}

} // namespace

BENCHMARK(BM_CtlWatchSerialPortGone)
    ->Arg(WatchSeconds())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_CtlWatchUdpNobodyListening)
    ->Arg(WatchSeconds())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_SerialLinkPolledWithPortGone)
    ->Arg(WatchSeconds())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_SessionPolledWithLinkLost)
    ->ArgNames({"seconds", "usb"})
    ->Args({WatchSeconds(), 0})
    ->Args({WatchSeconds(), 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_SerialBackAfterRestart)->Iterations(5)->Unit(benchmark::kSecond)->UseRealTime();
