// Shows the About box (with a sample status summary) and then the wizard frame with two sample
// pages, each for a few seconds, so that they can be looked at on a real display.
//   ui_showcase [about|wizard] [milliseconds]
#include "App/AboutDlg.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "Controls/Label.h"
#include "Controls/SXButton.h"
#include "Wizard/DialogTemplate.h"
#include "Wizard/WizardDialog.h"

#include <QApplication>
#include <QTimer>
#include <cstring>

namespace {

// The page binds its members to controls by number, so the ids used here (1050 to 1052, 1 and
// 3020) must match those in the template that RegisterSamplePage() builds.
class CSamplePage : public CWizardPage {
public:
    explicit CSamplePage(int id) : CWizardPage(id) {}
    bool OnInitDialog() override {
        for (int i = 0; i < 3; ++i) {
            // The label ids are computed as 1050, 1051 and 1052, so the three labels must keep
            // consecutive ids in the template. They are bound before they are coloured below.
            m_lbl[i].SubclassDlgItem(1050 + i, this);
        }
        m_lbl[0].SetBkColor(RGB(0, 100, 0)).SetTextColor(RGB(255, 255, 255));
        m_lbl[1].SetBkColor(RGB(255, 0, 0));
        m_lbl[2].ShowDisabledLook();
        m_btnExit.SubclassDlgItem(1, this);
        SetDlgItemText(3020,
                       "Channel  State   HV (V)\r\n   1     READY   -500.0\r\n   2     COOLING -500.0\r\n");
        return true;
    }
    bool OnCommand(int nID, int nCode) override {
        // Id 1 is the Exit button and code 0 its plain click. Any other command or notification
        // goes on to the base class.
        if (nID == 1 && nCode == 0) {
            m_pParent->Finish();
            return true;
        }
        return CWizardPage::OnCommand(nID, nCode);
    }
    CLabel m_lbl[3];
    CSXButton m_btnExit;
};

// Has to run before the wizard shows page 237, because the page's controls come from this
// template.
void RegisterSamplePage() {
    DialogTemplate page;
    page.nID = 237;
    page.cx = 410;
    page.cy = 271;
    page.nStyle = Dlg::Child | Dlg::Disabled;
    page.controls = {
        {3043, ControlKind::GroupBox, "", 7, 3, 391, 262, Ctl::Transparent},
        {3009, ControlKind::Static, "QMD416", 166, 12, 76, 12, Ctl::Center},
        {3004, ControlKind::Static, "Device Type: QM0100", 139, 29, 134, 10, Ctl::Center},
        {1050, ControlKind::Static, "HV", 17, 57, 53, 10, Ctl::Center | Ctl::Sunken | Ctl::Notify},
        {1051, ControlKind::Static, "TEC", 17, 68, 53, 10, Ctl::Center | Ctl::Sunken | Ctl::Notify},
        {1052, ControlKind::Static, "BOOT Power", 17, 79, 53, 9, Ctl::Center | Ctl::Sunken | Ctl::Notify},
        {3020, ControlKind::Edit, "", 76, 44, 275, 170, Ctl::MultiLine | Ctl::VScroll | Ctl::Border},
        {1033, ControlKind::PushButton, "Status Report", 18, 155, 53, 21, Ctl::MultiLine},
        {1040, ControlKind::PushButton, "Write Configuration", 18, 184, 53, 25, Ctl::MultiLine},
        {1, ControlKind::PushButton, "Exit", 145, 223, 119, 28, Ctl::OwnerDraw},
        {1039, ControlKind::Static, "QMD416 Configuration", 13, 243, 124, 10, 0},
        {3000, ControlKind::Static, "", 8, 254, 309, 10, Ctl::Center | Ctl::Border},
        {3005, ControlKind::Static, "IP 127.0.0.1", 316, 254, 81, 10, Ctl::Center | Ctl::Border},
    };
    Resources::RegisterTemplate(page);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    AppResources::Register();
    QApplication::setWindowIcon(AppResources::AppIcon());
    const char* what = argc > 1 ? argv[1] : "about";
    // atoi() gives 0 for text that is not a number, so the window then closes as soon as its loop
    // runs.
    const int ms = argc > 2 ? std::atoi(argv[2]) : 3000;
    if (std::strcmp(what, "about") == 0) {
        CAboutDlg about;
        about.SetExtraText("--------------------------------\r\nDevice Type: QM0100\r\n"
                           "Firmware Version: 6.08.01\r\nQMD416 Serial Number: 123456\r\n");
        // The timer is armed first because DoModal() blocks until the dialog ends. The lambda may
        // hold a reference to the local dialog, since it fires inside that call. Its result 1
        // becomes exit code 0; any other way of closing gives 1.
        QTimer::singleShot(ms, [&] { about.EndDialog(1); });
        return about.DoModal() == 1 ? 0 : 1;
    }
    // Any first argument other than "about" leads here, not only "wizard".
    RegisterSamplePage();
    CWizardDialog wizard(IDD_QMD416_DIALOG);
    wizard.SetPlaceholderID(1010);
    CSamplePage page(237);
    wizard.AddPage(&page, 237);
    // The timer and the Exit button both end in Finish(), so either way the process returns 0.
    QTimer::singleShot(ms, [&] { wizard.Finish(); });
    return wizard.DoModal() == CWizardDialog::ID_WIZFINISH ? 0 : 1;
}
