#pragma once
// Collects the reply to "SEND NETFINDER PACKET" from the serial byte stream while the connection
// page searches, and decodes the record of a reply frame that came over serial or USB.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "Protocol/NetFinderList.h"

// Resets `list` and decodes entry 0 from the data of the reply `frame` (F5 FA 82 08 LEN ...), at
// most what the frame holds, with `connection` ("RS232 - COM3", "USB Device 1 of 2") in its text.
void DecodeLocalNetFinderReply(CNetFinderList& list, std::span<const std::uint8_t> frame,
                               std::string_view connection);
// The same for the record itself (the frame's data).
void DecodeLocalNetFinderRecord(CNetFinderList& list, std::span<const std::uint8_t> record,
                                std::string_view connection);

class CNetFinderSerialReceiver {
public:
    static constexpr std::size_t kBufferSize = 4096;

    // Before the request goes out: empty buffer, nothing counted, a header of 8 bytes expected.
    void Reset();

    // One received byte with its count (0 is ignored). Returns true when a whole reply has been
    // decoded into entry 0 of `list`; a stream that does not start with F5 FA is dropped until the
    // next Reset.
    bool OnRxByte(std::uint8_t byte, int count, CNetFinderList& list, std::string_view connection);

    std::array<std::uint8_t, kBufferSize> m_rxBuffer{};
    int m_nRxCount = 0;
    int m_nRxExpected = 8;
    bool m_bRxHeaderSeen = false;
};
