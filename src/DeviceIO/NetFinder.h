#pragma once
// NetFinder discovery over the UDP transport: the broadcast search, the directed request to one
// address, and the acceptance of the replies into a device list. The connection page and the
// terminal client both drive it; it owns no window, and reports failures to the socket's error
// handler.

#include <array>
#include <cstdint>

#include "Platform/MessageBox.h"
#include "Protocol/NetFinderList.h"

class CCommSettings;
class CDppSocket;

class CNetFinder {
public:
    CNetFinder(CDppSocket& socket, const CCommSettings& settings);

    CNetFinderList m_list;
    bool m_bBroadcastSearch = false;
    std::uint32_t m_dwDirectedAddress = 0; // where the directed request went

    // 1..32767 from the system's random source.
    static int NewRequestId();

    // Broadcasts a fresh request id to the discovery port and stores it in the list.
    bool SendNetFinderBroadcast(CNetFinderList& list);
    // "SEND NETFINDER PACKET" to `address` on the instrument port.
    bool SendNetFinderPacketRequest(std::uint32_t address);

    // A new search: the list is reset, then the request goes out. Send failures have been shown.
    bool StartBroadcastSearch();
    bool StartDirectedSearch(std::uint32_t address);

    enum : int { NF_IGNORED = -1, NF_RECEIVE_ERROR = -2 };
    // Reads the waiting datagram and, when it is a reply to the current search, puts it in the list.
    // Returns the entry's index, NF_IGNORED, or NF_RECEIVE_ERROR (after "Error receiving data").
    int OnRxDatagram();

private:
    void ShowSendError(int error) const;
    void Report(const Platform::ErrorReport& error) const;

    CDppSocket& m_socket;
    const CCommSettings& m_settings;
    std::array<std::uint8_t, kNetFinderDatagramMax> m_rxBuffer{};
};
