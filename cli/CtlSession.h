#pragma once
// One connection of qmd416ctl to an instrument: an instrument session (the communication settings,
// the three transports and the link), the same object the program uses. Unlike the program it waits for every
// reply, with a time-out and a bounded number of resends, in the Qt event loop (so serial hand-overs and UDP
// notifications are served while it waits). Runs on the main thread only.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CtlArguments.h"
#include "DeviceIO/DeviceFinder.h"
#include "DeviceIO/InstrumentDiscovery.h"
#include "DeviceIO/InstrumentOperations.h"
#include "DeviceIO/InstrumentSession.h"
#include "Interrupts.h"

class QEventLoop;

// The reply an Ask took, as far as the commands need it; the packet itself is overwritten by the
// next reply.
using CtlAnswer = ExchangeAnswer;

class CCtlSession {
public:
    explicit CCtlSession(const CtlOptions& options);
    ~CCtlSession();
    CCtlSession(const CCtlSession&) = delete;
    CCtlSession& operator=(const CCtlSession&) = delete;

    // Applies the network options and the environment to the settings. False on a bad value.
    bool ApplySettings(std::string& strError);

    // Opens the chosen transport for the link. False with the reason when it cannot be opened;
    // PortMissing() then tells whether the serial port named does not exist, OpenFailureCode()
    // which exit code the failure means: bad input (a missing port, or something that is not a
    // serial port) or no instrument.
    bool Open(std::string& strError);
    bool PortMissing() const { return m_session.PortMissing(); }
    int OpenFailureCode() const { return m_nOpenFailureCode; }

    // The timing of the run's requests: --timeout and --retries, ending by the deadline while one
    // is set (a watch keeps its schedule this way).
    ExchangeTiming Timing() const;

    // Sends with `send` and waits for a reply that `accept` takes, through the session's
    // exchange with Timing(). False with the reason when no reply was taken or the wait was
    // interrupted.
    bool Exchange(const std::function<void()>& send,
                  const std::function<bool(PacketKind, const RxPacket&)>& accept, std::string& strError);

    // An exchange that takes a reply of the given kinds, and an acknowledge that answers the
    // request (CReplyMatch).
    bool Ask(const std::function<void()>& send, std::initializer_list<PacketKind> kinds, CtlAnswer& answer,
             std::string& strError, std::string_view request = {});
    // The acknowledge's text ("ACK: Unrecognized Command") with the refused data it sent back.
    static std::string AckText(const RxPacket& packet) { return CReplyMatch::AckText(packet); }

    // Runs one of the layer's operations with Timing() (`start` gets the operations and the
    // timing), reporting a capture failure as an exchange does.
    OperationResult Run(const std::function<void(CInstrumentOperations&, const ExchangeTiming&,
                                                 CInstrumentOperations::Done)>& start);

    // One status poll through the session (its health, history and alarms count it while its
    // link watch runs), with Timing().
    PollOutcome Poll();

    // While set, requests end by this time whatever the time-out and retries allow; one that
    // starts after it sends nothing.
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }

    // True while the serial port or the USB device is away; exchanges then fail at once.
    bool TransportLost() const { return m_session.TransportLost(); }
    // The port as the operator gave it ("COM7" or the path), or "USB device N".
    std::string TransportName() const;

    // Finds instruments as `request` asks (the layer's discovery, with the run's settings), ended
    // early by an interrupt, reporting a capture failure as an exchange does.
    DiscoveryResult Discover(const DiscoveryRequest& request);
    // A transport's report as one line on standard error.
    static void PrintReport(const Platform::ErrorReport& report);

    // Serves events for `milliseconds`, or until `done` holds or an interrupt came; returns `done()`.
    bool WaitFor(int milliseconds, const std::function<bool()>& done = {});

    // SIGINT and SIGTERM end waits; Interrupted() tells whether one came.
    void CatchInterrupts();
    bool Interrupted() const { return m_bInterrupted; }

    // The USB instruments present (on the simulated backend with --usb-sim).
    int CountUsbInstruments();

    // The connection text of a device found on the serial port or on USB.
    std::string LocalConnectionText() const;

    // True once a reply could not be saved as a capture file (the reason has been printed).
    bool CaptureFailed() const { return m_bCaptureFailed; }

    CInstrumentSession& Instrument() { return m_session; }
    CDeviceLink& Link() { return m_link; }
    CDppSocket& Socket() { return m_socket; }
    CDeviceFinder& Finder() { return m_finder; }
    CCommSettings& Settings() { return m_settings; }
    const CtlOptions& Options() const { return m_options; }

private:
    void AfterExchange();
    void OnInterrupt();
    void OnTransport(bool bPresent);

    const CtlOptions& m_options;
    CInstrumentSession m_session;
    // The session's parts, under the names this class has always used.
    CCommSettings& m_settings = m_session.Settings();
    CDppComm& m_comm = m_session.Comm();
    CDppSocket& m_socket = m_session.Socket();
    CUsbDevice& m_usb = m_session.Usb();
    CDeviceLink& m_link = m_session.Link();
    CDeviceFinder m_finder;
    CInstrumentOperations m_operations{m_session};
    QEventLoop* m_pLoop = nullptr;
    CInstrumentDiscovery* m_pDiscovery = nullptr; // while Discover runs
    std::unique_ptr<CInterrupts> m_pInterrupts;
    bool m_bInterrupted = false;
    int m_nOpenFailureCode = CTL_EXIT_NO_ANSWER;
    bool m_bCaptureFailed = false;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;
};
