/*
 * Runs the whole program as one modal wizard. InitInstance sets up process-wide services, tries
 * the network through a replaceable start function, fills the dialog's settings and alarm limits,
 * adds the pages and blocks in DoModal. It returns false on both paths, so the wizard's outcome is
 * read from m_nModalResult.
 */
#include "App/WizApp.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <unistd.h>

#include "App/Accessibility.h"
#include "App/AdvancedPage.h"
#include "App/AppObjects.h"
#include "App/ConnectPage.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "DeviceIO/CommSettings.h"
#include "Files/AlarmProfile.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "Platform/MessageBoxWidgets.h"

CWizApp::CWizApp() : m_fnStartNetwork(&CWizApp::StartNetworkLayer) {}

// Opens a UDP socket and closes it at once; nothing is sent, only whether the system grants one
// counts.
bool CWizApp::StartNetworkLayer() {
    const int h = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (h < 0) {
        return false;
    }
    ::close(h);
    return true;
}

bool CWizApp::InitInstance() {
    Platform::UseWidgetMessageBoxes();
    AppResources::Register();
    Accessibility::InstallFactory();

    // An unset function counts as a failed start and is not called.
    if (!m_fnStartNetwork || !m_fnStartNetwork()) {
        Platform::MessageBox("Windows sockets initialization failed.", "QMD416", Platform::MB_OK);
        return false;
    }

    QCoreApplication::setOrganizationName(QString::fromLatin1(CCommSettings::kProfileCompany));

    CQMD416Dlg dlg;
    // Points at a local, so it is cleared after DoModal, before dlg goes out of scope.
    m_pMainWnd = &dlg;

    // Before any page exists, so that their construction and initialisation see the loaded values.
    dlg.Settings().LoadSettings();
    std::vector<std::string> problems;
    // Problems found here are shown together in one box and don't stop the start.
    dlg.Session().Limits() = CAlarmProfile::Load(Platform::ProfilePath(), problems);
    if (!problems.empty()) {
        std::string text = "The alarm limits in " + Platform::ProfilePath() + " are not all usable:";
        for (const std::string& problem : problems) {
            text += "\r\n" + problem;
        }
        Platform::MessageBox(text + "\r\nThe defaults apply for those.", "QMD416",
                             Platform::MB_OK | Platform::MB_ICONWARNING);
    }

    // Destroyed in the reverse order, after the wizard's window (and with it the pages' windows).
    CConnectPage connectPage;
    CQMD416Page statusPage;
    CAdvancedPage advancedPage;
    // The order fixes the page indexes 0, 1 and 2 that the pages move by.
    dlg.AddPage(&connectPage, IDD_CONNECT_PAGE);
    dlg.AddPage(&statusPage, IDD_STATUS_PAGE);
    dlg.AddPage(&advancedPage, IDD_ADVANCED_PAGE);

    // Last chance to reach the complete wizard before DoModal blocks.
    if (m_fnWizardReady) {
        m_fnWizardReady(dlg);
    }
    m_nModalResult = dlg.DoModal();
    m_pMainWnd = nullptr;
    // Every result other than ID_WIZFINISH is reported as cancelled.
    Platform::MessageBox(m_nModalResult == CWizardDialog::ID_WIZFINISH ? "Finished Wizard"
                                                                       : "Cancelled Wizard",
                         "QMD416", Platform::MB_OK);
    return false;
}
