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
#include "DeviceIO/InstrumentSession.h"

class QEventLoop;
class QSocketNotifier;

// The reply an Ask took, as far as the commands need it; the packet itself is overwritten by the
// next reply.
struct CtlAnswer {
    PacketKind kind = PK_ERROR;
    int nAckCode = 0;
    std::string strAck;                             // the acknowledge's text, with what a refusal sent back
    std::string strAckData;                         // what a refusal sent back (the refused command)
    std::chrono::system_clock::time_point received; // when the reply taken arrived
};

// How a configuration write ended. A failure names its reason in `strError`; `nApplied` requests
// of the `nRequests` were acknowledged before the one that failed.
struct CtlConfigWrite {
    bool bOk = false;
    std::size_t nRequests = 0;
    std::size_t nApplied = 0;
    bool bRequestFailed = false; // a request was not acknowledged (else the read-back check failed)
    std::string strError;
};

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
    bool PortMissing() const { return m_bPortMissing; }
    // Opens the UDP socket for `pReceiver`, set up for the network options (the instrument's
    // address and port when --udp names one). False with the reason when it cannot be opened.
    bool OpenSocket(IRxReceiver* pReceiver, std::string& strError);
    int OpenFailureCode() const { return m_nOpenFailureCode; }

    // Sends with `send` and waits for a reply that `accept` takes (it sees every dispatched reply
    // that passed the frame checks); sends again when none came within the time-out, as often as
    // the retries allow. False with the reason when no reply was taken or the wait was interrupted.
    //
    // The protocol has no request number, so replies are matched by order: each reply is taken by
    // one exchange at most, and before a request goes out the replies still owed to earlier ones
    // (a time-out that was only a slow instrument, a resend) and copies of a reply that came twice
    // are awaited and dropped, so that none of them answers the new request.
    bool Exchange(const std::function<void()>& send,
                  const std::function<bool(PacketKind, const RxPacket&)>& accept, std::string& strError);

    // An exchange that takes a reply of the given kinds, and an acknowledge that answers the
    // request: an OK acknowledge only when PK_ACK is wanted (a write), a refusal when it fits
    // `request` (the instrument returns the command it refused, so a refusal that names a command
    // the request does not hold answers another one). A readback that names what `request` did not
    // ask for answers another request too.
    bool Ask(const std::function<void()>& send, std::initializer_list<PacketKind> kinds, CtlAnswer& answer,
             std::string& strError, std::string_view request = {});
    // The acknowledge's text ("ACK: Unrecognized Command") with the refused data it sent back.
    static std::string AckText(const RxPacket& packet);

    // Sends `parts` (a configuration text split into requests), each after the previous one's
    // acknowledge, kept over a restart or not. Acknowledges carry no request number, so a write in
    // several requests is confirmed by reading back what `text` sets.
    CtlConfigWrite WriteConfiguration(const std::vector<std::string>& parts, const std::string& text,
                                      bool bKeep);
    // "that was request 2 of 3; the one before it was applied" for a write that failed part way.
    static std::string PartlyAppliedText(const CtlConfigWrite& write);

    // While set, Exchange ends by this time whatever the time-out and retries allow (a watch keeps
    // its schedule this way); an exchange that starts after it sends nothing.
    void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) { m_deadline = deadline; }

    // The serial port or USB device went away (false) or is back (true). The session prints one
    // line for each, then calls this.
    std::function<void(bool bPresent)> m_onTransport;
    // True while the serial port or the USB device is away; exchanges then fail at once.
    bool TransportLost() const;
    // The port as the operator gave it ("COM7" or the path), or "USB device N".
    std::string TransportName() const;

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
    void OnReply(PacketKind kind, const RxPacket& packet);
    // What the wait before a request spent its time on, in milliseconds: a reply still owed, and a
    // line that did not go quiet (0 when it went quiet within one quiet interval).
    struct LateWait {
        int nOwedMs = 0;
        int nQuietMs = 0;
    };
    LateWait DropLateReplies();
    bool OpenUdp(std::string& strError);
    bool OpenSerial(std::string& strError);
    bool OpenUsb(std::string& strError);
    void OnInterrupt();
    void OnTransport(bool bPresent);
    std::string LostText() const;
    // Milliseconds to wait: `milliseconds`, or less to end by the deadline (0 when it has passed).
    int WithinDeadline(int milliseconds) const;

    const CtlOptions& m_options;
    CInstrumentSession m_session;
    // The session's parts, under the names this class has always used.
    CCommSettings& m_settings = m_session.Settings();
    CDppComm& m_comm = m_session.Comm();
    CDppSocket& m_socket = m_session.Socket();
    CUsbDevice& m_usb = m_session.Usb();
    CDeviceLink& m_link = m_session.Link();
    CDeviceFinder m_finder;
    QEventLoop* m_pLoop = nullptr;
    QSocketNotifier* m_pInterruptNotifier = nullptr;
    bool m_bInterrupted = false;
    bool m_bSerialOpen = false;
    int m_nOpenFailureCode = CTL_EXIT_NO_ANSWER;
    bool m_bCaptureFailed = false;
    bool m_bPortMissing = false;
    std::optional<std::chrono::steady_clock::time_point> m_deadline;

    // Reply matching.
    std::function<bool(PacketKind, const RxPacket&)> m_accept; // the exchange under way, if any
    bool m_bTaken = false;
    bool m_bUnreadable = false;
    int m_nUnanswered = 0; // requests sent whose reply has not come
    int m_nSlowestMs = 0;  // longest time from a request to its reply so far
    std::chrono::steady_clock::time_point m_lastSend;
    std::chrono::steady_clock::time_point m_lastReply;
};
