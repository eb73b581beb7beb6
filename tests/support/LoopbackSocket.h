#pragma once
// Plain datagram sockets on loopback, standing in for a peer or an instrument in the tests and
// benchmarks.

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qmd416test {

inline sockaddr_in Loopback(std::uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

// A datagram socket on a free port of `address` (the port is returned in `port`); reads give up
// after `nTimeoutSeconds`.
inline int BoundSocket(std::uint16_t& port, const char* address = "127.0.0.1", int nTimeoutSeconds = 1) {
    const int h = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0, address);
    ::bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a);
    timeval tv{nTimeoutSeconds, 0};
    ::setsockopt(h, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    socklen_t n = sizeof a;
    ::getsockname(h, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    return h;
}

} // namespace qmd416test
