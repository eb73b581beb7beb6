#pragma once
// An emulated instrument on the USB bus of a umockdev testbed: a device in the fake sysfs with the
// instrument's descriptors, and an ioctl handler on its usbfs node that passes each bulk OUT frame
// to the instrument model and hands its replies to the following bulk IN URBs.
//
// The handler runs on umockdev's own thread; it completes every ioctl at once and never blocks.

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "InstrumentModel.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

class CEmulatedUsbDevice {
public:
    struct Options {
        int nPort = 1;                       // sysfs name "1-<port>", device number port + 1
        std::uint16_t nProductId = 0;        // 0: the instrument's
        std::uint8_t nThirdEndpointType = 3; // interrupt; 1 makes it isochronous
        std::uint32_t nSerialNumber = 1234;
    };

    CEmulatedUsbDevice(UMockdevTestbed* pTestbed, const Options& options);
    ~CEmulatedUsbDevice();
    CEmulatedUsbDevice(const CEmulatedUsbDevice&) = delete;
    CEmulatedUsbDevice& operator=(const CEmulatedUsbDevice&) = delete;

    bool Attached() const { return m_bAttached; }

    // Replies become readable this long after the request arrived.
    void SetReplyDelay(std::chrono::milliseconds delay);
    // Every ioctl fails with ENODEV from now on.
    void Unplug();
    // Leaves the bus as an unplugged device does: every ioctl fails with ENODEV and the device is
    // announced as removed; the destructor then takes it off the testbed.
    void Remove();
    // Moves the instrument's simulated time with the real time between requests, so that its
    // clock and readings change from one status to the next.
    void SetAdvanceWithClock(bool bAdvance);
    // Claiming the interface fails with EBUSY, as when another program holds it.
    void SetHeldElsewhere(bool bHeld);

    std::size_t RequestCount();
    std::vector<std::uint8_t> LastRequest();

private:
    struct Urb {
        UMockdevIoctlData* pUrb = nullptr;    // the client's struct usbdevfs_urb
        UMockdevIoctlData* pBuffer = nullptr; // its data buffer
        std::uint8_t nEndpoint = 0;
    };
    struct Reply {
        std::vector<std::uint8_t> bytes;
        std::chrono::steady_clock::time_point readyAt;
    };

    static int OnHandleIoctl(UMockdevIoctlBase* pHandler, UMockdevIoctlClient* pClient, void* pSelf);
    void HandleIoctl(UMockdevIoctlClient* pClient);
    void Submit(UMockdevIoctlClient* pClient);
    void Reap(UMockdevIoctlClient* pClient);
    void Discard(UMockdevIoctlClient* pClient);
    // Fills pending IN URBs with the replies that are due.
    void Deliver();
    static void Finish(Urb& urb, int status, std::size_t actualLength);
    static void Release(Urb& urb);

    UMockdevTestbed* m_pTestbed;
    UMockdevIoctlBase* m_pHandler = nullptr;
    std::string m_strSysPath;
    std::string m_strDevNode;
    std::string m_strNodeFile; // the node inside the testbed
    bool m_bAttached = false;

    std::mutex m_mutex; // everything below: the handler thread and the test thread share it
    CInstrumentModel m_model;
    std::deque<Urb> m_pendingIn;
    std::deque<Urb> m_completed;
    std::deque<Reply> m_replies;
    std::chrono::milliseconds m_replyDelay{0};
    bool m_bUnplugged = false;
    bool m_bAdvanceWithClock = false;
    std::chrono::steady_clock::time_point m_lastRequestAt = std::chrono::steady_clock::now();
    bool m_bHeldElsewhere = false;
    std::size_t m_nRequests = 0;
    std::vector<std::uint8_t> m_lastRequest;
};
