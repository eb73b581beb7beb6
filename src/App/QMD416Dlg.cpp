/*
 * Connects the main dialog to an instrument session and its link. The constructor gives the link
 * its status line, error boxes and folder callbacks; OnInitDialog then builds the window,
 * subscribes to link state changes and clears what the link kept from before. From then on status
 * texts arrive through SetStatusField, and a change of link state rewrites the reply field when it
 * speaks of a received status.
 */
#include "App/QMD416Dlg.h"

#include "Platform/Clock.h"

#include <QAction>
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>

#include "App/AboutDlg.h"
#include "App/Accessibility.h"
#include "App/AppObjects.h"
#include "App/Resources.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "Files/ConfigFile.h"
#include "Files/ProgramFolder.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "Platform/Text.h"
#include "Status/QMD416Status.h"
#include "Wizard/DialogTemplate.h"

CQMD416Dlg::CQMD416Dlg(CDialog* pParent) : CQMD416Dlg(AppObjects::Session(), pParent) {}

CQMD416Dlg::CQMD416Dlg(CInstrumentSession& session, CDialog* pParent)
    : CWizardDialog(IDD_QMD416_DIALOG, pParent), m_session(session), m_link(session.Link()),
      m_hIcon(AppResources::AppIcon()) {
    m_link.SetStatusLine(this);
    // The transports report their failures; the program shows them as boxes.
    Comm().SetErrorHandler(Platform::ShowErrorBox);
    Socket().SetErrorHandler(Platform::ShowErrorBox);
    m_link.m_strProgramFolder = ::ProgramFolder();
    // The folders are handed over as callbacks and worked out at each call, while the program
    // folder above is stored once. The callbacks hold this dialog's address, so they must not be
    // called after it is gone.
    m_link.m_reportFolder = [this] { return ReportFolder(); };
    m_link.m_captureFolder = [this] { return Platform::CaptureFolder(ProgramFolder()); };
    m_link.m_defaultConfigurationPath = [this] {
        return Platform::DefaultConfigurationPath(ProgramFolder());
    };
}

std::string CQMD416Dlg::ReportFolder() const {
    return Platform::ReportFolder(ProgramFolder());
}

std::string CQMD416Dlg::ConfigurationFolder() const {
    return Platform::ConfigurationFolder(ProgramFolder());
}

std::string CQMD416Dlg::DefaultConfigurationText() const {
    const std::string path = Platform::DefaultConfigurationPath(ProgramFolder());
    // No default configuration gives an empty text, without trying to read a file.
    return path.empty() ? std::string() : CConfigFile::ReadConfigurationFile(path);
}

bool CQMD416Dlg::OnInitDialog() {
    SetPlaceholderID(IDC_PLACEHOLDER);
    CWizardDialog::OnInitDialog();
    Accessibility::DescribeControls(*this, IDD_QMD416_DIALOG);

    if (QWidget* pWnd = GetWindow()) {
        pWnd->setWindowIcon(m_hIcon);
    }
    AddAboutEntry();
    if (QWidget* pWnd = GetWindow()) {
        // The window is the connection's context object: Qt drops the connection when the window
        // is destroyed, so the lambda is not called for a closed window.
        QObject::connect(&m_session, &CInstrumentSession::LinkStateChanged, pWnd,
                         [this] { OnLinkStateChanged(); });
    }

    m_link.m_bMiscDataRequested = false;
    m_link.m_strLastCommand.clear();
    m_link.m_bSavePackets = false;
    m_link.m_bSingleLinePerByte = false;
    // Until this flag is set again, ShowAbout leaves out the status summary.
    m_link.g_bArrayStatusValid = false;
    m_link.g_strConfigurationName.clear();
    return true;
}

// Linux window managers give a program no system menu to extend, so the About entry sits on the
// frame's context menu and on F1.
void CQMD416Dlg::AddAboutEntry() {
    QWidget* pWnd = GetWindow();
    const std::string text = Resources::LoadString(IDS_ABOUTBOX);
    if (pWnd == nullptr || text.empty()) {
        return;
    }
    auto* pSeparator = new QAction(pWnd);
    pSeparator->setSeparator(true);
    auto* pAbout = new QAction(Platform::FromAnsi(text), pWnd);
    QObject::connect(pAbout, &QAction::triggered, pWnd, [this] { OnSysCommand(IDM_ABOUTBOX); });
    pWnd->addAction(pSeparator);
    pWnd->addAction(pAbout);
    // With this policy Qt builds the context menu from the widget's own actions; without it the
    // two added above would not appear on a right click.
    pWnd->setContextMenuPolicy(Qt::ActionsContextMenu);
    auto* pShortcut = new QShortcut(QKeySequence(Qt::Key_F1), pWnd);
    QObject::connect(pShortcut, &QShortcut::activated, pWnd, [this] { OnSysCommand(IDM_ABOUTBOX); });
}

void CQMD416Dlg::OnSysCommand(int nID) {
    // The low four bits are ignored, as Windows programs do for system commands, so 0x1234 would
    // compare as 0x1230. IDM_ABOUTBOX must therefore have those bits zero to match.
    if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
        ShowAbout();
    }
}

void CQMD416Dlg::ShowAbout() {
    CAboutDlg about(this);
    if (m_link.g_bArrayStatusValid) {
        about.SetExtraText(CQMD416Status::FormatStatusSummary(m_link.g_ArrayStatus));
    }
    about.DoModal();
}

void CQMD416Dlg::SetStatusField(StatusField field, const std::string& strText) {
    int nControlId = IDC_STATUS_REPLY;
    switch (field) {
    case StatusField::Page:
        nControlId = IDC_STATUS_PAGE;
        break;
    case StatusField::Command:
        nControlId = IDC_STATUS_COMMAND;
        break;
    case StatusField::Reply:
        // The "received" text is not shown as given but checked against the session first, since
        // the status may already be out of date. Other replies pass unchanged.
        if (strText == kReceivedStatusText) {
            SetDlgItemText(IDC_STATUS_REPLY, ReceivedStatusText());
            return;
        }
        nControlId = IDC_STATUS_REPLY;
        break;
    case StatusField::Ack:
        nControlId = IDC_STATUS_ACK;
        break;
    }
    SetDlgItemText(nControlId, strText);
}

// Gives one of three texts: received while the status is current, lost link when the state is
// Lost, and stale for any other state.
std::string CQMD416Dlg::ReceivedStatusText() const {
    if (m_session.StatusIsCurrent()) {
        return kReceivedStatusText;
    }
    return m_session.Health().State() == LinkState::Lost ? kLostLinkText : kStaleStatusText;
}

// Only a field that names a status reply is changed; the text of any other reply stays.
void CQMD416Dlg::OnLinkStateChanged() {
    // Logged before the field is looked at, so the change is reported whatever the reply field
    // shows.
    m_linkLog.Report(m_session.TransportName(), m_session.Health().State(), m_session.NotCurrentReason());
    const std::string shown = GetDlgItemText(IDC_STATUS_REPLY);
    // The field's own text tells what it holds, so the three constants must differ from every
    // other reply, and a new status text has to be added here as well or it would never be
    // refreshed.
    if (shown == kReceivedStatusText || shown == kStaleStatusText || shown == kLostLinkText) {
        SetDlgItemText(IDC_STATUS_REPLY, ReceivedStatusText());
    }
}
