#include "DeviceIO/InstrumentSession.h"

#include <QDateTime>
#include <algorithm>

#include "DeviceIO/UsbBackend.h"
#include "Files/LocalTime.h"
#include "Platform/Clock.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"

namespace {

// Time passes for the link health at least this often, whatever the poll period.
constexpr std::uint32_t kLinkTickMs = 1000;

} // namespace

CInstrumentSession::CInstrumentSession(std::unique_ptr<IUsbBackend> usbBackend, QObject* pParent)
    : QObject(pParent), m_usb(std::move(usbBackend)), m_link(m_settings, m_comm, m_socket, m_usb) {
    m_link.m_onGoodStatus = [this] { OnGoodStatus(); };
    connect(&m_linkTick, &QTimer::timeout, this, &CInstrumentSession::OnLinkTick);
}

CInstrumentSession::~CInstrumentSession() = default;

void CInstrumentSession::Reset() {
    m_link.ResetLinkState();
    m_link.ResetResults();
}

void CInstrumentSession::RecordPoll(std::int64_t nTimeMs, bool bGood, LinkState state) {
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
    // The transports tell of a loss or a return only to the one handler each; the program's
    // session is theirs (the terminal client keeps its own and never starts this watch).
    m_comm.SetTransportHandler([this](bool bPresent) { OnTransport(INTERFACE_RS232, bPresent); });
    m_usb.SetTransportHandler([this](bool bPresent) { OnTransport(INTERFACE_USB, bPresent); });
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

void CInstrumentSession::PollStatus() {
    if (m_bWatching) {
        if (m_bPollOutstanding) {
            // Over the network an ICMP report may have said that nothing listens at that port.
            const bool bRefused = m_settings.m_nCurrentInterface == INTERFACE_ETHERNET && m_socket.Refused();
            const std::string refusedBy = bRefused ? FormatIpv4(m_socket.m_dwRemoteAddress) + ":" +
                                                         std::to_string(m_socket.m_nRemotePort)
                                                   : std::string();
            Signal(m_health.OnMiss(Platform::TickCount(), refusedBy));
            RecordPoll(WallNowMs(), false, m_health.State());
        }
        m_bPollOutstanding = true;
        m_socket.ClearRefused();
    }
    // On USB the reply is handled inside the send, which clears the poll again.
    m_link.SendCommand(CMD_SEND_STATUS);
}

void CInstrumentSession::OnGoodStatus() {
    if (!m_bWatching) {
        return;
    }
    m_bPollOutstanding = false;
    Signal(m_health.OnGoodReply(Platform::TickCount(), ReadLocalClock(m_link.m_localClock)));
    RecordPoll(WallNowMs(), true);
}

std::int64_t CInstrumentSession::WallNowMs() const {
    return m_wallClock ? m_wallClock() : QDateTime::currentMSecsSinceEpoch();
}

void CInstrumentSession::OnTransport(int nInterface, bool bPresent) {
    // Only the interface the link sends on: a serial port left open on the connection page may
    // come and go while the instrument answers over the network.
    if (!m_bWatching || nInterface != m_settings.m_nCurrentInterface) {
        return;
    }
    const std::uint32_t nNow = Platform::TickCount();
    Signal(bPresent ? m_health.OnTransportBack(nNow) : m_health.OnTransportLost(nNow));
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
