#pragma once
// Runs one of the programs to its end as a child process, with its output collected and the run
// bounded in time: the command-line front ends are tested this way. A benchmark that measures a
// program while it runs starts it in the background instead.

#include <cstddef>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qmd416test {

struct ProgramRun {
    int code = -1; // the exit code; -1 when a signal ended it, -2 when it had to be killed
    std::string out;
    std::string err;
};

struct RunSetup {
    std::map<std::string, std::string> env; // set (or replaced) for the child only
    std::string cwd;
    std::size_t interruptAfterBytes = 0; // SIGINT once stdout holds this much (0: never)
    int timeoutMs = 20000;
};

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args,
                      const RunSetup& setup = {});

// A program running in the background with its output discarded (`setup`'s time-out and interrupt
// do not apply). Killed and reaped when the object goes, unless Stop() has ended it.
class CBackgroundProgram {
public:
    CBackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                       const RunSetup& setup = {});
    ~CBackgroundProgram();
    CBackgroundProgram(const CBackgroundProgram&) = delete;
    CBackgroundProgram& operator=(const CBackgroundProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Sends `signal` and waits up to `timeoutMs` for the end (then SIGKILL); the exit code as in
    // ProgramRun.
    int Stop(int signal, int timeoutMs = 10000);

private:
    pid_t m_pid = -1;
};

} // namespace qmd416test
