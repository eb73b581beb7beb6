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

} // namespace
