/*
 * Starts child programs with posix_spawn and turns the way they end into a plain number. Both ways
 * in pass through Spawn(), which builds the argument and environment arrays and connects stdout
 * and stderr to given descriptors or to /dev/null. RunProgram() hands it two pipes, drains them
 * together until both close or the deadline passes, then reaps the child. CBackgroundProgram keeps
 * just the process id and ends the child in Stop() or in its destructor; an id of -1 means there
 * is nothing to signal or reap.
 */
#include "ProgramRun.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace qmd416test {

namespace {

// This process's environment with `changes` laid over it.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name =
            eq != nullptr ? std::string(*e, static_cast<std::size_t>(eq - *e)) : std::string(*e);
        // A changed name is skipped here and added below, so the child gets one entry for it: with
        // HOME=/root inherited and HOME set to /tmp in `changes`, only HOME=/tmp is passed on.
        if (changes.find(name) == changes.end()) {
            env.emplace_back(*e);
        }
    }
    for (const auto& [name, value] : changes) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// Starts `path` with `args` under `setup`'s environment and folder, its output to `outFd` and `errFd`
// (-1: discarded). The child's id, or -1.
pid_t Spawn(const std::string& path, const std::vector<std::string>& args, const RunSetup& setup, int outFd,
            int errFd) {
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // `envp` points into these strings, so the list must be complete before the pointers are taken
    // and must live until posix_spawn returns.
    std::vector<std::string> env = ChildEnvironment(setup.env);
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const auto& [fd, target] : {std::pair{outFd, STDOUT_FILENO}, std::pair{errFd, STDERR_FILENO}}) {
        if (fd >= 0) {
            // The pipe ends are close-on-exec, but the copy dup2 makes is not: the child keeps its
            // stdout and stderr while the original descriptors vanish at exec.
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        } else {
            posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        }
    }
    if (!setup.cwd.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, setup.cwd.c_str());
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so any nonzero result means no child.
    return rc == 0 ? pid : -1;
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ProgramRun RunProgram(const std::string& path, const std::vector<std::string>& args, const RunSetup& setup) {
    ProgramRun run;
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        return run;
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return run;
    }
    const pid_t pid = Spawn(path, args, setup, outPipe[1], errPipe[1]);
    // The parent must drop its write ends, or the reads below would never see end of file after
    // the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid <= 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(setup.timeoutMs);
    bool bOutOpen = true;
    bool bErrOpen = true;
    bool bInterrupted = false;
    bool bKilled = false;
    while (bOutOpen || bErrOpen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            bKilled = true;
            break;
        }
        // poll ignores an entry with a negative descriptor, so a stream that has ended no longer
        // wakes the loop.
        pollfd fds[2] = {{bOutOpen ? outPipe[0] : -1, POLLIN, 0}, {bErrOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left)) <= 0) {
            continue;
        }
        char buffer[4096];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                (i == 0 ? bOutOpen : bErrOpen) = false;
                continue;
            }
            (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(n));
        }
        // `bInterrupted` limits this to one SIGINT. With a limit of 10, reads of 6 and 6 bytes
        // send it after the second, at 12.
        if (setup.interruptAfterBytes > 0 && !bInterrupted && run.out.size() >= setup.interruptAfterBytes) {
            kill(pid, SIGINT);
            bInterrupted = true;
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.code = bKilled ? -2 : ExitCode(status);
    return run;
}

CBackgroundProgram::CBackgroundProgram(const std::string& path, const std::vector<std::string>& args,
                                       const RunSetup& setup)
    : m_pid(Spawn(path, args, setup, -1, -1)) {}

CBackgroundProgram::~CBackgroundProgram() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

int CBackgroundProgram::Stop(int signal, int timeoutMs) {
    if (m_pid <= 0) {
        return -1;
    }
    kill(m_pid, signal);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    pid_t done = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, so 0 after the loop means the
    // deadline passed.
    while ((done = waitpid(m_pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        usleep(10000);
    }
    int code = ExitCode(status);
    if (done == 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &status, 0);
        code = -2;
    }
    // The id is forgotten once reaped, because the system may give it to another process that the
    // destructor would then kill.
    m_pid = -1;
    return code;
}

} // namespace qmd416test
