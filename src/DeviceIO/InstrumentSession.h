#pragma once
// One instrument: its communication settings, its three transports and its link (the request/
// response path, with the reassembly, parser and builder, the last request and reply, the array
// and processor status records, the readback texts, the switch states and the other results).
// Nothing of an instrument is kept module-wide, so any number of sessions can share a process:
// the program owns one, qmd416ctl one for each instrument it talks to, a device server one per
// device. QtCore only. A session lives on the thread that runs its event loop (the UI thread);
// its serial port is read by that thread's event loop. moveToThread takes the session with its
// timers, socket and exchange (its children); MoveToThread takes the serial port's objects as well.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/InstrumentExchange.h"
#include "DeviceIO/Transport.h"
#include "DeviceIO/UsbDevice.h"
#include "Status/AlarmLimits.h"
#include "Status/AlarmList.h"
#include "Status/LinkHealth.h"
#include "Status/StatusHistory.h"

class IUsbBackend;
class QSocketNotifier;

// Where a session's link goes: the transport and its address, port or device.
struct InstrumentTarget {
    ::Transport transport = ::Transport::Udp;
    std::uint32_t dwAddress = 0; // Udp (as in Protocol/Ipv4Address.h)
    std::uint16_t nPort = 0;     // Udp: 0 for the settings' instrument port
    int nSerialPort = 0;         // Serial: n of "COMn"; 0 when a device path is given
    std::string strSerialPath;
    int nUsbDevice = 1;         // Usb: 1-based, in bus order
    bool bLoopbackOnly = false; // Udp: refuse any address outside 127.0.0.0/8
};

// Why Open failed: the input names nothing usable (a missing serial port, something that is not
// a serial port, an address that is no instrument's), or no instrument could be reached.
enum class OpenFailure { None, BadInput, NoInstrument };

// The end of one poll, as every front end reads it. The rule, once: a poll is good only when a
// whole array status answers it. Any other answer (the processor status, a refusal, a cut
// status reply) or none is a missed poll, with the reason in strProblem; either way the poll
// is one health event and at most one history row, whatever else arrives.
struct PollOutcome {
    bool bGood = false;
    ExchangeResult exchange; // what answered, or why nothing did
    std::string strProblem;  // why the poll is not good; empty when good
};

class CInstrumentSession : public QObject {
    Q_OBJECT

public:
    // The USB transport uses `usbBackend`, or the libusb one when none is given.
    explicit CInstrumentSession(std::unique_ptr<IUsbBackend> usbBackend = nullptr,
                                QObject* pParent = nullptr);
    ~CInstrumentSession() override;
    CInstrumentSession(const CInstrumentSession&) = delete;
    CInstrumentSession& operator=(const CInstrumentSession&) = delete;

    CCommSettings& Settings() { return m_settings; }
    const CCommSettings& Settings() const { return m_settings; }
    CDppComm& Comm() { return m_comm; }
    CDppSocket& Socket() { return m_socket; }
    CUsbDevice& Usb() { return m_usb; }
    CDeviceLink& Link() { return m_link; }
    const CDeviceLink& Link() const { return m_link; }

    // The transport the link sends on (none until one is opened or chosen), and each by kind.
    std::optional<::Transport> SelectedTransport() const {
        return TransportOfInterface(m_settings.m_nCurrentInterface);
    }
    ITransport& TransportOf(::Transport transport) { return m_link.TransportOf(transport); }

    // Opens `target` for the link, after the address rule (CheckInstrumentAddress) for the
    // network. False with the reason; LastOpenFailure() says what kind of failure it was and
    // PortMissing() whether a serial port named does not exist.
    bool Open(const InstrumentTarget& target, std::string& strError);
    OpenFailure LastOpenFailure() const { return m_openFailure; }
    bool PortMissing() const { return m_bPortMissing; }
    // Closes whatever is open; the link sends nothing until the next Open.
    void Close();
    // Moves the whole session, an open serial port's notifiers and timers with it, to `pThread`
    // (nullptr: to no thread, from where any thread may take it with a MoveToThread of its own).
    // Called on the session's thread (or by any thread while it has none).
    void MoveToThread(QThread* pThread);
    // The port as the operator gave it ("COM7" or the path), "USB device N", or ADDRESS:PORT.
    std::string TransportName() const;
    // True while the selected serial port or USB device is away.
    bool TransportLost() const { return m_link.TransportLost(); }
    // "COM7 is not available; it is opened again when it is back" and the USB form.
    std::string LostText() const { return m_link.LostText(); }
    // Told after the session has counted a loss (false) or return (true) of the selected
    // transport's port or device (one observer: the front end's).
    void SetTransportObserver(std::function<void(bool bPresent)> observer) {
        m_onTransport = std::move(observer);
    }

    // Every request to the instrument that waits for its answer goes through this.
    CInstrumentExchange& Exchange() { return m_link.Exchange(); }
    // Blocking shorthand of Exchange().Ask.
    ExchangeResult Ask(std::function<void()> send, std::initializer_list<PacketKind> kinds,
                       const ExchangeTiming& timing, std::string_view text = {}) {
        return Exchange().Ask(std::move(send), kinds, timing, text);
    }

    // The records and texts the latest replies brought.
    const ArrayStatus& Status() const { return m_link.g_ArrayStatus; }
    bool StatusValid() const { return m_link.g_bArrayStatusValid; }
    const DppStatus& ProcessorStatus() const { return m_link.m_ProcessorStatus; }
    const std::string& ReadbackText() const { return m_link.g_strReadbackText; }
    const std::string& ReadbackReport() const { return m_link.g_strReadbackReport; }
    const CSwitchStates& SwitchStates() const { return m_link.m_switchStates; }
    const std::string& LastAck() const { return m_link.m_strLastAck; }

    // The instrument's trends over the last day and its alarms over the session, with the limits
    // they are judged by, fed through RecordPoll (by the session itself while its link watch runs,
    // otherwise by the owner that polls); Reset keeps them, so
    // a reconnection does not lose the trends.
    CStatusHistory& History() { return m_history; }
    const CStatusHistory& History() const { return m_history; }
    CAlarmList& Alarms() { return m_alarms; }
    const CAlarmList& Alarms() const { return m_alarms; }
    AlarmLimits& Limits() { return m_limits; }
    const AlarmLimits& Limits() const { return m_limits; }

    // One poll for the history and the alarms, at `nTimeMs` (the owner's clock, normally
    // wall-clock milliseconds): with `bGood` the array status just decoded (Status()) is appended
    // and judged by Limits(); without, the poll is a gap while the link was `state`.
    void RecordPoll(std::int64_t nTimeMs, bool bGood, LinkState state = LinkState::Stale);
    // Polls recorded so far (gaps in a row share one history sample, but each counts here).
    std::uint64_t RecordedPolls() const { return m_nRecordedPolls; }
    // While the link watch runs the session records its own polls: each complete status reply
    // as a good one, each missed poll as a gap, stamped by this clock (wall-clock milliseconds
    // unless a test gives another).
    using WallClockMs = std::function<std::int64_t()>;
    void SetWallClock(WallClockMs clock) { m_wallClock = std::move(clock); }

    // Start values of everything the link keeps (state and results), as a new session has them.
    // The transports and the settings stay as they are.
    void Reset();

    // Link health: whether the status the link holds is the instrument's present one. The front
    // end starts the watch when it starts polling and stops it when it stops. While it runs,
    // every PollStatus counts (a previous poll still unanswered is a miss), every complete array
    // status reply is a good one, the selected transport's loss and return count, and a tick
    // lets time pass between events. LinkStateChanged tells of every change of state.
    //
    // The poll period (the status page's timer) and the time after which a silent link is lost;
    // taken at the next StartLinkWatch. Zero keeps the default. The history is bounded to a day
    // of polls at that period at once (its newest samples kept).
    void SetLinkTiming(std::uint32_t nPollPeriodMs, std::uint32_t nLostAfterMs);
    std::uint32_t PollPeriodMs() const { return m_nPollPeriodMs; }
    // Connecting, no reply yet; the tick runs.
    void StartLinkWatch();
    // The tick stops and nothing counts until the next start; the state stays as it was.
    void StopLinkWatch();
    bool IsLinkWatched() const { return m_bWatching; }
    // For an owner whose thread runs the session's events only while it calls it, so that its
    // timers do not come round between those calls: what they would have done meanwhile, now
    // (the link health's tick, a lost serial port's reopening when one is due).
    void CatchUp();
    // Sends "SEND STATUS" without waiting (the status page's timer). While the watch runs the poll
    // goes through the exchange with PollTiming, so that only the reply that answers it counts
    // (copies, late replies and floods add nothing), and first counts the previous poll as missed
    // when no whole array status answered it.
    void PollStatus();
    // One poll that waits for its answer through the exchange, for the front ends that poll on
    // their own schedule (the terminal client's watch, the device server): `done` is called with
    // the outcome after the health, the history and the alarms have counted it (while the watch
    // runs). PollAndWait is the same poll for a caller that blocks.
    void Poll(const ExchangeTiming& timing, std::function<void(const PollOutcome&)> done);
    PollOutcome PollAndWait(const ExchangeTiming& timing);
    // The timing of a poll every `nPollPeriodMs`, for every front end: no resend, a time-out of
    // three quarters of the period (100 ms to 1 s), ended before the next poll is due.
    static ExchangeTiming PollTiming(std::uint32_t nPollPeriodMs);
    // The reason a reply of `kind` that answered a poll does not make it good; empty when it does.
    std::string PollProblem(const ExchangeResult& result) const;
    const CLinkHealth& Health() const { return m_health; }
    // True unless the watch runs and its link is not live: values may be passed on as current.
    bool StatusIsCurrent() const { return !m_bWatching || m_health.IsLive(); }
    // The operator's one-line text for the link now; empty while live.
    std::string LinkBannerText() const;
    // Why the held status is not the present one now; empty while it is (StatusIsCurrent).
    std::string NotCurrentReason() const;

signals:
    void LinkStateChanged(LinkState state);
    // After each RecordPoll, with its time: the history holds that poll (a gap unless `bGood`;
    // gaps in a row share the first one's sample).
    void PollRecorded(qint64 nTimeMs, bool bGood);

private:
    void EndPoll(const PollOutcome& outcome);
    bool OpenUdp(const InstrumentTarget& target, std::string& strError);
    bool OpenSerial(const InstrumentTarget& target, std::string& strError);
    bool OpenUsb(const InstrumentTarget& target, std::string& strError);
    void OnTransport(int nInterface, bool bPresent);
    void OnLinkTick();
    void Signal(bool bChanged);
    std::int64_t WallNowMs() const;

    // Transports before the link that sends on them; the link is destroyed first.
    CCommSettings m_settings;
    CDppComm m_comm;
    CDppSocket m_socket;
    CUsbDevice m_usb;
    CDeviceLink m_link;
    std::function<void(bool)> m_onTransport;
    OpenFailure m_openFailure = OpenFailure::None;
    bool m_bPortMissing = false;
    bool m_bSerialOpen = false;
    InstrumentTarget m_target;
    CStatusHistory m_history;
    CAlarmList m_alarms;
    AlarmLimits m_limits;
    WallClockMs m_wallClock;
    std::uint64_t m_nRecordedPolls = 0;

    std::uint32_t m_nPollPeriodMs = CLinkHealth::kDefaultPollPeriodMs;
    std::uint32_t m_nLostAfterMs = CLinkHealth::kDefaultLostAfterMs;
    CLinkHealth m_health;
    QTimer m_linkTick;
    bool m_bWatching = false;
    bool m_bPollOutstanding = false; // a poll went out and no complete status reply came since
    std::uint64_t m_nPagePoll = 0;   // PollStatus's request while it waits
    std::vector<QPointer<QSocketNotifier>> m_parkedNotifiers; // switched off while on no thread
};
