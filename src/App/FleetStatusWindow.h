#pragma once
// One fleet instrument's status page in a window of its own: the program's status and advanced
// pages over that instrument's session, from which its trends, alarms and switches open. While
// it is open the session is on the window's thread and the page polls it.

#include <QObject>
#include <QPointer>

#include "App/AdvancedPage.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"

class CFleetMember;

// The status page as a fleet window shows it: an instrument's connection is its row in the fleet,
// so "Change Connection" leaves the page (and its link watch) as it is.
class CFleetStatusPage : public CQMD416Page {
public:
    bool OnCommand(int nID, int nCode = 0) override;
};

class CFleetStatusWindow {
public:
    explicit CFleetStatusWindow(CFleetMember& member);
    ~CFleetStatusWindow();
    CFleetStatusWindow(const CFleetStatusWindow&) = delete;
    CFleetStatusWindow& operator=(const CFleetStatusWindow&) = delete;

    // Shows the window (again); false when it cannot be built.
    bool Show();
    bool IsOpen() const { return m_dlg.IsWindow(); }
    CQMD416Dlg& Dialog() { return m_dlg; }
    CQMD416Page& StatusPage() { return m_status; }
    CFleetMember& Member() { return m_member; }

private:
    void OnClosed();

    CFleetMember& m_member;
    // The dialog must not outlive its pages.
    CFleetStatusPage m_status;
    CAdvancedPage m_advanced;
    CQMD416Dlg m_dlg;
    QPointer<QObject> m_pGuard;
};
