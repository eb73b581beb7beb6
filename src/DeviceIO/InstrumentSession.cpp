#include "DeviceIO/InstrumentSession.h"

#include "DeviceIO/UsbBackend.h"

CInstrumentSession::CInstrumentSession(std::unique_ptr<IUsbBackend> usbBackend, QObject* pParent)
    : QObject(pParent), m_usb(std::move(usbBackend)), m_link(m_settings, m_comm, m_socket, m_usb) {}

CInstrumentSession::~CInstrumentSession() = default;

void CInstrumentSession::Reset() {
    m_link.ResetLinkState();
    m_link.ResetResults();
}

void CInstrumentSession::RecordPoll(std::int64_t nTimeMs, bool bGood, LinkState state) {
    if (!bGood) {
        m_history.AppendGap(nTimeMs, state);
        return;
    }
    m_history.Append(nTimeMs, m_link.g_ArrayStatus);
    m_alarms.Update(nTimeMs, CAlarmLimits::Evaluate(m_link.g_ArrayStatus, m_limits));
}
