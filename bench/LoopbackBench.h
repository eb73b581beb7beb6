#pragma once
// What the loopback round-trip benchmarks share: the status request, an application object for
// the event loop, and bound loopback sockets with a receive time-out.

#include <QCoreApplication>

#include <array>
#include <cstdint>

#include "support/LoopbackSocket.h"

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

using qmd416test::BoundSocket;
using qmd416test::Loopback;

} // namespace benchsupport
