#pragma once
// What the loopback round-trip benchmarks share: the status request, an application object for
// the event loop, and bound loopback sockets with a receive time-out.

#include <QCoreApplication>

#include <arpa/inet.h>
#include <array>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace benchsupport {

inline constexpr std::array<std::uint8_t, 8> kStatusRequest = {0xF5, 0xFA, 0x01, 0x01,
                                                               0x00, 0x00, 0xFE, 0x0F};

// Created once, on first use, for the whole run.
inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A datagram socket on a free loopback port (returned in `port`); reads give up after a second.
inline int BoundSocket(std::uint16_t& port) {
    const int h = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    ::bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{1, 0};
    ::setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t n = sizeof a;
    ::getsockname(h, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return h;
}

} // namespace benchsupport
