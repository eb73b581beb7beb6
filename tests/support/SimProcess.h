#pragma once
// Runs qmd416-sim as a child process for a test or benchmark and talks to it with the program's
// codec over loopback UDP and over its pseudo-terminal. Every wait is bounded.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "Protocol/Packet.h"

// The programs under test, as the build placed them.
namespace qmd416test {
const char* SimPath();
const char* CtlPath();
const char* ProgramPath();

// The simulator's arguments for UDP only on free loopback ports (protocol and discovery), then `extra`.
std::vector<std::string> UdpOnlyArgs(const std::vector<std::string>& extra = {});
} // namespace qmd416test

class CSimProcess {
public:
    // Starts the simulator with `args` (free ports are the caller's choice: pass --port 0 ...) and
    // waits for its "ready" line. Started with posix_spawn rather than fork or QProcess, whose
    // clone-based start the thread sanitizer cannot follow.
    explicit CSimProcess(const std::vector<std::string>& args);
    ~CSimProcess();

    bool Ready() const { return m_bReady; }
    // Fields of the start-up line of instrument n (1-based): "udp", "netfinder", "pty", "link" ...
    std::string Field(int instrument, const std::string& key) const;
    int UdpPort(int instrument = 1) const;
    int NetFinderPort(int instrument = 1) const;
    pid_t Pid() const { return m_pid; }

    // Sends SIGTERM and waits (bounded) for the exit; returns the exit code, -1 when it had to be killed.
    int Terminate();
    // Everything the simulator printed after "ready" so far (reads what is waiting).
    std::string Output();
    // What it printed up to "ready" (the start-up lines), for a failure message.
    const std::string& StartupText() const { return m_strStartup; }

private:
    pid_t m_pid = -1;
    int m_hOut = -1;
    bool m_bReady = false;
    std::string m_strPending;
    std::string m_strStartup;
    std::vector<std::map<std::string, std::string>> m_instruments;
};

namespace qmd416test {
// Starts a simulator without discovery on the endpoint a test keeps across restarts: a pty placed
// at `link` when `link` is not empty, otherwise UDP on `udpPort` (0 the first time: the free port it
// took is written back). `seed`, then `extra`, follow.
std::unique_ptr<CSimProcess> StartSimAt(int& udpPort, const std::string& link, const std::string& seed,
                                        const std::vector<std::string>& extra);
} // namespace qmd416test

// One reply frame as the codec's reassembly handed it on, with the datagrams it took.
struct CollectedFrame {
    std::vector<std::uint8_t> bytes;
    int nDatagrams = 0;
    std::string strFrom; // "address:port" of the last datagram
};

// A loopback UDP client that gathers replies with the datagram reassembly.
class CUdpClient {
public:
    CUdpClient();
    ~CUdpClient();
    void Send(const std::vector<std::uint8_t>& bytes, int port, const char* address = "127.0.0.1");
    void EnableBroadcast();
    // The next complete frame within `wait`, or nothing.
    std::optional<CollectedFrame> ReceiveFrame(std::chrono::milliseconds wait);
    // Raw datagrams arriving within `wait` (at most `max`), with their senders.
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>>
    ReceiveDatagrams(std::chrono::milliseconds wait, std::size_t max);

private:
    int m_h = -1;
};

// A raw pseudo-terminal client that gathers replies with the stream reassembly.
class CPtyClient {
public:
    explicit CPtyClient(const std::string& path);
    ~CPtyClient();
    bool IsOpen() const { return m_h >= 0; }
    void Write(const std::vector<std::uint8_t>& bytes);
    std::optional<std::vector<std::uint8_t>> ReceiveFrame(std::chrono::milliseconds wait);
    // Raw bytes within `wait`; `bHangup` tells whether the other side went away.
    std::vector<std::uint8_t> ReadRaw(std::chrono::milliseconds wait, bool& bHangup);

private:
    int m_h = -1;
};
