/*
 * Turns a list of alarms into character positions in the table text and into flags for the
 * picture. FindCells cuts the text into lines once, works out for each alarm the line and cell
 * where its value should stand, and lets Word narrow that to the characters to colour. A line is
 * used only after its channel number or its prefix has matched, so an alarm with no matching line
 * adds no cell. Marks works from the alarms alone and does not look at the text.
 */
#include "Status/AlarmCells.h"

#include <algorithm>

namespace {

namespace L = ArrayStatusLayout;

// The table's columns: the channel number in 5, then four right-aligned cells of 12 (state, HV
// monitor, detector temperature, TEC voltage); channel k (from 0) is on line k + 2.
constexpr std::size_t kNumberWidth = 5;
constexpr std::size_t kCellWidth = 12;
constexpr std::size_t kFirstRowLine = 2;

// The views point into `text`, so they are valid only as long as its characters are. A final line
// end adds no empty line, while a blank line in the middle is kept and counts in the numbering.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    return lines;
}

// The non-blank characters of line[begin, begin + width).
bool Word(std::string_view line, std::size_t begin, std::size_t width, std::size_t& nColumn,
          std::size_t& nLength) {
    // substr throws when its start lies past the end, so a short line has to be turned away first.
    if (begin >= line.size()) {
        return false;
    }
    const std::string_view cell = line.substr(begin, width);
    const std::size_t first = cell.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return false;
    }
    nColumn = begin + first;
    nLength = cell.find_last_not_of(' ') - first + 1;
    return true;
}

bool ChannelRow(std::string_view line, int nChannel) {
    std::size_t nColumn = 0;
    std::size_t nLength = 0;
    return Word(line, 0, kNumberWidth, nColumn, nLength) &&
           line.substr(nColumn, nLength) == std::to_string(nChannel);
}

// The instrument's lines after the channel rows: their start and the text before the number.
struct InstrumentLine {
    AlarmQuantity quantity;
    std::string_view prefix;
};
// The heat sink has no entry here, so the search below finds nothing for it. The leading blanks
// are part of the match, which starts at column 0.
constexpr InstrumentLine kInstrumentLines[] = {
    {AlarmQuantity::BoardTemp, "Board Temp: "},
    {AlarmQuantity::Plus5VMonitor, " +5: "},
    {AlarmQuantity::Minus5VMonitor, " -5: "},
    {AlarmQuantity::Plus3V3Monitor, "3.3: "},
};

} // namespace

bool AlarmMarks::Any() const {
    return bInstrument || std::any_of(channels.begin(), channels.end(), [](bool b) { return b; });
}

namespace AlarmCellMap {

std::vector<AlarmCell> FindCells(std::string_view table, const std::vector<Alarm>& alarms) {
    const std::vector<std::string_view> lines = Lines(table);
    std::vector<AlarmCell> cells;
    for (const Alarm& alarm : alarms) {
        AlarmCell cell{0, 0, 0, alarm.quantity, alarm.nChannel};
        bool bFound = false;
        if (CAlarmLimits::Info(alarm.quantity).bPerChannel) {
            const std::size_t nLine = kFirstRowLine + static_cast<std::size_t>(alarm.nChannel - 1);
            // State, HV monitor, detector temperature, TEC voltage.
            const std::size_t nCell = alarm.quantity == AlarmQuantity::HvMonitor      ? 1
                                      : alarm.quantity == AlarmQuantity::DetectorTemp ? 2
                                                                                      : 3;
            // For a channel below 1 the subtraction above wraps to a meaningless line number, so
            // the channel is tested before nLine is used as an index.
            if (alarm.nChannel >= 1 && alarm.nChannel <= static_cast<int>(L::kChannels) &&
                nLine < lines.size() && ChannelRow(lines[nLine], alarm.nChannel)) {
                cell.nLine = nLine;
                bFound = Word(lines[nLine], kNumberWidth + nCell * kCellWidth, kCellWidth, cell.nColumn,
                              cell.nLength);
            }
        } else {
            for (const InstrumentLine& known : kInstrumentLines) {
                if (known.quantity != alarm.quantity) {
                    continue;
                }
                for (std::size_t n = kFirstRowLine + L::kChannels; n < lines.size() && !bFound; ++n) {
                    if (lines[n].substr(0, known.prefix.size()) == known.prefix) {
                        cell.nLine = n;
                        bFound =
                            Word(lines[n], known.prefix.size(), lines[n].size(), cell.nColumn, cell.nLength);
                    }
                }
            }
        }
        if (bFound) {
            cells.push_back(cell);
        }
    }
    return cells;
}

AlarmMarks Marks(const std::vector<Alarm>& alarms) {
    AlarmMarks marks;
    for (const Alarm& alarm : alarms) {
        if (!CAlarmLimits::Info(alarm.quantity).bPerChannel) {
            // This includes the heat sink, which marks the housing although it has no cell.
            marks.bInstrument = true;
        } else if (alarm.nChannel >= 1 && alarm.nChannel <= static_cast<int>(L::kChannels)) {
            marks.channels[static_cast<std::size_t>(alarm.nChannel - 1)] = true;
        }
    }
    return marks;
}

} // namespace AlarmCellMap
