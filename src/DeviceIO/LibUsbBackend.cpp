/*
 * Gives each opened USB instrument an integer handle and serves interface, pipe and transfer calls
 * on it through libusb. A caller finds an instrument with CountDevices and DevicePath, passes its
 * path to Open, claims the first interface with Initialize, moves data with WritePipe and
 * ReadPipe, and ends with Free and Close. Initialize copies the descriptors into the device's
 * record, and the queries, pipe policies and transfers work from that copy. Failures mostly leave
 * their cause in m_nLastError, while the libusb context is made on first use and kept until
 * destruction.
 */
#include "DeviceIO/LibUsbBackend.h"

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <tuple>

namespace {

// Codes without a case, and 0 as well, become USB_ERROR_OTHER, so a call that succeeds but yields
// a null pointer is still reported as a failure.
UsbError ErrorOf(int rc) {
    switch (rc) {
    case LIBUSB_ERROR_ACCESS:
        return USB_ERROR_ACCESS;
    case LIBUSB_ERROR_BUSY:
        return USB_ERROR_BUSY;
    case LIBUSB_ERROR_NO_DEVICE:
        return USB_ERROR_NO_DEVICE;
    case LIBUSB_ERROR_NOT_FOUND:
        return USB_ERROR_NOT_FOUND;
    case LIBUSB_ERROR_TIMEOUT:
        return USB_ERROR_TIMEOUT;
    case LIBUSB_ERROR_PIPE:
        return USB_ERROR_STALL;
    default:
        return USB_ERROR_OTHER;
    }
}

// "bus-port.port…", the name the kernel gives the device; "bus:address" when the ports are unknown.
std::string PathOf(libusb_device* device) {
    std::uint8_t ports[8] = {};
    const int nPorts = libusb_get_port_numbers(device, ports, sizeof ports);
    char part[16];
    std::snprintf(part, sizeof part, "%u", unsigned{libusb_get_bus_number(device)});
    std::string path = part;
    // Bus 1 with ports 4 and 2 gives "1-4.2"; without ports, bus 1 and address 7 give "1:7". The
    // address is assigned anew at each connection, so the second form may not survive replugging.
    if (nPorts <= 0) {
        std::snprintf(part, sizeof part, ":%u", unsigned{libusb_get_device_address(device)});
        return path + part;
    }
    for (int i = 0; i < nPorts; ++i) {
        std::snprintf(part, sizeof part, "%c%u", i == 0 ? '-' : '.', unsigned{ports[i]});
        path += part;
    }
    return path;
}

// Sort key for bus order: bus number, then the port chain, then the address.
auto BusOrderKey(libusb_device* device) {
    std::uint8_t ports[8] = {};
    const int nPorts = libusb_get_port_numbers(device, ports, sizeof ports);
    // A negative count is an error code and gives an empty chain. Comparing numbers puts port 2
    // before port 10, which sorting the path text would reverse.
    std::vector<std::uint8_t> chain(ports, ports + std::max(nPorts, 0));
    return std::make_tuple(libusb_get_bus_number(device), chain, libusb_get_device_address(device));
}

} // namespace

CLibUsbBackend::~CLibUsbBackend() {
    // Interfaces and handles go before the context, because libusb_exit must come after the open
    // devices are closed.
    for (auto& [handle, device] : m_devices) {
        if (device.nInterface >= 0) {
            libusb_release_interface(device.pHandle, device.nInterface);
        }
        libusb_close(device.pHandle);
    }
    m_devices.clear();
    if (m_pContext != nullptr) {
        libusb_exit(m_pContext);
    }
}

bool CLibUsbBackend::Fail(UsbError error) {
    m_nLastError = error;
    return false;
}

bool CLibUsbBackend::EnsureContext() {
    if (m_pContext == nullptr && libusb_init(&m_pContext) != 0) {
        // Back to null, so that the next call tries the initialisation again.
        m_pContext = nullptr;
        return Fail(USB_ERROR_OTHER);
    }
    return true;
}

std::vector<std::pair<std::string, libusb_device*>> CLibUsbBackend::ListInstruments() {
    std::vector<std::pair<std::string, libusb_device*>> found;
    if (!EnsureContext()) {
        return found;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(m_pContext, &list);
    if (count < 0) {
        m_nLastError = ErrorOf(static_cast<int>(count));
        return found;
    }
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 && descriptor.idVendor == kUsbVendorId &&
            descriptor.idProduct == kUsbProductId) {
            // The extra reference keeps the device alive when freeing the list, with its second
            // argument 1, drops the list's own references.
            found.emplace_back(PathOf(list[i]), libusb_ref_device(list[i]));
        }
    }
    libusb_free_device_list(list, 1);
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return BusOrderKey(a.second) < BusOrderKey(b.second); });
    return found;
}

int CLibUsbBackend::CountDevices() {
    auto found = ListInstruments();
    for (auto& entry : found) {
        libusb_unref_device(entry.second);
    }
    return static_cast<int>(std::min<std::size_t>(found.size(), INT_MAX));
}

// Lists the bus afresh, so an index taken from an earlier CountDevices may mean another instrument
// after one was plugged in or removed.
bool CLibUsbBackend::DevicePath(int index, std::string& path) {
    auto found = ListInstruments();
    bool bFound = false;
    if (index >= 0 && static_cast<std::size_t>(index) < found.size()) {
        path = found[static_cast<std::size_t>(index)].first;
        bFound = true;
    }
    for (auto& entry : found) {
        libusb_unref_device(entry.second);
    }
    return bFound || Fail(USB_ERROR_NOT_FOUND);
}

int CLibUsbBackend::Open(const std::string& path) {
    auto found = ListInstruments();
    libusb_device_handle* pHandle = nullptr;
    int rc = LIBUSB_ERROR_NOT_FOUND;
    for (auto& entry : found) {
        // The loop goes on after a match because each entry still needs its unref; an opened
        // handle holds its own reference to the device.
        if (pHandle == nullptr && entry.first == path) {
            rc = libusb_open(entry.second, &pHandle);
        }
        libusb_unref_device(entry.second);
    }
    if (rc != 0 || pHandle == nullptr) {
        Fail(ErrorOf(rc));
        return kUsbInvalidHandle;
    }
    // Numbers count up and are not given out again after Close, so a stale handle finds no device
    // instead of a newer one.
    const int handle = m_nNextHandle++;
    m_devices[handle].pHandle = pHandle;
    m_nLastError = USB_OK;
    return handle;
}

CLibUsbBackend::Device* CLibUsbBackend::DeviceOf(int hDevice) {
    const auto it = m_devices.find(hDevice);
    return it == m_devices.end() ? nullptr : &it->second;
}

// Turns away a device that is open but has no claimed interface, so a handle stops working for
// pipes after Free.
CLibUsbBackend::Device* CLibUsbBackend::DeviceOfInterface(int hInterface) {
    Device* pDevice = DeviceOf(hInterface);
    return (pDevice != nullptr && pDevice->nInterface >= 0) ? pDevice : nullptr;
}

// The identifier is the full endpoint address with its direction bit: 0x81 and 0x01 are two pipes.
// The pointer is into the vector, which Initialize and Free empty.
CLibUsbBackend::Pipe* CLibUsbBackend::PipeOf(Device& device, std::uint8_t pipeId) {
    for (Pipe& pipe : device.pipes) {
        if (pipe.info.nPipeId == pipeId) {
            return &pipe;
        }
    }
    return nullptr;
}

int CLibUsbBackend::Initialize(int hDevice) {
    Device* pDevice = DeviceOf(hDevice);
    if (pDevice == nullptr) {
        Fail(USB_ERROR_BAD_HANDLE);
        return kUsbNullInterface;
    }
    // A repeated call keeps the claim and the pipe policies already set.
    if (pDevice->nInterface >= 0) {
        return hDevice;
    }
    libusb_config_descriptor* pConfig = nullptr;
    int rc = libusb_get_active_config_descriptor(libusb_get_device(pDevice->pHandle), &pConfig);
    if (rc != 0 || pConfig == nullptr) {
        Fail(ErrorOf(rc));
        return kUsbNullInterface;
    }
    if (pConfig->bNumInterfaces < 1 || pConfig->interface[0].num_altsetting < 1) {
        libusb_free_config_descriptor(pConfig);
        Fail(USB_ERROR_NOT_FOUND);
        return kUsbNullInterface;
    }
    const libusb_interface_descriptor& alt = pConfig->interface[0].altsetting[0];
    pDevice->interfaceInfo = {alt.bInterfaceNumber, alt.bAlternateSetting, alt.bNumEndpoints};
    pDevice->pipes.clear();
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[i];
        Pipe pipe;
        // The low two bits hold the transfer type, so attributes 0x02 give 2, bulk, and 0x03 give
        // 3, interrupt. The cast relies on UsbPipeType using the same numbers.
        pipe.info.type = static_cast<UsbPipeType>(ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK);
        pipe.info.nPipeId = ep.bEndpointAddress;
        pipe.info.nMaxPacketSize = ep.wMaxPacketSize;
        pDevice->pipes.push_back(pipe);
    }
    // alt refers into pConfig, so the number must be copied before the descriptor is freed.
    const int nInterface = alt.bInterfaceNumber;
    libusb_free_config_descriptor(pConfig);

    rc = libusb_claim_interface(pDevice->pHandle, nInterface);
    // The pipes are already filled in here, but with nInterface still -1 no interface call reaches
    // them, and the next attempt clears them.
    if (rc != 0) {
        Fail(ErrorOf(rc));
        return kUsbNullInterface;
    }
    pDevice->nInterface = nInterface;
    pDevice->nSpeed = static_cast<std::uint8_t>(libusb_get_device_speed(libusb_get_device(pDevice->pHandle)));
    m_nLastError = USB_OK;
    return hDevice;
}

// Answers from what Initialize stored, without asking the device. On success it leaves the last
// error as it was, as do the next two queries.
bool CLibUsbBackend::QuerySpeed(int hInterface, std::uint8_t& speed) {
    const Device* pDevice = DeviceOfInterface(hInterface);
    if (pDevice == nullptr) {
        return Fail(USB_ERROR_BAD_HANDLE);
    }
    speed = pDevice->nSpeed;
    return true;
}

bool CLibUsbBackend::QueryInterfaceSettings(int hInterface, int alternateSetting, UsbInterfaceInfo& info) {
    const Device* pDevice = DeviceOfInterface(hInterface);
    if (pDevice == nullptr) {
        return Fail(USB_ERROR_BAD_HANDLE);
    }
    if (alternateSetting != pDevice->interfaceInfo.nAlternateSetting) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    info = pDevice->interfaceInfo;
    return true;
}

bool CLibUsbBackend::QueryPipe(int hInterface, int alternateSetting, int pipeIndex, UsbPipeInfo& info) {
    const Device* pDevice = DeviceOfInterface(hInterface);
    if (pDevice == nullptr) {
        return Fail(USB_ERROR_BAD_HANDLE);
    }
    // Indexes follow the descriptor's endpoint order: with two endpoints, 0 and 1 are valid and 2
    // gives USB_ERROR_NOT_FOUND.
    if (alternateSetting != pDevice->interfaceInfo.nAlternateSetting || pipeIndex < 0 ||
        static_cast<std::size_t>(pipeIndex) >= pDevice->pipes.size()) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    info = pDevice->pipes[static_cast<std::size_t>(pipeIndex)].info;
    return true;
}

bool CLibUsbBackend::SetPipePolicy(int hInterface, std::uint8_t pipeId, UsbPipePolicy policy,
                                   std::uint32_t value) {
    Device* pDevice = DeviceOfInterface(hInterface);
    if (pDevice == nullptr) {
        return Fail(USB_ERROR_BAD_HANDLE);
    }
    Pipe* pPipe = PipeOf(*pDevice, pipeId);
    if (pPipe == nullptr) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    switch (policy) {
    case USB_PIPE_TRANSFER_TIMEOUT:
        // Taken up by the next transfer on this pipe; libusb reads 0 as no time limit.
        pPipe->nTimeoutMs = value;
        break;
    case USB_AUTO_CLEAR_STALL:
        pPipe->bAutoClearStall = value != 0;
        break;
    // A libusb transfer already ends at a short packet, sends no zero-length packet of its own and
    // fails on data beyond the buffer: the behaviour these three ask for when off.
    case USB_SHORT_PACKET_TERMINATE:
    case USB_IGNORE_SHORT_PACKETS:
    case USB_ALLOW_PARTIAL_READS:
        if (value != 0) {
            return Fail(USB_ERROR_OTHER);
        }
        break;
    }
    return true;
}

bool CLibUsbBackend::PipeTransfer(int hInterface, std::uint8_t pipeId, std::uint8_t* data, std::size_t length,
                                  std::size_t& transferred) {
    transferred = 0;
    Device* pDevice = DeviceOfInterface(hInterface);
    if (pDevice == nullptr) {
        return Fail(USB_ERROR_BAD_HANDLE);
    }
    const Pipe* pPipe = PipeOf(*pDevice, pipeId);
    if (pPipe == nullptr || length > INT_MAX) {
        return Fail(USB_ERROR_NOT_FOUND);
    }
    int nDone = 0;
    int rc = 0;
    if (pPipe->info.type == USB_PIPE_INTERRUPT) {
        rc = libusb_interrupt_transfer(pDevice->pHandle, pipeId, data, static_cast<int>(length), &nDone,
                                       pPipe->nTimeoutMs);
    } else if (pPipe->info.type == USB_PIPE_BULK) {
        rc = libusb_bulk_transfer(pDevice->pHandle, pipeId, data, static_cast<int>(length), &nDone,
                                  pPipe->nTimeoutMs);
    } else {
        return Fail(USB_ERROR_OTHER);
    }
    // Set on failure too: a time-out after 512 of 1024 bytes can return false with transferred at
    // 512.
    transferred = static_cast<std::size_t>(std::max(nDone, 0));
    // Clearing the halt only readies the pipe for later transfers; this one is not repeated and
    // still reports USB_ERROR_STALL.
    if (rc == LIBUSB_ERROR_PIPE && pPipe->bAutoClearStall) {
        libusb_clear_halt(pDevice->pHandle, pipeId);
    }
    if (rc != 0) {
        return Fail(ErrorOf(rc));
    }
    m_nLastError = USB_OK;
    return true;
}

bool CLibUsbBackend::WritePipe(int hInterface, std::uint8_t pipeId, std::span<const std::uint8_t> data,
                               std::size_t& transferred) {
    if ((pipeId & LIBUSB_ENDPOINT_IN) != 0) {
        transferred = 0;
        return Fail(USB_ERROR_OTHER);
    }
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    if (!PipeTransfer(hInterface, pipeId, const_cast<std::uint8_t*>(data.data()), data.size(), transferred)) {
        return false;
    }
    // An incomplete write counts as failure: 64 of 100 bytes gives false, with transferred left at
    // 64.
    return transferred == data.size() || Fail(USB_ERROR_OTHER);
}

bool CLibUsbBackend::ReadPipe(int hInterface, std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                              std::size_t& transferred) {
    if ((pipeId & LIBUSB_ENDPOINT_IN) == 0) {
        transferred = 0;
        return Fail(USB_ERROR_OTHER);
    }
    // A short read is a success, so the caller must go by transferred, not by the buffer's size.
    return PipeTransfer(hInterface, pipeId, buffer.data(), buffer.size(), transferred);
}

// The device stays open and Initialize can claim it again, but the pipe policies then start from
// their defaults, as the pipes are dropped here.
void CLibUsbBackend::Free(int hInterface) {
    Device* pDevice = DeviceOfInterface(hInterface);
    if (pDevice != nullptr) {
        libusb_release_interface(pDevice->pHandle, pDevice->nInterface);
        pDevice->nInterface = -1;
        pDevice->pipes.clear();
    }
}

void CLibUsbBackend::Close(int hDevice) {
    const auto it = m_devices.find(hDevice);
    if (it == m_devices.end()) {
        return;
    }
    if (it->second.nInterface >= 0) {
        libusb_release_interface(it->second.pHandle, it->second.nInterface);
    }
    libusb_close(it->second.pHandle);
    m_devices.erase(it);
}

// Needs only an open device, not a claimed interface. Failures return false without touching
// serial or the last error.
bool CLibUsbBackend::SerialNumber(int hDevice, std::string& serial) {
    const Device* pDevice = DeviceOf(hDevice);
    if (pDevice == nullptr) {
        return false;
    }
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(libusb_get_device(pDevice->pHandle), &descriptor) != 0 ||
        descriptor.iSerialNumber == 0) {
        return false;
    }
    unsigned char text[256] = {};
    const int n = libusb_get_string_descriptor_ascii(pDevice->pHandle, descriptor.iSerialNumber, text,
                                                     static_cast<int>(sizeof text));
    if (n <= 0) {
        return false;
    }
    serial.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
    return true;
}
