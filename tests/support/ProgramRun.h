#pragma once
// Runs one of the programs to its end as a child process, with its output collected and the run
// bounded in time: the command-line front ends are tested this way.

#include <cstddef>
#include <map>
#include <string>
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

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, const RunSetup& setup = {});

} // namespace qmd416test
