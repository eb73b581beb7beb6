#pragma once
// One connection of qmd416ctl to the instrument: the communication settings, the three transports
// and the link, the same objects the program uses. Unlike the program it waits for every reply,
// with a time-out and a bounded number of resends, in the Qt event loop (so serial hand-overs and
// UDP notifications are served while it waits). Runs on the main thread only.

#include <functional>
#include <memory>
#include <string>

#include "CtlArguments.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/UsbDevice.h"

class QEventLoop;
class QSocketNotifier;

class CCtlSession {
public:
    explicit CCtlSession(const CtlOptions& options);
    ~CCtlSession();
    CCtlSession(const CCtlSession&) = delete;
    CCtlSession& operator=(const CCtlSession&) = delete;

    // Applies the network options and the environment to the settings. False on a bad value.
    bool ApplySettings(std::string& strError);

    // Opens the chosen transport for the link. False with the reason when it cannot be opened.
    bool Open(std::string& strError);
    // The exit code for a failed Open: bad input (a file given as the serial port) or no instrument.
    int OpenFailureCode() const { return m_nOpenFailureCode; }

    // Sends with `send` and waits for a reply that `accept` takes (it sees every dispatched reply
    // that passed the frame checks); sends again when none came within the time-out, as often as
    // the retries allow. False with the reason when no reply was taken or the wait was interrupted.
    bool Exchange(const std::function<void()>& send,
                  const std::function<bool(PacketKind, const RxPacket&)>& accept, std::string& strError);

    // Serves events for `milliseconds`, or until `done` holds or an interrupt came; returns `done()`.
    bool WaitFor(int milliseconds, const std::function<bool()>& done = {});

    // SIGINT and SIGTERM end waits; Interrupted() tells whether one came.
    void CatchInterrupts();
    bool Interrupted() const { return m_bInterrupted; }

    // The connection text of a device found on the serial port or on USB.
    std::string LocalConnectionText() const;

    // True once a reply could not be saved as a capture file (the reason has been printed).
    bool CaptureFailed() const { return m_bCaptureFailed; }

    CDeviceLink& Link() { return m_link; }
    CDppSocket& Socket() { return m_socket; }
    CCommSettings& Settings() { return m_settings; }
    const CtlOptions& Options() const { return m_options; }

private:
    bool OpenUdp(std::string& strError);
    bool OpenSerial(std::string& strError);
    bool OpenUsb(std::string& strError);
    void OnInterrupt();

    const CtlOptions& m_options;
    CCommSettings m_settings;
    CDppComm m_comm;
    CDppSocket m_socket;
    CUsbDevice m_usb;
    CDeviceLink m_link;
    QEventLoop* m_pLoop = nullptr;
    QSocketNotifier* m_pInterruptNotifier = nullptr;
    bool m_bInterrupted = false;
    bool m_bSerialOpen = false;
    int m_nOpenFailureCode = CTL_EXIT_NO_ANSWER;
    bool m_bCaptureFailed = false;
};
