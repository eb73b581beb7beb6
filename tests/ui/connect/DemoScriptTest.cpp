// The demo script: its lines are checked before the program starts, and it drives the wizard.

#include <gtest/gtest.h>

#include <memory>

#include "App/AppObjects.h"
#include "App/DemoScript.h"
#include "App/QMD416Dlg.h"
#include "App/WizApp.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Platform/MessageBox.h"
#include "UiTestSupport.h"
#include "support/BoxRecorder.h"
#include "support/NetworkEnvironment.h"

namespace {

// Each script text goes through LoadText alone, with no wizard running, so what is tested here is
// the syntax check: step names and the kind of their arguments. Whether a control or page exists
// only shows during a run, as in the next test.
TEST(DemoScriptTest, LinesAreCheckedBeforeTheRun) {
    struct Case {
        const char* text;
        const char* error; // null: accepted
    };
    const Case cases[] = {
        {"# comment\n\nclick 2073\nwait-text 3020 5000\nwait-text 3020 5000 READY now\nshot /tmp/a b.png\n"
         "finish\n",
         nullptr},
        {"click\n", "line 1: click needs a number as argument 1"},
        {"click 20x3\n", "line 1: click needs a number as argument 1"},
        {"print hello\nwait-page 1\n", "line 2: wait-page needs a number as argument 2"},
        {"shot\n", "line 1: shot needs a text"},
        {"press 2063\n", "line 1: unknown step \"press\""},
        {"choose /tmp/a b.cfg\nclick-open 1040\nwait-window 5000\nshot-window /tmp/d.png\nwindow-click "
         "cancel\n",
         nullptr},
        {"wait-window\n", "line 1: wait-window needs a number as argument 1"},
        {"choose\n", "line 1: choose needs a text"},
        {"window-click\n", "line 1: window-click needs a text"},
        {"zoom-trends 60\n", nullptr},
        {"zoom-trends\n", "line 1: zoom-trends needs a number as argument 1"},
    };
    for (const Case& c : cases) {
        CDemoScript script;
        std::string strError;
        EXPECT_EQ(script.LoadText(c.text, strError), c.error == nullptr) << c.text;
        if (c.error != nullptr) {
            EXPECT_EQ(strError, std::string("Demo script ") + c.error);
        }
    }
    CDemoScript script;
    std::string strError;
    // A file that can't be read must make Load return false with the path in the message.
    EXPECT_FALSE(script.Load("/nonexistent/steps.txt", strError));
    EXPECT_NE(strError.find("/nonexistent/steps.txt"), std::string::npos);
}

// Runs the whole wizard once per script and judges it by Failed() and the closing box. A failed
// step ends the run as cancelled: in the second case the wait for page 2 gives up, so the "finish"
// after it doesn't take effect.
TEST(DemoScriptTest, DrivesTheWizardAndStopsOnAFailedWait) {
    CTempFolder profile("qmd416-demo-script-profile");
    UseProfileFolder(profile.Path());
    // One simulated device is needed for the first script, which waits for control 2063 to become
    // visible.
    AppObjects::Usb().SetBackend(std::make_unique<CSimUsbBackend>(1));
    std::string strError;
    ASSERT_TRUE(qmd416test::ApplyEnvironmentNetwork(AppObjects::CommSettings(), strError)) << strError;
    CBoxRecorder boxes;
    struct Case {
        const char* steps;
        bool bFailed;
        const char* closing;
    };
    // An empty profile starts on USB, where the simulated instrument is found at once.
    const Case cases[] = {
        {"wait-page 0 5000\nwait-visible 2063 5000\nclick 2\n", false, "Finished Wizard"},
        {"wait-page 0 5000\nwait-page 2 100\nfinish\n", true, "Cancelled Wizard"},
        {"click 4242\n", true, "Cancelled Wizard"},
        {"wait-page 0 5000\nshot-window /nonexistent/t.png\n", true, "Cancelled Wizard"}, // no window beside
    };
    for (const Case& c : cases) {
        // Removed before each run so that settings from an earlier case can't change the starting
        // interface.
        std::filesystem::remove_all(profile.Path());
        boxes.Clear();
        CDemoScript script;
        // All scripts here must load, even "click 4242", whose unknown control fails only when the
        // step runs.
        ASSERT_TRUE(script.LoadText(c.steps, strError)) << strError;
        CWizApp app;
        // Must be set before InitInstance, which runs the wizard to its end. The lambda holds
        // script by reference, so script is declared before app and outlives it.
        app.m_fnWizardReady = [&](CQMD416Dlg& dlg) { script.Start(dlg); };
        app.InitInstance();
        EXPECT_EQ(script.Failed(), c.bFailed) << c.steps;
        // Stops here on a wrong count, since the next line reads the first box.
        ASSERT_EQ(boxes.Count(), 1u) << c.steps;
        EXPECT_EQ(boxes.Texts()[0], c.closing) << c.steps;
    }
}

} // namespace
