#include "DeviceIO/InstrumentSession.h"

#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QThread>
#include <algorithm>
#include <chrono>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/UsbBackend.h"
#include "Files/LocalTime.h"
#include "Platform/Clock.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"

namespace {

// Time passes for the link health at least this often, whatever the poll period.
constexpr std::uint32_t kLinkTickMs = 1000;

// Why a device node did not open, for the message (OpenPort itself says nothing).
std::string OpenFailureReason(PortOpenError error, const std::string& path) {
    switch (error) {
    case PortOpenError::NoDevice:
        return path.empty() ? "no device is mapped to that name" : "no such device";
    case PortOpenError::NoPermission:
        return "no permission";
    case PortOpenError::Busy:
        return "in use by another program";
    default:
        return "it could not be opened";
    }
}

} // namespace

CInstrumentSession::CInstrumentSession(std::unique_ptr<IUsbBackend> usbBackend, QObject* pParent)
    : QObject(pParent), m_usb(std::move(usbBackend)), m_link(m_settings, m_comm, m_socket, m_usb) {
    // The session hears of every loss and return first; the front end after it.
    m_comm.SetTransportHandler([this](bool bPresent) { OnTransport(INTERFACE_RS232, bPresent); });
    m_usb.SetTransportHandler([this](bool bPresent) { OnTransport(INTERFACE_USB, bPresent); });
    m_socket.SetRefusedHandler([this] { m_link.Exchange().OnTransportEvent(); });
    connect(&m_linkTick, &QTimer::timeout, this, &CInstrumentSession::OnLinkTick);
    // Its own objects as children, so that moveToThread takes the whole session (a front end may
    // run a session's exchange on a thread of its own).
    m_linkTick.setParent(this);
    m_socket.setParent(this);
    m_link.Exchange().setParent(this);
}

CInstrumentSession::~CInstrumentSession() {
    m_socket.SetRefusedHandler(nullptr);
    m_comm.SetTransportHandler(nullptr);
    m_usb.SetTransportHandler(nullptr);
}

bool CInstrumentSession::Open(const InstrumentTarget& target, std::string& strError) {
    Close();
    m_target = target;
    m_openFailure = OpenFailure::None;
    m_bPortMissing = false;
    bool bOpen = false;
    switch (target.transport) {
    case ::Transport::Udp:
        bOpen = OpenUdp(target, strError);
        break;
    case ::Transport::Serial:
        bOpen = OpenSerial(target, strError);
        break;
    case ::Transport::Usb:
        bOpen = OpenUsb(target, strError);
        break;
    }
    if (!bOpen && m_openFailure == OpenFailure::None) {
        m_openFailure = OpenFailure::NoInstrument;
    }
    // An opening again counts as the transport's return for a watch that saw it go.
    if (bOpen && m_bWatching) {
        Signal(m_health.OnTransportBack(Platform::TickCount()));
    }
    return bOpen;
}

void CInstrumentSession::Close() {
    m_link.Exchange().Cancel();
    if (m_bSerialOpen) {
        m_comm.ClosePort();
        m_bSerialOpen = false;
    }
    m_socket.Close();
    m_usb.CloseDevice();
    m_settings.m_nCurrentInterface = 0xFF; // nothing is sent before a transport is open
}

void CInstrumentSession::MoveToThread(QThread* pThread) {
    // A notifier that moves while on has Qt post its switching on again to the new thread, which
    // wakes that thread. Leaving for no thread, the session's notifiers that are on are switched
    // off here instead, and on again by the thread that takes the session.
    if (pThread == nullptr) {
        m_parkedNotifiers.clear();
        for (QSocketNotifier* pNotifier : findChildren<QSocketNotifier*>()) {
            if (pNotifier->isEnabled()) {
                pNotifier->setEnabled(false);
                m_parkedNotifiers.emplace_back(pNotifier);
            }
        }
    }
    moveToThread(pThread);
    m_comm.MoveToThread(pThread);
    if (pThread == nullptr) {
        return;
    }
    for (const QPointer<QSocketNotifier>& pNotifier : m_parkedNotifiers) {
        if (pNotifier.isNull()) {
            continue;
        }
        if (pThread == QThread::currentThread()) {
            pNotifier->setEnabled(true);
        } else {
            QSocketNotifier* p = pNotifier.data();
            QMetaObject::invokeMethod(
                p, [p] { p->setEnabled(true); }, Qt::QueuedConnection);
        }
    }
    m_parkedNotifiers.clear();
}

bool CInstrumentSession::OpenUdp(const InstrumentTarget& target, std::string& strError) {
    if (!CheckInstrumentAddress(m_settings, target.dwAddress, target.bLoopbackOnly, strError)) {
        m_openFailure = OpenFailure::BadInput;
        return false;
    }
    if (!m_socket.OpenSocket(&m_link)) {
        strError = "cannot open a UDP socket";
        return false;
    }
    m_settings.ConfigureSocket(m_socket);
    if (target.nPort != 0) {
        m_settings.m_nDevicePort = target.nPort;
    }
    m_socket.SetDestination(target.dwAddress, m_settings.m_nDevicePort);
    m_settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    return true;
}

bool CInstrumentSession::OpenSerial(const InstrumentTarget& target, std::string& strError) {
    const int nPort = target.nSerialPort;
    // A device path opens as a COMn name would (same checks, locking and line set-up), and is named
    // by that path in every message.
    const std::string path =
        nPort != 0 ? CComPortNames::ResolvePort(nPort, m_settings.m_strPortFolder) : target.strSerialPath;
    const bool bOpen =
        nPort != 0 ? m_comm.OpenPort(&m_link, nPort, m_settings.m_nBaudRate, 'N', 8, 1, EV_RXCHAR, 4096)
                   : m_comm.OpenDevice(&m_link, path, m_settings.m_nBaudRate, 'N', 8, 1, EV_RXCHAR, 4096);
    std::string name = nPort != 0 ? CComPortNames::PortName(nPort) : path;
    if (nPort != 0 && !path.empty()) {
        name += " (" + path + ")";
    }
    if (!bOpen) {
        const PortOpenError error = m_comm.GetOpenError();
        if (error == PortOpenError::NotATerminal) {
            strError = "not a serial port: " + path +
                       (nPort != 0 ? " (" + CComPortNames::PortName(nPort) + ")" : "");
        } else {
            strError = "cannot open the serial port " + name + ": " + OpenFailureReason(error, path);
        }
        // A port that is not there, or is no serial port, is bad input, not a silent instrument.
        m_bPortMissing = error == PortOpenError::NoDevice;
        if (m_bPortMissing || error == PortOpenError::NotATerminal) {
            m_openFailure = OpenFailure::BadInput;
        }
        return false;
    }
    m_bSerialOpen = true;
    if (!m_comm.StartReader()) {
        strError = "cannot start reading the serial port " + name;
        return false;
    }
    m_settings.m_nCurrentInterface = INTERFACE_RS232;
    return true;
}

bool CInstrumentSession::OpenUsb(const InstrumentTarget& target, std::string& strError) {
    m_usb.m_nDeviceCount = m_usb.CountUsbDevices();
    const int nCount = m_usb.m_nDeviceCount;
    if (nCount <= 0) {
        strError = "no USB instrument found";
        return false;
    }
    if (target.nUsbDevice > nCount) {
        strError = "USB device " + std::to_string(target.nUsbDevice) + " is not present (" +
                   std::to_string(nCount) + " found)";
        return false;
    }
    const int result = m_usb.ConnectDevice(target.nUsbDevice - 1);
    if (result == CUsbDevice::kConnectFailed) {
        strError = "cannot connect to USB device " + std::to_string(target.nUsbDevice);
        switch (m_usb.LastError()) {
        case USB_ERROR_ACCESS:
            strError += ": no permission (is the udev rule installed?)";
            break;
        case USB_ERROR_BUSY:
            strError += ": in use by another program";
            break;
        default:
            break;
        }
        return false;
    }
    m_usb.m_nSelectedDevice = target.nUsbDevice;
    m_settings.m_nCurrentInterface = INTERFACE_USB;
    return true;
}

std::string CInstrumentSession::TransportName() const {
    const std::optional<::Transport> selected = SelectedTransport();
    if (selected == ::Transport::Usb) {
        return "USB device " + std::to_string(m_usb.m_nSelectedDevice);
    }
    if (selected == ::Transport::Udp) {
        return FormatIpv4(m_socket.m_dwRemoteAddress) + ":" + std::to_string(m_socket.m_nRemotePort);
    }
    if (!m_comm.PortName().empty()) {
        return m_comm.PortName();
    }
    return m_target.nSerialPort != 0 ? CComPortNames::PortName(m_target.nSerialPort) : m_target.strSerialPath;
}

std::string CInstrumentSession::PollProblem(const ExchangeResult& result) const {
    if (!result.Answered()) {
        return result.strError;
    }
    const ExchangeAnswer& answer = result.answer;
    if (answer.kind == PK_ACK) {
        return answer.RefusalText();
    }
    if (m_link.StatusIncomplete()) {
        return "incomplete status reply: " + std::to_string(m_link.m_nStatusBytes) + " of " +
               std::to_string(m_link.m_nStatusLayoutBytes) + " bytes";
    }
    if (answer.kind == PK_PROCESSOR_STATUS) {
        return "the instrument answers with the processor status";
    }
    return {};
}

void CInstrumentSession::Poll(const ExchangeTiming& timing, std::function<void(const PollOutcome&)> done) {
    ExchangeRequest request;
    request.send = [this] { m_link.SendCommand(CMD_SEND_STATUS); };
    request.kinds = {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS};
    if (m_bWatching) {
        m_socket.ClearRefused();
    }
    m_link.Exchange().Request(std::move(request), timing,
                              [this, done = std::move(done)](const ExchangeResult& result) {
                                  PollOutcome outcome;
                                  outcome.exchange = result;
                                  outcome.strProblem = PollProblem(result);
                                  outcome.bGood = outcome.strProblem.empty();
                                  EndPoll(outcome);
                                  if (done) {
                                      done(outcome);
                                  }
                              });
}

PollOutcome CInstrumentSession::PollAndWait(const ExchangeTiming& timing) {
    return WaitForCompletion<PollOutcome>(
        [&](std::function<void(const PollOutcome&)> done) { Poll(timing, std::move(done)); });
}

void CInstrumentSession::EndPoll(const PollOutcome& outcome) {
    // A poll cancelled (the session closing, an interrupt) says nothing of the instrument.
    if (!m_bWatching || outcome.exchange.end == ExchangeEnd::Cancelled) {
        return;
    }
    m_bPollOutstanding = false;
    const std::uint32_t nNow = Platform::TickCount();
    if (outcome.bGood) {
        Signal(m_health.OnGoodReply(nNow, ReadLocalClock(m_link.m_localClock)));
        RecordPoll(WallNowMs(), true);
        return;
    }
    const bool bRefused = outcome.exchange.end == ExchangeEnd::PortRefused;
    const std::string refusedBy =
        bRefused ? FormatIpv4(m_socket.m_dwRemoteAddress) + ":" + std::to_string(m_socket.m_nRemotePort)
                 : std::string();
    Signal(m_health.OnMiss(nNow, refusedBy));
    RecordPoll(WallNowMs(), false, m_health.State());
}

void CInstrumentSession::Reset() {
    m_link.ResetLinkState();
    m_link.ResetResults();
}

void CInstrumentSession::RecordPoll(std::int64_t nTimeMs, bool bGood, LinkState state) {
    ++m_nRecordedPolls;
    if (!bGood) {
        m_history.AppendGap(nTimeMs, state);
    } else {
        m_history.Append(nTimeMs, m_link.g_ArrayStatus);
        m_alarms.Update(nTimeMs, CAlarmLimits::Evaluate(m_link.g_ArrayStatus, m_limits));
    }
    emit PollRecorded(nTimeMs, bGood);
}

void CInstrumentSession::SetLinkTiming(std::uint32_t nPollPeriodMs, std::uint32_t nLostAfterMs) {
    m_nPollPeriodMs = nPollPeriodMs == 0 ? CLinkHealth::kDefaultPollPeriodMs : nPollPeriodMs;
    m_nLostAfterMs = nLostAfterMs == 0 ? CLinkHealth::kDefaultLostAfterMs : nLostAfterMs;
    // The history keeps a day at the rate the page polls.
    m_history.SetCapacity(CStatusHistory::DayCapacity(m_nPollPeriodMs));
}

void CInstrumentSession::Signal(bool bChanged) {
    if (bChanged) {
        emit LinkStateChanged(m_health.State());
    }
}

void CInstrumentSession::StartLinkWatch() {
    m_health = CLinkHealth(m_nPollPeriodMs, m_nLostAfterMs);
    m_bPollOutstanding = false;
    m_bWatching = true;
    const std::uint32_t nNow = Platform::TickCount();
    m_health.Start(nNow);
    // A port or device already gone when the watch starts is as lost as one that goes later.
    const int nInterface = m_settings.m_nCurrentInterface;
    if ((nInterface == INTERFACE_RS232 && m_comm.IsPortLost()) ||
        (nInterface == INTERFACE_USB && m_usb.IsDeviceLost())) {
        m_health.OnTransportLost(nNow);
    }
    m_linkTick.start(static_cast<int>(std::min(kLinkTickMs, m_nPollPeriodMs)));
    emit LinkStateChanged(m_health.State());
}

void CInstrumentSession::StopLinkWatch() {
    m_linkTick.stop();
    m_bWatching = false;
    m_bPollOutstanding = false;
}

ExchangeTiming CInstrumentSession::PollTiming(std::uint32_t nPollPeriodMs) {
    ExchangeTiming timing;
    timing.nRetries = 0;
    timing.nTimeoutMs = std::clamp(static_cast<int>(nPollPeriodMs) * 3 / 4, 100, 1000);
    timing.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nPollPeriodMs);
    return timing;
}

void CInstrumentSession::PollStatus() {
    if (!m_bWatching) {
        m_link.SendCommand(CMD_SEND_STATUS);
        return;
    }
    // The previous poll ends here if it still waits; unanswered, it is the miss this one counts.
    if (m_nPagePoll != 0) {
        m_link.Exchange().Cancel(m_nPagePoll);
        m_nPagePoll = 0;
    }
    if (m_bPollOutstanding) {
        // Over the network an ICMP report may have said that nothing listens at that port.
        const bool bRefused = m_settings.m_nCurrentInterface == INTERFACE_ETHERNET && m_socket.Refused();
        const std::string refusedBy =
            bRefused ? FormatIpv4(m_socket.m_dwRemoteAddress) + ":" + std::to_string(m_socket.m_nRemotePort)
                     : std::string();
        Signal(m_health.OnMiss(Platform::TickCount(), refusedBy));
        RecordPoll(WallNowMs(), false, m_health.State());
    }
    m_bPollOutstanding = true;
    m_socket.ClearRefused();
    ExchangeRequest request;
    request.send = [this] { m_link.SendCommand(CMD_SEND_STATUS); };
    request.kinds = {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS};
    // On USB the reply is handled inside the send, and the poll ends before Request returns.
    const std::uint64_t nId = m_link.Exchange().Request(
        std::move(request), PollTiming(m_nPollPeriodMs), [this](const ExchangeResult& result) {
            m_nPagePoll = 0;
            if (result.end == ExchangeEnd::Cancelled || !m_bWatching || !PollProblem(result).empty()) {
                return; // a miss: the next poll counts it
            }
            m_bPollOutstanding = false;
            Signal(m_health.OnGoodReply(Platform::TickCount(), ReadLocalClock(m_link.m_localClock)));
            RecordPoll(WallNowMs(), true);
        });
    if (m_bPollOutstanding && m_link.Exchange().Busy()) {
        m_nPagePoll = nId;
    }
}

std::int64_t CInstrumentSession::WallNowMs() const {
    return m_wallClock ? m_wallClock() : QDateTime::currentMSecsSinceEpoch();
}

void CInstrumentSession::OnTransport(int nInterface, bool bPresent) {
    // Only the interface the link sends on: a serial port left open on the connection page may
    // come and go while the instrument answers over the network.
    if (nInterface != m_settings.m_nCurrentInterface) {
        return;
    }
    if (m_bWatching) {
        const std::uint32_t nNow = Platform::TickCount();
        Signal(bPresent ? m_health.OnTransportBack(nNow) : m_health.OnTransportLost(nNow));
    }
    if (m_onTransport) {
        m_onTransport(bPresent);
    }
    m_link.Exchange().OnTransportEvent();
}

void CInstrumentSession::CatchUp() {
    m_comm.ReopenIfDue();
    OnLinkTick();
}

void CInstrumentSession::OnLinkTick() {
    if (m_bWatching) {
        Signal(m_health.OnTick(Platform::TickCount()));
    }
}

std::string CInstrumentSession::LinkBannerText() const {
    return m_bWatching ? m_health.BannerText(Platform::TickCount()) : std::string();
}

std::string CInstrumentSession::NotCurrentReason() const {
    return m_bWatching ? m_health.NotCurrentReason(Platform::TickCount()) : std::string();
}
