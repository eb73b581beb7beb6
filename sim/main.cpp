// qmd416-sim: a simulated QMD416 on loopback UDP, NetFinder discovery and a pseudo-terminal.

#include <csignal>
#include <cstdio>

#include "BuildInfo.h"
#include "Log/Log.h"

#include "SimOptions.h"
#include "SimServer.h"

namespace {

// The handler does nothing but set this flag, as volatile sig_atomic_t is a type a signal handler
// may portably write. Stopping the server is left to main, after Run returns.
volatile std::sig_atomic_t g_nStop = 0;

void OnStopSignal(int) {
    g_nStop = 1;
}

} // namespace

int main(int argc, char** argv) {
    Log::SetProgram("qmd416-sim");
    CSimOptions options;
    if (!options.Parse(argc, argv)) {
        Log::Error(options.m_strError);
        return 2;
    }
    if (options.m_bHelp) {
        std::fputs(CSimOptions::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.m_bVersion) {
        std::printf("qmd416-sim %s\n", QMD416_VERSION_TEXT);
        return 0;
    }
    // The braces zero sa_flags, so SA_RESTART is off and a blocking call such as poll returns with
    // EINTR on a signal.
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a closed pipe then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    CSimServer server(options);
    if (!server.Start()) {
        return 1;
    }
    server.Run(g_nStop);
    server.Stop();
    std::fprintf(stdout, "stopped\n");
    return 0;
}
