/*
 * Gives assistive technology the texts that the screen conveys only by position or picture. A
 * fixed table holds names and descriptions by template and control, and DescribeControls applies
 * it to a dialog whose controls already exist. Lamps and status cells are derived from the status
 * table's plain text instead: it is cut into lines, cells are found by their columns, and alarm
 * marks given as line and column add "out of range". No texts are kept between calls, so the
 * results must be asked for again when the table, the alarms or the language change.
 */
#include "App/Accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QSize>
#include <QWidget>
#include <algorithm>
#include <sstream>

#include "App/ProductPictures.h"
#include "App/ResourceIds.h"
#include "Platform/Text.h"
#include "Wizard/Dialog.h"

namespace Accessibility {

namespace {

// The context must be the same word as in the QT_TRANSLATE_NOOP marks, or the lookup finds nothing
// and the English text comes back unchanged.
QString Tr(const char* text) {
    return QCoreApplication::translate("Accessibility", text);
}

// One row of the table below. The texts are stored untranslated because the table is a
// compile-time constant; translation happens when DescribeControls reads a row, with the
// translator installed at that moment.
struct Described {
    int nTemplate;
    int nControl;
    const char* name;        // nullptr: the control's own caption
    const char* description; // nullptr: none
};

// Only what a control's caption does not say already.
constexpr Described kDescribed[] = {
    {IDD_CONNECT_PAGE, IDC_CONNECTION_STATUS, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "Connection status")},
    {IDD_CONNECT_PAGE, IDC_FOUND_SERIAL, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "An instrument was found on RS232")},
    // A drop-down list reads as its choice on Linux: what it is goes into the description as well.
    {IDD_CONNECT_PAGE, IDC_PORT_LIST, QT_TRANSLATE_NOOP("Accessibility", "Serial port"),
     QT_TRANSLATE_NOOP("Accessibility", "Serial port")},
    // Two buttons that a translation may give the same short caption.
    {IDD_CONNECT_PAGE, IDC_CLOSE_PORT, QT_TRANSLATE_NOOP("Accessibility", "Close Port"), nullptr},
    {IDD_CONNECT_PAGE, IDC_CLOSE_DEVICE, QT_TRANSLATE_NOOP("Accessibility", "Close Device"), nullptr},
    {IDD_CONNECT_PAGE, IDC_SERIAL_RESULT, QT_TRANSLATE_NOOP("Accessibility", "RS232 result"),
     QT_TRANSLATE_NOOP("Accessibility", "The instrument found on the serial port")},
    {IDD_CONNECT_PAGE, IDC_FOUND_USB, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "An instrument was found on USB")},
    {IDD_CONNECT_PAGE, IDC_DEVICE_COUNT, QT_TRANSLATE_NOOP("Accessibility", "USB devices counted"), nullptr},
    {IDD_CONNECT_PAGE, IDC_SELECTED_DEVICE, QT_TRANSLATE_NOOP("Accessibility", "Selected USB device"),
     nullptr},
    {IDD_CONNECT_PAGE, IDC_DEVICE_SPIN, QT_TRANSLATE_NOOP("Accessibility", "Select Device"),
     QT_TRANSLATE_NOOP("Accessibility", "The number of the USB device to use")},
    {IDD_CONNECT_PAGE, IDC_USB_RESULT, QT_TRANSLATE_NOOP("Accessibility", "USB result"),
     QT_TRANSLATE_NOOP("Accessibility", "The instrument found on USB")},
    {IDD_CONNECT_PAGE, IDC_MATCHED_ADDRESS, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "The address that answered")},
    {IDD_CONNECT_PAGE, IDC_FOUND_ETHERNET, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "An instrument was found on Ethernet")},
    {IDD_CONNECT_PAGE, IDC_ADDRESS_1, QT_TRANSLATE_NOOP("Accessibility", "IP address, first number"),
     nullptr},
    {IDD_CONNECT_PAGE, IDC_ADDRESS_2, QT_TRANSLATE_NOOP("Accessibility", "IP address, second number"),
     nullptr},
    {IDD_CONNECT_PAGE, IDC_ADDRESS_3, QT_TRANSLATE_NOOP("Accessibility", "IP address, third number"),
     nullptr},
    {IDD_CONNECT_PAGE, IDC_ADDRESS_4, QT_TRANSLATE_NOOP("Accessibility", "IP address, fourth number"),
     nullptr},
    {IDD_CONNECT_PAGE, IDC_UDP_PORT, QT_TRANSLATE_NOOP("Accessibility", "UDP port"), nullptr},
    {IDD_CONNECT_PAGE, IDC_RESULT_CAPTION_1, QT_TRANSLATE_NOOP("Accessibility", "IP 1"), nullptr},
    {IDD_CONNECT_PAGE, IDC_RESULT_CAPTION_2, QT_TRANSLATE_NOOP("Accessibility", "IP 2"), nullptr},
    {IDD_CONNECT_PAGE, IDC_RESULT_CAPTION_3, QT_TRANSLATE_NOOP("Accessibility", "IP 3"), nullptr},
    {IDD_CONNECT_PAGE, IDC_RESULT_CAPTION_4, QT_TRANSLATE_NOOP("Accessibility", "IP 4"), nullptr},
    {IDD_CONNECT_PAGE, IDC_RESULT_1, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Ethernet result 1")},
    {IDD_CONNECT_PAGE, IDC_RESULT_2, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Ethernet result 2")},
    {IDD_CONNECT_PAGE, IDC_RESULT_3, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Ethernet result 3")},
    {IDD_CONNECT_PAGE, IDC_RESULT_4, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Ethernet result 4")},
    {IDD_CONNECT_PAGE, IDC_INTERVAL, QT_TRANSLATE_NOOP("Accessibility", "Request Spectrum Every (ms)"),
     nullptr},

    {IDD_STATUS_PAGE, IDC_STATUS_LINE, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Status line")},
    {IDD_STATUS_PAGE, IDC_BOARD_TEMP, QT_TRANSLATE_NOOP("Accessibility", "Board temperature"), nullptr},
    {IDD_STATUS_PAGE, IDC_SERIAL_NUMBER, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Instrument")},
    {IDD_STATUS_PAGE, IDC_COMM_PORT, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Connection")},
    {IDD_STATUS_PAGE, IDC_PICTURE_FRONT, QT_TRANSLATE_NOOP("Accessibility", "Detector head, seven windows"),
     nullptr},
    {IDD_STATUS_PAGE, IDC_STATUS_DISPLAY, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "The instrument's status, one cell a value")},
    {IDD_STATUS_PAGE, IDC_SWITCH_HV, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "Switch; a double click toggles it")},
    {IDD_STATUS_PAGE, IDC_SWITCH_TEC, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "Switch; a double click toggles it")},
    {IDD_STATUS_PAGE, IDC_SWITCH_BOOT, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "Switch; a double click toggles it")},
    {IDD_STATUS_PAGE, IDC_SWITCH_FAN, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "Switch; a double click toggles it")},
    {IDD_STATUS_PAGE, IDC_SWITCH_PREAMP, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "Switch; a double click toggles it")},
    {IDD_STATUS_PAGE, IDC_SWITCH_DUMMY_LOAD, nullptr,
     QT_TRANSLATE_NOOP("Accessibility", "Switch; a double click toggles it")},
    {IDD_STATUS_PAGE, IDC_CONFIGURATION_NAME, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Configuration")},
    {IDD_STATUS_PAGE, IDC_LINK_BANNER, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Link to the instrument")},

    {IDD_ADVANCED_PAGE, IDC_ADVANCED_DISPLAY, QT_TRANSLATE_NOOP("Accessibility", "Advanced display"),
     nullptr},
    {IDD_ADVANCED_PAGE, IDC_DATA_BLOCK, QT_TRANSLATE_NOOP("Accessibility", "Data Block"), nullptr},

    {IDD_QMD416_DIALOG, IDC_STATUS_COMMAND, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Last command")},
    {IDD_QMD416_DIALOG, IDC_STATUS_PAGE, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Page of the reply")},
    {IDD_QMD416_DIALOG, IDC_STATUS_ACK, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Acknowledge")},
    {IDD_QMD416_DIALOG, IDC_STATUS_REPLY, nullptr, QT_TRANSLATE_NOOP("Accessibility", "Last reply")},
};

// Strips spaces only, so tabs and other white space stay. A blank text gives an empty one, which
// callers test for. For "  -501.0 " the first kept index is 2 and the last 7, so 7 - 2 + 1 = 6
// characters remain.
std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Empty lines are kept, because the line numbers in StateCell and AlarmCell index into this vector
// and dropping one would shift all that follow. getline takes off the "\n", which leaves the "\r"
// of a CRLF text to remove here. A line break at the very end adds no extra line.
std::vector<std::string> SplitLines(const std::string& table) {
    std::vector<std::string> lines;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

// The table's columns: the channel number in 5 characters, then right-aligned cells of 12.
constexpr std::size_t kChannelWidth = 5;
// Cell k therefore starts at 5 + 12 * k: at 5, 17, 29 and so on. StatusCells cuts both the header
// and the rows at these places, so a change to the table's layout has to be made here too.
constexpr std::size_t kCellWidth = 12;

// A row counts as a channel's when its first five characters hold digits and spaces around them
// only, and at least one cell character follows. "Board Temp: 43" fails because its first five
// characters are "Board".
bool IsChannelRow(const std::string& line) {
    const std::string number = Trimmed(line.substr(0, std::min(line.size(), kChannelWidth)));
    // The test for an empty number is needed because all_of is true for an empty range: without
    // it, a line that starts with five blanks would pass as a channel row.
    return line.size() > kChannelWidth && !number.empty() &&
           std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Qt offers each object to the installed factories; a null return means "not mine" and lets the
// search go on. inherits compares class names as text, which spares including the two windows'
// headers, but renaming either class without changing the string here would silently lose its
// window role.
QAccessibleInterface* WindowFactory(const QString&, QObject* pObject) {
    if (pObject != nullptr && (pObject->inherits("CTrendsWindow") || pObject->inherits("CFleetWindow"))) {
        return new QAccessibleWidget(static_cast<QWidget*>(pObject), QAccessible::Window);
    }
    return nullptr;
}

} // namespace

void InstallFactory() {
    // The flag makes later calls do nothing, so callers need not know whether another one came
    // first.
    static bool s_bInstalled = false;
    if (!s_bInstalled) {
        QAccessible::installFactory(WindowFactory);
        AccessibleItems::InstallFactory();
        s_bInstalled = true;
    }
}

// Walks the whole table and skips rows of other templates. A null name or description leaves that
// property of the control untouched, so its caption goes on serving as its name. The texts are
// translated now and stay as set until this is called again.
void DescribeControls(CDialog& dlg, int nTemplateId) {
    for (const Described& d : kDescribed) {
        if (d.nTemplate != nTemplateId) {
            continue;
        }
        QWidget* pControl = dlg.GetDlgItem(d.nControl);
        // A row whose control this dialog does not have is passed over, and the remaining rows
        // still apply.
        if (pControl == nullptr) {
            continue;
        }
        if (d.name != nullptr) {
            pControl->setAccessibleName(Tr(d.name));
        }
        if (d.description != nullptr) {
            pControl->setAccessibleDescription(Tr(d.description));
        }
    }
}

// Builds one name for each state cell, in channel order. A lamp has "no state" while dark, when
// its cell was not found, or when the cell's line is not in the text. The alarm suffix is left out
// while dark, since old marks say nothing about a dark lamp.
std::vector<QString> LampNames(const std::string& table, bool bDark, const AlarmMarks& marks) {
    const StateCells cells = ChannelLightMap::FindStateCells(table);
    const std::vector<std::string> lines = SplitLines(table);
    std::vector<QString> names;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        QString state = Tr(QT_TRANSLATE_NOOP("Accessibility", "no state"));
        const StateCell& cell = cells[i];
        if (!bDark && cell.bPresent && cell.nLine < lines.size()) {
            // The cell's position must come from this same table text: substr throws if nColumn
            // lies beyond the end of the line.
            state = Platform::FromAnsi(Trimmed(lines[cell.nLine].substr(cell.nColumn, cell.nLength)));
        }
        // The state goes in last, so a percent sign in it cannot be taken for a place marker by a
        // later arg. Channels count from 1: index 2 with the state FAULT becomes "Channel 3:
        // FAULT".
        QString name = Tr(QT_TRANSLATE_NOOP("Accessibility", "Channel %1: %2")).arg(i + 1).arg(state);
        if (!bDark && marks.channels[i]) {
            name += Tr(QT_TRANSLATE_NOOP("Accessibility", ", out of range"));
        }
        names.push_back(name);
    }
    return names;
}

std::vector<AccessibleItems::Item> LampItems(QSize size, const std::string& table, bool bDark,
                                             const AlarmMarks& marks) {
    // A tenth of the picture's height, but at least 2 so that a tiny picture still has lamps that
    // can be hit. A height of 120 gives 12, a height of 15 gives 2 rather than 1.
    const int radius = std::max(2, size.height() / 10);
    std::vector<AccessibleItems::Item> items;
    const std::vector<QString> names = LampNames(table, bDark, marks);
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The rectangle reaches `radius` pixels to each side of the centre pixel, hence the side
        // of 2 * radius + 1: radius 12 makes a square of 25.
        const QPoint centre = ProductPictures::SideLampCentre(size, static_cast<int>(i)).toPoint();
        items.push_back({names[i], Tr(QT_TRANSLATE_NOOP("Accessibility", "Channel lamp")),
                         QRect(centre - QPoint(radius, radius), QSize(2 * radius + 1, 2 * radius + 1)),
                         QAccessible::StaticText});
    }
    return items;
}

// Turns the table into a flat list of cells in reading order. Each channel row is cut into columns
// and each value is named by its channel and its header; another line that is not blank becomes
// one item as a whole.
std::vector<AccessibleItems::Item> StatusCells(const std::string& table,
                                               const std::vector<AlarmCell>& alarms) {
    const std::vector<std::string> lines = SplitLines(table);
    // Tells whether an alarm overlaps the columns from nFrom up to, but not including, nTo. An
    // alarm at column 20 with length 6 overlaps cell 17 to 29, as 20 < 29 and 26 > 17, but not
    // cell 5 to 17, as 20 < 17 is false.
    const auto inAlarm = [&](std::size_t nLine, std::size_t nFrom, std::size_t nTo) {
        return std::any_of(alarms.begin(), alarms.end(), [&](const AlarmCell& a) {
            return a.nLine == nLine && a.nColumn < nTo && a.nColumn + a.nLength > nFrom;
        });
    };
    std::vector<AccessibleItems::Item> items;
    std::string header; // the column names' line, above the first channel row
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        // The header is recognised by its place: a line that is no channel row itself but stands
        // directly above one. It yields no item, because its names are repeated in the cells
        // below. A later header replaces it for the rows that follow.
        if (n + 1 < lines.size() && IsChannelRow(lines[n + 1]) && !IsChannelRow(line)) {
            header = line;
            continue;
        }
        std::vector<std::pair<QString, std::pair<std::size_t, std::size_t>>> cells;
        // A channel row without a header above it falls to the other branch and is read out as one
        // line, since its values would have no column names.
        if (IsChannelRow(line) && !header.empty()) {
            const std::string channel = Trimmed(line.substr(0, kChannelWidth));
            for (std::size_t at = kChannelWidth; at < line.size(); at += kCellWidth) {
                // substr throws when it starts past the end, so the start is held to the header's
                // length. A header shorter than the row then gives an empty column name for the
                // surplus cells.
                const std::string column = Trimmed(header.substr(std::min(header.size(), at), kCellWidth));
                const std::string value = Trimmed(line.substr(at, kCellWidth));
                // The three texts are put in by a single arg call, so a percent sign in one is
                // never taken for a place marker of another. An empty value is read as "-", so
                // that a missing reading can be noticed.
                cells.push_back({Tr(QT_TRANSLATE_NOOP("Accessibility", "Channel %1 %2: %3"))
                                     .arg(Platform::FromAnsi(channel), Platform::FromAnsi(column),
                                          value.empty() ? QStringLiteral("-") : Platform::FromAnsi(value)),
                                 {at, at + kCellWidth}});
            }
        } else if (const std::string text = Trimmed(line); !text.empty()) {
            // The range spans the full line, so an alarm anywhere within it marks the item.
            cells.push_back({Platform::FromAnsi(text), {0, line.size()}});
        }
        for (const auto& [text, range] : cells) {
            QString name = text;
            if (inAlarm(n, range.first, range.second)) {
                name += Tr(QT_TRANSLATE_NOOP("Accessibility", ", out of range"));
            }
            // Description and rectangle stay empty: a cell is known here by its text and its place
            // in the list, not by where it is drawn.
            items.push_back({name, {}, {}, QAccessible::Cell});
        }
    }
    return items;
}

} // namespace Accessibility
