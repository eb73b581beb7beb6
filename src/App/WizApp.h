#pragma once
// The application: prepares the platform, loads the communication settings, builds the wizard
// with its three pages, runs it modally once and ends. The wizard's modal loop is the program's
// only loop.

#include <functional>
#include <string>

class CQMD416Dlg;

class CWizApp {
public:
    CWizApp();

    // Runs the whole program. Always false: there is no loop to enter after it.
    bool InitInstance();

    // Starts the network layer; false ends the program before any window shows. Replaceable for
    // tests.
    std::function<bool()> m_fnStartNetwork;
    // Called once the wizard is built, just before it runs (the demo script and tests drive it).
    std::function<void(CQMD416Dlg&)> m_fnWizardReady;

    // The main dialog while the wizard runs, else null.
    CQMD416Dlg* m_pMainWnd = nullptr;
    // What DoModal returned (-1 before the wizard ran).
    int m_nModalResult = -1;

    // A UDP socket can be made: the system's network layer is there.
    static bool StartNetworkLayer();
};
