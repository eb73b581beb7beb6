// A status request through an instrument session's link over loopback UDP, beside a raw-socket
// ping-pong of the same sizes against the same peer, in one run:
//   BM_RawPingPong       blocking sendto/recvfrom of the 8-byte request and the 108-byte reply
//   BM_LinkStatusRequest CInstrumentSession::Link().SendCommand(SEND STATUS), then the Qt event loop
//                        until the reply has been reassembled, identified, decoded and
//                        m_strDisplayText rebuilt
//   BM_LinkVsRaw         the two interleaved in one run, in rounds of kBatch exchanges each, so that
//                        both meet the same machine load; the link's exchanges are made inside one
//                        running event loop, as the program's polling makes them (the next request
//                        goes from the loop, after the reply's handling has returned). Counters:
//                        raw_us and link_us the medians, link_ratio; raw_cpu_us and link_cpu_us the
//                        CPU per exchange of the thread making it, link_cpu_ratio
// Both talk to a thread that answers every request with the same array status frame from the
// instrument model. The target is the link within 1.2x of the raw ping-pong (BM_LinkVsRaw's
// link_ratio).

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <ctime>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "DeviceIO/InstrumentSession.h"
#include "InstrumentModel.h"
#include "LoopbackBench.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"

namespace {

using namespace benchsupport;

// One array status frame, made by the instrument model: the reply of every datagram.
std::vector<std::uint8_t> StatusReply() {
    CInstrumentModel model;
    std::vector<std::vector<std::uint8_t>> replies;
    model.HandleRequest(kStatusRequest, replies);
    return replies.at(0);
}

void BM_RawPingPong(benchmark::State& state) {
    const CLoopbackResponder responder(StatusReply());
    std::uint16_t port = 0;
    const int h = BoundSocket(port);
    const sockaddr_in to = Loopback(responder.m_nPort);
    std::array<std::uint8_t, 1024> reply{};
    for (auto _ : state) {
        ::sendto(h, kStatusRequest.data(), kStatusRequest.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        if (::recv(h, reply.data(), reply.size(), 0) != static_cast<ssize_t>(responder.ReplySize())) {
            state.SkipWithError("no reply");
            break;
        }
    }
    ::close(h);
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

void BM_LinkStatusRequest(benchmark::State& state) {
    App();
    const CLoopbackResponder responder(StatusReply());
    CInstrumentSession session;
    session.Settings().m_nCurrentInterface = INTERFACE_ETHERNET;
    CDppSocket& socket = session.Socket();
    CDeviceLink& link = session.Link();
    if (!socket.OpenSocket(&link)) {
        state.SkipWithError("socket");
        return;
    }
    socket.m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
    socket.m_nRemotePort = responder.m_nPort;

    QEventLoop loop;
    bool bReplied = false;
    link.m_onPacket = [&](PacketKind kind, const RxPacket&) {
        bReplied = kind == PK_ARRAY_STATUS;
        loop.quit();
    };
    for (auto _ : state) {
        bReplied = false;
        link.SendCommand(CMD_SEND_STATUS);
        loop.exec();
        if (!bReplied || link.m_strDisplayText.empty()) {
            state.SkipWithError("no status");
            break;
        }
    }
}
BENCHMARK(BM_LinkStatusRequest)->UseRealTime();

constexpr int kRounds = 120;
constexpr int kBatch = 50;

void BM_LinkVsRaw(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const bool bLayer = state.range(0) == 1;
    App();
    // One peer for both, so that both meet the same answering thread (where it runs and how fast it
    // wakes); each reply goes back to the socket that asked, so a late one never reaches the other.
    const CLoopbackResponder peer(StatusReply());
    std::uint16_t rawPort = 0;
    const int h = BoundSocket(rawPort);
    const sockaddr_in to = Loopback(peer.m_nPort);
    std::array<std::uint8_t, 1024> reply{};

    CInstrumentSession session;
    session.Settings().m_nCurrentInterface = INTERFACE_ETHERNET;
    CDppSocket& socket = session.Socket();
    CDeviceLink& link = session.Link();
    if (!socket.OpenSocket(&link)) {
        state.SkipWithError("socket");
        ::close(h);
        return;
    }
    socket.m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
    socket.m_nRemotePort = peer.m_nPort;

    QEventLoop loop;
    QObject context;
    std::vector<double> rawUs;
    std::vector<double> linkUs;
    double rawCpuNs = 0;
    double linkCpuNs = 0;
    int nLeft = 0;
    bool bFailed = false;
    Clock::time_point start;
    // The next exchange goes from the loop, after the last one's handling has returned.
    const auto next = [&](bool bGood) {
        linkUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (!bGood || link.m_strDisplayText.empty()) {
            bFailed = true;
            loop.quit();
            return false;
        }
        if (--nLeft > 0) {
            return true;
        }
        loop.quit();
        return false;
    };
    std::function<void()> send;
    if (bLayer) {
        // A poll through the conversation layer: the exchange with its reply matching, and the
        // poll's rule for a good reply.
        ExchangeTiming timing;
        timing.nRetries = 0;
        timing.nTimeoutMs = 1000;
        send = [&, timing] {
            start = Clock::now();
            session.Poll(timing, [&](const PollOutcome& outcome) {
                if (next(outcome.bGood)) {
                    QMetaObject::invokeMethod(&context, send, Qt::QueuedConnection);
                }
            });
        };
    } else {
        send = [&] {
            start = Clock::now();
            link.SendCommand(CMD_SEND_STATUS);
        };
        link.m_onPacket = [&](PacketKind kind, const RxPacket&) {
            if (next(kind == PK_ARRAY_STATUS)) {
                QMetaObject::invokeMethod(&context, send, Qt::QueuedConnection);
            }
        };
    }
    // A reply that never comes ends the run.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        bFailed = true;
        loop.quit();
    });

    int nRound = 0;
    for (auto _ : state) {
        const auto roundStart = Clock::now();
        for (int k = 0; k < 2; ++k) {
            // The order turns from round to round.
            if ((k + nRound) % 2 == 0) {
                const double cpu0 = ThreadCpuNs();
                for (int i = 0; i < kBatch; ++i) {
                    const auto t0 = Clock::now();
                    ::sendto(h, kStatusRequest.data(), kStatusRequest.size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
                    if (::recv(h, reply.data(), reply.size(), 0) != static_cast<ssize_t>(peer.ReplySize())) {
                        bFailed = true;
                        break;
                    }
                    rawUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
                rawCpuNs += ThreadCpuNs() - cpu0;
            } else {
                const double cpu0 = ThreadCpuNs();
                nLeft = kBatch;
                watchdog.start(2000);
                QMetaObject::invokeMethod(&context, send, Qt::QueuedConnection);
                loop.exec();
                watchdog.stop();
                linkCpuNs += ThreadCpuNs() - cpu0;
            }
            if (bFailed) {
                state.SkipWithError("no status");
                ::close(h);
                return;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - roundStart).count());
        ++nRound;
    }
    ::close(h);
    const double raw = Median(rawUs);
    const double ours = Median(linkUs);
    const double rawCpu = rawUs.empty() ? 0 : rawCpuNs / 1e3 / static_cast<double>(rawUs.size());
    const double oursCpu = linkUs.empty() ? 0 : linkCpuNs / 1e3 / static_cast<double>(linkUs.size());
    state.counters["raw_us"] = raw;
    state.counters["link_us"] = ours;
    state.counters["link_ratio"] = raw > 0 ? ours / raw : 0;
    state.counters["raw_cpu_us"] = rawCpu;
    state.counters["link_cpu_us"] = oursCpu;
    state.counters["link_cpu_ratio"] = rawCpu > 0 ? oursCpu / rawCpu : 0;
    state.counters["exchanges"] = static_cast<double>(rawUs.size());
}
// Argument 0: the link alone; 1: a poll through the conversation layer (CInstrumentSession::Poll).
BENCHMARK(BM_LinkVsRaw)->Arg(0)->Arg(1)->UseManualTime()->Iterations(kRounds);

} // namespace
