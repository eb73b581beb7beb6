/*
 * Shows a configuration file's values beside the instrument's in a modal dialog and returns which
 * button ended it. The constructor builds everything from the request in one go and nothing is
 * refreshed later. Ask is the way in: it turns to a process-wide hook first and runs the dialog
 * only when none is set. The choice starts as Cancel and changes only in the two send buttons, so
 * leaving the dialog in another way answers Cancel.
 */
#include "App/ConfigDiffDlg.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>

#include "Platform/Text.h"

namespace {

// A static inside a function is constructed at its first use, so the hook can be set whatever the
// order in which other static objects start.
CConfigDiffDlg::Hook& TheHook() {
    static CConfigDiffDlg::Hook hook;
    return hook;
}

// A row named X with nSca 3 reads "X (SCA 3)"; nSca 0 means the row belongs to no SCA and adds
// nothing.
QString RowName(const ConfigDiffRow& row) {
    QString name = Platform::FromAnsi(row.strName);
    if (row.nSca != 0) {
        name += QStringLiteral(" (SCA %1)").arg(row.nSca);
    }
    return name;
}

} // namespace

CConfigDiffDlg::CConfigDiffDlg(const ConfigDiffRequest& request, QWidget* pParent) : QDialog(pParent) {
    setWindowTitle(tr(kTitle));
    auto* pLayout = new QVBoxLayout(this);

    const QString file = QFileInfo(Platform::FromAnsi(request.strPath)).fileName();
    auto* pHeading = new QLabel(tr("What %1 would change: %2")
                                    .arg(file, Platform::FromAnsi(CConfigDiff::Summary(request.review.rows))),
                                this);
    pHeading->setObjectName("summary");
    pLayout->addWidget(pHeading);
    // The label exists only when the review has a note, so a script looking for "note" may find
    // none.
    if (!request.review.strNote.empty()) {
        auto* pNote = new QLabel(Platform::FromAnsi("Not readable: " + request.review.strNote + "."), this);
        pNote->setObjectName("note");
        pNote->setWordWrap(true);
        pLayout->addWidget(pNote);
    }

    const auto& rows = request.review.rows;
    m_pTable = new QTableWidget(static_cast<int>(rows.size()), 4, this);
    m_pTable->setHorizontalHeaderLabels({tr("Name"), tr("File"), tr("Instrument"), tr("State")});
    m_pTable->verticalHeader()->hide();
    m_pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pTable->setSelectionMode(QAbstractItemView::NoSelection);
    // The table takes no keyboard focus, so Tab moves among the buttons only.
    m_pTable->setFocusPolicy(Qt::NoFocus);
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const ConfigDiffRow& row = rows[static_cast<std::size_t>(r)];
        const QString cells[] = {RowName(row), Platform::FromAnsi(row.strFileValue),
                                 row.state == ConfigDiffState::NotReadable
                                     ? QStringLiteral("-")
                                     : Platform::FromAnsi(row.strInstrumentValue),
                                 Platform::FromAnsi(CConfigDiff::StateName(row.state))};
        // Changed stands out (dark text on its colour whatever the palette), same recedes in the
        // palette's disabled text, not readable is neither.
        const QColor background = row.state == ConfigDiffState::Changed       ? QColor(255, 224, 150)
                                  : row.state == ConfigDiffState::NotReadable ? QColor(228, 228, 228)
                                                                              : QColor();
        for (int c = 0; c < 4; ++c) {
            auto* pItem = new QTableWidgetItem(cells[c]);
            // A default QColor is invalid and stands for "no colour of its own". A row that is
            // neither changed, not readable nor the same keeps the palette's usual colours.
            if (background.isValid()) {
                pItem->setBackground(background);
                pItem->setForeground(QColor(Qt::black));
            } else if (row.state == ConfigDiffState::Same) {
                pItem->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            }
            m_pTable->setItem(r, c, pItem);
        }
    }
    m_pTable->resizeColumnsToContents();
    m_pTable->horizontalHeader()->setStretchLastSection(true);
    pLayout->addWidget(m_pTable);

    pLayout->addWidget(new QLabel(tr("Send: the instrument uses the settings until it restarts (TEXT "
                                     "CONFIGURATION NOSAVE).\nSend and keep: it keeps them after a restart "
                                     "as well (TEXT CONFIGURATION)."),
                                  this));

    auto* pButtons = new QDialogButtonBox(this);
    // Both send buttons have the same role, so the box's accepted signal could not tell them
    // apart. Each gets its own click handler, which records the choice before accept() ends the
    // dialog.
    QPushButton* pSend = pButtons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    QPushButton* pKeep = pButtons->addButton(tr("Send and keep"), QDialogButtonBox::AcceptRole);
    QPushButton* pCancel = pButtons->addButton(QDialogButtonBox::Cancel);
    pSend->setObjectName(kSendName);
    pKeep->setObjectName(kSendAndKeepName);
    pCancel->setObjectName(kCancelName);
    // Return therefore means Send, the choice that does not outlast a restart of the instrument.
    pSend->setDefault(true);
    pSend->setFocus();
    connect(pSend, &QPushButton::clicked, this, [this] {
        m_choice = ConfigDiffChoice::Send;
        accept();
    });
    connect(pKeep, &QPushButton::clicked, this, [this] {
        m_choice = ConfigDiffChoice::SendAndKeep;
        accept();
    });
    connect(pCancel, &QPushButton::clicked, this, &QDialog::reject);
    pLayout->addWidget(pButtons);

    // 24 pixels are added to the column widths and the result is at least 460: columns of 100, 80,
    // 90 and 60 make 354, so the dialog becomes 460 wide.
    int nWidth = 24;
    for (int c = 0; c < 4; ++c) {
        nWidth += m_pTable->columnWidth(c);
    }
    const int nRowsShown = std::min(static_cast<int>(rows.size()), 14);
    // Takes the layout's height and swaps the table's own hint for the header plus at most 14
    // rows. With 20 rows of 30 pixels and a header of 25, the table's part is 25 + 14 * 30 + 8 =
    // 453, and the other rows are reached by scrolling.
    const QSize wanted(std::max(nWidth, 460),
                       sizeHint().height() - m_pTable->sizeHint().height() +
                           m_pTable->horizontalHeader()->height() +
                           nRowsShown * m_pTable->verticalHeader()->defaultSectionSize() + 8);
    // Never larger than the screen: the table scrolls.
    const QScreen* pScreen = pParent != nullptr ? pParent->screen() : QGuiApplication::primaryScreen();
    resize(pScreen != nullptr ? wanted.boundedTo(pScreen->availableGeometry().size() * 9 / 10) : wanted);
}

ConfigDiffChoice CConfigDiffDlg::Ask(const ConfigDiffRequest& request, QWidget* pParent) {
    // With a hook set no dialog is built, so a script runs without a window waiting for a click.
    if (const Hook& hook = TheHook()) {
        return hook(request);
    }
    CConfigDiffDlg dlg(request, pParent);
    // Cancel, Escape and closing the window all end in a rejected dialog.
    return dlg.exec() == QDialog::Accepted ? dlg.Choice() : ConfigDiffChoice::Cancel;
}

CConfigDiffDlg::Hook CConfigDiffDlg::SetHook(Hook hook) {
    // A moved-from std::function has no defined content, so the next line assigns it in any case.
    // The caller can put the returned hook back when it is done.
    Hook previous = std::move(TheHook());
    TheHook() = std::move(hook);
    return previous;
}
