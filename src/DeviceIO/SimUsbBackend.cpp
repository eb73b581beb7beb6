/*
 * Plays the part of a USB bus whose devices are instrument models in memory. A caller opens a path
 * for a handle, claims the device with Initialize, and only then can query pipes or transfer data.
 * WritePipe runs the model at once and queues its replies on the device, and ReadPipe takes them
 * off one at a time. Handles lead to device indices through m_handles, and the claim is kept in
 * the device itself. The fault switches change the same device state, so they act on the next call
 * even for handles already open.
 */
#include "DeviceIO/SimUsbBackend.h"

#include <algorithm>
#include <cstring>

namespace {

// DevicePath and Open both build the text here, so a path matches by plain comparison; port 3
// gives "1-3".
std::string SimPath(int port) {
    return "1-" + std::to_string(port);
}

// Longest stretch of simulated time one request may advance, so a paused demo does not jump hours.
constexpr std::chrono::milliseconds kMaxAdvance{10000};

} // namespace

// A count outside 0..127 is clamped, so a negative one gives an empty bus. The numbering follows
// the index: the third device (i = 2) has serial number 1236 and port 3.
CSimUsbBackend::CSimUsbBackend(int deviceCount) {
    const int count = std::clamp(deviceCount, 0, 127);
    m_devices.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        SimIdentity identity;
        identity.nSerialNumber = 1234 + static_cast<std::uint32_t>(i);
        identity.nInterfaceState = 4; // the instrument reports its network side idle while USB is in use
        identity.mac[5] = static_cast<std::uint8_t>(identity.mac[5] + i);
        Device& device = m_devices[static_cast<std::size_t>(i)];
        device.pModel = std::make_unique<CInstrumentModel>(identity, static_cast<std::uint64_t>(i) + 1);
        // Bit 7 of the address marks IN, so 0x81 is the bulk pipe for reads and 0x02 the one for
        // writes.
        device.endpoints = {
            {USB_PIPE_BULK, 0x81, 512}, {USB_PIPE_BULK, 0x02, 512}, {USB_PIPE_INTERRUPT, 0x83, 64}};
        device.lastRequest = std::chrono::steady_clock::now();
        device.nBusPort = i + 1;
    }
}

// Returns false so that a caller can record the error and leave in one statement.
bool CSimUsbBackend::Fail(UsbError error) {
    m_nLastError = error;
    return false;
}

CSimUsbBackend::Device* CSimUsbBackend::DeviceAt(int index) {
    return (index >= 0 && static_cast<std::size_t>(index) < m_devices.size())
               ? &m_devices[static_cast<std::size_t>(index)]
               : nullptr;
}

const CSimUsbBackend::Device* CSimUsbBackend::DeviceAt(int index) const {
    return const_cast<CSimUsbBackend*>(this)->DeviceAt(index);
}

// A handle that was opened but never given to Initialize is refused as a bad handle, since it does
// not hold the claim. On success the last error is left as it was; callers that want it cleared do
// so themselves.
CSimUsbBackend::Device* CSimUsbBackend::ClaimedDevice(int hInterface) {
    const auto it = m_handles.find(hInterface);
    Device* pDevice = it == m_handles.end() ? nullptr : DeviceAt(it->second);
    if (pDevice == nullptr || pDevice->hClaimedBy != hInterface) {
        Fail(USB_ERROR_BAD_HANDLE);
        return nullptr;
    }
    if (pDevice->bUnplugged) {
        Fail(USB_ERROR_NO_DEVICE);
        return nullptr;
    }
    return pDevice;
}

int CSimUsbBackend::CountDevices() {
    return static_cast<int>(std::count_if(m_devices.begin(), m_devices.end(),
                                          [](const Device& device) { return !device.bUnplugged; }));
}

bool CSimUsbBackend::DevicePath(int index, std::string& path) {
    // Index among the devices plugged in, as a real bus listing would give it.
    int nPresent = -1;
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        // The count rises only for devices plugged in, because the left side is tested first. With
        // device 0 unplugged, index 0 gives device 1.
        if (!m_devices[i].bUnplugged && ++nPresent == index) {
            path = SimPath(m_devices[i].nBusPort);
            return true;
        }
    }
    return Fail(USB_ERROR_NOT_FOUND);
}

int CSimUsbBackend::Open(const std::string& path) {
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        if (SimPath(m_devices[i].nBusPort) != path || m_devices[i].bUnplugged) {
            continue;
        }
        if (m_devices[i].bAccessDenied) {
            Fail(USB_ERROR_ACCESS);
            return kUsbInvalidHandle;
        }
        // Handles start at 1 and are not reused, so they never equal kUsbNullInterface (0) or
        // kUsbInvalidHandle (-1). Opening takes no claim, and one device may have several handles.
        const int handle = m_nNextHandle++;
        m_handles[handle] = static_cast<int>(i);
        m_nLastError = USB_OK;
        return handle;
    }
    Fail(USB_ERROR_NOT_FOUND);
    return kUsbInvalidHandle;
}

int CSimUsbBackend::Initialize(int hDevice) {
    const auto it = m_handles.find(hDevice);
    Device* pDevice = it == m_handles.end() ? nullptr : DeviceAt(it->second);
    if (pDevice == nullptr) {
        Fail(USB_ERROR_BAD_HANDLE);
        return kUsbNullInterface;
    }
    if (pDevice->bUnplugged) {
        Fail(USB_ERROR_NO_DEVICE);
        return kUsbNullInterface;
    }
    // Only another handle's claim is a conflict; the holder may initialize again and succeeds.
    if (pDevice->hClaimedBy != kUsbInvalidHandle && pDevice->hClaimedBy != hDevice) {
        Fail(USB_ERROR_BUSY);
        return kUsbNullInterface;
    }
    pDevice->hClaimedBy = hDevice;
    m_nLastError = USB_OK;
    // The device handle doubles as the interface handle, which is why Free and Close look up the
    // same map.
    return hDevice;
}

bool CSimUsbBackend::QuerySpeed(int hInterface, std::uint8_t& speed) {
    if (ClaimedDevice(hInterface) == nullptr) {
        return false;
    }
    speed = 3; // high speed
    return true;
}

bool CSimUsbBackend::QueryInterfaceSettings(int hInterface, int alternateSetting, UsbInterfaceInfo& info) {
    const Device* pDevice = ClaimedDevice(hInterface);
    if (pDevice == nullptr) {
        return false;
    }
    if (alternateSetting != 0) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    info = {0, 0, static_cast<std::uint8_t>(std::min<std::size_t>(pDevice->endpoints.size(), 255))};
    return true;
}

bool CSimUsbBackend::QueryPipe(int hInterface, int alternateSetting, int pipeIndex, UsbPipeInfo& info) {
    const Device* pDevice = ClaimedDevice(hInterface);
    if (pDevice == nullptr) {
        return false;
    }
    if (alternateSetting != 0 || pipeIndex < 0 ||
        static_cast<std::size_t>(pipeIndex) >= pDevice->endpoints.size()) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    info = pDevice->endpoints[static_cast<std::size_t>(pipeIndex)];
    return true;
}

bool CSimUsbBackend::SetPipePolicy(int hInterface, std::uint8_t pipeId, UsbPipePolicy policy,
                                   std::uint32_t value) {
    Device* pDevice = ClaimedDevice(hInterface);
    if (pDevice == nullptr) {
        return false;
    }
    // Only the time-out is recorded, for PipeTimeout to report; other policies are accepted
    // without effect, and no read waits for the time set here.
    if (policy == USB_PIPE_TRANSFER_TIMEOUT) {
        pDevice->timeouts[pipeId] = value;
    }
    return true;
}

bool CSimUsbBackend::WritePipe(int hInterface, std::uint8_t pipeId, std::span<const std::uint8_t> data,
                               std::size_t& transferred) {
    transferred = 0;
    Device* pDevice = ClaimedDevice(hInterface);
    if (pDevice == nullptr) {
        return false;
    }
    const bool bBulkOut =
        std::any_of(pDevice->endpoints.begin(), pDevice->endpoints.end(), [&](const UsbPipeInfo& e) {
            return e.nPipeId == pipeId && e.type == USB_PIPE_BULK && (pipeId & 0x80) == 0;
        });
    if (!bBulkOut) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_bAdvanceWithClock) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - pDevice->lastRequest);
        // A pause of 60 s between two writes advances the model by only 10 s.
        pDevice->pModel->Advance(std::clamp(elapsed, std::chrono::milliseconds{0}, kMaxAdvance));
    }
    // Updated even with the clock switched off, so switching it on later counts only from the last
    // write.
    pDevice->lastRequest = now;
    std::vector<std::vector<std::uint8_t>> replies;
    // The replacement serves one write, and the model does not see that request at all. The reset
    // is needed because an optional that was moved from still holds a value.
    if (pDevice->replacement) {
        replies.push_back(std::move(*pDevice->replacement));
        pDevice->replacement.reset();
    } else {
        pDevice->pModel->HandleRequest(data, replies);
    }
    // Appended behind replies not yet read, so a later read gets the oldest one first.
    for (auto& reply : replies) {
        pDevice->replies.push_back(std::move(reply));
    }
    ++pDevice->nWrites;
    pDevice->recentWrites.emplace_back(data.begin(), data.end());
    if (pDevice->recentWrites.size() > kRecentWrites) {
        pDevice->recentWrites.pop_front();
    }
    transferred = data.size();
    m_nLastError = USB_OK;
    return true;
}

// Each successful read delivers exactly one queued reply; two short replies are never joined, even
// when the buffer has room for both.
bool CSimUsbBackend::ReadPipe(int hInterface, std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                              std::size_t& transferred) {
    transferred = 0;
    Device* pDevice = ClaimedDevice(hInterface);
    if (pDevice == nullptr) {
        return false;
    }
    const bool bBulkIn =
        std::any_of(pDevice->endpoints.begin(), pDevice->endpoints.end(), [&](const UsbPipeInfo& e) {
            return e.nPipeId == pipeId && e.type == USB_PIPE_BULK && (pipeId & 0x80) != 0;
        });
    if (!bBulkIn) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    if (pDevice->replies.empty()) {
        return Fail(USB_ERROR_TIMEOUT);
    }
    const std::vector<std::uint8_t>& reply = pDevice->replies.front();
    // A reply longer than the buffer overflows the read, as a real device's would; nothing is
    // written past the buffer.
    const bool bOverflow = reply.size() > buffer.size();
    // A reply of 600 bytes read into 512 gives 512 bytes and USB_ERROR_OTHER; the other 88 are
    // lost when the reply is popped.
    transferred = std::min(reply.size(), buffer.size());
    if (transferred > 0) {
        std::memcpy(buffer.data(), reply.data(), transferred);
    }
    // Comes after the copy, because `reply` refers to the front element and dangles from here on.
    pDevice->replies.pop_front();
    if (bOverflow) {
        return Fail(USB_ERROR_OTHER);
    }
    m_nLastError = USB_OK;
    return true;
}

// Gives up the claim only if this handle holds it. The handle stays open and can be initialized
// again, and an unplugged device is released too.
void CSimUsbBackend::Free(int hInterface) {
    const auto it = m_handles.find(hInterface);
    Device* pDevice = it == m_handles.end() ? nullptr : DeviceAt(it->second);
    if (pDevice != nullptr && pDevice->hClaimedBy == hInterface) {
        pDevice->hClaimedBy = kUsbInvalidHandle;
    }
}

void CSimUsbBackend::Close(int hDevice) {
    // Has to come before the erase, since Free finds the device through m_handles. A second Close
    // finds nothing and does nothing.
    Free(hDevice);
    m_handles.erase(hDevice);
}

CInstrumentModel& CSimUsbBackend::Model(int index) {
    Device* pDevice = DeviceAt(index);
    if (pDevice == nullptr) {
        pDevice = DeviceAt(0);
    }
    // The spare model is reached only when there are no devices, as a bad index falls back to
    // device 0.
    return pDevice == nullptr ? m_spareModel : *pDevice->pModel;
}

void CSimUsbBackend::SetUnplugged(int index, bool bUnplugged) {
    if (Device* pDevice = DeviceAt(index)) {
        // Handles, claim and waiting replies are kept, so a handle that was not closed works again
        // after replugging.
        pDevice->bUnplugged = bUnplugged;
    }
}

void CSimUsbBackend::SetBusPort(int index, int port) {
    if (Device* pDevice = DeviceAt(index)) {
        // Changes the path only; open handles refer to the device index and stay valid.
        pDevice->nBusPort = port;
    }
}

// Needs an open handle but no claim, and leaves the last error alone even on failure, as the
// interface asks.
bool CSimUsbBackend::SerialNumber(int hDevice, std::string& serial) {
    const auto it = m_handles.find(hDevice);
    const Device* pDevice = it == m_handles.end() ? nullptr : DeviceAt(it->second);
    if (pDevice == nullptr || pDevice->bUnplugged) {
        return false;
    }
    serial = std::to_string(pDevice->pModel->Identity().nSerialNumber);
    return true;
}

void CSimUsbBackend::SetAccessDenied(int index, bool bDenied) {
    if (Device* pDevice = DeviceAt(index)) {
        pDevice->bAccessDenied = bDenied;
    }
}

void CSimUsbBackend::SetEndpoints(int index, std::vector<UsbPipeInfo> endpoints) {
    if (Device* pDevice = DeviceAt(index)) {
        pDevice->endpoints = std::move(endpoints);
    }
}

void CSimUsbBackend::ReplaceNextReply(int index, std::vector<std::uint8_t> bytes) {
    if (Device* pDevice = DeviceAt(index)) {
        // A second call before the next write overwrites the first. An empty vector still counts
        // as a replacement: the read then succeeds with 0 bytes instead of timing out.
        pDevice->replacement = std::move(bytes);
    }
}

void CSimUsbBackend::DiscardReplies(int index) {
    if (Device* pDevice = DeviceAt(index)) {
        // A replacement still waiting for its write is not dropped.
        pDevice->replies.clear();
    }
}

std::uint32_t CSimUsbBackend::PipeTimeout(int index, std::uint8_t pipeId) const {
    const Device* pDevice = DeviceAt(index);
    if (pDevice == nullptr) {
        return 0;
    }
    const auto it = pDevice->timeouts.find(pipeId);
    return it == pDevice->timeouts.end() ? 0 : it->second;
}

std::size_t CSimUsbBackend::WriteCount(int index) const {
    const Device* pDevice = DeviceAt(index);
    return pDevice == nullptr ? 0 : pDevice->nWrites;
}

std::vector<std::vector<std::uint8_t>> CSimUsbBackend::RecentWrites(int index) const {
    const Device* pDevice = DeviceAt(index);
    if (pDevice == nullptr) {
        return {};
    }
    // A copy, so later writes do not alter what the caller holds.
    return {pDevice->recentWrites.begin(), pDevice->recentWrites.end()};
}
