#pragma once
// The 32-bit millisecond clock and the message-pumping wait.

#include <cstdint>
#include <functional>

namespace Platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the system clock it stands in for.
std::uint32_t TickCount();

// Test seam: a function that supplies the clock (empty restores the real one).
void SetTickSource(std::function<std::uint32_t()> source);

// Processes the UI thread's events until `milliseconds` have passed on TickCount(), waiting in the
// event loop rather than spinning; correct across a wrap of the clock. Without a Qt event
// dispatcher it sleeps.
void PumpWait(std::uint32_t milliseconds);

} // namespace Platform
