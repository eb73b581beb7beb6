#pragma once
// The computer's local time: the clock behind the report and capture file names and behind the
// instrument-clock fallback. Callers hand it in, so that one test can fix it without a global.

#include <ctime>
#include <functional>

using LocalClock = std::function<std::tm()>;

// Local time now; all fields zero when the system cannot say.
std::tm SystemLocalTime();

// The clock's reading, or the system's local time for an empty clock.
inline std::tm ReadLocalClock(const LocalClock& clock) {
    return clock ? clock() : SystemLocalTime();
}
