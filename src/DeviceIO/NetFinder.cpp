/*
 * Searches for instruments over UDP, either by a broadcast with a random request id or by a fixed
 * request to one address. Starting a search empties m_list and sets the mode, and OnRxDatagram
 * later uses that mode to choose the test a datagram must pass before it is entered in the list. A
 * search therefore has to be started before replies are read. Failures go to the operator through
 * the socket's error handler.
 */
#include "DeviceIO/NetFinder.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <sys/random.h>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "Platform/MessageBox.h"

CNetFinder::CNetFinder(CDppSocket& socket, const CCommSettings& settings)
    : m_socket(socket), m_settings(settings) {}

int CNetFinder::NewRequestId() {
    constexpr int kAttempts = 100;
    for (int i = 0; i < kAttempts; ++i) {
        // A failed or short read is thrown away whole and tried again, so a partly filled number
        // never becomes an id.
        std::uint32_t r = 0;
        if (::getrandom(&r, sizeof r, 0) == static_cast<ssize_t>(sizeof r)) {
            return RequestIdFromRandom(r);
        }
    }
    // The kernel source has failed repeatedly; the library's device is the fallback.
    std::random_device device;
    return RequestIdFromRandom(static_cast<std::uint32_t>(device()));
}

void CNetFinder::Report(const Platform::ErrorReport& error) const {
    // The socket's handler is the one the front end chose for this transport.
    if (m_socket.ErrorHandler()) {
        m_socket.ErrorHandler()(error);
    }
}

void CNetFinder::ShowSendError(int error) const {
    char text[128];
    std::snprintf(text, sizeof text, "Error Code: %i.", error);
    Report({std::string(text) + " Unable To Send Packet. Please Check Network Connection.", "QMD416",
            Platform::MB_OK, error});
}

bool CNetFinder::SendNetFinderBroadcast(CNetFinderList& list) {
    const int id = NewRequestId();
    const auto request = BuildNetFinderBroadcast(id);
    // Stored before the send, because OnRxDatagram hands this list to IsBroadcastReply as soon as
    // an answer arrives.
    list.m_nRequestId = id;
    if (m_socket.SendTo(request, m_settings.m_dwBroadcastAddress, m_settings.m_nNetFinderPort) < 0) {
        ShowSendError(m_socket.LastError());
        return false;
    }
    return true;
}

bool CNetFinder::SendNetFinderPacketRequest(std::uint32_t address) {
    if (m_socket.SendTo(kNetFinderPacketRequest, address, m_settings.m_nDevicePort) < 0) {
        ShowSendError(m_socket.LastError());
        return false;
    }
    return true;
}

bool CNetFinder::StartBroadcastSearch() {
    ResetList(m_list);
    m_bBroadcastSearch = true;
    return SendNetFinderBroadcast(m_list);
}

bool CNetFinder::StartDirectedSearch(std::uint32_t address) {
    ResetList(m_list);
    m_bBroadcastSearch = false;
    // Kept for OnRxDatagram, which passes it to IsDirectedReply together with the real sender's
    // address.
    m_dwDirectedAddress = address;
    return SendNetFinderPacketRequest(address);
}

int CNetFinder::OnRxDatagram() {
    std::string strAddress;
    std::uint16_t nPort = 0;
    std::uint32_t dwSender = 0;
    const int n = m_socket.ReceiveFrom(m_rxBuffer.data(), static_cast<int>(m_rxBuffer.size()), strAddress,
                                       nPort, &dwSender);
    if (n < 0) {
        // Nothing waiting, or a datagram too large to be a reply: no operator message for either,
        // as any sender on the network could cause them.
        if (m_socket.LastError() == EAGAIN || m_socket.LastError() == EWOULDBLOCK ||
            m_socket.LastError() == EMSGSIZE) {
            return NF_IGNORED;
        }
        Report({"Error receiving data", "QMD416", Platform::MB_OK, m_socket.LastError()});
        return NF_RECEIVE_ERROR;
    }
    // Only the n bytes just received are passed on; the buffer may still hold the tail of a
    // longer, earlier datagram.
    const std::span<const std::uint8_t> datagram(m_rxBuffer.data(), static_cast<std::size_t>(n));
    std::span<const std::uint8_t> record;
    if (m_bBroadcastSearch) {
        if (!IsBroadcastReply(m_list, datagram)) {
            return NF_IGNORED;
        }
        record = datagram;
    } else if (!IsDirectedReply(datagram, dwSender, m_dwDirectedAddress, record)) {
        return NF_IGNORED;
    }
    const int index = UpdateNetFinderList(m_list, record, nPort);
    // Any negative index becomes NF_IGNORED, so a refused record cannot be mistaken for
    // NF_RECEIVE_ERROR (-2).
    return index < 0 ? NF_IGNORED : index;
}
