/*
 * Carries request frames out and replies in over one non-blocking UDP socket, and turns ICMP
 * refusals into a flag and a callback. OpenSocket has to succeed before anything moves; from then
 * on the notifier wakes OnReceive, which drains the error queue first and then tells the receiver,
 * whose turn it is to call ReceiveFrom before returning. ServePending takes the same path without
 * waiting for the event loop. Failed sends and reads go through NoteError, which keeps the errno
 * and looks for the refusal behind an ECONNREFUSED.
 */
#include "DeviceIO/DppSocket.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeviceIO/PortNotifier.h"
#include "Platform/MessageBox.h"
#include "Protocol/Packet.h"

namespace {

// Both fields end up in network order: the port through htons, the address by copying its bytes as
// they stand, so the host's own byte order plays no part.
sockaddr_in SocketAddress(std::uint32_t address, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    const auto bytes = Ipv4Bytes(address);
    std::memcpy(&sa.sin_addr.s_addr, bytes.data(), bytes.size());
    return sa;
}

} // namespace

CDppSocket::CDppSocket() = default;

CDppSocket::~CDppSocket() {
    Close();
}

bool CDppSocket::OpenSocket(IRxReceiver* pNotify) {
    // Reopening forgets the old receiver along with the old socket, so a failed reopen leaves
    // nobody to notify.
    if (m_bOpen) {
        Close();
        m_pNotifyWnd = nullptr;
    }
    m_hSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Port 0 lets the system pick a free port; LocalPort reads the choice back.
    sockaddr_in local = SocketAddress(0, 0);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (m_hSocket < 0 || ::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        // Taken before close, which may overwrite errno.
        m_nLastError = errno;
        if (m_hSocket >= 0) {
            ::close(m_hSocket);
            m_hSocket = -1;
        }
        if (m_onError) {
            m_onError({"Cannot Open Socket", "QMD416", Platform::MB_OK, m_nLastError});
        }
        return false;
    }
    m_bOpen = true;
    m_bRefused = false;
    ++m_nGeneration;
    const int on = 1;
    ::setsockopt(m_hSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // An unconnected socket hears of a port where nothing listens only this way.
    ::setsockopt(m_hSocket, IPPROTO_IP, IP_RECVERR, &on, sizeof on);
    m_pNotifyWnd = pNotify;
    m_pNotifier = new CPortNotifier(
        m_hSocket, QSocketNotifier::Read, [this] { OnReceive(); }, this);
    return true;
}

bool CDppSocket::SendPacket(std::span<const std::uint8_t> frame) {
    // The length field ends at byte 5, so a shorter span cannot even be measured.
    if (frame.size() < 6) {
        return false;
    }
    const std::size_t total = FrameTotalLength(frame.data());
    if (total > frame.size()) {
        return false;
    }
    // Bytes beyond the announced total stay behind: a span of 20 bytes whose frame totals 8 sends
    // 8, while a total of 30 would have been turned down above.
    return SendTo(frame.first(total), m_dwRemoteAddress, m_nRemotePort) == static_cast<int>(total);
}

int CDppSocket::SendTo(std::span<const std::uint8_t> bytes, std::uint32_t address, std::uint16_t port) {
    if (!m_bOpen) {
        m_nLastError = EBADF;
        return -1;
    }
    const sockaddr_in to = SocketAddress(address, port);
    const auto send = [&] {
        return ::sendto(m_hSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                        sizeof to);
    };
    ssize_t sent = send();
    if (sent < 0 && errno == ECONNREFUSED) {
        // The refusal of an earlier datagram, reported instead of sending this one: send it now.
        NoteError(ECONNREFUSED);
        sent = send();
    }
    // There is one retry only; if that fails too, whatever the reason, the caller gets -1.
    if (sent < 0) {
        NoteError(errno);
        return -1;
    }
    return static_cast<int>(sent);
}

int CDppSocket::SendToBroadcast(std::span<const std::uint8_t> bytes, std::uint16_t port) {
    return SendTo(bytes, m_dwBroadcastAddress, port);
}

int CDppSocket::ReceiveFrom(std::uint8_t* pBuffer, int capacity, std::string& strAddress,
                            std::uint16_t& nPort, std::uint32_t* pAddress) {
    // A negative capacity is turned away here because the cast to size_t below would make it a
    // huge one.
    if (!m_bOpen || capacity < 0) {
        m_nLastError = EBADF;
        return -1;
    }
    // Set before the read, so that even a failed attempt counts as the receiver's own and
    // OnReceive does not discard a datagram after it.
    m_bReadDuringNotify = true;
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // MSG_TRUNC gives the datagram's real size, so an oversized one is refused rather than cut.
    const ssize_t n = ::recvfrom(m_hSocket, pBuffer, static_cast<std::size_t>(capacity), MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
        NoteError(errno);
        return -1;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    strAddress = text;
    nPort = ntohs(from.sin_port);
    if (pAddress != nullptr) {
        std::uint8_t bytes[4];
        std::memcpy(bytes, &from.sin_addr.s_addr, sizeof bytes);
        *pAddress = Ipv4FromBytes(bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    // The sender is filled in by now, so the caller learns who sent the oversized datagram. With a
    // capacity of 512 and a datagram of 600 bytes, n is 600 and the datagram is already off the
    // queue.
    if (n > capacity) {
        m_nLastError = EMSGSIZE;
        return -1;
    }
    return static_cast<int>(n);
}

// An ECONNREFUSED alone does not say who refused. ReadRefusals settles that by destination; only
// when it finds no report is the refusal put down to the destination here, and then the handler
// runs only if the flag was not yet set.
void CDppSocket::NoteError(int nError) {
    m_nLastError = nError;
    // The report itself says which datagram was refused; a connected socket may have none.
    if (nError == ECONNREFUSED && ReadRefusals() == 0 && !m_bRefused) {
        m_bRefused = true;
        if (m_onRefused) {
            m_onRefused();
        }
    }
}

int CDppSocket::ReadRefusals() {
    int nReports = 0;
    // Bounded: the queue is limited by the receive buffer, and a burst is read at the next wake.
    for (int i = 0; i < 64 && m_hSocket >= 0; ++i) {
        sockaddr_in to{};
        // The content is not looked at, so a longer payload may be cut to these 8 bytes.
        std::uint8_t payload[8];
        iovec io{payload, sizeof payload};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
        msghdr message{};
        message.msg_name = &to;
        message.msg_namelen = sizeof to;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        // On the error queue msg_name receives the address the failed datagram was sent to, which
        // is what the comparison below needs.
        if (::recvmsg(m_hSocket, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            break;
        }
        // Reports about other destinations count too: OnReceive wants to know whether the error
        // queue caused the wake, not whom it concerned.
        ++nReports;
        bool bPortUnreachable = false;
        for (cmsghdr* pHeader = CMSG_FIRSTHDR(&message); pHeader != nullptr;
             pHeader = CMSG_NXTHDR(&message, pHeader)) {
            if (pHeader->cmsg_level == IPPROTO_IP && pHeader->cmsg_type == IP_RECVERR) {
                sock_extended_err error{};
                std::memcpy(&error, CMSG_DATA(pHeader), sizeof error);
                bPortUnreachable = bPortUnreachable || error.ee_errno == ECONNREFUSED;
            }
        }
        // Built anew for each report, because the handler may change the destination; it may also
        // close the socket, which the loop condition checks.
        const sockaddr_in destination = SocketAddress(m_dwRemoteAddress, m_nRemotePort);
        if (bPortUnreachable && to.sin_addr.s_addr == destination.sin_addr.s_addr &&
            to.sin_port == destination.sin_port) {
            m_bRefused = true;
            if (m_onRefused) {
                m_onRefused();
            }
        }
    }
    return nReports;
}

bool CDppSocket::ConnectPeer(std::uint32_t address, std::uint16_t port) {
    if (!m_bOpen) {
        m_nLastError = EBADF;
        return false;
    }
    const sockaddr_in peer = SocketAddress(address, port);
    if (::connect(m_hSocket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        m_nLastError = errno;
        return false;
    }
    return true;
}

// Repeating it finds nothing left to do. The receiver and the last error are kept.
void CDppSocket::Close() {
    if (m_pNotifier != nullptr) {
        // Close may run inside the notifier's own signal (a receiver reopening the socket).
        m_pNotifier->setEnabled(false);
        m_pNotifier->deleteLater();
        m_pNotifier = nullptr;
    }
    // The notifier is off by now, so it does not go on watching a descriptor number that the
    // system may hand out again.
    if (m_hSocket >= 0) {
        ::close(m_hSocket);
        m_hSocket = -1;
    }
    m_bOpen = false;
}

std::uint16_t CDppSocket::LocalPort() const {
    if (!m_bOpen) {
        return 0;
    }
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(m_hSocket, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        return 0;
    }
    return ntohs(local.sin_port);
}

void CDppSocket::OnReceive() {
    // The notifier also wakes for reports of refused datagrams; any other failure shows in the
    // receiver's ReceiveFrom. A wake for reports alone is not the receiver's.
    if (ReadRefusals() > 0) {
        // Reports were read, so ask whether a datagram waits as well. The refusal handler may have
        // closed the socket, hence the test of m_bOpen first.
        pollfd waiting{m_hSocket, POLLIN, 0};
        if (!m_bOpen || ::poll(&waiting, 1, 0) <= 0 || (waiting.revents & POLLIN) == 0) {
            return;
        }
    }
    // Compared after the call: if the receiver reopens the socket, a generation of 3 becomes 4 and
    // the new socket's first datagram is left alone.
    const unsigned nGeneration = m_nGeneration;
    m_bReadDuringNotify = false;
    if (m_pNotifyWnd != nullptr) {
        m_pNotifyWnd->OnRxDatagram();
    }
    // A datagram nobody fetched would keep the level-triggered notifier firing: drop it, unless the
    // receiver has replaced the socket meanwhile.
    if (!m_bReadDuringNotify && m_bOpen && m_nGeneration == nGeneration) {
        // One byte is enough, since reading a datagram removes the whole of it.
        std::uint8_t discard;
        if (::recv(m_hSocket, &discard, sizeof discard, MSG_TRUNC | MSG_DONTWAIT) < 0) {
            NoteError(errno);
        }
    }
}

// Polls without waiting and stops at the first empty look. POLLERR counts as work because refusal
// reports have to be drained too, so a round that only reads reports still uses up one of nMax.
void CDppSocket::ServePending(int nMax) {
    for (int i = 0; i < nMax && m_bOpen; ++i) {
        pollfd waiting{m_hSocket, POLLIN, 0};
        if (::poll(&waiting, 1, 0) <= 0 || (waiting.revents & (POLLIN | POLLERR)) == 0) {
            return;
        }
        OnReceive();
    }
}
