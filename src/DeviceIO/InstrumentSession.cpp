#include "DeviceIO/InstrumentSession.h"

#include "DeviceIO/UsbBackend.h"

CInstrumentSession::CInstrumentSession(std::unique_ptr<IUsbBackend> usbBackend, QObject* pParent)
    : QObject(pParent), m_usb(std::move(usbBackend)), m_link(m_settings, m_comm, m_socket, m_usb) {}

CInstrumentSession::~CInstrumentSession() = default;

void CInstrumentSession::Reset() {
    m_link.ResetLinkState();
    m_link.ResetResults();
}
