// Reply datagrams from anyone on the network: both acceptance paths, the list update, the texts and
// the identity parse must stay inside the received bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "Protocol/NetFinderList.h"
#include "Protocol/NetFinderSerialReceiver.h"

// The lists and the serial receiver are static, so entries found by earlier inputs remain and
// updates also run against a partly filled list.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CNetFinderList list;
    const std::span<const std::uint8_t> datagram(data, size);
    if (size >= 4) {
        // Takes the request id from the datagram's own bytes 2 and 3, so the id comparison matches
        // and the input gets past it.
        list.m_nRequestId = (data[2] << 8) | data[3];
    }
    if (IsBroadcastReply(list, datagram)) {
        UpdateNetFinderList(list, datagram, 3040);
    }
    std::span<const std::uint8_t> record;
    // Equal sender and asked address satisfy the address condition, leaving the header and length
    // to decide.
    if (IsDirectedReply(datagram, 1, 1, record)) {
        const int index = UpdateNetFinderList(list, record, 10001);
        // The index is negative when the list is full and the address is new.
        if (index >= 0) {
            const CNetFinderEntry& e = list.m_entries[static_cast<std::size_t>(index)];
            (void)FormatNetFinderLocalText(e, "USB Device 1 of 1");
            (void)ParseDeviceIdentity(e.m_strName);
            (void)CheckDeviceName(e.m_strDisplay);
        }
    }
    static CNetFinderSerialReceiver serial;
    static CNetFinderList serialList;
    serial.Reset();
    for (std::size_t i = 0; i < size; ++i) {
        serial.OnRxByte(data[i], 1, serialList, "RS232 - COM1");
    }
    DecodeLocalNetFinderReply(serialList, datagram, "USB Device 1 of 1");
    // Emptied once full, so that later inputs can add new addresses again.
    if (list.m_nLastIndex == kNetFinderMaxEntries - 1) {
        ResetList(list);
    }
    return 0;
}
