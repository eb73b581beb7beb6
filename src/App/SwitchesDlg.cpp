/*
 * Builds a window with one row per switch and repaints it from states it does not own. The
 * constructor creates the widgets and ends with Refresh, which fetches the states through one
 * callback and colours, captions and enables each row. A click goes out through the other callback
 * with the row's index and changes nothing here, so a new state appears only at the next Refresh.
 */
#include "App/SwitchesDlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "App/QMD416Page.h"
#include "Controls/Label.h"
#include "Platform/Text.h"
#include "Protocol/ConfigText.h"

CSwitchesDlg::CSwitchesDlg(const std::array<std::string, kSwitchCount>& labels, States states, Toggle toggle,
                           QWidget* pParent)
    : QDialog(pParent), m_statesOf(std::move(states)), m_labels(labels) {
    setWindowTitle(tr(kTitle));
    auto* pLayout = new QVBoxLayout(this);
    auto* pGrid = new QGridLayout;
    // The row number is also the index into the labels, the switch names, the states and the
    // callback, so all of them must keep the same order.
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        const int row = static_cast<int>(i);
        const QString name = Platform::FromAnsi(CConfigText::kSwitchNames[i]);
        pGrid->addWidget(new QLabel(Platform::FromAnsi(labels[i]), this), row, 0);
        auto* pName = new QLabel(name, this);
        pName->setEnabled(false);
        pGrid->addWidget(pName, row, 1);
        m_states[i] = new QLabel(this);
        m_states[i]->setAlignment(Qt::AlignCenter);
        m_states[i]->setMinimumWidth(48);
        // Without this the label would not paint the Window colour that Refresh puts in its
        // palette.
        m_states[i]->setAutoFillBackground(true);
        pGrid->addWidget(m_states[i], row, 2);
        m_buttons[i] = new QPushButton(this);
        m_buttons[i]->setObjectName(QStringLiteral("toggle") + name);
        // A push button in a QDialog is auto-default unless told otherwise, and Enter could then
        // press a switch nobody chose.
        m_buttons[i]->setAutoDefault(false);
        pGrid->addWidget(m_buttons[i], row, 3);
        connect(m_buttons[i], &QPushButton::clicked, this, [toggle, i] { toggle(i); });
    }
    pLayout->addLayout(pGrid);
    m_pMessage = new QLabel(this);
    m_pMessage->setWordWrap(true);
    pLayout->addWidget(m_pMessage);
    auto* pClose = new QPushButton(tr("&Close"), this);
    pClose->setAutoDefault(false);
    connect(pClose, &QPushButton::clicked, this, &QDialog::close);
    pLayout->addWidget(pClose, 0, Qt::AlignRight);
    Refresh();
}

void CSwitchesDlg::Refresh() {
    // The pointer is fetched anew each time and not kept. With no states a row reads OFF on red
    // and its button is disabled.
    const CSwitchStates* pStates = m_statesOf ? m_statesOf() : nullptr;
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        const bool bOn = pStates != nullptr && pStates->g_SwitchStates[i];
        QPalette palette = m_states[i]->palette();
        const COLORREF background = bOn ? CQMD416Page::kSwitchOnColour : CQMD416Page::kSwitchOffColour;
        palette.setColor(QPalette::Window, ToQColor(background));
        palette.setColor(QPalette::WindowText, ToQColor(CLabel::ReadableTextColor(background)));
        m_states[i]->setPalette(palette);
        m_states[i]->setText(bOn ? QStringLiteral("ON") : QStringLiteral("OFF"));
        m_buttons[i]->setText(bOn ? tr("Switch off") : tr("Switch on"));
        // Every row has a button of the same caption: the name says which switch it is.
        const QString name = Platform::FromAnsi(m_labels[i]);
        // Built from the label's text, so it has to follow the setText above.
        m_states[i]->setAccessibleName(tr("%1: %2").arg(name, m_states[i]->text()));
        m_buttons[i]->setAccessibleName(bOn ? tr("Switch %1 off").arg(name) : tr("Switch %1 on").arg(name));
        m_buttons[i]->setEnabled(pStates != nullptr);
    }
}

// Replaces the previous message; Refresh leaves it standing.
void CSwitchesDlg::SetMessage(const std::string& text) {
    m_pMessage->setText(Platform::FromAnsi(text));
}

std::string CSwitchesDlg::Message() const {
    return Platform::ToAnsi(m_pMessage->text());
}
