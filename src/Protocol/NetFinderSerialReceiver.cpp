/*
 * Turns a reply from a local connection into entry 0 of the list, replacing whatever the list
 * held. OnRxByte gathers bytes in two stages, first the 8 that include the length field, then as
 * many as that field announces, and passes what it stored to DecodeLocalNetFinderReply, which
 * strips the header. Count, expected length and header flag persist between calls, so Reset has to
 * precede each request.
 */
#include "Protocol/NetFinderSerialReceiver.h"

#include <algorithm>

void DecodeLocalNetFinderReply(CNetFinderList& list, std::span<const std::uint8_t> frame,
                               std::string_view connection) {
    std::span<const std::uint8_t> record;
    // With six bytes or fewer the record stays empty, and entry 0 is still marked used, its record
    // fields reading as 0.
    if (frame.size() > 6) {
        const std::size_t length = (std::size_t{frame[4]} << 8) | frame[5];
        record = frame.subspan(6, std::min(length, frame.size() - 6));
    }
    DecodeLocalNetFinderRecord(list, record, connection);
}

void DecodeLocalNetFinderRecord(CNetFinderList& list, std::span<const std::uint8_t> record,
                                std::string_view connection) {
    ResetList(list);
    list.m_nLastIndex = 0;
    CNetFinderEntry& entry = list.m_entries[0];
    DecodeNetFinderReply(entry, record, 0);
    // Has to follow the decoding, since the text is built from the entry's decoded fields.
    entry.m_strDisplay = FormatNetFinderLocalText(entry, connection);
}

void CNetFinderSerialReceiver::Reset() {
    m_rxBuffer.fill(0);
    m_nRxCount = 0;
    m_bRxHeaderSeen = false;
    m_nRxExpected = 8;
}

bool CNetFinderSerialReceiver::OnRxByte(std::uint8_t byte, int count, CNetFinderList& list,
                                        std::string_view connection) {
    if (count == 0) {
        return false;
    }
    if (m_nRxCount < static_cast<int>(kBufferSize)) {
        m_rxBuffer[static_cast<std::size_t>(m_nRxCount)] = byte;
    }
    // The count keeps running past the buffer, so an oversized reply is recognised and refused.
    if (m_nRxCount < 0x10000) {
        ++m_nRxCount;
    }
    if (m_nRxExpected != 0 && m_nRxCount < m_nRxExpected) {
        return false;
    }
    if (!m_bRxHeaderSeen) {
        if (m_rxBuffer[0] == 0xF5 && m_rxBuffer[1] == 0xFA) {
            // Length bytes 00 64 give 8 + 100 = 108, the count at which the whole frame, checksum
            // included, has arrived.
            m_nRxExpected = 8 + ((m_rxBuffer[4] << 8) | m_rxBuffer[5]);
            m_bRxHeaderSeen = true;
        } else {
            // The count is not rewound, so later bytes land behind the cleared start and the sync
            // test keeps failing.
            m_rxBuffer.fill(0);
        }
        return false;
    }
    m_bRxHeaderSeen = false;
    ResetList(list);
    const bool bComplete = m_nRxCount == m_nRxExpected;
    if (bComplete) {
        // Only what was stored is decoded: a reply longer than the buffer is cut at its end.
        const std::size_t stored = std::min<std::size_t>(static_cast<std::size_t>(m_nRxCount), kBufferSize);
        DecodeLocalNetFinderReply(list, std::span<const std::uint8_t>(m_rxBuffer.data(), stored), connection);
    }
    m_nRxExpected = 8;
    return bComplete;
}
