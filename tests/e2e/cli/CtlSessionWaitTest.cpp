// The client's waits between polls keep a watch on its schedule: a wait never ends before its
// time (a coarse timer ends some of them up to 5 % early, and a watch record then comes early).
#include <gtest/gtest.h>

#include <chrono>

#include "CtlArguments.h"
#include "CtlSession.h"

namespace {

TEST(CtlSessionWait, AWaitNeverEndsBeforeItsTime) {
    const CtlOptions options;
    CCtlSession session(options);
    // Lengths a coarse timer rounds down at some phase of the clock; load only makes waits longer.
    for (const int ms : {50, 137, 290, 50, 137, 290}) {
        const auto start = std::chrono::steady_clock::now();
        session.WaitFor(ms);
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_GE(waited, std::chrono::milliseconds(ms))
            << ms << " ms ended after "
            << std::chrono::duration_cast<std::chrono::microseconds>(waited).count() << " µs";
    }
}

} // namespace
