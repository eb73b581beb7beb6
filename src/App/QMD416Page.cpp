#include "App/QMD416Page.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

#include "App/Accessibility.h"
#include "App/ConfigDiffDlg.h"
#include "App/DisplayFont.h"
#include "App/ProductPictures.h"
#include "App/QMD416Dlg.h"
#include "App/ResourceIds.h"
#include "App/StatusPageTemplate.h"
#include "App/TrendsWindow.h"
#include "DeviceIO/ConfigReview.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/InstrumentOperations.h"
#include "DeviceIO/InstrumentSession.h"
#include "Files/ConfigFile.h"
#include "Files/FileFilters.h"
#include "Platform/Clock.h"
#include "Platform/FileChooser.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/SwitchCommand.h"
#include "Status/QMD416Status.h"
#include "Wizard/DialogBuilder.h"
#include "Wizard/DialogTemplate.h"

namespace {

// A label's index is its id minus this one, so the ids must stay consecutive and in the order of
// g_SwitchStates. With six states the last id is 1050 + 6 - 1 = 1055, which the assertion below
// checks.
constexpr int IDC_SWITCH_FIRST = IDC_SWITCH_HV;
constexpr int IDC_SWITCH_LAST = IDC_SWITCH_FIRST + static_cast<int>(kSwitchCount) - 1;
static_assert(IDC_SWITCH_LAST == IDC_SWITCH_DUMMY_LOAD, "one switch label per switch state");

constexpr int kReadbackWaitMs = 100;
constexpr int kPollWaitMs = 100;
// Bounds the wait for a running poll to 21 * 100 = 2100 ms. A toggle started from inside that
// poll's own wait would otherwise never end, because the poll can only clear its flag after the
// toggle returns.
constexpr int kMaxPollWaits = 21;
constexpr int kSwitchWaitMs = 300;

} // namespace

CQMD416Page::CQMD416Page() : CWizardPage(IDD_STATUS_PAGE) {
    // Makes the page's template and both pictures available as soon as a page object exists.
    // Repeated calls keep what is registered, so constructing the page again is harmless.
    StatusPageResources::Register();
}

bool CQMD416Page::OnInitDialog() {
    for (std::size_t i = 0; i < m_lblSwitch.size(); ++i) {
        m_lblSwitch[i].SubclassDlgItem(IDC_SWITCH_FIRST + static_cast<int>(i), this);
    }
    m_btnExit.SubclassDlgItem(IDC_EXIT, this);
    m_lblBanner.SubclassDlgItem(IDC_LINK_BANNER, this);
    ShowPictures();
    Accessibility::DescribeControls(*this, IDD_STATUS_PAGE);
    // Down the left column, the display, down the right column, Exit last.
    SetTabOrder({IDC_SWITCHES, IDC_ALARMS, IDC_STATUS_REPORT, IDC_WRITE_CONFIGURATION_FILE,
                 IDC_CHANGE_CONNECTION, IDC_STATUS_DISPLAY, IDC_REPORT_FOLDER, IDC_TRENDS, IDC_EXIT});
    ShowAccessibleStates({}, true);

    if (QWidget* pTitle = GetDlgItem(IDC_TITLE)) {
        m_TitleFont = CDialogBuilder::TemplateFont("MS Sans Serif", 12);
        m_TitleFont.setWeight(QFont::Bold);
        pTitle->setFont(m_TitleFont);
        pTitle->update();
    }

    m_pMainDlg = dynamic_cast<CQMD416Dlg*>(GetParent());

    const int ids[] = {10, kPollTimer, 30};
    for (std::size_t i = 0; i < m_Timers.size(); ++i) {
        m_Timers[i] = PageTimer{ids[i], 0, false, kPollInterval};
    }
    // The link health reckons with the period the poll really has.
    if (m_pMainDlg != nullptr) {
        m_Timers[1].nInterval = static_cast<int>(m_pMainDlg->Session().PollPeriodMs());
    }
    SetPageTimer(kPollTimer, true);

    m_DisplayFont = DisplayFont::FromCellHeight("Consolas", 14);
    if (QWidget* pDisplay = GetDlgItem(IDC_STATUS_DISPLAY)) {
        pDisplay->setFont(m_DisplayFont);
        m_displayPalette = pDisplay->palette();
    }
    if (m_pMainDlg != nullptr && GetWindow() != nullptr) {
        QObject::connect(&m_pMainDlg->Session(), &CInstrumentSession::LinkStateChanged, GetWindow(),
                         [this] { ShowLinkState(); });
    }

    m_bCommandBusy = false;
    m_nBusyTicks = 0;
    m_bInTimer = false;
    m_bReportRequested = false;

    // The switch states come with the readback's reply.
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->RequestReadback();
    }
    return true;
}

// The pictures are drawn for their controls' full size (the template only gives a square).
void CQMD416Page::ShowPictures() {
    for (const auto& [nControl, nImage] :
         {std::pair{IDC_PICTURE_FRONT, IDB_ARRAY_FRONT}, std::pair{IDC_PICTURE_SIDE, IDB_ARRAY_SIDE}}) {
        auto* pPicture = qobject_cast<QLabel*>(GetDlgItem(nControl));
        if (pPicture == nullptr) {
            continue;
        }
        const qreal ratio = pPicture->devicePixelRatioF();
        QPixmap pixmap = Resources::LoadImage(nImage, pPicture->size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pPicture->setPixmap(pixmap);
    }
}

void CQMD416Page::OnSetActive() {
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->SetTitle("QMD416 Controller");
        // Shown after "Connect": the link is watched from its first poll on.
        if (!m_pMainDlg->Session().IsLinkWatched()) {
            m_pMainDlg->Session().StartLinkWatch();
        }
    }
    if (m_pMainDlg != nullptr && !m_pMainDlg->Link().g_strConfigurationName.empty()) {
        SetDlgItemText(IDC_CONFIGURATION_NAME, m_pMainDlg->Link().g_strConfigurationName);
    }
}

bool CQMD416Page::OnCommand(int nID, int nCode) {
    if (nID >= IDC_SWITCH_FIRST && nID <= IDC_SWITCH_LAST) {
        if (nCode == STN_DBLCLK) {
            OnSwitchDoubleClick(nID - IDC_SWITCH_FIRST);
        }
        return true;
    }
    if (nCode != BN_CLICKED) {
        return CWizardPage::OnCommand(nID, nCode);
    }
    switch (nID) {
    case IDC_EXIT:
        OnExit();
        return true;
    case IDC_ADVANCED:
        OnAdvanced();
        return true;
    case IDC_REFRESH:
        return true;
    case IDC_STATUS_REPORT:
        OnStatusReport();
        return true;
    case IDC_WRITE_CONFIGURATION_FILE:
        OnWriteConfiguration();
        return true;
    case IDC_REPORT_FOLDER:
        OnReportFolder();
        return true;
    case IDC_CHANGE_CONNECTION:
        OnChangeConnection();
        return true;
    case IDC_TRENDS:
        OnTrends();
        return true;
    case IDC_SWITCHES:
        OnSwitches();
        return true;
    case IDC_ALARMS:
        OnAlarms();
        return true;
    default:
        return CWizardPage::OnCommand(nID, nCode);
    }
}

CQMD416Page::PageTimer* CQMD416Page::FindTimer(int nID) {
    for (PageTimer& timer : m_Timers) {
        // Id 0 never matches, because entries that OnInitDialog has not filled yet still carry it.
        if (timer.nID == nID && nID != 0) {
            return &timer;
        }
    }
    return nullptr;
}

void CQMD416Page::SetPageTimer(int nID, bool bOn) {
    PageTimer* pTimer = FindTimer(nID);
    if (pTimer == nullptr) {
        return;
    }
    if (bOn) {
        pTimer->nHandle = SetTimer(nID, pTimer->nInterval) ? nID : 0;
    } else {
        // A timer without a handle is stopped by its id, so switching off one that was never
        // started takes the same path.
        KillTimer(pTimer->nHandle != 0 ? pTimer->nHandle : nID);
        pTimer->nHandle = 0;
    }
    pTimer->bRunning = bOn;
}

bool CQMD416Page::IsPageTimerRunning(int nID) const {
    for (const PageTimer& timer : m_Timers) {
        if (timer.nID == nID) {
            return timer.bRunning;
        }
    }
    return false;
}

void CQMD416Page::SetSwitchLabel(int nID, bool bOn) {
    if (nID < IDC_SWITCH_FIRST || nID > IDC_SWITCH_LAST) {
        return;
    }
    CLabel& label = m_lblSwitch[static_cast<std::size_t>(nID - IDC_SWITCH_FIRST)];
    label.SetBkColor(bOn ? kSwitchOnColour : kSwitchOffColour);
    if (QLabel* pWnd = label.GetWindow()) {
        // The colour is the state: a screen reader hears it in the name.
        pWnd->setAccessibleName(QCoreApplication::translate("Accessibility", "%1: %2")
                                    .arg(pWnd->text(), bOn ? QStringLiteral("ON") : QStringLiteral("OFF")));
        pWnd->repaint();
    }
}

CSwitchStates* CQMD416Page::SwitchStates() const {
    return m_pMainDlg != nullptr ? &m_pMainDlg->Link().m_switchStates : nullptr;
}

void CQMD416Page::UpdateSwitchLabels() {
    const CSwitchStates* pStates = SwitchStates();
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        SetSwitchLabel(IDC_SWITCH_FIRST + static_cast<int>(i),
                       pStates != nullptr && pStates->g_SwitchStates[i]);
    }
}

// Tells whether the wizard is on this page. A true result also means that m_pMainDlg is not null,
// which OnTimer relies on when it polls.
bool CQMD416Page::IsShownPage() const {
    return m_pMainDlg != nullptr && m_pMainDlg->GetActiveIndex() == m_pMainDlg->GetPageIndex(this);
}

void CQMD416Page::OnTimer(int nIDEvent) {
    if (CSwitchStates* pStates = SwitchStates();
        pStates != nullptr && pStates->g_bSwitchStatesChanged && pStates->g_bSwitchStateSeen) {
        pStates->g_bSwitchStatesChanged = false;
        pStates->g_bSwitchStateSeen = false;
        UpdateSwitchLabels();
    }
    if (m_pSwitchesDlg != nullptr && m_pSwitchesDlg->isVisible()) {
        m_pSwitchesDlg->Refresh();
    }

    // A switch command in progress holds polling off, but only for a few ticks.
    if (m_bCommandBusy) {
        if (++m_nBusyTicks <= kMaxBusyTicks) {
            return;
        }
        m_bCommandBusy = false;
        m_nBusyTicks = 0;
    }

    if (nIDEvent == kPollTimer) {
        m_bInTimer = true;
        if (IsShownPage()) {
            // On serial and UDP the reply comes later, so the box shows the previous reply's text.
            m_pMainDlg->PollStatus();
            ShowDisplayText(m_pMainDlg->DisplayText());
            ShowLinkState();
        }
        m_bInTimer = false;
    }
    // After the poll, whose reply (within the send on USB) brings the alarms.
    if (m_pAlarmsDlg != nullptr && m_pAlarmsDlg->isVisible()) {
        m_pAlarmsDlg->Refresh();
    }

    if (m_bReportRequested) {
        m_bReportRequested = false;
        WriteReport();
    }
    m_bInTimer = false;
}

void CQMD416Page::WriteReport() {
    if (m_pMainDlg == nullptr) {
        return;
    }
    m_pMainDlg->RequestReadback();
    Platform::PumpWait(kReadbackWaitMs);
    m_strLastReportPath.clear();
    // A cut status reply left zeros in the record: the display shows them as such, a report
    // would pass them for a reading.
    if (const CDeviceLink& link = m_pMainDlg->Link(); link.StatusIncomplete()) {
        Platform::MessageBox("The status report was not written: the last status reply was incomplete (" +
                                 std::to_string(link.m_nStatusBytes) + " of " +
                                 std::to_string(link.m_nStatusLayoutBytes) + " bytes).\r\nPlease try again.",
                             "QMD416 Status Report", Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    // Values the instrument no longer confirms would be written as if read now.
    if (const CInstrumentSession& session = m_pMainDlg->Session(); !session.StatusIsCurrent()) {
        Platform::MessageBox("The status report was not written: " + session.NotCurrentReason() +
                                 ".\r\nThe values shown are not the instrument's present ones; the report "
                                 "can be written once its status comes in again.",
                             "QMD416 Status Report", Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    if (!m_pMainDlg->WriteStatusReport(&m_strLastReportPath)) {
        Platform::MessageBox("The status report could not be written to\r\n" + m_strLastReportPath +
                                 "\r\nPlease check that the folder exists and can be written.",
                             "QMD416 Status Report", Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    // The folder depends on where the program runs and on a setting, so say where it went.
    SetDlgItemText(IDC_STATUS_LINE, "Status Report: " + m_strLastReportPath);
}

void CQMD416Page::OnReportFolder() {
    std::string folder = m_pMainDlg != nullptr ? m_pMainDlg->ReportFolder() : std::string();
    // The same string is the starting folder and the result. When the choice is cancelled, neither
    // the setting nor the status line changes.
    if (!Platform::ChooseFolder("Status Report Folder", folder, folder)) {
        return;
    }
    Platform::SaveChosenReportFolder(folder);
    SetDlgItemText(IDC_STATUS_LINE, "Status reports go to " + folder);
}

CTrendsWindow* CQMD416Page::TrendsWindow() const {
    return m_pTrends.data();
}

void CQMD416Page::OnTrends() {
    if (m_pMainDlg == nullptr) {
        return;
    }
    if (m_pTrends.isNull()) {
        m_pTrends = new CTrendsWindow(m_pMainDlg->Session(), GetWindow());
    }
    m_pTrends->show();
    m_pTrends->raise();
    m_pTrends->activateWindow();
}

// Keeps the operator's place in the box while the text is replaced every second.
void CQMD416Page::ShowDisplayText(const std::string& text) {
    auto* pEdit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_STATUS_DISPLAY));
    if (pEdit == nullptr) {
        return;
    }
    const QString shown = Platform::FromAnsiLines(text);
    // The alarms are judged on the record the text was made from, now, so that they match it.
    std::vector<Alarm> alarms = AlarmsOfHeldStatus();
    if (pEdit->toPlainText() == shown && alarms == m_shownAlarms) {
        return;
    }
    if (alarms != m_shownAlarms) {
        m_shownAlarms = std::move(alarms);
        m_bDecorated = false;
    }
    if (pEdit->toPlainText() != shown) {
        const int nScroll = pEdit->verticalScrollBar()->value();
        pEdit->setPlainText(shown);
        pEdit->verticalScrollBar()->setValue(nScroll);
    }
    ShowLinkState();
}

std::string CQMD416Page::LostLinkText() const {
    if (m_pMainDlg == nullptr) {
        return {};
    }
    const CInstrumentSession& session = m_pMainDlg->Session();
    if (!session.IsLinkWatched() || session.Health().State() != LinkState::Lost) {
        return {};
    }
    return "Nothing was sent: the link to the instrument is lost (" + session.NotCurrentReason() + ").";
}

std::vector<Alarm> CQMD416Page::AlarmsOfHeldStatus() const {
    if (m_pMainDlg == nullptr) {
        return {};
    }
    const CInstrumentSession& session = m_pMainDlg->Session();
    // A cut reply's zeros are no readings.
    if (!session.StatusValid() || session.Link().StatusIncomplete()) {
        return {};
    }
    return CAlarmLimits::Evaluate(session.Status(), session.Limits());
}

LinkState CQMD416Page::ShownLinkState() const {
    if (m_pMainDlg == nullptr || !m_pMainDlg->Session().IsLinkWatched()) {
        return LinkState::Live; // nothing watches the link: its values are shown as they come
    }
    return m_pMainDlg->Session().Health().State();
}

void CQMD416Page::ShowLinkState() {
    const LinkState state = ShownLinkState();
    const std::string banner = m_pMainDlg != nullptr ? m_pMainDlg->Session().LinkBannerText() : std::string();
    if (m_lblBanner.GetWindow() != nullptr) {
        if (!banner.empty()) {
            const bool bLost = state == LinkState::Lost;
            m_lblBanner.SetBkColor(bLost ? kBannerLostColour : kBannerMissingColour);
            m_lblBanner.SetTextColor(bLost ? RGB(255, 255, 255) : RGB(0, 0, 0));
            if (GetDlgItemText(IDC_LINK_BANNER) != banner) {
                m_lblBanner.SetText(banner);
            }
        }
        ShowDlgItem(IDC_LINK_BANNER, !banner.empty());
    }

    auto* pEdit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_STATUS_DISPLAY));
    if (pEdit == nullptr) {
        return;
    }
    // The box may still show the previous reply's text (serial and UDP): its own text counts.
    const std::string text = Platform::ToAnsiLines(pEdit->toPlainText());
    if (m_bDecorated && state == m_decoratedState && text == m_strDecoratedText) {
        return;
    }
    m_bDecorated = true;
    m_decoratedState = state;
    m_strDecoratedText = text;
    const bool bCurrent = state == LinkState::Live;
    QPalette palette = m_displayPalette;
    if (!bCurrent) {
        palette.setColor(QPalette::Text, ToQColor(kNotCurrentTextColour));
    }
    pEdit->setPalette(palette);
    // The lamps and cells show states only from a reply of this connection, and not once the
    // link is lost: values that old say nothing about the channels now.
    const bool bDark = state != LinkState::Live && state != LinkState::Stale;
    ShowStateColours(text, bCurrent, bDark);
}

// Colour only: the table's text stays exactly as built, the state cells get their light's colour
// behind them (paler, and the text grey, while the values are not current).
void CQMD416Page::ShowStateColours(const std::string& text, bool bCurrent, bool bDark) {
    if (auto* pEdit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_STATUS_DISPLAY))) {
        QList<QTextEdit::ExtraSelection> selections;
        // One cell of the table in its colours; faded towards white, with grey text, when the
        // values are not current.
        const auto addCell = [&](std::size_t nLine, std::size_t nColumn, std::size_t nLength,
                                 QColor background, QColor foreground) {
            const QTextBlock block = pEdit->document()->findBlockByNumber(static_cast<int>(nLine));
            if (!block.isValid()) {
                return;
            }
            QTextEdit::ExtraSelection selection;
            selection.cursor = QTextCursor(block);
            selection.cursor.setPosition(block.position() + static_cast<int>(nColumn));
            selection.cursor.setPosition(block.position() + static_cast<int>(nColumn + nLength),
                                         QTextCursor::KeepAnchor);
            if (!bCurrent) {
                background = QColor((background.red() + 255) / 2, (background.green() + 255) / 2,
                                    (background.blue() + 255) / 2);
                foreground = ToQColor(kNotCurrentTextColour);
            }
            selection.format.setBackground(background);
            selection.format.setForeground(foreground);
            selections.append(selection);
        };
        for (const StateCell& cell : bDark ? StateCells{} : ChannelLightMap::FindStateCells(text)) {
            if (cell.bPresent) {
                addCell(cell.nLine, cell.nColumn, cell.nLength,
                        ProductPictures::LightColour(ChannelLightMap::ForState(cell.code)),
                        QColor(Qt::black));
            }
        }
        // Values out of range, after the state cells.
        for (const AlarmCell& cell :
             bDark ? std::vector<AlarmCell>{} : AlarmCellMap::FindCells(text, m_shownAlarms)) {
            addCell(cell.nLine, cell.nColumn, cell.nLength, ProductPictures::AlarmColour(),
                    QColor(Qt::white));
        }
        pEdit->setExtraSelections(selections);
    }

    ShowAccessibleStates(text, bDark);
    const ChannelLights lights = ChannelLightMap::FromTable(text, bDark);
    const AlarmMarks marks = bDark ? AlarmMarks{} : AlarmCellMap::Marks(m_shownAlarms);
    auto* pPicture = qobject_cast<QLabel*>(GetDlgItem(IDC_PICTURE_SIDE));
    if ((lights == m_lights && marks == m_marks) || pPicture == nullptr) {
        return;
    }
    m_lights = lights;
    m_marks = marks;
    const qreal ratio = pPicture->devicePixelRatioF();
    QPixmap pixmap = ProductPictures::DrawArraySide(pPicture->size() * ratio, m_lights, m_marks);
    pixmap.setDevicePixelRatio(ratio);
    pPicture->setPixmap(pixmap);
}

// What a screen reader finds in the drawn parts: the lamps' states and the table's cells.
void CQMD416Page::ShowAccessibleStates(const std::string& text, bool bDark) {
    if (QWidget* pPicture = GetDlgItem(IDC_PICTURE_SIDE)) {
        const AlarmMarks marks = bDark ? AlarmMarks{} : AlarmCellMap::Marks(m_shownAlarms);
        AccessibleItems::SetItems(pPicture, QAccessible::Graphic,
                                  QCoreApplication::translate("Accessibility", "Channel lamps"),
                                  Accessibility::LampItems(pPicture->size(), text, bDark, marks));
    }
    if (QWidget* pDisplay = GetDlgItem(IDC_STATUS_DISPLAY)) {
        const std::vector<AlarmCell> alarms =
            bDark ? std::vector<AlarmCell>{} : AlarmCellMap::FindCells(text, m_shownAlarms);
        AccessibleItems::SetItems(pDisplay, QAccessible::Table,
                                  QCoreApplication::translate("Accessibility", "QMD416 Status"),
                                  Accessibility::StatusCells(text, alarms), Platform::FromAnsiLines(text));
    }
}

void CQMD416Page::OnSwitchDoubleClick(int nIndex) {
    const auto i = static_cast<std::size_t>(nIndex);
    const CSwitchStates* pStates = SwitchStates();
    SendSwitchToggle(std::string(CConfigText::kSwitchNames[i]),
                     pStates != nullptr && pStates->g_SwitchStates[i]);
}

void CQMD416Page::SendSwitchToggle(const std::string& strName, bool bCurrentState) {
    if (m_pMainDlg == nullptr) {
        return;
    }
    // Set before the wait below, so that ticks arriving during it do not start another poll.
    m_bCommandBusy = true;
    m_nBusyTicks = 0;
    // Let a status poll that is running (we may be inside its wait) finish first.
    for (int nWaits = 0; m_bInTimer && nWaits < kMaxPollWaits; ++nWaits) {
        Platform::PumpWait(kPollWaitMs);
    }
    const std::string text = strName + "=" + (bCurrentState ? "OFF" : "ON") + ";";
    m_pMainDlg->SendCommandText(CMD_TEXT_CONFIGURATION, text);
    Platform::PumpWait(kSwitchWaitMs);
    // The readback's reply brings the new state; the next tick recolours the label.
    m_pMainDlg->SendCommandText(CMD_READ_TEXT_CONFIGURATION, text);
    Platform::PumpWait(kSwitchWaitMs);
    m_bCommandBusy = false;
    m_nBusyTicks = 0;
}

void CQMD416Page::ToggleSwitch(std::size_t nIndex) {
    if (m_pMainDlg == nullptr || nIndex >= kSwitchCount) {
        return;
    }
    const CSwitchStates* pStates = SwitchStates();
    const bool bOn = pStates != nullptr && pStates->g_SwitchStates[nIndex];
    if (const std::string why = LostLinkText(); !why.empty()) {
        if (m_pSwitchesDlg != nullptr) {
            m_pSwitchesDlg->SetMessage(why);
        }
        return;
    }
    if (CSwitchCommand::NeedsConfirmation(nIndex, bOn) &&
        Platform::MessageBox(CSwitchCommand::kHvOnQuestion, CSwitchesDlg::kTitle,
                             Platform::MB_OKCANCEL | Platform::MB_ICONWARNING) != Platform::IDOK) {
        if (m_pSwitchesDlg != nullptr) {
            m_pSwitchesDlg->SetMessage(CSwitchCommand::kHvOnCancelled);
        }
        return;
    }
    // The switch with its verification, as every front end has it: the command, then the switch
    // read back, each waiting for its own answer.
    m_bCommandBusy = true;
    m_nBusyTicks = 0;
    // Let a status poll that is running (we may be inside its wait) finish first.
    for (int nWaits = 0; m_bInTimer && nWaits < kMaxPollWaits; ++nWaits) {
        Platform::PumpWait(kPollWaitMs);
    }
    ExchangeTiming timing;
    timing.nRetries = 0;
    timing.nTimeoutMs = kSwitchWaitMs;
    CInstrumentOperations operations(m_pMainDlg->Session());
    const OperationResult result = CInstrumentOperations::Wait([&](CInstrumentOperations::Done done) {
        operations.Switch(std::string(CConfigText::kSwitchNames[nIndex]), !bOn, timing, std::move(done));
    });
    m_bCommandBusy = false;
    m_nBusyTicks = 0;
    if (m_pSwitchesDlg == nullptr) {
        return;
    }
    const bool bRefused = result.failure == OperationFailure::Refused;
    m_pSwitchesDlg->SetMessage(
        CSwitchCommand::ResultText(nIndex, bOn, pStates != nullptr && pStates->g_SwitchStates[nIndex],
                                   bRefused, m_pMainDlg->Link().m_strLastAck));
    m_pSwitchesDlg->Refresh();
}

void CQMD416Page::OnSwitches() {
    if (m_pSwitchesDlg == nullptr) {
        std::array<std::string, kSwitchCount> labels;
        for (std::size_t i = 0; i < kSwitchCount; ++i) {
            labels[i] = GetDlgItemText(IDC_SWITCH_FIRST + static_cast<int>(i));
        }
        m_pSwitchesDlg = new CSwitchesDlg(
            labels, [this] { return static_cast<const CSwitchStates*>(SwitchStates()); },
            [this](std::size_t i) { ToggleSwitch(i); }, GetWindow());
    }
    // The states as the instrument has them now.
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->RequestReadback();
    }
    m_pSwitchesDlg->Refresh();
    m_pSwitchesDlg->show();
    m_pSwitchesDlg->raise();
    m_pSwitchesDlg->activateWindow();
}

void CQMD416Page::OnAlarms() {
    if (m_pAlarmsDlg == nullptr) {
        m_pAlarmsDlg = new CAlarmListDlg(
            [this]() -> CAlarmList* {
                return m_pMainDlg != nullptr ? &m_pMainDlg->Session().Alarms() : nullptr;
            },
            GetWindow());
    }
    m_pAlarmsDlg->Refresh();
    m_pAlarmsDlg->show();
    m_pAlarmsDlg->raise();
    m_pAlarmsDlg->activateWindow();
}

void CQMD416Page::OnExit() {
    SetPageTimer(kPollTimer, false);
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->Session().StopLinkWatch();
        m_pMainDlg->Finish();
    }
}

// Back to the connection page, to choose another interface or instrument. The poll timer keeps
// running but sends nothing while this page is not shown; the link is watched again once the
// page is shown after the next "Connect".
void CQMD416Page::OnChangeConnection() {
    if (m_pMainDlg == nullptr) {
        return;
    }
    m_bReportRequested = false;
    m_pMainDlg->Session().StopLinkWatch();
    m_pMainDlg->SetActivePageByIndex(m_pMainDlg->GetPageIndex(this) - 1);
}

void CQMD416Page::OnAdvanced() {
    if (m_pMainDlg != nullptr) {
        // Opens whichever page follows this one, so it depends on the order in which the main
        // dialog added its pages.
        m_pMainDlg->SetActivePageByIndex(m_pMainDlg->GetPageIndex(this) + 1);
    }
}

void CQMD416Page::OnStatusReport() {
    // Only leaves a request: the report is written at the end of a later tick, after that tick's
    // poll, and not inside the click.
    m_bReportRequested = true;
}

void CQMD416Page::OnWriteConfiguration() {
    std::string path;
    if (!Platform::ChooseFile(
            true, "Open Configuration", std::string(CFileFilters::GetFilter(CFileFilters::FILTER_CONFIG)),
            "cfg", m_pMainDlg != nullptr ? m_pMainDlg->ConfigurationFolder() : std::string(), path)) {
        return;
    }
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->Link().g_strReadbackText = path;
    }
    std::string text;
    std::string error;
    // Part of a file is never sent: a file that cannot be read whole is refused with the reason.
    if (!CConfigFile::ReadConfigurationFile(path, text, error)) {
        Platform::MessageBox(error + "\r\nNothing was sent.", "Open Configuration",
                             Platform::MB_OK | Platform::MB_ICONSTOP);
        return;
    }
    // The status line names the last file that was sent, not one that was refused or empty.
    if (m_pMainDlg != nullptr && !ReviewAndSend(path, text)) {
        return;
    }
    SetDlgItemText(IDC_STATUS_LINE, path);
}

bool CQMD416Page::ReviewAndSend(const std::string& path, const std::string& text) {
    constexpr const char* kCaption = "Write Configuration";
    if (text.empty()) {
        Platform::MessageBox("Nothing was sent: " + CConfigReview::NothingToSendReason(path) + ".", kCaption,
                             Platform::MB_OK | Platform::MB_ICONWARNING);
        return false;
    }
    if (const std::string why = LostLinkText(); !why.empty()) {
        Platform::MessageBox(why, kCaption, Platform::MB_OK | Platform::MB_ICONWARNING);
        return false;
    }
    // The poll stays away while the readback and the write wait for their replies.
    m_bCommandBusy = true;
    m_nBusyTicks = 0;
    const ConfigDiffRequest request{path, CConfigReview::Read(m_pMainDlg->Link(), text)};
    m_bCommandBusy = false;
    m_nBusyTicks = 0;
    // The readback brought other text; the chosen path is what this place holds afterwards.
    m_pMainDlg->Link().g_strReadbackText = path;
    const ConfigDiffChoice choice = CConfigDiffDlg::Ask(request, GetWindow());
    if (choice == ConfigDiffChoice::Cancel) {
        return false;
    }
    const bool bKeep = choice == ConfigDiffChoice::SendAndKeep;
    m_bCommandBusy = true;
    m_nBusyTicks = 0;
    // The write in several requests is the layer's: each request after the previous one's
    // acknowledge, without resending, and confirmed by reading back what it sets.
    ExchangeTiming timing;
    timing.nRetries = 0;
    timing.nTimeoutMs = CDeviceLink::kConfigAckWaitMs;
    CInstrumentOperations operations(m_pMainDlg->Session());
    const OperationResult result = CInstrumentOperations::Wait([&](CInstrumentOperations::Done done) {
        operations.WriteConfiguration(text, bKeep, timing, std::move(done));
    });
    m_bCommandBusy = false;
    m_nBusyTicks = 0;
    const bool bDone = CConfigReview::Succeeded(result);
    Platform::MessageBox(CConfigReview::ResultText(result, CConfigText::Commands(text).size(), bKeep,
                                                   m_pMainDlg->Link().m_strLastAck),
                         kCaption,
                         Platform::MB_OK | (bDone ? Platform::MB_ICONINFORMATION : Platform::MB_ICONWARNING));
    return CConfigReview::Sent(result);
}
