#pragma once
// The colour of each channel's state, shared by the product picture's seven lamps and the status
// table's state cells: READY green, INIT/COOLING/PREP amber, FAULT red, DISABLED grey; dark for a
// code the instrument does not name, for a channel with no status yet, and for all seven while the
// link is lost (values that old are no state at all).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Status/ArrayStatus.h"

enum class ChannelLight : std::uint8_t { Dark, Green, Amber, Red, Grey };

struct LightRgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const LightRgb&, const LightRgb&) = default;
};

// Where a channel's state name stands in the status table text: its line (from 0) and the column
// range of its right-aligned cell, and the state that name stands for.
struct StateCell {
    bool bPresent = false; // false when the line is not a channel row with a known state
    std::size_t nLine = 0;
    std::size_t nColumn = 0;
    std::size_t nLength = 0;
    std::uint8_t code = 0;
};

using ChannelLights = std::array<ChannelLight, ArrayStatusLayout::kChannels>;
using StateCells = std::array<StateCell, ArrayStatusLayout::kChannels>;

namespace ChannelLightMap {

ChannelLight ForState(std::uint8_t code);
LightRgb Colour(ChannelLight light);

// The state cells of a text built by CQMD416Status::FormatStatusTable ("\r\n" or "\n" line ends).
// Lights and cell colours are taken from the text the operator sees, so they always agree with it.
StateCells FindStateCells(std::string_view table);
// The seven lamps for that text; all dark when `bLinkLost`.
ChannelLights FromTable(std::string_view table, bool bLinkLost);

} // namespace ChannelLightMap
