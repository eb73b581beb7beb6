// The serial transport over a pseudo-terminal, beside a raw ping-pong on a second pseudo-terminal in
// the same run:
//   BM_RawPtyPingPong     a status request out, the whole status reply back, plain read/write
//   BM_SerialRoundTrip    the same exchange through CDppComm, until the reply frame is reassembled
//                         on the UI thread
//   BM_SerialVsRaw        both exchanges alternately in one loop, so both meet the same machine load;
//                         counters raw_us and serial_us are the medians, ratio their quotient
//   BM_SerialHandOver     replies of several sizes; counter ui_ns_per_byte is the UI thread's CPU
//                         time per received byte, hand_overs the number of hand-overs per reply
// The far side is a thread that answers every whole request with a fixed reply.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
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

// A pseudo-terminal whose master side answers each request of `requestSize` bytes with `reply`.
class CResponder {
public:
    CResponder(std::size_t requestSize, Bytes reply)
        : m_nRequestSize(requestSize), m_reply(std::move(reply)) {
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
            m_thread = std::thread([this] { Serve(); });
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

private:
    void Serve() {
        Bytes request(m_nRequestSize);
        std::size_t got = 0;
        while (!m_bStop) {
            pollfd p{m_hMaster, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) {
                continue;
            }
            const ssize_t n = read(m_hMaster, request.data() + got, request.size() - got);
            if (n <= 0) {
                continue;
            }
            got += static_cast<std::size_t>(n);
            if (got == request.size()) {
                got = 0;
                WriteAll(m_hMaster, m_reply);
            }
        }
    }

    std::size_t m_nRequestSize;
    Bytes m_reply;
    int m_hMaster = -1;
    int m_hSlaveKeep = -1;
    std::string m_strSlave;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// Reassembles on the UI thread and leaves the event loop when a frame is complete.
class CQuitOnFrame : public IRxReceiver, public IFrameSink {
public:
    int OnRxByte(std::uint8_t byte, int count) override {
        m_reassembly.StreamReceiveByte(byte, count, *this);
        return count == 0 ? -1 : 0;
    }
    void OnRxBytes(std::span<const std::uint8_t> bytes) override {
        ++m_nHandOvers;
        IRxReceiver::OnRxBytes(bytes);
    }
    int OnRxDatagram() override { return 0; }
    void OnFrame(std::span<const std::uint8_t>) override {
        m_bFrame = true;
        m_loop.quit();
    }

    // Sends and runs the UI thread's event loop, as the program does, until the reply frame is
    // complete (or 2 s passed). One restarted timer: a single-shot left over from an earlier
    // exchange would end a later wait early.
    bool RoundTrip(CDppComm& comm, const Bytes& request) {
        m_reassembly.ResetStreamReceive();
        m_bFrame = false;
        comm.SendPacket(request);
        if (!m_bFrame) {
            m_timeout.start(kPollMs);
            m_loop.exec();
            m_timeout.stop();
        }
        return m_bFrame;
    }

    CQuitOnFrame() {
        m_timeout.setSingleShot(true);
        QObject::connect(&m_timeout, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    }

    CReassembly m_reassembly;
    QEventLoop m_loop;
    QTimer m_timeout;
    bool m_bFrame = false;
    long m_nHandOvers = 0;
};

// CDppComm on the responder's terminal, reached as COM9 through a private alias folder.
class CSerialRig {
public:
    explicit CSerialRig(const Bytes& reply) : m_responder(StatusRequest().size(), reply) {
        m_comm.SetPortFolder(m_strDir);
        m_strLink = m_strDir + "/COM9";
        m_bOk = symlink(m_responder.SlavePath().c_str(), m_strLink.c_str()) == 0 &&
                m_comm.OpenPort(&m_receiver, 9, 115200, 'N', 8, 1, EV_RXCHAR, 1024) && m_comm.StartReader();
    }
    ~CSerialRig() { m_comm.ClosePort(); }

    QCoreApplication& m_app = App(); // before the receiver's event loop
    CResponder m_responder;
    CQuitOnFrame m_receiver;
    CDppComm m_comm;
    CTempFolder m_folder{"serial_bench"};
    std::string m_strDir = m_folder.Path().string();
    std::string m_strLink;
    bool m_bOk = false;
};

double ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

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
    const Bytes request = StatusRequest();
    if (!rig.m_bOk) {
        state.SkipWithError("port did not open");
        return;
    }
    for (auto _ : state) {
        if (!rig.m_receiver.RoundTrip(rig.m_comm, request)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (request.size() + kStatusData + kFrameOverhead)));
}
BENCHMARK(BM_SerialRoundTrip)->UseRealTime()->Repetitions(5)->DisplayAggregatesOnly(true);

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

void BM_SerialVsRaw(benchmark::State& state) {
    const Bytes request = StatusRequest();
    const Bytes reply = Reply(kStatusData);
    CSerialRig rig(reply);
    CResponder raw(request.size(), reply);
    const int fd = open(raw.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!rig.m_bOk || fd < 0) {
        state.SkipWithError("port did not open");
        return;
    }
    Bytes in(reply.size());
    std::vector<double> rawUs;
    std::vector<double> serialUs;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool bRaw = WriteAll(fd, request) && ReadExactly(fd, in.data(), in.size());
        const auto t1 = Clock::now();
        const bool bSerial = rig.m_receiver.RoundTrip(rig.m_comm, request);
        const auto t2 = Clock::now();
        if (!bRaw || !bSerial) {
            state.SkipWithError("no reply");
            break;
        }
        rawUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        serialUs.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    close(fd);
    const double rawMedian = Median(rawUs);
    const double serialMedian = Median(serialUs);
    state.counters["raw_us"] = rawMedian;
    state.counters["serial_us"] = serialMedian;
    state.counters["ratio"] = rawMedian > 0 ? serialMedian / rawMedian : 0;
}
BENCHMARK(BM_SerialVsRaw)->UseManualTime()->MinTime(2.0);

void BM_SerialHandOver(benchmark::State& state) {
    const auto dataBytes = static_cast<std::size_t>(state.range(0));
    CSerialRig rig(Reply(dataBytes));
    const Bytes request = StatusRequest();
    if (!rig.m_bOk) {
        state.SkipWithError("port did not open");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        const double start = ThreadCpuNs();
        if (!rig.m_receiver.RoundTrip(rig.m_comm, request)) {
            state.SkipWithError("no reply");
            break;
        }
        cpu += ThreadCpuNs() - start;
    }
    const double bytes =
        static_cast<double>(state.iterations()) * static_cast<double>(dataBytes + kFrameOverhead);
    state.counters["ui_ns_per_byte"] = bytes > 0 ? cpu / bytes : 0;
    state.counters["hand_overs"] =
        state.iterations() > 0 ? static_cast<double>(rig.m_receiver.m_nHandOvers) / state.iterations() : 0;
}
BENCHMARK(BM_SerialHandOver)->Arg(100)->Arg(1024)->Arg(8192)->UseRealTime();

} // namespace
