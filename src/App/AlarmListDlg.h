#pragma once
// The alarms of the session, reached from the status page's "Alarms": each quantity that went out
// of range with its last reading and the range it left, whether it is out of range now, when it
// first and last was, and how many times it was raised. The list and the limits are the
// session's (CAlarmList, CAlarmLimits); this window only shows them.

#include <QDialog>
#include <functional>

#include "Status/AlarmList.h"

class QLabel;
class QTableWidget;

class CAlarmListDlg : public QDialog {
public:
    static constexpr const char* kTitle = QT_TRANSLATE_NOOP("CAlarmListDlg", "Alarms");
    // Columns of the table.
    enum Column { kAlarm, kNow, kFirst, kLast, kCount, kColumns };

    // `list` is read at every Refresh; "Clear" forgets the alarms no longer out of range.
    CAlarmListDlg(std::function<CAlarmList*()> list, QWidget* pParent = nullptr);

    void Refresh();
    const QTableWidget& Table() const { return *m_pTable; }
    std::string Summary() const;

    // A time of the list (wall-clock milliseconds) as the table shows it.
    static QString TimeText(std::int64_t nMs);

private:
    std::function<CAlarmList*()> m_list;
    QLabel* m_pSummary = nullptr;
    QTableWidget* m_pTable = nullptr;
};
