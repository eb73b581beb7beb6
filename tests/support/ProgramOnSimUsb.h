#pragma once
// The program's dialog as it stands once a USB instrument was found: a session on a simulated
// backend with one instrument, connected, and the pages in the program's order (a stand-in for the
// connection page, the status page, the advanced page). Register the templates first
// (RegisterTemplatesWithStandIn).

#include <memory>

#include "App/AdvancedPage.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Wizard/WizardPage.h"

namespace qmd416test {

class CProgramOnSimUsb {
public:
    explicit CProgramOnSimUsb(int nStandInId) : standIn(nStandInId) {
        session.Settings().m_nCurrentInterface = INTERFACE_USB;
        m_bConnected = session.Usb().ConnectDevice(0) == CUsbDevice::kConnected;
        dlg.AddPage(&standIn, nStandInId);
        dlg.AddPage(&status, IDD_STATUS_PAGE);
        dlg.AddPage(&advanced, IDD_ADVANCED_PAGE);
    }
    CProgramOnSimUsb(const CProgramOnSimUsb&) = delete;
    CProgramOnSimUsb& operator=(const CProgramOnSimUsb&) = delete;

    bool Connected() const { return m_bConnected; }
    CSimUsbBackend& Sim() { return static_cast<CSimUsbBackend&>(session.Usb().Backend()); }

    CInstrumentSession session{std::make_unique<CSimUsbBackend>(1)};
    // The dialog must not outlive its pages.
    CWizardPage standIn;
    CQMD416Page status;
    CAdvancedPage advanced;
    CQMD416Dlg dlg{session};

private:
    bool m_bConnected = false;
};

} // namespace qmd416test
