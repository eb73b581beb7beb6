// CPU use of the status page polling at 1 Hz, beside a minimal Qt dialog with about as many
// widgets ticking a 1 Hz timer, both measured in the same run. The status page talks to the
// in-process simulated instrument over the USB path, so the instrument's own work is counted too.
//
// Each benchmark watches its dialog for QMD416_BENCH_SECONDS (default 60) seconds of wall time and
// reports cpu_percent: process CPU time over wall time, in percent of one core.

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>

#include "App/AdvancedPage.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "BenchSupport.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Wizard/DialogTemplate.h"
#include "support/ProgramOnSimUsb.h"
#include "support/StandInPage.h"

namespace {

using benchsupport::CpuPercentOfLoop;
using benchsupport::RunEventLoop;

int WatchSeconds() {
    return benchsupport::WatchSeconds(60);
}

QApplication& App() {
    static int argc = 1;
    static char name[] = "statuspoll_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    static QApplication app(argc, argv);
    return app;
}

// Runs the event loop (sleeping while nothing happens) for `milliseconds`.
// Settles for a second (first paints, fonts), then measures CPU over the watch time.
double MeasureCpuPercent(benchmark::State& state) {
    RunEventLoop(1000);
    return CpuPercentOfLoop(static_cast<int>(state.range(0)) * 1000);
}

// About the status page's visible widget count: buttons, statics, pictures, a text box.
void BM_MinimalDialogTimer1Hz(benchmark::State& state) {
    App();
    for (auto _ : state) {
        QDialog dialog;
        dialog.resize(630, 500);
        auto* text = new QPlainTextEdit(&dialog);
        text->setGeometry(120, 70, 410, 270);
        new QGroupBox(&dialog);
        for (int i = 0; i < 8; ++i) {
            (new QPushButton(QStringLiteral("Button %1").arg(i), &dialog))->move(10, 10 + 30 * i);
            (new QLabel(QStringLiteral("Label %1").arg(i), &dialog))->move(540, 10 + 20 * i);
        }
        for (int i = 0; i < 4; ++i) {
            (new QCheckBox(QStringLiteral("Option %1").arg(i), &dialog))->move(10, 300 + 20 * i);
        }
        int nTicks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout,
                         [&] { text->setPlainText(QStringLiteral("tick %1").arg(++nTicks)); });
        timer.start(1000);
        dialog.show();
        state.counters["cpu_percent"] = MeasureCpuPercent(state);
        state.counters["ticks"] = nTicks;
    }
}

void BM_StatusPagePolling1Hz(benchmark::State& state) {
    App();
    qmd416test::RegisterTemplatesWithStandIn(990);

    for (auto _ : state) {
        qmd416test::CProgramOnSimUsb program(990);
        if (!program.Connected()) {
            state.SkipWithError("the simulated instrument did not connect");
            return;
        }
        CQMD416Dlg& dlg = program.dlg;
        CSimUsbBackend* pSim = &program.Sim();
        const std::size_t writesBefore = pSim->WriteCount(0);
        QTimer::singleShot(0, [&] {
            dlg.SetActivePageByIndex(1);
            state.counters["cpu_percent"] = MeasureCpuPercent(state);
            dlg.EndDialog(0);
        });
        dlg.DoModal();
        state.counters["requests"] = static_cast<double>(pSim->WriteCount(0) - writesBefore);
    }
}

} // namespace

BENCHMARK(BM_MinimalDialogTimer1Hz)
    ->Arg(WatchSeconds())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_StatusPagePolling1Hz)
    ->Arg(WatchSeconds())
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
