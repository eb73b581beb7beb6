/*
 * Builds the alarm window in code and fills its table from whatever list the caller's function
 * returns at that moment. The constructor lays out a summary line, a read-only table and two
 * buttons and then calls Refresh once; later the contents change only when Refresh runs again,
 * from the clear button or from a caller. With no function, or one that returns null, the window
 * looks as it does for an empty list.
 */
#include "App/AlarmListDlg.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include "App/ProductPictures.h"
#include "Platform/Text.h"

CAlarmListDlg::CAlarmListDlg(std::function<CAlarmList*()> list, QWidget* pParent)
    : QDialog(pParent), m_list(std::move(list)) {
    setWindowTitle(tr(kTitle));
    auto* pLayout = new QVBoxLayout(this);
    m_pSummary = new QLabel(this);
    pLayout->addWidget(m_pSummary);
    m_pTable = new QTableWidget(0, kColumns, this);
    m_pTable->setHorizontalHeaderLabels({tr("Alarm"), tr("Now"), tr("First"), tr("Last"), tr("Count")});
    m_pTable->verticalHeader()->hide();
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionMode(QAbstractItemView::NoSelection);
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    m_pTable->setWordWrap(false);
    // A table without a selection shows no focus of its own: its frame does, for the keyboard.
    m_pTable->setStyleSheet(QStringLiteral("QTableWidget:focus { border: 2px solid palette(highlight); }"));
    pLayout->addWidget(m_pTable);

    auto* pButtons = new QHBoxLayout;
    auto* pClear = new QPushButton(tr("C&lear the ones back in range"), this);
    pClear->setObjectName("clear");
    // Push buttons in a QDialog are auto-default, so Enter could press this one and clear the list
    // without a click.
    pClear->setAutoDefault(false);
    connect(pClear, &QPushButton::clicked, this, [this] {
        // The list is fetched anew for each click and not kept, so the window holds no pointer
        // that could outlive it. The function is tested first because calling an empty
        // std::function throws.
        if (CAlarmList* pList = m_list ? m_list() : nullptr) {
            pList->ClearInactive();
        }
        Refresh();
    });
    auto* pClose = new QPushButton(tr("&Close"), this);
    pClose->setAutoDefault(false);
    connect(pClose, &QPushButton::clicked, this, &QDialog::close);
    pButtons->addWidget(pClear);
    pButtons->addStretch();
    pButtons->addWidget(pClose);
    pLayout->addLayout(pButtons);
    const QScreen* pScreen = pParent != nullptr ? pParent->screen() : QGuiApplication::primaryScreen();
    const QSize room = pScreen != nullptr ? pScreen->availableGeometry().size() * 9 / 10 : QSize(900, 280);
    // On a screen with 800x600 free, room is 720x540, so the width drops from 900 to 720 and the
    // height stays 280. The minimum size is applied last and wins over the screen limit.
    resize(QSize(900, 280).boundedTo(room).expandedTo(minimumSizeHint()));
    Refresh();
}

QString CAlarmListDlg::TimeText(std::int64_t nMs) {
    // The milliseconds count from 1970 in UTC, and the text is in the computer's local time, cut
    // to whole seconds.
    return QDateTime::fromMSecsSinceEpoch(nMs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

void CAlarmListDlg::Refresh() {
    const CAlarmList* pList = m_list ? m_list() : nullptr;
    // Lives as long as the reference below, which is bound to it when there is no list.
    const std::vector<AlarmEntry> none;
    const std::vector<AlarmEntry>& entries = pList != nullptr ? pList->Entries() : none;
    const std::size_t nActive = pList != nullptr ? pList->ActiveCount() : 0;
    m_pSummary->setText(entries.empty()
                            ? tr("No value has been out of range.")
                            : tr("%1 out of range now, %2 in the list.").arg(nActive).arg(entries.size()));
    // Shrinking deletes the items of the rows cut off; growing leaves the new cells without items,
    // which the null test below catches.
    m_pTable->setRowCount(static_cast<int>(entries.size()));
    for (int r = 0; r < static_cast<int>(entries.size()); ++r) {
        const AlarmEntry& entry = entries[static_cast<std::size_t>(r)];
        // The position in this array is the column number, so the order must follow the Column
        // enum and the header labels.
        const QString cells[kColumns] = {
            Platform::FromAnsi(CAlarmLimits::Text(entry.last)),
            entry.bActive ? tr("out of range") : tr("back in range"),
            TimeText(entry.nFirstMs),
            TimeText(entry.nLastMs),
            QString::number(entry.nCount),
        };
        for (int c = 0; c < kColumns; ++c) {
            QTableWidgetItem* pItem = m_pTable->item(r, c);
            if (pItem == nullptr) {
                pItem = new QTableWidgetItem;
                m_pTable->setItem(r, c, pItem);
            }
            pItem->setText(cells[c]);
            // Out of range in the alarm colour; the rest in the system's colours.
            if (entry.bActive) {
                pItem->setBackground(ProductPictures::AlarmColour());
                pItem->setForeground(QColor(Qt::white));
            } else {
                // Items are reused from one Refresh to the next, so a cell may still carry the
                // alarm colours of an earlier reading. An empty QVariant removes them.
                pItem->setData(Qt::BackgroundRole, QVariant());
                pItem->setData(Qt::ForegroundRole, QVariant());
            }
        }
    }
    // The last column is left out because it stretches to fill the table.
    for (int c = 0; c < kColumns - 1; ++c) {
        m_pTable->resizeColumnToContents(c);
    }
}

std::string CAlarmListDlg::Summary() const {
    return Platform::ToAnsi(m_pSummary->text());
}
