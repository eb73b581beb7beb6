// A status request through an instrument session's link over loopback UDP, beside a raw-socket
// ping-pong of the same sizes against the same peer, in one run:
//   BM_RawPingPong       blocking sendto/recvfrom of the 8-byte request and the 108-byte reply
//   BM_LinkStatusRequest CInstrumentSession::Link().SendCommand(SEND STATUS), then the Qt event loop
//                        until the reply has been reassembled, identified, decoded and
//                        m_strDisplayText rebuilt
// Both talk to a thread that answers every request with the same array status frame from the
// instrument model. The target is BM_LinkStatusRequest within 1.5x of BM_RawPingPong (real time);
// run with --benchmark_repetitions=9 to read medians.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <arpa/inet.h>
#include <array>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "DeviceIO/InstrumentSession.h"
#include "InstrumentModel.h"
#include "LoopbackBench.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"

namespace {

using benchsupport::App;
using benchsupport::BoundSocket;
using benchsupport::kStatusRequest;
using benchsupport::Loopback;

// Answers every datagram with one array status frame, made once by the instrument model.
class CStatusResponder {
public:
    CStatusResponder() {
        CInstrumentModel model;
        std::vector<std::vector<std::uint8_t>> replies;
        model.HandleRequest(kStatusRequest, replies);
        m_reply = replies.at(0);
        m_h = BoundSocket(m_nPort);
        m_thread = std::thread([this] {
            std::array<std::uint8_t, 64> request{};
            while (!m_bStop.load()) {
                sockaddr_in from{};
                socklen_t n = sizeof from;
                if (::recvfrom(m_h, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from),
                               &n) > 0) {
                    ::sendto(m_h, m_reply.data(), m_reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
                }
            }
        });
    }
    ~CStatusResponder() {
        m_bStop = true;
        m_thread.join(); // its receive times out within a second
        ::close(m_h);
    }
    std::uint16_t m_nPort = 0;
    std::size_t ReplySize() const { return m_reply.size(); }

private:
    std::vector<std::uint8_t> m_reply;
    int m_h = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

void BM_RawPingPong(benchmark::State& state) {
    const CStatusResponder responder;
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
    const CStatusResponder responder;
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

} // namespace
