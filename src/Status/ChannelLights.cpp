/*
 * Turns the text of the channel status table back into lamp colours. FindStateCells walks the
 * lines, picks out the rows of channels 1 to 7 and matches each state name against
 * CQMD416Status::GetChannelStateName; FromTable then maps the codes it found through ForState. The
 * text is parsed by fixed columns, so the widths here must match those the table is built with. No
 * state is kept between calls.
 */
#include "Status/ChannelLights.h"

#include "Status/QMD416Status.h"

namespace {

namespace L = ArrayStatusLayout;

// The table's columns: the channel number right-aligned in 5, the state name in the next 12.
constexpr std::size_t kNumberWidth = 5;
constexpr std::size_t kStateWidth = 12;
// Line 0 is the device type, line 1 the header; channel k (from 0) is on line k + 2.
constexpr std::size_t kFirstRowLine = 2;
// FindStateCells tries codes 0 to 5 in turn, so the named states must stay contiguous, with
// CHANNEL_DISABLED the last.
constexpr std::uint8_t kNamedStates = CHANNEL_DISABLED + 1;

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

} // namespace

namespace ChannelLightMap {

ChannelLight ForState(std::uint8_t code) {
    switch (code) {
    case CHANNEL_READY:
        return ChannelLight::Green;
    case CHANNEL_INIT:
    case CHANNEL_COOLING:
    case CHANNEL_PREP:
        return ChannelLight::Amber;
    case CHANNEL_FAULT:
        return ChannelLight::Red;
    case CHANNEL_DISABLED:
        return ChannelLight::Grey;
    default:
        return ChannelLight::Dark;
    }
}

LightRgb Colour(ChannelLight light) {
    switch (light) {
    case ChannelLight::Green:
        return {70, 214, 90};
    case ChannelLight::Amber:
        return {255, 176, 0};
    case ChannelLight::Red:
        return {232, 40, 40};
    case ChannelLight::Grey:
        return {150, 156, 164};
    case ChannelLight::Dark:
        break;
    }
    return {38, 46, 56};
}

StateCells FindStateCells(std::string_view table) {
    StateCells cells{};
    for (std::size_t nLine = 0; !table.empty() && nLine < kFirstRowLine + L::kChannels; ++nLine) {
        const std::size_t end = table.find('\n');
        std::string_view line = table.substr(0, end);
        // With no line break left, end is npos and end + 1 would wrap to 0, so without this case
        // the last line would be read again.
        table = end == std::string_view::npos ? std::string_view{} : table.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (nLine < kFirstRowLine || line.size() < kNumberWidth + kStateWidth) {
            continue;
        }
        const std::size_t nRow = nLine - kFirstRowLine;
        if (Trim(line.substr(0, kNumberWidth)) != std::to_string(nRow + 1)) {
            continue;
        }
        const std::string_view cell = line.substr(kNumberWidth, kStateWidth);
        const std::string_view name = Trim(cell);
        ArrayStatus status;
        for (std::uint8_t code = 0; code < kNamedStates && !name.empty(); ++code) {
            status.ChannelState[0] = code;
            if (CQMD416Status::GetChannelStateName(status, 0) == name) {
                // For "    3       READY" the name follows 7 spaces of padding in the cell, so
                // nColumn is 5 + 7 = 12 and nLength is 5.
                cells[nRow] = StateCell{true, nLine, kNumberWidth + cell.find(name), name.size(), code};
                break;
            }
        }
    }
    return cells;
}

ChannelLights FromTable(std::string_view table, bool bLinkLost) {
    ChannelLights lights{};
    lights.fill(ChannelLight::Dark);
    if (bLinkLost) {
        return lights;
    }
    const StateCells cells = FindStateCells(table);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i].bPresent) {
            lights[i] = ForState(cells[i].code);
        }
    }
    return lights;
}

} // namespace ChannelLightMap
