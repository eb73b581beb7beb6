// Start-up cost of qmd416 beside a minimal Qt dialog with about as many widgets, in the same run:
// time from exec until the first page is up, peak resident memory, and the share of one core each
// uses while a 1 Hz timer ticks (qmd416 polling the simulated instrument on its status page).
//
// QMD416_BENCH_CPU_SECONDS sets the length of the polling measurement (default 60; 0 skips it).

#include <benchmark/benchmark.h>

#if defined(QMD416_PATH) && defined(QMD416_SIM_PATH)

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "support/SimProcess.h"

namespace {

using Clock = std::chrono::steady_clock;

// The connection page with its frame has about this many controls.
constexpr int kWidgets = 72;

// The comparison program: a dialog of kWidgets plain widgets; with a stay time it keeps a 1 Hz
// timer that changes a label, as the status page changes its display.
int RunMinimalDialog(int argc, char** argv, int nStayMs) {
    QApplication app(argc, argv);
    QDialog dialog;
    auto* grid = new QGridLayout(&dialog);
    // Each pass through case 0 overwrites this, so it ends up on the last label made: with 72
    // widgets that is i = 68, at row 11, column 2 of the grid. The tick handler relies on at least
    // one label having been made.
    QLabel* ticker = nullptr;
    for (int i = 0; i < kWidgets; ++i) {
        QWidget* w = nullptr;
        switch (i % 4) {
        case 0:
            w = ticker = new QLabel(QStringLiteral("Label %1").arg(i));
            break;
        case 1:
            w = new QPushButton(QStringLiteral("Button %1").arg(i));
            break;
        case 2:
            w = new QLineEdit(QStringLiteral("%1").arg(i));
            break;
        default:
            w = new QCheckBox(QStringLiteral("Check %1").arg(i));
            break;
        }
        grid->addWidget(w, i / 6, i % 6);
    }
    dialog.show();
    int nTicks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout,
                     [&] { ticker->setText(QStringLiteral("Tick %1").arg(++nTicks)); });
    // A zero timer fires only once app.exec() is running, so "shown" is printed from inside the
    // event loop, after dialog.show(). It also makes app.quit() work, as quitting before exec()
    // has no effect.
    QTimer::singleShot(0, [&] {
        std::printf("shown\n");
        // Under RunChild stdout is a pipe and therefore fully buffered. Without the flush the line
        // would reach the parent only at exit, and the measured time would include the whole run.
        std::fflush(stdout);
        if (nStayMs <= 0) {
            app.quit();
            return;
        }
        std::printf("polling\n");
        std::fflush(stdout);
        tick.start(1000);
        QTimer::singleShot(nStayMs, [&] {
            std::printf("done\n");
            std::fflush(stdout);
            app.quit();
        });
    });
    return app.exec();
}

// What RunChild learned about one process. The defaults mean "not seen": 0 for a "shown" line that
// never came, -1 for a polling stretch without its "done".
struct ChildResult {
    bool bOk = false;
    double dShownMs = 0;
    double dPeakRssMb = 0;
    double dCpuShare = -1; // of one core between "polling" and "done"
    std::string strOutput;
};

// User plus system time a process has used so far, from its clock ticks in /proc: 30 + 20 ticks at
// 100 per second give 0.5 s. Returns 0 when the entry cannot be read or is too short, so callers
// can't tell that from an idle process.
double ProcessCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program name stands in parentheses and may itself hold spaces or parentheses, so
    // splitting starts after the last one.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t end = text.find(' ', at);
        // On the last field `end` is npos; substr then simply takes the rest of the text.
        fields.push_back(text.substr(at, end - at));
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    // Fields 14 and 15 of the line (utime, stime) are 11 and 12 after the name.
    if (fields.size() < 13) {
        return 0;
    }
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Runs a program, waits for its "shown" line (and, when asked, measures the CPU it uses between
// "polling" and "done"), then collects its peak memory. Bounded by `limit`.
ChildResult RunChild(const std::vector<std::string>& args, std::chrono::seconds limit) {
    ChildResult result;
    int fds[2];
    // Close-on-exec drops both pipe ends in the started program. The copy that dup2 puts on stdout
    // does not inherit the flag, so it is the one writing end the program keeps.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return result;
    }
    // Taken before fork, so the reported time covers process creation, exec and dynamic loading as
    // well as the program's own start.
    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    // The parent must give up its own writing end, or read() would never report end of file after
    // the child exits.
    close(fds[1]);
    std::string pending;
    double dCpuAtPolling = 0;
    Clock::time_point pollingStart;
    bool bDone = false;
    while (!bDone) {
        // Worked out afresh from `start` on each round, so the limit covers the whole run and not
        // each single wait.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(start + limit - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        // A read may end in mid-line or bring several lines: "sho" followed by "wn\npolling\n"
        // must yield two lines. The unfinished rest stays in `pending` for the next read.
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t eol = 0;
        while ((eol = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            result.strOutput += line + "\n";
            if (line == "shown" && result.dShownMs == 0) {
                result.dShownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            } else if (line == "polling") {
                dCpuAtPolling = ProcessCpuSeconds(pid);
                pollingStart = Clock::now();
            } else if (line == "done") {
                const double wall = std::chrono::duration<double>(Clock::now() - pollingStart).count();
                // CPU seconds over wall seconds: 0.3 s used in 60 s gives 0.005, printed as 0.5 %.
                // The child is not reaped until after this loop, so its /proc entry is still there
                // even if it has just exited.
                result.dCpuShare = (ProcessCpuSeconds(pid) - dCpuAtPolling) / wall;
            }
        }
    }
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // Ten seconds to exit by itself, on top of `limit`; after that it is killed. The blocking
    // wait4 after the kill reaps it and still fills in the usage.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    pid_t reaped = 0;
    while ((reaped = wait4(pid, &status, WNOHANG, &usage)) == 0 && Clock::now() < deadline) {
        usleep(20000);
    }
    if (reaped == 0) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
    }
    // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200 MB.
    result.dPeakRssMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // Only the "shown" line counts here, not the exit status. A run that stalls later is still ok,
    // with dCpuShare left at -1.
    result.bOk = result.dShownMs > 0;
    return result;
}

// Private folder of this run, set in main before any child starts; it holds the step script and
// the profile.
std::filesystem::path g_folder;
std::string g_self;
// Best time and highest memory over the iterations, kept by Report for the summary in main. A time
// of 0 means the benchmark gave no result.
ChildResult g_minimal;
ChildResult g_program;

std::vector<std::string> ProgramArgs(const std::string& script, const CSimProcess* pSim) {
    const std::filesystem::path path = g_folder / "steps.txt";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before the program starts. Each call overwrites the same file, so children must run
    // one after another.
    std::ofstream(path) << script;
    std::vector<std::string> args = {QMD416_PATH,
                                     "--profile-dir",
                                     (g_folder / "profile").string(),
                                     "--usb",
                                     "sim",
                                     "--usb-devices",
                                     "0",
                                     "--broadcast",
                                     "127.255.255.255",
                                     "--device-address",
                                     "127.0.0.1",
                                     "--demo-script",
                                     path.string()};
    if (pSim != nullptr) {
        args.insert(args.end(), {"--netfinder-port", std::to_string(pSim->NetFinderPort()), "--device-port",
                                 std::to_string(pSim->UdpPort())});
    }
    return args;
}

void Report(benchmark::State& state, ChildResult& keep, const ChildResult& r) {
    if (!r.bOk) {
        state.SkipWithError("the program did not show its window");
        return;
    }
    state.SetIterationTime(r.dShownMs / 1000.0);
    // The minimum filters out runs slowed by other load, and 0 stands for "no value yet": 12 ms,
    // then 10 ms, then 11 ms keeps 10. Memory goes the other way and keeps the maximum.
    keep.dShownMs = keep.dShownMs == 0 ? r.dShownMs : std::min(keep.dShownMs, r.dShownMs);
    keep.dPeakRssMb = std::max(keep.dPeakRssMb, r.dPeakRssMb);
    state.counters["peak_rss_MB"] = keep.dPeakRssMb;
}

void BM_MinimalDialogShown(benchmark::State& state) {
    for (auto _ : state) {
        Report(state, g_minimal, RunChild({g_self, "--minimal-dialog", "0"}, std::chrono::seconds(30)));
    }
}

// An empty profile starts the connection page on USB; with no simulated USB instrument it finds
// nothing and sends nothing.
void BM_Qmd416ConnectionPageShown(benchmark::State& state) {
    std::filesystem::remove_all(g_folder / "profile");
    for (auto _ : state) {
        Report(state, g_program,
               RunChild(ProgramArgs("wait-page 0 10000\nprint shown\ncancel\n", nullptr),
                        std::chrono::seconds(30)));
    }
}

// Manual time makes the library use the child's "shown" time, leaving out the wait for its exit.
// The iteration count is fixed because each iteration starts a whole process.
BENCHMARK(BM_MinimalDialogShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Qmd416ConnectionPageShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void MeasurePolling(int nSeconds) {
    const ChildResult minimal = RunChild({g_self, "--minimal-dialog", std::to_string(nSeconds * 1000)},
                                         std::chrono::seconds(nSeconds + 30));
    CSimProcess sim(qmd416test::UdpOnlyArgs());
    std::filesystem::remove_all(g_folder / "profile");
    // "polling" is printed only after the wait for the status text, so connecting stays out of the
    // CPU figure. The waits add up to at most 30 s, which fits in the 60 s allowed beyond the
    // measurement.
    const std::string script = "click 2073\nwait-visible 2063 10000\nclick 2063\nwait-page 1 5000\n"
                               "wait-text 3020 15000\nprint shown\nprint polling\nsleep " +
                               std::to_string(nSeconds * 1000) + "\nprint done\nfinish\n";
    const ChildResult program = RunChild(ProgramArgs(script, &sim), std::chrono::seconds(nSeconds + 60));
    std::printf("\nCPU while a 1 Hz timer ticks, over %d s:\n", nSeconds);
    std::printf("  minimal dialog          %.3f %% of one core\n", minimal.dCpuShare * 100.0);
    if (program.dCpuShare < 0) {
        std::printf("  qmd416 status page      not measured (did not reach live status)\n%s",
                    program.strOutput.c_str());
    } else {
        std::printf("  qmd416 status page      %.3f %% of one core (target under 0.5 %%)\n",
                    program.dCpuShare * 100.0);
    }
}

} // namespace

int main(int argc, char** argv) {
    // This binary is also the comparison program: RunChild starts it again with this option, and
    // it must branch off before the benchmark library sees the arguments.
    if (argc >= 3 && std::strcmp(argv[1], "--minimal-dialog") == 0) {
        return RunMinimalDialog(argc, argv, std::atoi(argv[2]));
    }
    g_self = std::filesystem::canonical("/proc/self/exe").string();
    g_folder = std::filesystem::temp_directory_path() / ("qmd416-startup-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(g_folder);
    // Set here so that the children inherit it; without any display named, Qt draws offscreen.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr && std::getenv("DISPLAY") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    setenv("XDG_RUNTIME_DIR", g_folder.c_str(), 0);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Either side may be missing, for instance through a benchmark filter, and the ratios need
    // both.
    if (g_minimal.dShownMs > 0 && g_program.dShownMs > 0) {
        std::printf("\nqmd416 beside the minimal dialog (best time, peak memory):\n");
        std::printf("  shown     %.1f ms vs %.1f ms: %.2fx (target within 2x)\n", g_program.dShownMs,
                    g_minimal.dShownMs, g_program.dShownMs / g_minimal.dShownMs);
        std::printf("  peak RSS  %.1f MB vs %.1f MB: %.2fx (target within 2x)\n", g_program.dPeakRssMb,
                    g_minimal.dPeakRssMb, g_program.dPeakRssMb / g_minimal.dPeakRssMb);
    }
    const char* cpu = std::getenv("QMD416_BENCH_CPU_SECONDS");
    // Unset gives 60; "0", a negative number or text that is no number skips the measurement, and
    // long values are capped at 600.
    const int nSeconds = cpu != nullptr ? std::atoi(cpu) : 60;
    if (nSeconds > 0) {
        MeasurePolling(std::min(nSeconds, 600));
    }
    std::filesystem::remove_all(g_folder);
    return 0;
}

#else

int main() {
    std::puts("startup_bench: built without qmd416; nothing to measure");
    return 0;
}

#endif
