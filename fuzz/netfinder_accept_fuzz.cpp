// A discovery search receiving datagrams from anyone: the acceptance of broadcast and directed
// replies is checked against what the reply must look like, and the device list must stay sound
// (at most ten entries, one per address, each decoded from the datagram that was accepted last).
//
// Input: a mode byte (bit 0: directed search), the request id (2 bytes), the asked address's last
// byte, then datagrams [sender's last address byte][size][size bytes]. Addresses are 127.0.0.x.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>

#include "FuzzCheck.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/NetFinderList.h"
#include "Protocol/Packet.h"

namespace {

bool ExpectBroadcast(std::span<const std::uint8_t> d, int requestId) {
    return d.size() >= 32 && d[0] == 1 && d[2] == (requestId >> 8) && d[3] == (requestId & 0xFF);
}

bool ExpectDirected(std::span<const std::uint8_t> d, std::uint32_t sender, std::uint32_t asked) {
    return sender == asked && d.size() >= 6 && d[0] == 0xF5 && d[1] == 0xFA && d[2] == 0x82 && d[3] == 0x08 &&
           ((std::size_t{d[4]} << 8) | d[5]) < d.size();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const bool bDirected = (data[0] & 1) != 0;
    CNetFinderList list;
    list.m_nRequestId = ((data[1] << 8) | data[2]) & 0x7FFF;
    const std::uint32_t asked = Ipv4FromBytes(127, 0, 0, data[3]);

    std::size_t at = 4;
    while (at + 2 <= size) {
        const std::uint32_t sender = Ipv4FromBytes(127, 0, 0, data[at]);
        const std::size_t want = data[at + 1];
        at += 2;
        const std::size_t n = want < size - at ? want : size - at;
        const std::span<const std::uint8_t> datagram(data + at, n);
        at += n;
        const std::uint16_t port = static_cast<std::uint16_t>(1000 + n);

        std::span<const std::uint8_t> record;
        bool bAccepted = false;
        if (bDirected) {
            bAccepted = IsDirectedReply(datagram, sender, asked, record);
            FUZZ_CHECK(bAccepted == ExpectDirected(datagram, sender, asked));
            if (bAccepted) {
                // The record lies inside the datagram, right after the header: the announced data
                // bytes, cut at the end of what was received.
                const std::size_t length = (std::size_t{datagram[4]} << 8) | datagram[5];
                FUZZ_CHECK(record.data() == datagram.data() + 6);
                FUZZ_CHECK(record.size() == std::min(length, datagram.size() - 6));
            }
        } else {
            bAccepted = IsBroadcastReply(list, datagram);
            FUZZ_CHECK(bAccepted == ExpectBroadcast(datagram, list.m_nRequestId));
            record = datagram;
        }
        if (!bAccepted) {
            continue;
        }

        const auto byteAt = [&](std::size_t i) -> std::uint8_t { return i < record.size() ? record[i] : 0; };
        const std::uint32_t address = Ipv4FromBytes(byteAt(20), byteAt(21), byteAt(22), byteAt(23));
        const int nBefore = list.m_nLastIndex;
        const int known = FindEntryByAddress(list, address);
        const int index = UpdateNetFinderList(list, record, port);
        if (index < 0) {
            FUZZ_CHECK(nBefore == kNetFinderMaxEntries - 1 && known < 0);
            FUZZ_CHECK(list.m_nLastIndex == nBefore);
            continue;
        }
        FUZZ_CHECK(index <= list.m_nLastIndex && list.m_nLastIndex < kNetFinderMaxEntries);
        FUZZ_CHECK(known < 0 || index == known);
        const CNetFinderEntry& e = list.m_entries[static_cast<std::size_t>(index)];
        FUZZ_CHECK(e.m_bValid && e.m_dwAddress == address && e.m_nSenderPort == port);
        FUZZ_CHECK(e.m_nInterfaceState == byteAt(1));
        FUZZ_CHECK(e.m_strName.size() + e.m_strInfo.size() <= record.size());
        FUZZ_CHECK(!e.m_strDisplay.empty());

        std::set<std::uint32_t> addresses;
        for (int i = 0; i <= list.m_nLastIndex; ++i) {
            FUZZ_CHECK(addresses.insert(list.m_entries[static_cast<std::size_t>(i)].m_dwAddress).second);
        }
    }
    return 0;
}
