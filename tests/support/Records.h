#pragma once
// Records the tests build by hand: a local time, and the channel rows of an array status.

#include <array>
#include <cstdint>
#include <ctime>

#include "Status/ArrayStatus.h"

namespace qmd416test {

// A broken-down local time; month 1 to 12.
inline std::tm LocalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

// One channel of an array status, as a row of the status table shows it.
struct ChannelRow {
    std::uint8_t state = 0;
    float hvMonitor = 0.0f;    // V
    float detectorTemp = 0.0f; // K
    float tecVoltage = 0.0f;   // V
    std::uint8_t hvSelect = 0;
};

// Sets the seven channels; the eighth slot is left as it is.
inline void SetChannels(ArrayStatus& s, const std::array<ChannelRow, ArrayStatusLayout::kChannels>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        s.ChannelState[i] = rows[i].state;
        s.HvMonitor[i] = rows[i].hvMonitor;
        s.DetectorTemp[i] = rows[i].detectorTemp;
        s.TecVoltage[i] = rows[i].tecVoltage;
        s.HvSelect[i] = rows[i].hvSelect;
    }
}

} // namespace qmd416test
