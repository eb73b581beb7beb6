// qmd416: the operator's program.

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "App/Accessibility.h"
#include "App/AppObjects.h"
#include "App/AppOptions.h"
#include "App/DemoScript.h"
#include "App/DisplayCheck.h"
#include "App/FleetDemo.h"
#include "App/FleetWindow.h"
#include "App/HistoryOnDisk.h"
#include "App/QMD416Dlg.h"
#include "App/Resources.h"
#include "App/Translations.h"
#include "App/WizApp.h"
#include "BuildInfo.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Platform/MessageBox.h"
#include "Platform/MessageBoxWidgets.h"

namespace {

// The fleet window over the profile's list, each instrument with a session of its own.
int RunFleet(const CAppOptions& options, CFleetDemo& script) {
    CFleetMember::UsbBackendFactory usbBackend;
    if (options.m_bSimulatedUsb) {
        const int nDevices = options.m_nSimUsbDevices;
        usbBackend = [nDevices] { return std::make_unique<CSimUsbBackend>(nDevices); };
    }
    AppResources::Register();
    // The wizard's start installs it; the fleet's windows need the same interfaces.
    Accessibility::InstallFactory();
    CFleetWindow window(AppObjects::CommSettings(), usbBackend);
    window.LoadFromProfile();
    window.show();
    if (!options.m_strDemoScript.empty()) {
        Platform::SetMessageBoxHook([](const Platform::MessageBoxRequest& r) {
            std::printf("message: %s\n", r.text.c_str());
            std::fflush(stdout);
            return int(Platform::IDOK);
        });
        script.Start(window);
    }
    QApplication::exec();
    return script.Failed() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    CAppOptions options;
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Options are read before the display is opened, so that --help and mistakes need none.
    if (!options.Parse(args)) {
        std::fprintf(stderr, "qmd416: %s\n", options.m_strError.c_str());
        return 2;
    }
    if (options.m_bHelp) {
        std::fputs(CAppOptions::HelpText().c_str(), stdout);
        return 0;
    }
    if (options.m_bVersion) {
        std::printf("qmd416 %s\n", QMD416_VERSION_TEXT);
        return 0;
    }
    CDemoScript script;
    CFleetDemo fleetScript;
    std::string strError;
    if (!options.m_strDemoScript.empty() &&
        !(options.m_bFleet ? fleetScript.Load(options.m_strDemoScript, strError)
                           : script.Load(options.m_strDemoScript, strError))) {
        std::fprintf(stderr, "qmd416: %s\n", strError.c_str());
        return 2;
    }

    // The network options are checked here too, before the display opens: a mistake in them must be
    // told in one line even where no display can be had.
    if (NetworkOptions network;
        !options.Network(network, strError) || !CCommSettings().ApplyNetwork(network, strError)) {
        std::fprintf(stderr, "qmd416: %s\n", strError.c_str());
        return 2;
    }

    if (const std::string missing = DisplayCheck::MissingDisplay(DisplayCheck::ProcessEnvironment);
        !missing.empty()) {
        std::fprintf(stderr, "qmd416: %s\n", missing.c_str());
        return 2;
    }
    DisplayCheck::CStartGuard displayGuard; // a display that is named but cannot be opened
    QApplication app(argc, argv);
    displayGuard.Release();
    Translations::Install(options.m_strLanguage);
    Platform::UseWidgetMessageBoxes();
    if (!options.Apply(AppObjects::CommSettings(), AppObjects::Socket(), AppObjects::Usb())) {
        std::fprintf(stderr, "qmd416: %s\n", options.m_strError.c_str());
        return 2;
    }

    if (options.m_bFleet) {
        return RunFleet(options, fleetScript);
    }

    std::unique_ptr<CHistoryOnDisk> pHistory;
    if (!options.m_strHistoryFolder.empty()) {
        pHistory = std::make_unique<CHistoryOnDisk>(AppObjects::Session(), options.m_strHistoryFolder,
                                                    options.m_nHistoryDays);
    }

    CWizApp theApp;
    if (!options.m_strDemoScript.empty()) {
        // A scripted run has nobody to press OK: boxes are reported and answered at once.
        Platform::SetMessageBoxHook([](const Platform::MessageBoxRequest& r) {
            std::printf("message: %s\n", r.text.c_str());
            std::fflush(stdout);
            return int(Platform::IDOK);
        });
        theApp.m_fnWizardReady = [&script](CQMD416Dlg& dlg) { script.Start(dlg); };
    }
    theApp.InitInstance();
    return script.Failed() ? 1 : 0;
}
