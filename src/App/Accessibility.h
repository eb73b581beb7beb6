#pragma once
// What the program tells assistive technology beyond the controls' own captions: names for the
// fields that have none of their own (the address bytes, the port, the result boxes), what each
// status field is, the product pictures with the channel lamps as their parts, and the status
// table's cells. The visible texts stay as they are; names and descriptions sit beside them.

#include <QString>
#include <string>
#include <vector>

#include "Controls/AccessibleItems.h"
#include "Status/AlarmCells.h"
#include "Status/ChannelLights.h"

class CDialog;
class QSize;

namespace Accessibility {

// The program's own interfaces: the windows beside the wizard read as windows (a plain widget
// would be a "filler"). Once, after the QApplication exists.
void InstallFactory();

// Names and descriptions of the controls of a page or dialog built from template `nTemplateId`.
void DescribeControls(CDialog& dlg, int nTemplateId);

// The seven lamps' names: "Channel 3: FAULT", from the state names in the status table text;
// "Channel 3: no state" while dark. A channel in alarm says so. LampItems: the same as the parts
// of a side picture of that size.
std::vector<QString> LampNames(const std::string& table, bool bDark, const AlarmMarks& marks);
std::vector<AccessibleItems::Item> LampItems(QSize size, const std::string& table, bool bDark,
                                             const AlarmMarks& marks);
// The cells of the status table text as parts: "Channel 2 HV Mon: -501.0", and the lines below the
// channel rows ("Board Temp: 43"); a value out of range says so.
std::vector<AccessibleItems::Item> StatusCells(const std::string& table,
                                               const std::vector<AlarmCell>& alarms);

} // namespace Accessibility
