#pragma once
// Where the alarms of a status stand in its status table text, and which parts of the product
// picture they mark, so that the program colours what is out of range and leaves the text as it
// is. Cells are found in the text the operator sees (CQMD416Status::FormatStatusTable), as the
// state cells are; a quantity the table does not show (the heat sink) has no cell. Std only.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "Status/AlarmLimits.h"
#include "Status/ArrayStatus.h"

// A value's characters in the table: its line (from 0) and the column range of its number.
struct AlarmCell {
    std::size_t nLine = 0;
    std::size_t nColumn = 0;
    std::size_t nLength = 0;
    AlarmQuantity quantity = AlarmQuantity::HvMonitor;
    int nChannel = 0;

    bool operator==(const AlarmCell&) const = default;
};

// What the side picture marks: each channel with an alarm, and the housing for an alarm of the
// whole instrument (supplies, board, heat sink).
struct AlarmMarks {
    std::array<bool, ArrayStatusLayout::kChannels> channels{};
    bool bInstrument = false;

    bool Any() const;
    bool operator==(const AlarmMarks&) const = default;
};

namespace AlarmCellMap {

// The cells of `alarms` in `table` ("\r\n" or "\n" line ends), in the order of `alarms`; an alarm
// whose value the text does not show, or whose line is not where the table puts it, has none.
std::vector<AlarmCell> FindCells(std::string_view table, const std::vector<Alarm>& alarms);
AlarmMarks Marks(const std::vector<Alarm>& alarms);

} // namespace AlarmCellMap
