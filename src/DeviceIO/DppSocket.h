#pragma once
// The instrument protocol over UDP: one IPv4 datagram socket on an ephemeral port, watched on the UI
// thread. Requests go to the instrument's address and port; replies, and discovery replies, come
// back on the same socket. The transport never reads by itself: it tells its receiver that a
// datagram is waiting, and the receiver fetches it with ReceiveFrom during that call.

#include <QObject>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "DeviceIO/RxReceiver.h"
#include "Platform/MessageBox.h"
#include "Protocol/Ipv4Address.h"

class QSocketNotifier;

class CDppSocket : public QObject {
    Q_OBJECT

public:
    CDppSocket();
    ~CDppSocket() override;
    CDppSocket(const CDppSocket&) = delete;
    CDppSocket& operator=(const CDppSocket&) = delete;

    // Destination of request packets (address as in Ipv4Address.h).
    std::uint16_t m_nRemotePort = 10001;
    std::uint32_t m_dwRemoteAddress = Ipv4FromBytes(192, 168, 0, 28);
    // Where SendToBroadcast sends; a setting so that tests stay on loopback.
    std::uint32_t m_dwBroadcastAddress = 0xFFFFFFFF;
    void SetDestination(std::uint32_t address, std::uint16_t port) {
        m_dwRemoteAddress = address;
        m_nRemotePort = port;
    }

    // (Re)creates the socket with broadcast enabled and remembers the receiver. On failure reports
    // "Cannot Open Socket" to the error handler and returns false.
    bool OpenSocket(IRxReceiver* pNotify);
    bool IsOpen() const { return m_bOpen; }

    void SetNotifyWindow(IRxReceiver* pNotify) { m_pNotifyWnd = pNotify; }
    void ClearNotifyWindow() { m_pNotifyWnd = nullptr; }
    IRxReceiver* NotifyWindow() const { return m_pNotifyWnd; }

    // Sends one request frame, its length taken from bytes 4 and 5, to the destination. A frame
    // shorter than it announces is not sent. The send's own failure is not reported here (the
    // missing reply is what callers see); the result says whether the datagram left.
    bool SendPacket(std::span<const std::uint8_t> frame);

    // Returns the count sent, or -1 (LastError holds the errno).
    int SendTo(std::span<const std::uint8_t> bytes, std::uint32_t address, std::uint16_t port);
    int SendToBroadcast(std::span<const std::uint8_t> bytes, std::uint16_t port);

    // Reads one waiting datagram. Returns its size, or -1 when nothing could be read; a datagram
    // larger than `capacity` is consumed and reported as -1 with EMSGSIZE. The sender is given as
    // dotted text and port, and optionally as an address value.
    int ReceiveFrom(std::uint8_t* pBuffer, int capacity, std::string& strAddress, std::uint16_t& nPort,
                    std::uint32_t* pAddress = nullptr);

    void Close();

    // Fixes the peer: the system then drops datagrams from anyone else. False when the socket is
    // not open or refused it. The socket is normally left unconnected, so that an instrument may
    // answer from another port of its address.
    bool ConnectPeer(std::uint32_t address, std::uint16_t port);
    // Whether a datagram sent to the destination (m_dwRemoteAddress, m_nRemotePort) came back as
    // an ICMP port unreachable since the last ClearRefused: nothing listens at that port, as
    // opposed to an instrument that is there and silent. The socket asks for these reports even
    // unconnected; a refusal of a datagram sent elsewhere (a directed discovery) does not count.
    bool Refused() const { return m_bRefused; }
    void ClearRefused() { m_bRefused = false; }
    // Called when the destination refuses, so that a wait can end at once.
    void SetRefusedHandler(std::function<void()> handler) { m_onRefused = std::move(handler); }

    int LastError() const { return m_nLastError; }
    // Where failures the operator must hear of go (the program shows them as boxes).
    void SetErrorHandler(Platform::ErrorHandler handler) { m_onError = std::move(handler); }
    const Platform::ErrorHandler& ErrorHandler() const { return m_onError; }
    // Local port the socket is bound to (0 when closed).
    std::uint16_t LocalPort() const;

    // Hands the datagrams already waiting on the socket to the receiver now, as the notifier
    // would (at most `nMax`): what arrived before a request is not taken for its answer.
    void ServePending(int nMax = 64);

private:
    void OnReceive();

    IRxReceiver* m_pNotifyWnd = nullptr;
    Platform::ErrorHandler m_onError;
    bool m_bOpen = false;
    int m_hSocket = -1;
    QSocketNotifier* m_pNotifier = nullptr;
    int m_nLastError = 0;
    bool m_bReadDuringNotify = false;
    bool m_bRefused = false;
    std::function<void()> m_onRefused;
    void NoteError(int nError);
    // Takes the reports of refused datagrams off the socket (a report left there would keep the
    // notifier firing). Returns how many there were.
    int ReadRefusals();
    unsigned m_nGeneration = 0; // counts the sockets opened, as descriptor numbers are reused
};
