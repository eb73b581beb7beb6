/*
 * Asks for a NetFinder record over serial, USB or Ethernet and turns what comes back into a
 * DeviceMatch. A serial reply builds up over many calls, a USB search finishes within one, and
 * network replies are read one datagram at a time. Each path first stores the decoded entry in a
 * list and then hands that entry to IdentifyDevice, so the interfaces share one rule. The
 * transports are held by reference and must outlive the finder.
 */
#include "DeviceIO/DeviceFinder.h"

#include <cstdio>

#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/UsbDevice.h"
#include "Protocol/NetFinderEntry.h"
#include "Protocol/Packet.h"

DeviceMatch IdentifyDevice(const CNetFinderEntry& entry, Transport how) {
    DeviceMatch match;
    match.strDisplay = entry.m_strDisplay;
    match.strSerialNumber = ParseDeviceIdentity(entry.m_strName);
    const DeviceNameCheck check = CheckDeviceName(entry.m_strDisplay);
    match.bHasSerialMark = check.bHasSerialMark;
    match.bIsQmd416 = check.bIsQmd416;
    match.strDeviceName = check.name;
    match.bFound = how != Transport::Usb || match.bIsQmd416;
    return match;
}

std::string UsbConnectionText(int nDevice, int nCount) {
    // Two ints of at most 11 characters each and the 15 fixed characters need 38 bytes with the
    // closing zero, so the text is not cut.
    char text[64];
    std::snprintf(text, sizeof text, "USB Device %d of %d", nDevice, nCount);
    return text;
}

CDeviceFinder::CDeviceFinder(const CCommSettings& settings, CDppComm& comm, CDppSocket& socket,
                             CUsbDevice& usb)
    : m_comm(comm), m_socket(socket), m_usb(usb), m_netFinder(socket, settings), m_usbReply(kRxBufferSize) {}

// ---- Serial ----

void CDeviceFinder::FindSerial() {
    // Cleared before the request is queued, so that the rest of an earlier reply cannot run into
    // the new one.
    m_serialReceiver.Reset();
    m_comm.QueueWrite(kNetFinderPacketRequest.data(), static_cast<int>(kNetFinderPacketRequest.size()));
}

void CDeviceFinder::ResetSerialReply() {
    m_serialReceiver.Reset();
}

std::optional<DeviceMatch> CDeviceFinder::OnSerialByte(std::uint8_t byte, int count,
                                                       std::string_view connection) {
    if (!m_serialReceiver.OnRxByte(byte, count, m_serialList, connection)) {
        return std::nullopt;
    }
    // Entry 0 is read only after a completed reply; until then the list may be empty or hold the
    // previous device.
    return IdentifyDevice(m_serialList.m_entries[0], Transport::Serial);
}

DeviceMatch CDeviceFinder::TakeLocalRecord(Transport how, std::span<const std::uint8_t> record,
                                           std::string_view connection) {
    // Every value other than Usb goes to the serial list, so Udp must not be passed here.
    CNetFinderList& list = how == Transport::Usb ? m_usbList : m_serialList;
    DecodeLocalNetFinderRecord(list, record, connection);
    return IdentifyDevice(list.m_entries[0], how);
}

// ---- USB ----

int CDeviceFinder::CountUsb() {
    // FindUsb takes the "of N" in its connection text from this stored count, so count before
    // searching.
    m_usb.m_nDeviceCount = m_usb.CountUsbDevices();
    return m_usb.m_nDeviceCount;
}

void CDeviceFinder::SelectUsb(int nDevice) {
    m_usb.m_nSelectedDevice = nDevice;
}

void CDeviceFinder::ResetUsbChoice() {
    m_usb.m_nDeviceCount = 0;
    // The choice is 1-based and FindUsb's index 0-based: choice 1 is index 0.
    m_usb.m_nSelectedDevice = 1;
}

void CDeviceFinder::CloseUsb() {
    m_usb.Disconnect();
}

UsbSearch CDeviceFinder::FindUsb(int index) {
    UsbSearch search;
    search.nConnectResult = m_usb.ConnectDevice(index);
    search.bConnected = m_usb.IsConnected();
    // Both early returns leave match at its defaults, with bFound false. bConnected tells them
    // apart: it is false here and true when the transfer below fails.
    if (!search.bConnected) {
        return search;
    }
    std::size_t nReceived = 0;
    if (!m_usb.Transfer(kNetFinderPacketRequest, m_usb.m_deviceData, m_usbReply, &nReceived)) {
        return search;
    }
    // The span covers only the bytes this transfer received, not the whole buffer. Index 0 with
    // three devices counted gives "USB Device 1 of 3".
    DecodeLocalNetFinderReply(m_usbList, std::span<const std::uint8_t>(m_usbReply.data(), nReceived),
                              UsbConnectionText(index + 1, m_usb.m_nDeviceCount));
    search.bAnswered = true;
    search.match = IdentifyDevice(m_usbList.m_entries[0], Transport::Usb);
    return search;
}

// ---- Ethernet ----

void CDeviceFinder::ClearEthernetSearch() {
    ResetList(m_netFinder.m_list);
    m_netFinder.m_bBroadcastSearch = false;
}

bool CDeviceFinder::StartBroadcast() {
    return m_netFinder.StartBroadcastSearch();
}

bool CDeviceFinder::StartDirected(std::uint32_t address) {
    return m_netFinder.StartDirectedSearch(address);
}

int CDeviceFinder::OnDatagram() {
    return m_netFinder.OnRxDatagram();
}

DeviceMatch CDeviceFinder::IdentifyEthernetEntry(int index) const {
    // An index outside the list makes at() throw std::out_of_range; a negative one does too, as
    // the cast turns it into a huge number.
    return IdentifyDevice(m_netFinder.m_list.m_entries.at(static_cast<std::size_t>(index)), Transport::Udp);
}

void CDeviceFinder::UseNetworkInstrument(std::uint32_t address, std::uint16_t port) {
    m_socket.SetDestination(address, port);
}
