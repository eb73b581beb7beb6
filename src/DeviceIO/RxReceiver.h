#pragma once
// The receiver of a transport's incoming data, in place of a notify window: the connection page
// until "Connect", the main dialog's link after it, or the terminal client. Every call arrives on
// the UI thread.

#include <cstdint>
#include <span>

class IRxReceiver {
public:
    // One received byte with its count (normally 1); 0 means the read delivered nothing.
    virtual int OnRxByte(std::uint8_t byte, int count) = 0;

    // All bytes of one serial read, in order (by default each handed to OnRxByte with the count 1).
    virtual void OnRxBytes(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t b : bytes) {
            OnRxByte(b, 1);
        }
    }

    // A datagram is waiting on the UDP socket; the receiver reads it with ReceiveFrom.
    virtual int OnRxDatagram() = 0;

protected:
    ~IRxReceiver() = default;
};
