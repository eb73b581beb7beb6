// The serial transport over pseudo-terminals, beside what else could make the same exchange, in one
// run. Every exchange is the 8-byte status request out and a 108-byte status frame back.
//   BM_RawPtyPingPong   write, poll, read in one thread: the floor
//   BM_SerialRoundTrip  CDppComm, inside a running event loop as the program uses it, until the
//                       reply frame is reassembled
//   BM_SerialPeers      interleaved in one loop, rounds of kBatch exchanges each, so that all meet the
//                       same machine load: the raw ping-pong, CDppComm, Qt's QSerialPort (write,
//                       flush, readyRead in the event loop; when the build found it) and a pyserial
//                       script (write, read(108)) in its own process. Counters: <method>_us the
//                       median round trip, <method>_cpu_us the CPU per exchange of the thread that
//                       makes it, <method>_ratio and <method>_cpu_ratio to the raw ones
//   BM_SerialReads      replies of several sizes through CDppComm: ui_ns_per_byte is the UI thread's
//                       CPU per received byte, reads_per_reply the reads each reply took
// Each method has its own pseudo-terminal with a fixed reply. In BM_SerialPeers one thread answers
// all of them, and the exchanges of every method (the pyserial script's too) are made from one
// processor and answered from another when there are two, so that no method gains or loses by
// where the scheduler happened to put its threads.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#ifdef QMD416_HAVE_QSERIALPORT
#include <QSerialPort>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "BenchSupport.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/RxReceiver.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/Reassembly.h"
#include "support/TempFolder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kStatusData = 100; // data bytes of the array status reply
constexpr int kPollMs = 2000;

using benchsupport::App;
using benchsupport::Median;
using benchsupport::ThreadCpuNs;

Bytes StatusRequest() {
    Bytes frame(kMaxTxFrame);
    CPacketBuilder().BuildRequest(frame, 0);
    frame.resize(FrameTotalLength(frame.data()));
    return frame;
}

// A reply frame with `dataBytes` of data (array status identifiers).
Bytes Reply(std::size_t dataBytes) {
    Bytes frame(dataBytes + kFrameOverhead);
    frame[0] = kSync1;
    frame[1] = kSync2;
    frame[2] = 0x82;
    frame[3] = 0x10;
    frame[4] = static_cast<std::uint8_t>(dataBytes >> 8);
    frame[5] = static_cast<std::uint8_t>(dataBytes);
    for (std::size_t i = 0; i < dataBytes; ++i) {
        frame[6 + i] = static_cast<std::uint8_t>(i * 7);
    }
    const std::uint16_t sum = CPacketBuilder::Checksum({frame.data(), dataBytes + 6});
    frame[dataBytes + 6] = static_cast<std::uint8_t>(sum >> 8);
    frame[dataBytes + 7] = static_cast<std::uint8_t>(sum);
    return frame;
}

bool ReadExactly(int fd, std::uint8_t* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) != 1) {
            return false;
        }
        const ssize_t n = read(fd, out + got, count - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, kPollMs) != 1) {
            return false;
        }
    }
    return true;
}

// A pseudo-terminal whose master side answers each request of `requestSize` bytes with `reply`:
// from a thread of its own, or from a CAnswerThread shared with other terminals.
class CResponder {
public:
    enum class Thread { Own, Shared };
    CResponder(std::size_t requestSize, Bytes reply, Thread thread = Thread::Own)
        : m_request(requestSize), m_reply(std::move(reply)) {
        m_hMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_hMaster >= 0 && grantpt(m_hMaster) == 0 && unlockpt(m_hMaster) == 0) {
            m_strSlave = ptsname(m_hMaster);
            // Held open so the terminal survives the client's closes; raw, so no byte is translated.
            m_hSlaveKeep = open(m_strSlave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
            termios tio{};
            tcgetattr(m_hSlaveKeep, &tio);
            cfmakeraw(&tio);
            tcsetattr(m_hSlaveKeep, TCSANOW, &tio);
            fcntl(m_hMaster, F_SETFL, fcntl(m_hMaster, F_GETFL) | O_NONBLOCK);
            if (thread == Thread::Own) {
                m_thread = std::thread([this] {
                    while (!m_bStop) {
                        pollfd p{m_hMaster, POLLIN, 0};
                        if (poll(&p, 1, 50) == 1) {
                            Answer();
                        }
                    }
                });
            }
        }
    }
    ~CResponder() {
        m_bStop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        close(m_hSlaveKeep);
        close(m_hMaster);
    }
    const std::string& SlavePath() const { return m_strSlave; }
    int Master() const { return m_hMaster; }

    // Reads what the master side has; a complete request is answered.
    void Answer() {
        const ssize_t n = read(m_hMaster, m_request.data() + m_nGot, m_request.size() - m_nGot);
        if (n <= 0) {
            return;
        }
        m_nGot += static_cast<std::size_t>(n);
        if (m_nGot == m_request.size()) {
            m_nGot = 0;
            WriteAll(m_hMaster, m_reply);
        }
    }

private:
    Bytes m_request;
    std::size_t m_nGot = 0;
    Bytes m_reply;
    int m_hMaster = -1;
    int m_hSlaveKeep = -1;
    std::string m_strSlave;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// One thread answering several terminals, so that methods compared in one run meet the same
// answering thread (where it runs and how fast it wakes) instead of one each; on `cpu` when given.
class CAnswerThread {
public:
    explicit CAnswerThread(std::vector<CResponder*> responders, int cpu = -1)
        : m_responders(std::move(responders)) {
        m_thread = std::thread([this, cpu] {
            if (cpu >= 0) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(cpu, &set);
                pthread_setaffinity_np(pthread_self(), sizeof set, &set);
            }
            std::vector<pollfd> fds;
            for (const CResponder* r : m_responders) {
                fds.push_back({r->Master(), POLLIN, 0});
            }
            while (!m_bStop) {
                if (poll(fds.data(), fds.size(), 50) <= 0) {
                    continue;
                }
                for (std::size_t i = 0; i < fds.size(); ++i) {
                    if ((fds[i].revents & POLLIN) != 0) {
                        m_responders[i]->Answer();
                    }
                }
            }
        });
    }
    ~CAnswerThread() {
        m_bStop = true;
        m_thread.join();
    }

private:
    std::vector<CResponder*> m_responders;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Exchanges made from inside a running event loop, as the program's polling makes them: the handler
// that completes a reply starts the next exchange, and the loop ends when `more` says so. A reply
// that does not come within kPollMs ends it as a failure.
class CExchangeLoop {
public:
    CExchangeLoop() {
        m_watchdog.setInterval(kPollMs);
        QObject::connect(&m_watchdog, &QTimer::timeout, &m_loop, [this] {
            if (m_nReplies == m_nRepliesAtTick) {
                m_bFailed = true;
                m_loop.quit();
            }
            m_nRepliesAtTick = m_nReplies;
        });
    }
    // `send` starts one exchange; the peer calls Replied when its reply is complete. Each exchange's
    // microseconds go to `pUs` when given.
    bool Run(const std::function<bool()>& more, const std::function<void()>& send,
             std::vector<double>* pUs = nullptr) {
        if (!more()) {
            return true;
        }
        m_more = &more;
        m_send = &send;
        m_pUs = pUs;
        m_bFailed = false;
        m_nRepliesAtTick = m_nReplies;
        m_watchdog.start();
        Next();
        m_loop.exec();
        m_watchdog.stop();
        return !m_bFailed;
    }
    void Replied() {
        ++m_nReplies;
        if (m_pUs != nullptr) {
            m_pUs->push_back(std::chrono::duration<double, std::micro>(Clock::now() - m_start).count());
        }
        if ((*m_more)()) {
            Next();
        } else {
            m_loop.quit();
        }
    }
    // A `more` for `count` exchanges.
    static std::function<bool()> Count(int count) {
        return [count, n = 0]() mutable { return n++ < count; };
    }

private:
    using Clock = std::chrono::steady_clock;
    void Next() {
        m_start = Clock::now();
        (*m_send)();
    }

    QCoreApplication& m_app = App(); // before the event loop
    QEventLoop m_loop;
    QTimer m_watchdog;
    const std::function<bool()>* m_more = nullptr;
    const std::function<void()>* m_send = nullptr;
    std::vector<double>* m_pUs = nullptr;
    Clock::time_point m_start;
    long m_nReplies = 0;
    long m_nRepliesAtTick = 0;
    bool m_bFailed = false;
};

// Reassembles each read on the UI thread, as the link does, and tells the loop of each frame.
class CFrameReceiver : public IRxReceiver, public IFrameSink {
public:
    explicit CFrameReceiver(CExchangeLoop& loop) : m_loop(loop) {}
    int OnRxByte(std::uint8_t byte, int count) override {
        m_reassembly.StreamReceiveByte(byte, count, *this);
        return count == 0 ? -1 : 0;
    }
    void OnRxBytes(std::span<const std::uint8_t> bytes) override {
        ++m_nReads;
        m_reassembly.StreamReceive(bytes, *this);
    }
    int OnRxDatagram() override { return 0; }
    void OnFrame(std::span<const std::uint8_t>) override { m_loop.Replied(); }

    CExchangeLoop& m_loop;
    CReassembly m_reassembly;
    long m_nReads = 0;
};

// CDppComm on the responder's terminal, reached as COM9 through a private alias folder.
class CSerialRig {
public:
    explicit CSerialRig(const Bytes& reply, CResponder::Thread thread = CResponder::Thread::Own)
        : m_responder(StatusRequest().size(), reply, thread) {
        m_comm.SetPortFolder(m_strDir);
        m_strLink = m_strDir + "/COM9";
        m_bOk = symlink(m_responder.SlavePath().c_str(), m_strLink.c_str()) == 0 &&
                m_comm.OpenPort(&m_receiver, 9, 115200, 'N', 8, 1, EV_RXCHAR, 1024) && m_comm.StartReader();
    }
    ~CSerialRig() { m_comm.ClosePort(); }

    // What the link does for every serial request: restart reception, send the frame.
    bool Run(const std::function<bool()>& more, std::vector<double>* pUs = nullptr) {
        return m_loop.Run(
            more,
            [this] {
                m_receiver.m_reassembly.ResetStreamReceive();
                m_comm.SendPacket(m_request);
            },
            pUs);
    }

    CResponder m_responder;
    CExchangeLoop m_loop;
    CFrameReceiver m_receiver{m_loop};
    CDppComm m_comm;
    const Bytes m_request = StatusRequest();
    CTempFolder m_folder{"serial_bench"};
    std::string m_strDir = m_folder.Path().string();
    std::string m_strLink;
    bool m_bOk = false;
};

void BM_RawPtyPingPong(benchmark::State& state) {
    const Bytes request = StatusRequest();
    const Bytes reply = Reply(kStatusData);
    CResponder responder(request.size(), reply);
    const int fd = open(responder.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    Bytes in(reply.size());
    for (auto _ : state) {
        if (!WriteAll(fd, request) || !ReadExactly(fd, in.data(), in.size())) {
            state.SkipWithError("no reply");
            break;
        }
    }
    close(fd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (request.size() + reply.size())));
}
BENCHMARK(BM_RawPtyPingPong)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

void BM_SerialRoundTrip(benchmark::State& state) {
    CSerialRig rig(Reply(kStatusData));
    if (!rig.m_bOk) {
        state.SkipWithError("port did not open");
        return;
    }
    if (!rig.Run([&] { return state.KeepRunning(); })) {
        state.SkipWithError("no reply");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() *
                                                      (rig.m_request.size() + kStatusData + kFrameOverhead)));
}
BENCHMARK(BM_SerialRoundTrip)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

// The raw floor on its own terminal.
class CRawPeer {
public:
    CRawPeer(const Bytes& reply, CResponder::Thread thread)
        : m_responder(StatusRequest().size(), reply, thread), m_in(reply.size()) {
        m_hPort = open(m_responder.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~CRawPeer() { close(m_hPort); }
    bool Ok() const { return m_hPort >= 0; }
    bool Run(int count, std::vector<double>& us) {
        using Clock = std::chrono::steady_clock;
        for (int i = 0; i < count; ++i) {
            const auto t0 = Clock::now();
            if (!WriteAll(m_hPort, m_request) || !ReadExactly(m_hPort, m_in.data(), m_in.size())) {
                return false;
            }
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
        return true;
    }

    CResponder m_responder;

private:
    const Bytes m_request = StatusRequest();
    Bytes m_in;
    int m_hPort = -1;
};

#ifdef QMD416_HAVE_QSERIALPORT
// What a Qt developer would write: QSerialPort, write and flush, the reply gathered on readyRead.
class CQSerialPortPeer {
public:
    CQSerialPortPeer(const Bytes& reply, CResponder::Thread thread)
        : m_responder(StatusRequest().size(), reply, thread) {
        m_nReplySize = static_cast<qsizetype>(reply.size());
        m_port.setPortName(QString::fromStdString(m_responder.SlavePath()));
        m_port.setBaudRate(QSerialPort::Baud115200);
        m_port.setDataBits(QSerialPort::Data8);
        m_port.setParity(QSerialPort::NoParity);
        m_port.setStopBits(QSerialPort::OneStop);
        m_port.setFlowControl(QSerialPort::NoFlowControl);
        m_bOk = m_port.open(QIODevice::ReadWrite);
        QObject::connect(&m_port, &QSerialPort::readyRead, &m_port, [this] {
            m_got += m_port.readAll();
            if (m_got.size() >= m_nReplySize) {
                m_loop.Replied();
            }
        });
    }
    bool Ok() const { return m_bOk; }
    bool Run(const std::function<bool()>& more, std::vector<double>* pUs) {
        return m_loop.Run(
            more,
            [this] {
                m_got.clear();
                m_port.write(reinterpret_cast<const char*>(m_request.data()),
                             static_cast<qint64>(m_request.size()));
                m_port.flush();
            },
            pUs);
    }

    CResponder m_responder;

private:
    CExchangeLoop m_loop;
    QSerialPort m_port;
    QByteArray m_got;
    const Bytes m_request = StatusRequest();
    qsizetype m_nReplySize = 0;
    bool m_bOk = false;
};
#endif

// What a lab script would write: pyserial's write and read(108), in Debian's Python. The script
// runs a batch when it reads its size and answers with one line: each exchange's nanoseconds (-1
// for a missing reply), then the CPU nanoseconds of the whole batch.
constexpr const char* kPySerialScript = R"(
import sys, time, serial
port = serial.Serial(sys.argv[1], 115200, timeout=2)
request = bytes.fromhex(sys.argv[2])
size = int(sys.argv[3])
while True:
    line = sys.stdin.readline()
    if not line:
        break
    times = []
    cpu = time.thread_time_ns()
    for _ in range(int(line)):
        start = time.perf_counter_ns()
        port.write(request)
        reply = port.read(size)
        times.append(time.perf_counter_ns() - start if len(reply) == size else -1)
    times.append(time.thread_time_ns() - cpu)
    sys.stdout.write(" ".join(map(str, times)) + "\n")
    sys.stdout.flush()
)";

class CPySerialPeer {
public:
    static constexpr const char* kPython = "/usr/bin/python3";

    CPySerialPeer(const Bytes& reply, CResponder::Thread thread)
        : m_responder(StatusRequest().size(), reply, thread) {
        // A script that ends early makes a write to it fail instead of ending this program.
        signal(SIGPIPE, SIG_IGN);
        std::string hex;
        char digits[3];
        for (const std::uint8_t b : StatusRequest()) {
            std::snprintf(digits, sizeof digits, "%02x", b);
            hex += digits;
        }
        const std::string size = std::to_string(reply.size());
        int toChild[2] = {-1, -1};
        int fromChild[2] = {-1, -1};
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(toChild[0], STDIN_FILENO);
            dup2(fromChild[1], STDOUT_FILENO);
            // The full path as its name too: Python finds its library from its own name, and a
            // bare "python3" would lead it to whichever interpreter comes first in PATH.
            execl(kPython, kPython, "-c", kPySerialScript, m_responder.SlavePath().c_str(), hex.c_str(),
                  size.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_pTo = fdopen(toChild[1], "w");
        m_pFrom = fdopen(fromChild[0], "r");
    }
    ~CPySerialPeer() {
        if (m_pTo != nullptr) {
            std::fclose(m_pTo); // the script ends at the end of its input
        }
        if (m_pFrom != nullptr) {
            std::fclose(m_pFrom);
        }
        if (m_pid > 0) {
            int status = 0;
            for (int i = 0; i < 200 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
    }
    bool Ok() const { return m_pTo != nullptr && m_pFrom != nullptr; }
    // Runs `count` exchanges; false when the script failed or a reply was missing.
    bool Batch(int count, std::vector<double>& us, double& cpuNs) {
        if (std::fprintf(m_pTo, "%d\n", count) < 0 || std::fflush(m_pTo) != 0) {
            return false;
        }
        std::string line;
        char chunk[4096];
        while (std::fgets(chunk, sizeof chunk, m_pFrom) != nullptr) {
            line += chunk;
            if (!line.empty() && line.back() == '\n') {
                break;
            }
        }
        std::istringstream in(line);
        std::vector<double> values;
        double v = 0;
        while (in >> v) {
            values.push_back(v);
        }
        if (values.size() != static_cast<std::size_t>(count) + 1) {
            return false;
        }
        cpuNs = values.back();
        values.pop_back();
        for (const double ns : values) {
            if (ns < 0) {
                return false;
            }
            us.push_back(ns / 1e3);
        }
        return true;
    }

    CResponder m_responder;

private:
    pid_t m_pid = -1;
    FILE* m_pTo = nullptr;
    FILE* m_pFrom = nullptr;
};

// Holds the calling thread on one processor for its lifetime, and names another for the answering
// thread, when the process may use two: the methods compared in one run then make their exchanges
// from the same processor (the pyserial script too, started while it holds) and are answered from
// the same other one, instead of each meeting wherever the scheduler put it. The exchanges stay
// what they are; only where they run is fixed.
class CPinnedProcessors {
public:
    CPinnedProcessors() {
        if (pthread_getaffinity_np(pthread_self(), sizeof m_before, &m_before) != 0 ||
            CPU_COUNT(&m_before) < 2) {
            return;
        }
        const int here = sched_getcpu();
        m_nClient = here >= 0 && CPU_ISSET(here, &m_before) ? here : -1;
        for (int cpu = 0; cpu < CPU_SETSIZE && (m_nClient < 0 || m_nAnswer < 0); ++cpu) {
            if (!CPU_ISSET(cpu, &m_before) || cpu == m_nClient) {
                continue;
            }
            (m_nClient < 0 ? m_nClient : m_nAnswer) = cpu;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(m_nClient, &set);
        if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) {
            m_nClient = m_nAnswer = -1;
        }
    }
    ~CPinnedProcessors() {
        if (m_nClient >= 0) {
            pthread_setaffinity_np(pthread_self(), sizeof m_before, &m_before);
        }
    }
    CPinnedProcessors(const CPinnedProcessors&) = delete;
    CPinnedProcessors& operator=(const CPinnedProcessors&) = delete;
    // -1 when nothing is held.
    int AnswerProcessor() const { return m_nAnswer; }

private:
    cpu_set_t m_before{};
    int m_nClient = -1;
    int m_nAnswer = -1;
};

// Times a batch of exchanges: each one's microseconds, and the CPU of the whole batch.
template <typename RunBatch> bool TimeBatch(RunBatch run, std::vector<double>& us, double& cpuNs) {
    const double cpuStart = ThreadCpuNs();
    const bool bOk = run(us);
    cpuNs += ThreadCpuNs() - cpuStart;
    return bOk;
}

// 6000 exchanges per method in short batches: a change of the machine's speed during the run (this
// host's varies from run to run by half) then falls on every method alike.
constexpr int kRounds = 600;
constexpr int kBatch = 10;

void BM_SerialPeers(benchmark::State& state) {
    const CPinnedProcessors pinned; // first: it holds until every peer has gone
    const Bytes reply = Reply(kStatusData);
    constexpr CResponder::Thread kShared = CResponder::Thread::Shared;
    CRawPeer raw(reply, kShared);
    CSerialRig rig(reply, kShared);
    CPySerialPeer py(reply, kShared);
    std::vector<CResponder*> responders = {&raw.m_responder, &rig.m_responder, &py.m_responder};
#ifdef QMD416_HAVE_QSERIALPORT
    CQSerialPortPeer qsp(reply, kShared);
    const bool bQsp = qsp.Ok();
    responders.push_back(&qsp.m_responder);
#else
    const bool bQsp = false;
#endif
    const CAnswerThread answerer(std::move(responders), pinned.AnswerProcessor());
    if (!raw.Ok() || !rig.m_bOk) {
        state.SkipWithError("port did not open");
        return;
    }
    bool bPy = py.Ok();
    enum { kRaw, kOurs, kQsp, kPy, kMethods };
    std::vector<double> us[kMethods];
    double cpuNs[kMethods] = {};
    int nRound = 0;
    for (auto _ : state) {
        double oursNs = 0;
        // The order turns from round to round, so that none always follows the same one.
        for (int k = 0; k < kMethods; ++k) {
            const int method = (k + nRound) % kMethods;
            bool bOk = true;
            switch (method) {
            case kRaw:
                bOk = TimeBatch([&](std::vector<double>& v) { return raw.Run(kBatch, v); }, us[kRaw],
                                cpuNs[kRaw]);
                break;
            case kOurs: {
                const std::size_t nBefore = us[kOurs].size();
                bOk = TimeBatch(
                    [&](std::vector<double>& v) { return rig.Run(CExchangeLoop::Count(kBatch), &v); },
                    us[kOurs], cpuNs[kOurs]);
                for (std::size_t i = nBefore; i < us[kOurs].size(); ++i) {
                    oursNs += us[kOurs][i] * 1e3;
                }
                break;
            }
            case kQsp:
#ifdef QMD416_HAVE_QSERIALPORT
                if (bQsp) {
                    bOk = TimeBatch(
                        [&](std::vector<double>& v) { return qsp.Run(CExchangeLoop::Count(kBatch), &v); },
                        us[kQsp], cpuNs[kQsp]);
                }
#endif
                break;
            case kPy:
                if (bPy) {
                    double batchCpu = 0;
                    bPy = py.Batch(kBatch, us[kPy], batchCpu);
                    cpuNs[kPy] += batchCpu;
                }
                break;
            }
            if (!bOk) {
                state.SkipWithError("no reply");
                return;
            }
        }
        state.SetIterationTime(oursNs / 1e9);
        ++nRound;
    }
    static constexpr const char* kNames[kMethods] = {"raw", "ours", "qserialport", "pyserial"};
    const double rawUs = Median(us[kRaw]);
    const double rawCpuUs = us[kRaw].empty() ? 0 : cpuNs[kRaw] / 1e3 / static_cast<double>(us[kRaw].size());
    for (int m = 0; m < kMethods; ++m) {
        if (us[m].empty() || (m == kQsp && !bQsp) || (m == kPy && !bPy)) {
            continue;
        }
        const double median = Median(us[m]);
        const double cpuUs = cpuNs[m] / 1e3 / static_cast<double>(us[m].size());
        const std::string name = kNames[m];
        state.counters[name + "_us"] = median;
        state.counters[name + "_cpu_us"] = cpuUs;
        if (m != kRaw) {
            state.counters[name + "_ratio"] = rawUs > 0 ? median / rawUs : 0;
            state.counters[name + "_cpu_ratio"] = rawCpuUs > 0 ? cpuUs / rawCpuUs : 0;
        }
    }
    state.counters["exchanges"] = static_cast<double>(us[kRaw].size());
}
BENCHMARK(BM_SerialPeers)->UseManualTime()->Iterations(kRounds);
void BM_SerialReads(benchmark::State& state) {
    const auto dataBytes = static_cast<std::size_t>(state.range(0));
    CSerialRig rig(Reply(dataBytes));
    if (!rig.m_bOk) {
        state.SkipWithError("port did not open");
        return;
    }
    const double start = ThreadCpuNs();
    if (!rig.Run([&] { return state.KeepRunning(); })) {
        state.SkipWithError("no reply");
    }
    const double cpu = ThreadCpuNs() - start;
    const double bytes =
        static_cast<double>(state.iterations()) * static_cast<double>(dataBytes + kFrameOverhead);
    state.counters["ui_ns_per_byte"] = bytes > 0 ? cpu / bytes : 0;
    state.counters["reads_per_reply"] =
        state.iterations() > 0 ? static_cast<double>(rig.m_receiver.m_nReads) / state.iterations() : 0;
}
BENCHMARK(BM_SerialReads)->Arg(100)->Arg(1024)->Arg(8192)->UseRealTime();

} // namespace
