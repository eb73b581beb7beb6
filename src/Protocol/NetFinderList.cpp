/*
 * Keeps the table of discovered devices and decides which datagrams qualify for it.
 * IsBroadcastReply and IsDirectedReply only judge a datagram, and UpdateNetFinderList calls
 * neither, so the caller tests first and updates afterwards. Used entries form a gapless run from
 * 0 to m_nLastIndex: the address search depends on that, and an update extends the run by one for
 * a new address.
 */
#include "Protocol/NetFinderList.h"

#include <algorithm>

#include "Protocol/Ipv4Address.h"

void ResetList(CNetFinderList& list) {
    list.m_nRequestId = 0;
    for (CNetFinderEntry& entry : list.m_entries) {
        ResetEntry(entry);
    }
    list.m_nLastIndex = -1;
}

int FindEntryByAddress(const CNetFinderList& list, std::uint32_t address) {
    for (int i = 0; i <= list.m_nLastIndex && i < kNetFinderMaxEntries; ++i) {
        if (list.m_entries[static_cast<std::size_t>(i)].m_dwAddress == address) {
            return i;
        }
    }
    return -1;
}

int UpdateNetFinderList(CNetFinderList& list, std::span<const std::uint8_t> record,
                        std::uint16_t senderPort) {
    int index = -1;
    if (list.m_nLastIndex < 0) {
        index = list.m_nLastIndex = 0;
    } else {
        const auto at = [&](std::size_t i) -> std::uint8_t { return i < record.size() ? record[i] : 0; };
        // Missing bytes count as 0, matching the decoder's rule, so a short record is looked up
        // under the address it will be decoded with.
        index = FindEntryByAddress(list, Ipv4FromBytes(at(20), at(21), at(22), at(23)));
        if (index < 0) {
            // With ten entries in use m_nLastIndex is 9, so an eleventh address is dropped, while
            // known addresses still refresh.
            if (list.m_nLastIndex >= kNetFinderMaxEntries - 1) {
                return -1;
            }
            index = ++list.m_nLastIndex;
        }
    }
    CNetFinderEntry& entry = list.m_entries[static_cast<std::size_t>(index)];
    ResetEntry(entry);
    DecodeNetFinderReply(entry, record, senderPort);
    return index;
}

bool IsBroadcastReply(const CNetFinderList& list, std::span<const std::uint8_t> datagram) {
    // The size test comes first because it guards the byte reads after it; id bytes 12 34 compare
    // as 0x1234, or 4660.
    return datagram.size() >= kNetFinderRecordMin && datagram[0] == 1 &&
           ((datagram[2] << 8) | datagram[3]) == list.m_nRequestId;
}

bool IsDirectedReply(std::span<const std::uint8_t> datagram, std::uint32_t senderAddress,
                     std::uint32_t askedAddress, std::span<const std::uint8_t>& record) {
    if (senderAddress != askedAddress || datagram.size() < 6 || datagram[0] != 0xF5 || datagram[1] != 0xFA ||
        datagram[2] != 0x82 || datagram[3] != 0x08) {
        return false;
    }
    const std::size_t length = (std::size_t{datagram[4]} << 8) | datagram[5];
    // The length counts data bytes only. In a 38-byte datagram a length of 37 still passes here
    // and is then cut to the 32 bytes behind the header.
    if (length >= datagram.size()) {
        return false;
    }
    // The data start after the 6-byte header; a length that reaches past the datagram is cut there.
    record = datagram.subspan(6, std::min(length, datagram.size() - 6));
    return true;
}
