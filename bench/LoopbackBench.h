#pragma once
// What the loopback round-trip benchmarks share: the status request, an application object for
// the event loop, bound loopback sockets with a receive time-out and a peer that answers them.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "support/LoopbackSocket.h"

namespace benchsupport {

inline constexpr std::array<std::uint8_t, 8> kStatusRequest = {0xF5, 0xFA, 0x01, 0x01,
                                                               0x00, 0x00, 0xFE, 0x0F};

using qmd416test::BoundSocket;
using qmd416test::Loopback;

// A thread on a loopback port that answers every datagram with the same reply.
class CLoopbackResponder {
public:
    explicit CLoopbackResponder(std::vector<std::uint8_t> reply) : m_reply(std::move(reply)) {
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
    ~CLoopbackResponder() {
        m_bStop = true;
        m_thread.join(); // its receive times out within a second
        ::close(m_h);
    }
    CLoopbackResponder(const CLoopbackResponder&) = delete;
    CLoopbackResponder& operator=(const CLoopbackResponder&) = delete;

    std::uint16_t m_nPort = 0;
    std::size_t ReplySize() const { return m_reply.size(); }

private:
    const std::vector<std::uint8_t> m_reply;
    int m_h = -1;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

} // namespace benchsupport
