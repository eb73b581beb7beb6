// The UDP transport against the simulator on loopback, beside raw-socket ping-pongs of the same
// sizes (an 8-byte status request out, the 108-byte array status reply back) in the same run:
//   BM_RawPingPong        blocking sendto/recvfrom against a thread that answers with 108 bytes
//   BM_RawToSim           blocking sendto/recvfrom against qmd416-sim
//   BM_DppSocketRoundTrip CDppSocket::SendPacket, then the Qt event loop until the receiver has read
//                         the reply datagram with ReceiveFrom (the path of every status request),
//                         against qmd416-sim
//   BM_DppSocketPingPong  the same path against the answering thread of BM_RawPingPong
// Run with --benchmark_repetitions to read medians. The target is our path within 1.5x of the raw
// one against the same peer: DppSocketRoundTrip / RawToSim and DppSocketPingPong / RawPingPong.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <arpa/inet.h>
#include <array>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeviceIO/DppSocket.h"
#include "DeviceIO/RxReceiver.h"
#include "LoopbackBench.h"
#include "Protocol/Ipv4Address.h"
#include "support/SimProcess.h"

namespace {

using namespace benchsupport;

constexpr std::size_t kReplySize = 108;

// qmd416-sim on a free loopback port, started once for the whole run.
class CSim {
public:
    CSim() : m_process({"--port", "0", "--no-netfinder", "--no-serial", "--time-scale", "1"}) {
        App();
        m_nPort = static_cast<std::uint16_t>(m_process.UdpPort());
    }
    CSimProcess m_process;
    std::uint16_t m_nPort = 0;
};

CSim& Sim() {
    static CSim sim;
    return sim;
}

// Blocking request/reply on a plain socket: the reference for both peers.
void RawRoundTrips(benchmark::State& state, std::uint16_t peerPort) {
    std::uint16_t port = 0;
    const int h = BoundSocket(port);
    const sockaddr_in to = Loopback(peerPort);
    std::array<std::uint8_t, 2048> reply{};
    for (auto _ : state) {
        ::sendto(h, kStatusRequest.data(), kStatusRequest.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
        const ssize_t n = ::recv(h, reply.data(), reply.size(), 0);
        if (n != static_cast<ssize_t>(kReplySize)) {
            state.SkipWithError("no reply");
            break;
        }
    }
    ::close(h);
}

// The cheapest possible peer answers every datagram with 108 zero bytes.
std::vector<std::uint8_t> CheapestReply() {
    return std::vector<std::uint8_t>(kReplySize);
}

void BM_RawPingPong(benchmark::State& state) {
    const CLoopbackResponder responder(CheapestReply());
    RawRoundTrips(state, responder.m_nPort);
}
BENCHMARK(BM_RawPingPong)->UseRealTime();

// The simulator's port, or 0 with the benchmark skipped when it could not be started.
std::uint16_t SimPortOrSkip(benchmark::State& state) {
    if (Sim().m_nPort == 0) {
        state.SkipWithError("qmd416-sim not available");
    }
    return Sim().m_nPort;
}

void BM_RawToSim(benchmark::State& state) {
    if (const std::uint16_t port = SimPortOrSkip(state)) {
        RawRoundTrips(state, port);
    }
}
BENCHMARK(BM_RawToSim)->UseRealTime();

// Reads the announced reply the way the main dialog does.
class CReplyReader : public IRxReceiver {
public:
    explicit CReplyReader(CDppSocket& socket) : m_socket(socket) {}
    int OnRxByte(std::uint8_t, int) override { return 0; }
    int OnRxDatagram() override {
        std::string strAddress;
        std::uint16_t nPort = 0;
        m_nCount =
            m_socket.ReceiveFrom(m_buffer.data(), static_cast<int>(m_buffer.size()), strAddress, nPort);
        return 0;
    }
    int m_nCount = 0;

private:
    CDppSocket& m_socket;
    std::array<std::uint8_t, 1024> m_buffer{};
};

void TransportRoundTrips(benchmark::State& state, std::uint16_t peerPort) {
    App();
    CDppSocket socket;
    CReplyReader reader(socket);
    if (!socket.OpenSocket(&reader)) {
        state.SkipWithError("socket");
        return;
    }
    socket.m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
    socket.m_nRemotePort = peerPort;
    // The event loop runs as in the program: it waits for the socket notification and dispatches
    // it. A slow tick bounds the wait when a reply is lost.
    int nTicks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&nTicks] { ++nTicks; });
    tick.start(250);
    for (auto _ : state) {
        reader.m_nCount = 0;
        socket.SendPacket(kStatusRequest);
        const int nDeadline = nTicks + 4;
        while (reader.m_nCount == 0 && nTicks < nDeadline) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (reader.m_nCount != static_cast<int>(kReplySize)) {
            state.SkipWithError("no reply");
            break;
        }
    }
}

void BM_DppSocketRoundTrip(benchmark::State& state) {
    if (const std::uint16_t port = SimPortOrSkip(state)) {
        TransportRoundTrips(state, port);
    }
}
BENCHMARK(BM_DppSocketRoundTrip)->UseRealTime();

void BM_DppSocketPingPong(benchmark::State& state) {
    const CLoopbackResponder responder(CheapestReply());
    TransportRoundTrips(state, responder.m_nPort);
}
BENCHMARK(BM_DppSocketPingPong)->UseRealTime();

} // namespace
