#include "App/FleetStatusWindow.h"

#include <QWidget>

#include "App/FleetMember.h"
#include "App/ResourceIds.h"
#include "Wizard/DialogBuilder.h"

bool CFleetStatusPage::OnCommand(int nID, int nCode) {
    if (nID == IDC_CHANGE_CONNECTION && nCode == BN_CLICKED) {
        return true;
    }
    return CQMD416Page::OnCommand(nID, nCode);
}

CFleetStatusWindow::CFleetStatusWindow(CFleetMember& member)
    : m_member((member.Attach(), member)), m_dlg(member.Session()) {
    // The frame's page indexes are those of this window: the status page first, then the
    // advanced page. The connection of a fleet instrument is chosen in the fleet's list.
    m_dlg.AddPage(&m_status, IDD_STATUS_PAGE);
    m_dlg.AddPage(&m_advanced, IDD_ADVANCED_PAGE);
}

CFleetStatusWindow::~CFleetStatusWindow() {
    // Nothing of the session may point into this object once it is gone.
    m_member.Attach();
    CDeviceLink& link = m_member.Session().Link();
    link.m_reportFolder = nullptr;
    link.m_captureFolder = nullptr;
    link.m_defaultConfigurationPath = nullptr;
    if (m_dlg.IsWindow()) {
        m_dlg.DestroyWindow(); // OnClosed gives the session back
    } else {
        OnClosed();
    }
}

bool CFleetStatusWindow::Show() {
    if (m_dlg.IsWindow()) {
        m_dlg.GetWindow()->raise();
        m_dlg.GetWindow()->activateWindow();
        return true;
    }
    m_member.Attach();
    m_member.Session().Link().SetStatusLine(&m_dlg);
    if (!m_dlg.ShowModeless()) {
        OnClosed();
        return false;
    }
    // The two texts the connection page gives the status page when it hands over.
    const FleetEntry& entry = m_member.Entry();
    const FleetSnapshot& snap = m_member.Snapshot();
    m_status.SetDlgItemText(IDC_SERIAL_NUMBER,
                            snap.bHasStatus ? std::to_string(snap.nSerialNumber) : entry.strSerialNumber);
    std::string connection;
    switch (entry.transport) {
    case ::Transport::Serial:
        connection = "RS232 - " + entry.strAddress;
        break;
    case ::Transport::Usb:
        connection = "USB - WinUSB";
        break;
    case ::Transport::Udp:
        connection = "IP " + entry.strAddress;
        break;
    }
    m_status.SetDlgItemText(IDC_COMM_PORT, connection);
    QWidget* pWnd = m_dlg.GetWindow();
    pWnd->setAccessibleDescription(QString::fromStdString(m_member.Entry().strName));
    m_pGuard = pWnd;
    QObject::connect(pWnd, &QObject::destroyed, [this] { OnClosed(); });
    return true;
}

// The page stopped the link watch when it ended; the fleet watches and polls again.
void CFleetStatusWindow::OnClosed() {
    m_member.Session().Link().SetStatusLine(nullptr);
    m_member.TakeBackErrors();
    if (!m_member.Session().IsLinkWatched()) {
        m_member.Session().StartLinkWatch();
    }
    m_member.Detach();
}
