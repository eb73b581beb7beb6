#pragma once
// qmd416ctl status --watch over several instruments in one process: one session per instrument,
// each polled on its own schedule through the session's asynchronous poll, one record stream
// that names the instrument in every record, a history folder per instrument under --log-dir,
// and the metrics of all of them on --metrics. Sessions on USB, whose exchange pauses inside the
// send, run on a thread of their own each, so that no pause delays another instrument; every
// other session runs on the main thread's event loop, and every record and metric is kept there.

#include "CtlArguments.h"

class CCtlMonitor {
public:
    // Runs the watch of `options` (bMonitor set) to its end: --count polls of every instrument,
    // or SIGINT/SIGTERM. Returns an exit code of CtlExit: 1 when a poll was missed.
    static int Run(const CtlOptions& options);
};
