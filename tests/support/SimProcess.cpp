/*
 * Runs the simulator as a child process and talks to it as a client over UDP or a pseudo-terminal.
 * CSimProcess starts it, reads its startup lines up to "ready" and keeps the reported fields, from
 * which the port methods find where to send. CUdpClient and CPtyClient carry raw bytes; their
 * ReceiveFrame() methods feed what arrives to a CReassembly until the CCollect sink has a frame.
 * The waits for input work against a steady-clock deadline, so several short reads share one time
 * budget.
 */
#include "support/SimProcess.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "Protocol/Reassembly.h"

using Clock = std::chrono::steady_clock;

namespace {

// Clamped at 0 because poll takes a negative time-out as "wait forever". Part milliseconds are cut
// off, so 0.9 ms left counts as 0.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Takes the frame out of the reassembly callback and lets the receive loops see, through `bDone`,
// that they can stop.
class CCollect : public IFrameSink {
public:
    void OnFrame(std::span<const std::uint8_t> frame) override {
        // Copied, and cut to the length the frame itself gives, so the result does not depend on
        // the span after the callback returns. A further frame would replace this one.
        bytes.assign(frame.begin(), frame.begin() + static_cast<long>(FrameTotalLength(frame.data())));
        bDone = true;
    }
    std::vector<std::uint8_t> bytes;
    bool bDone = false;
};

} // namespace

namespace qmd416test {

const char* SimPath() {
    return QMD416_SIM_PATH;
}
const char* CtlPath() {
    return QMD416CTL_PATH;
}
const char* ProgramPath() {
    return QMD416_PATH;
}

std::vector<std::string> UdpOnlyArgs(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--port", "0", "--netfinder-port", "0", "--no-serial"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// An empty `link` selects UDP, anything else the serial link alone. On UDP the port the simulator
// reports is written back to `udpPort`: called with 0 and told 40123, a second call with the same
// variable asks for 40123 again. If the simulator does not get ready, `udpPort` keeps its value
// and the object is still returned, so callers need to check Ready().
std::unique_ptr<CSimProcess> StartSimAt(int& udpPort, const std::string& link, const std::string& seed,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--no-netfinder", "--seed", seed};
    if (link.empty()) {
        args.insert(args.end(), {"--no-serial", "--port", std::to_string(udpPort)});
    } else {
        args.insert(args.end(), {"--no-udp", "--link", link});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<CSimProcess>(args);
    if (sim->Ready() && link.empty()) {
        udpPort = sim->UdpPort();
    }
    return sim;
}

} // namespace qmd416test

// Returns once the simulator has printed "ready", its output ends, or 10 seconds are over; in the
// last two cases Ready() stays false while the child is still held for Terminate(). Only stdout is
// redirected, so stderr goes where this process's own goes.
CSimProcess::CSimProcess(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(qmd416test::SimPath()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const int rc = posix_spawn(&m_pid, qmd416test::SimPath(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        close(pipeFds[0]);
        close(pipeFds[1]);
        return;
    }
    // With the write end closed here, a simulator that exits early shows up as end of file instead
    // of using up the whole wait.
    close(pipeFds[1]);
    m_hOut = pipeFds[0];
    // Output() reads until nothing is left and would otherwise block on a quiet simulator. The
    // flag applies to the read end only; the child's stdout is unaffected.
    fcntl(m_hOut, F_SETFL, O_NONBLOCK);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    std::string text;
    while (!m_bReady && RemainingMs(deadline) > 0) {
        pollfd p{m_hOut, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t n = read(m_hOut, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
        std::size_t eol;
        // A read may end in the middle of a line; the unfinished rest stays in `text` until the
        // next read completes it.
        while ((eol = text.find('\n')) != std::string::npos) {
            const std::string line = text.substr(0, eol);
            text.erase(0, eol + 1);
            m_strStartup += line + "\n";
            if (line == "ready") {
                m_bReady = true;
                // Whatever came in the same read after "ready" is kept, so that Output() can
                // return it first.
                m_strPending = text;
                break;
            }
            if (line.rfind("instrument ", 0) == 0) {
                std::map<std::string, std::string> fields;
                std::istringstream words(line.substr(line.find(':') + 1));
                std::string word;
                while (words >> word) {
                    const std::size_t eq = word.find('=');
                    if (eq != std::string::npos) {
                        fields[word.substr(0, eq)] = word.substr(eq + 1);
                    }
                }
                m_instruments.push_back(fields);
            }
        }
    }
}

CSimProcess::~CSimProcess() {
    // The child is ended before the pipe is closed, so it can still write while shutting down
    // without meeting a pipe that has no reader.
    Terminate();
    if (m_hOut >= 0) {
        close(m_hOut);
    }
}

// Instruments count from 1, in the order of their startup lines. A number out of range and an
// unknown key both give an empty string.
std::string CSimProcess::Field(int instrument, const std::string& key) const {
    if (instrument < 1 || instrument > static_cast<int>(m_instruments.size())) {
        return {};
    }
    const auto& f = m_instruments[static_cast<std::size_t>(instrument - 1)];
    const auto it = f.find(key);
    return it == f.end() ? std::string{} : it->second;
}

int CSimProcess::UdpPort(int instrument) const {
    const std::string e = Field(instrument, "udp");
    return e.empty() ? 0 : std::stoi(e.substr(e.rfind(':') + 1));
}

int CSimProcess::NetFinderPort(int instrument) const {
    const std::string e = Field(instrument, "netfinder");
    return e.empty() ? 0 : std::stoi(e.substr(e.rfind(':') + 1));
}

// Returns what has been printed since the last call, without waiting. The loop stops when the pipe
// is empty or at its end; the pipe stays open after Terminate(), so last words can still be
// fetched.
std::string CSimProcess::Output() {
    std::string out = m_strPending;
    m_strPending.clear();
    char buffer[4096];
    ssize_t n;
    while (m_hOut >= 0 && (n = read(m_hOut, buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Asks with SIGTERM, looks every 10 ms up to 300 times (about 3 seconds), then uses SIGKILL. The
// result is the exit code, or -1 if a signal ended the child or none was running. Clearing `m_pid`
// makes a second call, such as the destructor's, harmless.
int CSimProcess::Terminate() {
    if (m_pid <= 0) {
        return -1;
    }
    kill(m_pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        usleep(10000);
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
    m_pid = -1;
    return -1;
}

// The port is left at 0, so the system picks a free one and several clients can exist side by
// side.
CUdpClient::CUdpClient() {
    m_h = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_h, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

CUdpClient::~CUdpClient() {
    close(m_h);
}

void CUdpClient::EnableBroadcast() {
    const int on = 1;
    setsockopt(m_h, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

void CUdpClient::Send(const std::vector<std::uint8_t>& bytes, int port, const char* address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, address, &to.sin_addr);
    // Loopback only, whatever a test passes.
    if ((ntohl(to.sin_addr.s_addr) >> 24) == 127) {
        sendto(m_h, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
}

// Returns as soon as `max` datagrams are in, otherwise after the full wait, in order of arrival
// and each with its sender as address:port. An empty datagram counts too, since only a negative
// result ends the loop.
std::vector<std::pair<std::vector<std::uint8_t>, std::string>>
CUdpClient::ReceiveDatagrams(std::chrono::milliseconds wait, std::size_t max) {
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> out;
    const Clock::time_point deadline = Clock::now() + wait;
    while (out.size() < max) {
        pollfd p{m_h, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
        std::uint8_t buffer[65536];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(m_h, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) {
            break;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        out.emplace_back(std::vector<std::uint8_t>(buffer, buffer + n),
                         std::string(text) + ":" + std::to_string(ntohs(from.sin_port)));
    }
    return out;
}

std::optional<CollectedFrame> CUdpClient::ReceiveFrame(std::chrono::milliseconds wait) {
    // A new reassembly for each call, so pieces left from a call that timed out cannot mix into
    // the next frame.
    const auto pReassembly = std::make_unique<CReassembly>();
    CCollect sink;
    CollectedFrame frame;
    const Clock::time_point deadline = Clock::now() + wait;
    while (!sink.bDone && RemainingMs(deadline) > 0) {
        // The controller reads at most 1024 bytes per datagram.
        auto got = ReceiveDatagrams(std::chrono::milliseconds(RemainingMs(deadline)), 1);
        if (got.empty()) {
            break;
        }
        ++frame.nDatagrams;
        frame.strFrom = got[0].second;
        // A datagram of 1500 bytes is thus cut to its first 1024, and the other 476 never reach
        // the reassembly.
        const std::size_t n = std::min<std::size_t>(got[0].first.size(), 1024);
        pReassembly->DatagramReceive(std::span<const std::uint8_t>(got[0].first.data(), n), sink);
    }
    if (!sink.bDone) {
        return std::nullopt;
    }
    frame.bytes = sink.bytes;
    return frame;
}

CPtyClient::CPtyClient(const std::string& path) {
    m_h = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_h >= 0) {
        termios tio{};
        tcgetattr(m_h, &tio);
        // Raw mode keeps the terminal layer from echoing or translating bytes, which would corrupt
        // binary frames. The flush after it discards anything queued before this client opened the
        // port.
        cfmakeraw(&tio);
        tcsetattr(m_h, TCSANOW, &tio);
        tcflush(m_h, TCIOFLUSH);
    }
}

CPtyClient::~CPtyClient() {
    if (m_h >= 0) {
        close(m_h);
    }
}

void CPtyClient::Write(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    // At most 100 write calls, with a 1 ms pause after each that moves nothing, so a full buffer
    // holds the caller for roughly 100 ms at worst. Bytes still unsent then are dropped.
    for (int i = 0; i < 100 && done < bytes.size(); ++i) {
        const ssize_t n = write(m_h, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else {
            usleep(1000);
        }
    }
}

// Collects for the whole of `wait`, not just until the first bytes, unless the other side hangs
// up.
std::vector<std::uint8_t> CPtyClient::ReadRaw(std::chrono::milliseconds wait, bool& bHangup) {
    std::vector<std::uint8_t> out;
    bHangup = false;
    const Clock::time_point deadline = Clock::now() + wait;
    while (RemainingMs(deadline) > 0) {
        pollfd p{m_h, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
        std::uint8_t buffer[4096];
        const ssize_t n = read(m_h, buffer, sizeof buffer);
        if (n > 0) {
            // Looked at only when a read brought nothing, so bytes still queued at a hangup are
            // returned first. EAGAIN and EINTR alone just mean another round.
            out.insert(out.end(), buffer, buffer + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR) || (p.revents & POLLHUP) != 0) {
            bHangup = true;
            break;
        }
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> CPtyClient::ReceiveFrame(std::chrono::milliseconds wait) {
    const auto pReassembly = std::make_unique<CReassembly>();
    CCollect sink;
    const Clock::time_point deadline = Clock::now() + wait;
    while (!sink.bDone && RemainingMs(deadline) > 0) {
        pollfd p{m_h, POLLIN, 0};
        if (poll(&p, 1, RemainingMs(deadline)) <= 0) {
            break;
        }
        std::uint8_t chunk[4096];
        const ssize_t n = read(m_h, chunk, sizeof chunk);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN) {
                continue;
            }
            break;
        }
        // Fed byte by byte to stop exactly at the end of the frame; if it completes at byte 20 of
        // a 30-byte chunk, the last 10 are discarded.
        for (ssize_t i = 0; i < n && !sink.bDone; ++i) {
            pReassembly->StreamReceiveByte(chunk[i], 1, sink);
        }
    }
    if (!sink.bDone) {
        return std::nullopt;
    }
    return sink.bytes;
}
