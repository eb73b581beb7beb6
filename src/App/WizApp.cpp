#include "App/WizApp.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <unistd.h>

#include "App/AppObjects.h"
#include "App/ConnectPage.h"
#include "App/QMD416Dlg.h"
#include "App/Resources.h"
#include "DeviceIO/CommSettings.h"
#include "Platform/MessageBox.h"
#if __has_include("App/QMD416Page.h") && __has_include("App/AdvancedPage.h")
#include "App/AdvancedPage.h"
#include "App/QMD416Page.h"
#define QMD416_HAVE_PAGES 1
#endif

CWizApp::CWizApp() : m_fnStartNetwork(&CWizApp::StartNetworkLayer) {}

bool CWizApp::StartNetworkLayer() {
    const int h = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (h < 0) {
        return false;
    }
    ::close(h);
    return true;
}

bool CWizApp::InitInstance() {
    AppResources::Register();

    if (!m_fnStartNetwork || !m_fnStartNetwork()) {
        Platform::MessageBox("Windows sockets initialization failed.", "QMD416", Platform::MB_OK);
        return false;
    }

    QCoreApplication::setOrganizationName(QString::fromLatin1(CCommSettings::kProfileCompany));

    auto* pDlg = new CQMD416Dlg();
    m_pMainWnd = pDlg;

    // Before any page exists, so that their construction and initialisation see the loaded values.
    pDlg->Settings().LoadSettings();

    auto* pConnectPage = new CConnectPage();
    pDlg->AddPage(pConnectPage, IDD_CONNECT_PAGE);
#ifdef QMD416_HAVE_PAGES
    auto* pStatusPage = new CQMD416Page();
    auto* pAdvancedPage = new CAdvancedPage();
    pDlg->AddPage(pStatusPage, IDD_STATUS_PAGE);
    pDlg->AddPage(pAdvancedPage, IDD_ADVANCED_PAGE);
#endif

    if (m_fnWizardReady) {
        m_fnWizardReady(*pDlg);
    }
    m_nModalResult = pDlg->DoModal();
    Platform::MessageBox(m_nModalResult == CWizardDialog::ID_WIZFINISH ? "Finished Wizard"
                                                                       : "Cancelled Wizard",
                         "QMD416", Platform::MB_OK);

#ifdef QMD416_HAVE_PAGES
    delete pAdvancedPage;
    delete pStatusPage;
#endif
    delete pConnectPage;
    delete pDlg;
    m_pMainWnd = nullptr;
    return false;
}
