#pragma once
// The devices found by one search (up to ten), and the acceptance of reply datagrams into it.
// Std only: the socket side lives in DeviceIO/NetFinder.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Protocol/NetFinderEntry.h"

constexpr int kNetFinderMaxEntries = 10;
constexpr std::size_t kNetFinderDatagramMax = 4096; // what a receiver reads per notification

class CNetFinderList {
public:
    int m_nRequestId = 0; // id of the latest broadcast; replies must echo it
    std::array<CNetFinderEntry, kNetFinderMaxEntries> m_entries;
    int m_nLastIndex = -1; // entries 0..m_nLastIndex are in use
};

void ResetList(CNetFinderList& list);

// Index of the first used entry whose address equals `address`, or -1.
int FindEntryByAddress(const CNetFinderList& list, std::uint32_t address);

// Decodes `record` into the list: a known address (bytes 20-23) refreshes its entry in place,
// a new one is appended while there is room. Returns the entry's index, or -1 when the list was
// full and the reply was dropped.
int UpdateNetFinderList(CNetFinderList& list, std::span<const std::uint8_t> record, std::uint16_t senderPort);

// Broadcast mode: at least 32 bytes, marker 1, and the list's request id echoed.
bool IsBroadcastReply(const CNetFinderList& list, std::span<const std::uint8_t> datagram);

// Directed mode: a "SEND NETFINDER PACKET" reply frame (F5 FA 82 08) from the address that was
// asked, whose length field is smaller than the datagram. On acceptance `record` is the record
// inside it: the announced data bytes, cut at the end of the datagram.
bool IsDirectedReply(std::span<const std::uint8_t> datagram, std::uint32_t senderAddress,
                     std::uint32_t askedAddress, std::span<const std::uint8_t>& record);
