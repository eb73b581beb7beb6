#pragma once
// The six switch states one instrument's readback replies report, in the order of
// CConfigText::kSwitchNames. Written only by CConfigText::ApplySwitchStates; the status page clears
// the two flags once it has shown the states. The members keep the long-standing names they had
// when they were module-wide.

#include <array>
#include <cstddef>

constexpr std::size_t kSwitchCount = 6;

struct CSwitchStates {
    std::array<bool, kSwitchCount> g_SwitchStates{};
    bool g_bSwitchStateSeen = false;     // the last readback applied named at least one switch
    bool g_bSwitchStatesChanged = false; // a readback has been applied and not yet shown

    // Start values: all switches off, both flags clear.
    void Reset() { *this = CSwitchStates{}; }
};
