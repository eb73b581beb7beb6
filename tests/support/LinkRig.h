#pragma once
// An instrument session set up the way the tests use it.

#include <cstdint>
#include <memory>
#include <string>

#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Platform/MessageBox.h"
#include "Protocol/Ipv4Address.h"
#include "support/BoxRecorder.h"
#include "support/RecordingStatusLine.h"

namespace qmd416test {

// An instrument session on a simulated USB backend (no instrument on it until a test adds some),
// its parts named the way the tests speak of them, and the message boxes recorded from before the
// session exists until after it is gone.
struct CSessionParts {
    CBoxRecorder boxes; // first in, last out: it outlives the transports
    CInstrumentSession session{std::make_unique<CSimUsbBackend>(0)};
    CCommSettings& settings = session.Settings();
    CDppComm& comm = session.Comm();
    CDppSocket& socket = session.Socket();
    CUsbDevice& usb = session.Usb();
    CDeviceLink& link = session.Link();
};

// The session as the link tests drive it: the transports raise their boxes into the recorder and the
// link reports to a recording status line.
class CLinkRig : public CSessionParts {
public:
    CLinkRig() {
        link.SetStatusLine(&status);
        comm.SetErrorHandler(Platform::ShowErrorBox);
        socket.SetErrorHandler(Platform::ShowErrorBox);
    }
    ~CLinkRig() {
        comm.ClosePort();
        socket.Close();
    }
    CLinkRig(const CLinkRig&) = delete;
    CLinkRig& operator=(const CLinkRig&) = delete;

    // A simulated backend with `nDevices` instruments on the USB interface (not yet connected).
    CSimUsbBackend& UseSimUsb(int nDevices = 1) {
        auto backend = std::make_unique<CSimUsbBackend>(nDevices);
        CSimUsbBackend& sim = *backend;
        usb.SetBackend(std::move(backend));
        settings.m_nCurrentInterface = INTERFACE_USB;
        return sim;
    }

    // The Ethernet interface, its socket open and aimed at a loopback port.
    bool UseUdp(int nPort) {
        settings.m_nCurrentInterface = INTERFACE_ETHERNET;
        if (!socket.IsOpen() && !socket.OpenSocket(&link)) {
            return false;
        }
        socket.m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
        socket.m_nRemotePort = static_cast<std::uint16_t>(nPort);
        return true;
    }

    // The RS232 interface on COM`nPort` of `folder` (opened anew), its reader running.
    bool UseSerial(const std::string& folder, int nPort) {
        settings.m_nCurrentInterface = INTERFACE_RS232;
        comm.ClosePort();
        comm.SetPortFolder(folder);
        return comm.OpenPort(&link, nPort, 115200, 'N', 8, 1, EV_RXCHAR, 4096) && comm.StartReader();
    }

    CRecordingStatusLine status;
};

} // namespace qmd416test
