/*
 * Plays a USB instrument for a client that uses usbfs: it registers a device in a umockdev testbed
 * and answers the ioctls made on its node. An OUT transfer is run through m_model as it is
 * submitted and its replies are queued; an IN transfer waits in m_pendingIn until a reap pairs it
 * with a reply that is due. Finished URBs pass through m_completed, from which each reap hands
 * back one. m_mutex guards the queues, the model and the switches that tests set, since the ioctl
 * handler shares them.
 */
#include "EmulatedUsbDevice.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include "DeviceIO/UsbBackend.h"

namespace {

// The lengths must agree with the bytes: 9 + 9 + 3 * 7 = 39 for the configuration, after 18 for
// the device. Adding an endpoint changes both the total and the endpoint count. Two-byte values
// are stored low byte first.
std::vector<std::uint8_t> Descriptors(std::uint16_t productId, std::uint8_t thirdType) {
    // Type 3 is an interrupt endpoint and gets 64-byte packets; other types get a packet size of
    // 0.
    const std::uint8_t thirdPacket = thirdType == 3 ? 64 : 0;
    return {// device: USB 2.0, vendor class 0, 64-byte control packets, vendor, product, one configuration
            18, 1, 0x00, 0x02, 0, 0, 0, 64, kUsbVendorId & 0xFF, kUsbVendorId >> 8,
            static_cast<std::uint8_t>(productId), static_cast<std::uint8_t>(productId >> 8), 0x00, 0x01, 1, 2,
            3, 1,
            // configuration 1: one interface, 39 bytes in all
            9, 2, 39, 0, 1, 1, 0, 0x80, 50,
            // interface 0: three endpoints, vendor specific
            9, 4, 0, 0, 3, 0xFF, 0, 0, 0,
            // bulk IN 0x81, bulk OUT 0x02 (512 bytes), third endpoint 0x83
            7, 5, 0x81, 2, 0x00, 0x02, 0, 7, 5, 0x02, 2, 0x00, 0x02, 0, 7, 5, 0x83, thirdType, thirdPacket, 0,
            1};
}

// Valid only for data resolved with the size of a whole usbdevfs_urb, as Submit does.
usbdevfs_urb& UrbOf(UMockdevIoctlData* pData) {
    return *reinterpret_cast<usbdevfs_urb*>(pData->data);
}

} // namespace

CEmulatedUsbDevice::CEmulatedUsbDevice(UMockdevTestbed* pTestbed, const Options& options)
    : m_pTestbed(pTestbed), m_model([&] {
          SimIdentity identity;
          identity.nSerialNumber = options.nSerialNumber;
          return identity;
      }()) {
    const std::uint16_t productId = options.nProductId != 0 ? options.nProductId : kUsbProductId;
    // Port 1 becomes device "1-1" with number 2, node /dev/bus/usb/001/002 and minor 1. Distinct
    // ports therefore keep names, nodes and minors apart on the one bus.
    const int devnum = options.nPort + 1;
    char name[24], devnumText[16], devnode[48], vendor[16], product[16], devnumProp[16];
    std::snprintf(name, sizeof name, "1-%d", options.nPort);
    // Attribute texts end in a newline, as sysfs files do; the property values do not.
    std::snprintf(devnumText, sizeof devnumText, "%d\n", devnum);
    std::snprintf(devnumProp, sizeof devnumProp, "%03d", devnum);
    char majorMinor[24]; // usb_device nodes: major 189, minor (bus - 1) * 128 + devnum - 1
    std::snprintf(majorMinor, sizeof majorMinor, "189:%d\n", devnum - 1);
    std::snprintf(devnode, sizeof devnode, "/dev/bus/usb/001/%03d", devnum);
    std::snprintf(vendor, sizeof vendor, "%04x\n", unsigned{kUsbVendorId});
    std::snprintf(product, sizeof product, "%04x\n", unsigned{productId});
    m_strDevNode = devnode;

    gchar* sysPath = umockdev_testbed_add_device(
        pTestbed, "usb", name, nullptr,
        // attributes
        "busnum", "1\n", "devnum", devnumText, "dev", majorMinor, "speed", "480\n", "bConfigurationValue",
        "1\n", "idVendor", vendor, "idProduct", product, nullptr,
        // properties
        "DEVTYPE", "usb_device", "DEVNAME", devnode, "BUSNUM", "001", "DEVNUM", devnumProp, nullptr);
    // m_strSysPath and m_strNodeFile are still empty here, so the destructor skips their clean-up.
    if (sysPath == nullptr) {
        return;
    }
    m_strSysPath = sysPath;
    g_free(sysPath);
    std::vector<std::uint8_t> descriptors = Descriptors(productId, options.nThirdEndpointType);
    // Set as binary with an explicit size because the descriptors contain zero bytes, which would
    // end a text value early.
    umockdev_testbed_set_attribute_binary(pTestbed, m_strSysPath.c_str(), "descriptors", descriptors.data(),
                                          static_cast<gint>(descriptors.size()));

    // The testbed records the node's numbers but leaves the file to us; opens of the node reach the
    // ioctl handler only once it exists.
    gchar* root = umockdev_testbed_get_root_dir(pTestbed);
    m_strNodeFile = std::string(root) + devnode;
    g_free(root);
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(m_strNodeFile).parent_path(), error);
    std::ofstream(m_strNodeFile).flush();

    m_pHandler = umockdev_ioctl_base_new();
    // The handler keeps this pointer, so the object must stay at its address while the signal is
    // connected.
    g_signal_connect(m_pHandler, "handle-ioctl", G_CALLBACK(&CEmulatedUsbDevice::OnHandleIoctl), this);
    GError* pError = nullptr;
    m_bAttached = umockdev_testbed_attach_ioctl(pTestbed, devnode, m_pHandler, &pError);
    if (pError != nullptr) {
        std::fprintf(stderr, "attach_ioctl %s: %s\n", devnode, pError->message);
        g_error_free(pError);
    }
    // Announced as the kernel announces a device plugged in while a program runs.
    if (m_bAttached) {
        // Sent last, so that a program reacting to the event finds a node that already answers
        // ioctls.
        umockdev_testbed_uevent(pTestbed, m_strSysPath.c_str(), "add");
    }
}

// Detaches the handler before the node and the device go away. The handler object is released on
// its own condition, since it exists even when attaching failed.
CEmulatedUsbDevice::~CEmulatedUsbDevice() {
    if (m_bAttached) {
        umockdev_testbed_detach_ioctl(m_pTestbed, m_strDevNode.c_str(), nullptr);
    }
    if (!m_strNodeFile.empty()) {
        std::error_code error;
        std::filesystem::remove(m_strNodeFile, error);
    }
    if (!m_strSysPath.empty()) {
        umockdev_testbed_remove_device(m_pTestbed, m_strSysPath.c_str());
    }
    if (m_pHandler != nullptr) {
        g_object_unref(m_pHandler);
    }
    std::lock_guard lock(m_mutex);
    // URBs that were never reaped still hold their references and are released here.
    for (auto* queue : {&m_pendingIn, &m_completed}) {
        for (Urb& urb : *queue) {
            Release(urb);
        }
        queue->clear();
    }
}

// Applies to replies of later requests; those already queued keep their due time.
void CEmulatedUsbDevice::SetReplyDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(m_mutex);
    m_replyDelay = delay;
}

// From here on each ioctl fails with ENODEV, reaps included, so waiting transfers are not handed
// back. No removal event is sent; Remove adds that.
void CEmulatedUsbDevice::Unplug() {
    std::lock_guard lock(m_mutex);
    m_bUnplugged = true;
}

void CEmulatedUsbDevice::Remove() {
    // Comes before the event, so that a client that hears of the removal already gets ENODEV.
    Unplug();
    if (!m_strSysPath.empty()) {
        umockdev_testbed_uevent(m_pTestbed, m_strSysPath.c_str(), "remove");
    }
}

void CEmulatedUsbDevice::SetAdvanceWithClock(bool bAdvance) {
    std::lock_guard lock(m_mutex);
    m_bAdvanceWithClock = bAdvance;
    // Restarts the interval, so that time from before the switch is not credited to the model at
    // the next request.
    m_lastRequestAt = std::chrono::steady_clock::now();
}

// Looked at only when an interface is claimed; an earlier claim is not taken back.
void CEmulatedUsbDevice::SetHeldElsewhere(bool bHeld) {
    std::lock_guard lock(m_mutex);
    m_bHeldElsewhere = bHeld;
}

std::size_t CEmulatedUsbDevice::RequestCount() {
    std::lock_guard lock(m_mutex);
    return m_nRequests;
}

std::vector<std::uint8_t> CEmulatedUsbDevice::LastRequest() {
    std::lock_guard lock(m_mutex);
    return m_lastRequest;
}

int CEmulatedUsbDevice::OnHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* pClient, void* pSelf) {
    static_cast<CEmulatedUsbDevice*>(pSelf)->HandleIoctl(pClient);
    // TRUE tells umockdev that the request was handled; HandleIoctl completes unknown requests
    // too.
    return TRUE;
}

// Each path must complete the client once. The lock is held throughout, so Submit, Reap, Discard
// and Deliver rely on it and do not lock themselves.
void CEmulatedUsbDevice::HandleIoctl(UMockdevIoctlClient* pClient) {
    std::lock_guard lock(m_mutex);
    if (m_bUnplugged) {
        umockdev_ioctl_client_complete(pClient, -1, ENODEV);
        return;
    }
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(pClient);
    switch (umockdev_ioctl_client_get_request(pClient)) {
    case USBDEVFS_SUBMITURB:
        Submit(pClient);
        break;
    // Both variants are answered at once: with nothing finished, the client gets EAGAIN and has to
    // ask again.
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        Reap(pClient);
        break;
    case USBDEVFS_DISCARDURB:
        Discard(pClient);
        break;
    case USBDEVFS_CLAIMINTERFACE:
        umockdev_ioctl_client_complete(pClient, m_bHeldElsewhere ? -1 : 0, m_bHeldElsewhere ? EBUSY : 0);
        break;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT:
        umockdev_ioctl_client_complete(pClient, 0, 0);
        break;
    case USBDEVFS_GET_CAPABILITIES: {
        const std::uint32_t caps =
            USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        UMockdevIoctlData* pCaps = umockdev_ioctl_data_resolve(pArg, 0, sizeof caps, nullptr);
        if (pCaps == nullptr) {
            umockdev_ioctl_client_complete(pClient, -1, EFAULT);
            break;
        }
        std::memcpy(pCaps->data, &caps, sizeof caps);
        umockdev_ioctl_client_complete(pClient, 0, 0);
        umockdev_ioctl_data_unref(pCaps);
        break;
    }
    default:
        umockdev_ioctl_client_complete(pClient, -1, ENOTTY);
        break;
    }
}

// The ioctl's own result says only whether the URB was accepted; the outcome of the transfer
// travels in the URB's status. OUT finishes within this call, IN stays parked until a reap.
void CEmulatedUsbDevice::Submit(UMockdevIoctlClient* pClient) {
    // The argument is the client's pointer to its URB; the URB points to the data buffer.
    Urb urb;
    urb.pUrb =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(pClient), 0, sizeof(usbdevfs_urb), nullptr);
    if (urb.pUrb == nullptr) {
        umockdev_ioctl_client_complete(pClient, -1, EFAULT);
        return;
    }
    const usbdevfs_urb& request = UrbOf(urb.pUrb);
    // A negative length must be turned away before the cast to gsize below, which would make it
    // huge.
    if (request.type != USBDEVFS_URB_TYPE_BULK || request.buffer_length < 0) {
        Release(urb);
        umockdev_ioctl_client_complete(pClient, -1, EINVAL);
        return;
    }
    urb.nEndpoint = request.endpoint;
    urb.pBuffer = umockdev_ioctl_data_resolve(urb.pUrb, offsetof(usbdevfs_urb, buffer),
                                              static_cast<gsize>(request.buffer_length), nullptr);
    if (urb.pBuffer == nullptr) {
        Release(urb);
        umockdev_ioctl_client_complete(pClient, -1, EFAULT);
        return;
    }
    // Bit 0x80 of the endpoint address gives the direction: 0x02 is OUT, 0x81 is IN.
    if ((urb.nEndpoint & 0x80) == 0) {
        // A whole request frame per OUT transfer: the transport writes each frame in one call.
        const std::span<const std::uint8_t> frame(urb.pBuffer->data,
                                                  static_cast<std::size_t>(urb.pBuffer->data_len));
        m_lastRequest.assign(frame.begin(), frame.end());
        ++m_nRequests;
        const auto now = std::chrono::steady_clock::now();
        if (m_bAdvanceWithClock) {
            // Done before the request is handled, so that the reply reflects the elapsed time: a
            // request 250 ms after the last one first moves the model on by 250 ms.
            m_model.Advance(std::chrono::duration_cast<std::chrono::milliseconds>(now - m_lastRequestAt));
        }
        m_lastRequestAt = now;
        std::vector<std::vector<std::uint8_t>> replies;
        m_model.HandleRequest(frame, replies);
        const auto readyAt = std::chrono::steady_clock::now() + m_replyDelay;
        for (auto& reply : replies) {
            // Each reply later fills one IN transfer, so several replies need as many IN URBs.
            m_replies.push_back({std::move(reply), readyAt});
        }
        Finish(urb, 0, frame.size());
        m_completed.push_back(urb);
    } else {
        m_pendingIn.push_back(urb);
    }
    umockdev_ioctl_client_complete(pClient, 0, 0);
}

// Pairs the oldest waiting IN with the oldest reply. Only the front reply's time is tested, so a
// later one with a shorter delay still waits its turn. With two INs and one due reply, the second
// IN stays parked.
void CEmulatedUsbDevice::Deliver() {
    const auto now = std::chrono::steady_clock::now();
    while (!m_pendingIn.empty() && !m_replies.empty() && m_replies.front().readyAt <= now) {
        Urb urb = m_pendingIn.front();
        m_pendingIn.pop_front();
        const std::vector<std::uint8_t>& reply = m_replies.front().bytes;
        const std::size_t capacity = static_cast<std::size_t>(urb.pBuffer->data_len);
        const std::size_t n = std::min(reply.size(), capacity);
        std::memcpy(urb.pBuffer->data, reply.data(), n);
        // A 600-byte reply to a 512-byte buffer copies 512 bytes and reports -EOVERFLOW; the other
        // 88 are dropped with the reply.
        Finish(urb, reply.size() > capacity ? -EOVERFLOW : 0, n);
        // Must follow the last use of reply, which refers to this front element.
        m_replies.pop_front();
        m_completed.push_back(urb);
    }
}

void CEmulatedUsbDevice::Reap(UMockdevIoctlClient* pClient) {
    // Replies are delivered only here, so one whose delay has run out is noticed at the next reap.
    Deliver();
    if (m_completed.empty()) {
        umockdev_ioctl_client_complete(pClient, -1, EAGAIN);
        return;
    }
    // The argument points to where the client wants the address of the finished URB.
    UMockdevIoctlData* pSlot =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(pClient), 0, sizeof(void*), nullptr);
    if (pSlot == nullptr) {
        umockdev_ioctl_client_complete(pClient, -1, EFAULT);
        return;
    }
    // Taken off the queue only once the slot is known to be writable; after EFAULT the URB can
    // still be reaped.
    Urb urb = m_completed.front();
    m_completed.pop_front();
    umockdev_ioctl_data_set_ptr(pSlot, 0, urb.pUrb);
    umockdev_ioctl_client_complete(pClient, 0, 0);
    umockdev_ioctl_data_unref(pSlot);
    // The queue's references end here, after the client has its answer.
    Release(urb);
}

void CEmulatedUsbDevice::Discard(UMockdevIoctlClient* pClient) {
    // The argument is the URB's address itself.
    gulong address = 0;
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(pClient);
    // The copy is limited to the size of both sides; missing bytes stay zero.
    std::memcpy(&address, pArg->data, std::min(sizeof address, static_cast<std::size_t>(pArg->data_len)));
    for (auto it = m_pendingIn.begin(); it != m_pendingIn.end(); ++it) {
        // Only parked IN URBs can match. One that has already finished yields EINVAL below and
        // remains to be reaped.
        if (it->pUrb->client_addr == address) {
            // Copied first, because erase invalidates the iterator.
            Urb urb = *it;
            m_pendingIn.erase(it);
            // A cancelled URB still goes through m_completed, so the client reaps it with -ENOENT
            // and no data.
            Finish(urb, -ENOENT, 0);
            m_completed.push_back(urb);
            umockdev_ioctl_client_complete(pClient, 0, 0);
            return;
        }
    }
    umockdev_ioctl_client_complete(pClient, -1, EINVAL);
}

void CEmulatedUsbDevice::Finish(Urb& urb, int status, std::size_t actualLength) {
    usbdevfs_urb& done = UrbOf(urb.pUrb);
    done.status = status;
    done.actual_length = static_cast<int>(actualLength);
}

// Copies of an Urb share their references without adding any, so only the last holder may call
// this. Null members are accepted for URBs that Submit gave up halfway, and the reset makes a
// second call on the same object harmless.
void CEmulatedUsbDevice::Release(Urb& urb) {
    if (urb.pBuffer != nullptr) {
        umockdev_ioctl_data_unref(urb.pBuffer);
    }
    if (urb.pUrb != nullptr) {
        umockdev_ioctl_data_unref(urb.pUrb);
    }
    urb = {};
}
