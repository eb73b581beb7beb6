/*
 * Maps the transport choice to and from profile numbers and command words, checks instrument
 * addresses, and forwards the common transport interface to the serial, UDP and USB classes. The
 * adapters hold references, so the wrapped objects must outlive them. Serial and UDP only send
 * here and their replies arrive later by another path, while USB completes the exchange inside
 * Send and passes the reply to the callback.
 */
#include "DeviceIO/Transport.h"

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/UsbDevice.h"
#include "Protocol/Ipv4Address.h"

std::optional<Transport> TransportOfInterface(int nInterface) {
    switch (nInterface) {
    case INTERFACE_RS232:
        return Transport::Serial;
    case INTERFACE_USB:
        return Transport::Usb;
    case INTERFACE_ETHERNET:
        return Transport::Udp;
    default:
        return std::nullopt;
    }
}

int InterfaceOfTransport(Transport transport) {
    switch (transport) {
    case Transport::Serial:
        return INTERFACE_RS232;
    case Transport::Usb:
        return INTERFACE_USB;
    // Leaves the switch for the final return, so a value outside the enumeration also gives the
    // Ethernet number.
    case Transport::Udp:
        break;
    }
    return INTERFACE_ETHERNET;
}

const char* TransportWord(Transport transport) {
    switch (transport) {
    case Transport::Serial:
        return "serial";
    case Transport::Usb:
        return "usb";
    case Transport::Udp:
        break;
    }
    return "udp";
}

std::optional<Transport> TransportFromWord(const std::string& word) {
    for (const Transport t : {Transport::Serial, Transport::Usb, Transport::Udp}) {
        // Comparing with TransportWord keeps both directions in step. The match is exact: "usb"
        // gives Usb, "USB" gives none.
        if (word == TransportWord(t)) {
            return t;
        }
    }
    return std::nullopt;
}

bool CheckInstrumentAddress(const CCommSettings& settings, std::uint32_t address, bool bLoopbackOnly,
                            std::string& strError) {
    if (!settings.CheckInstrumentAddress(address, strError)) {
        return false;
    }
    // Runs only after the general rule has passed, so that rule's reason is reported first. A
    // first byte of 127 passes; 10 is refused when only loopback is allowed.
    if (bLoopbackOnly && Ipv4Bytes(address)[0] != 127) {
        strError = FormatIpv4(address) + " is not an instrument address (not a loopback address)";
        return false;
    }
    return true;
}

// A lost port counts as closed even if its name is still kept.
bool CSerialTransport::IsOpen() const {
    return !m_comm.PortName().empty() && !m_comm.IsPortLost();
}

bool CSerialTransport::IsLost() const {
    return m_comm.IsPortLost();
}

// The callback is left unused, in line with AnswersInsideSend being false.
void CSerialTransport::Send(std::span<const std::uint8_t> frame,
                            const std::function<void(std::span<const std::uint8_t>)>&) {
    m_comm.SendPacket(frame);
}

void CSerialTransport::Close() {
    m_comm.ClosePort();
}

std::string CSerialTransport::Name() const {
    return m_comm.PortName();
}

void CSerialTransport::SetPresenceHandler(std::function<void(bool)> handler) {
    m_comm.SetTransportHandler(std::move(handler));
}

bool CUdpTransport::IsOpen() const {
    return m_socket.IsOpen();
}

void CUdpTransport::Send(std::span<const std::uint8_t> frame,
                         const std::function<void(std::span<const std::uint8_t>)>&) {
    m_socket.SendPacket(frame);
}

void CUdpTransport::ServePending() {
    m_socket.ServePending();
}

void CUdpTransport::Close() {
    m_socket.Close();
}

std::string CUdpTransport::Name() const {
    return FormatIpv4(m_socket.m_dwRemoteAddress) + ":" + std::to_string(m_socket.m_nRemotePort);
}

bool CUsbTransport::IsOpen() const {
    return m_usb.IsConnected();
}

bool CUsbTransport::IsLost() const {
    return m_usb.IsDeviceLost();
}

void CUsbTransport::Send(std::span<const std::uint8_t> frame,
                         const std::function<void(std::span<const std::uint8_t>)>& onReply) {
    std::size_t nReceived = 0;
    // Transfer gets a copy of the device data and swaps in fresh handles itself if a lost device
    // is found again. On a failed write or read, or a reply shorter than its length field claims,
    // the callback is not called. SetReplyBuffer must come first, as the default span has no room.
    if (m_usb.Transfer(frame, m_usb.m_deviceData, m_replyBuffer, &nReceived) && onReply) {
        // The count is capped at the buffer's size. The span points into the shared reply buffer,
        // so a receiver must copy what it needs before the next Send.
        onReply({m_replyBuffer.data(), std::min(nReceived, m_replyBuffer.size())});
    }
}

void CUsbTransport::Close() {
    m_usb.CloseDevice();
}

std::string CUsbTransport::Name() const {
    return "USB device " + std::to_string(m_usb.m_nSelectedDevice);
}

void CUsbTransport::SetPresenceHandler(std::function<void(bool)> handler) {
    m_usb.SetTransportHandler(std::move(handler));
}
