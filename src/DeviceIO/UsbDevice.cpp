#include "DeviceIO/UsbDevice.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "DeviceIO/LibUsbBackend.h"
#include "Protocol/Packet.h"

namespace {

// The simulated backend is only ever set on request (--usb sim, --usb-sim), never by default.
std::unique_ptr<IUsbBackend> DefaultBackend() {
    return std::make_unique<CLibUsbBackend>();
}

// Identifiers of the "SEND DIAGNOSTIC DATA" request, whose reply takes the instrument longer.
constexpr std::uint8_t kDiagnosticPid1 = 3;
constexpr std::uint8_t kDiagnosticPid2 = 5;

} // namespace

CUsbDevice::CUsbDevice() : CUsbDevice(DefaultBackend()) {}

CUsbDevice::CUsbDevice(std::unique_ptr<IUsbBackend> backend)
    : m_pBackend(backend ? std::move(backend) : DefaultBackend()) {
    ResetDeviceData();
    std::fill(std::begin(m_pipeIds), std::end(m_pipeIds), 0);
    std::fill(std::begin(m_pipeTimeouts), std::end(m_pipeTimeouts), static_cast<int>(kDefaultPipeTimeoutMs));
}

CUsbDevice::~CUsbDevice() {
    CloseDevice();
}

void CUsbDevice::SetBackend(std::unique_ptr<IUsbBackend> backend) {
    CloseDevice();
    m_bLost = false;
    m_deviceData.m_bOpen = false;
    m_pBackend = backend ? std::move(backend) : DefaultBackend();
}

int CUsbDevice::CountUsbDevices() {
    return m_pBackend->CountDevices();
}

std::string CUsbDevice::ConnectResultText(int result) {
    switch (result) {
    case kConnected:
        return "USB device connected.";
    case kConnectFailed:
        return "Cannot connect to USB device.";
    default:
        return "";
    }
}

bool CUsbDevice::GetDevicePath(int index, char (&path)[kUsbDevicePathSize]) {
    std::string found;
    if (!m_pBackend->DevicePath(index, found)) {
        return false;
    }
    const std::size_t n = std::min(found.size(), kUsbDevicePathSize - 1);
    std::memcpy(path, found.data(), n);
    path[n] = '\0';
    return true;
}

int CUsbDevice::OpenDevice(int index) {
    char path[kUsbDevicePathSize] = {};
    if (!GetDevicePath(index, path)) {
        return kUsbInvalidHandle;
    }
    std::memcpy(m_deviceData.m_szDevicePath, path, sizeof path);
    return m_pBackend->Open(path);
}

void CUsbDevice::ResetDeviceData() {
    m_deviceData.m_hDevice = kUsbInvalidHandle;
    m_deviceData.m_hWinUsb = kUsbNullInterface;
    m_deviceData.m_bOpen = false;
}

bool CUsbDevice::InitializeDevice(int index) {
    CloseDevice(); // a handle left behind by a caller that only cleared m_bOpen would leak otherwise
    ResetDeviceData();
    m_deviceData.m_hDevice = OpenDevice(index);
    if (m_deviceData.m_hDevice == kUsbInvalidHandle) {
        return false;
    }
    const int hInterface = m_pBackend->Initialize(m_deviceData.m_hDevice);
    if (hInterface == kUsbNullInterface) {
        return false;
    }
    m_deviceData.m_hWinUsb = hInterface;
    UsbInterfaceInfo info;
    if (!m_pBackend->QuerySpeed(hInterface, m_deviceData.m_nSpeed) ||
        !m_pBackend->QueryInterfaceSettings(hInterface, 0, info)) {
        return false;
    }
    m_nEndpointCount = info.nEndpointCount;

    for (int i = 0; i < m_nEndpointCount; ++i) {
        const bool bRecorded = i < kMaxEndpoints;
        if (bRecorded) {
            m_pipeIds[i] = -1;
            m_pipeTimeouts[i] = static_cast<int>(kDefaultPipeTimeoutMs);
        }
        UsbPipeInfo pipe;
        if (!m_pBackend->QueryPipe(hInterface, 0, i, pipe)) {
            return false;
        }
        if (bRecorded) {
            m_pipeIds[i] = pipe.nPipeId;
            m_pipeTimeouts[i] = static_cast<int>(kDefaultPipeTimeoutMs);
        }
        const std::uint8_t id = pipe.nPipeId;
        if (pipe.type == USB_PIPE_BULK && (id & 0x80) != 0) {
            m_deviceData.m_nBulkInPipe = id;
            m_pBackend->SetPipePolicy(hInterface, id, USB_IGNORE_SHORT_PACKETS, 0);
            m_pBackend->SetPipePolicy(hInterface, id, USB_AUTO_CLEAR_STALL, 1);
            m_pBackend->SetPipePolicy(hInterface, id, USB_ALLOW_PARTIAL_READS, 0);
            m_pBackend->SetPipePolicy(hInterface, id, USB_PIPE_TRANSFER_TIMEOUT, kDefaultPipeTimeoutMs);
        } else if (pipe.type == USB_PIPE_BULK) {
            m_deviceData.m_nBulkOutPipe = id;
            m_pBackend->SetPipePolicy(hInterface, id, USB_SHORT_PACKET_TERMINATE, 0);
            m_pBackend->SetPipePolicy(hInterface, id, USB_AUTO_CLEAR_STALL, 1);
            m_pBackend->SetPipePolicy(hInterface, id, USB_PIPE_TRANSFER_TIMEOUT, kDefaultPipeTimeoutMs);
        } else if (pipe.type == USB_PIPE_INTERRUPT) {
            m_deviceData.m_nInterruptPipe = id;
        } else {
            return false;
        }
    }
    return true;
}

int CUsbDevice::ConnectDevice(int index) {
    if (m_deviceData.m_bOpen) {
        return kAlreadyConnected;
    }
    m_bLost = false; // the operator's choice replaces the instrument that was being looked for
    if (!InitializeDevice(index)) {
        // Release what was opened, or the device stays claimed and no later attempt can have it.
        CloseDevice();
        m_deviceData.m_bOpen = false;
        return kConnectFailed;
    }
    if (m_deviceData.m_hDevice != kUsbInvalidHandle) {
        m_deviceData.m_bOpen = true;
        m_strIdentityPath = m_deviceData.m_szDevicePath;
        m_strIdentitySerial.clear();
        m_pBackend->SerialNumber(m_deviceData.m_hDevice, m_strIdentitySerial);
        return kConnected;
    }
    m_deviceData.m_bOpen = false;
    CloseDevice();
    return kConnectFailed;
}

void CUsbDevice::Disconnect() {
    m_deviceData.m_bOpen = false;
    CloseDevice();
}

void CUsbDevice::CloseDevice() {
    if (m_deviceData.m_hWinUsb != kUsbNullInterface) {
        m_pBackend->Free(m_deviceData.m_hWinUsb);
    }
    if (m_deviceData.m_hDevice != kUsbInvalidHandle) {
        m_pBackend->Close(m_deviceData.m_hDevice);
    }
    // Cleared so that a second close cannot release a handle that has since been reused.
    m_deviceData.m_hWinUsb = kUsbNullInterface;
    m_deviceData.m_hDevice = kUsbInvalidHandle;
}

bool CUsbDevice::Transfer(std::span<const std::uint8_t> packet, UsbDeviceData deviceData,
                          std::span<std::uint8_t> rxBuffer, std::size_t* pnReceived) {
    if (pnReceived != nullptr) {
        *pnReceived = 0;
    }
    if (m_bLost) {
        // Only while the instrument is still the one chosen (the operator may have closed it).
        if (!m_deviceData.m_bOpen || !Refind()) {
            return false;
        }
        deviceData = m_deviceData; // the caller's copy holds the handles of the device that went
    }
    const int hInterface = deviceData.m_hWinUsb;
    if (packet.size() >= 4 && packet[2] == kDiagnosticPid1 && packet[3] == kDiagnosticPid2) {
        m_pBackend->SetPipePolicy(hInterface, deviceData.m_nBulkInPipe, USB_PIPE_TRANSFER_TIMEOUT,
                                  kLongReadTimeoutMs);
        m_bShortTimeout = false;
    } else if (!m_bShortTimeout) {
        m_pBackend->SetPipePolicy(hInterface, deviceData.m_nBulkInPipe, USB_PIPE_TRANSFER_TIMEOUT,
                                  kDefaultPipeTimeoutMs);
        m_bShortTimeout = true;
    }

    // A request that claims more bytes than it holds is not sent: nothing past it may be read.
    bool bWritten = false;
    if (packet.size() >= kFrameOverhead && FrameTotalLength(packet.data()) <= packet.size()) {
        std::size_t nWritten = 0;
        bWritten = m_pBackend->WritePipe(hInterface, deviceData.m_nBulkOutPipe,
                                         packet.first(FrameTotalLength(packet.data())), nWritten);
    }
    // The instrument needs the pause to prepare its reply, failed write or not.
    std::this_thread::sleep_for(std::chrono::milliseconds(kWriteReadPauseMs));
    const bool bOurDevice = deviceData.m_hWinUsb == m_deviceData.m_hWinUsb && m_deviceData.m_bOpen;
    if (!bWritten) {
        if (bOurDevice && m_pBackend->LastError() == USB_ERROR_NO_DEVICE) {
            DeviceGone();
        }
        return false;
    }

    std::size_t nRead = 0;
    const std::span<std::uint8_t> target = rxBuffer.first(std::min(rxBuffer.size(), kReadSize));
    const bool bRead = m_pBackend->ReadPipe(hInterface, deviceData.m_nBulkInPipe, target, nRead);
    if (pnReceived != nullptr) {
        *pnReceived = nRead;
    }
    if (!bRead && bOurDevice && m_pBackend->LastError() == USB_ERROR_NO_DEVICE) {
        DeviceGone();
    }
    if (!bRead || nRead < kFrameOverhead) {
        return false;
    }
    // Without sync bytes the length field means nothing; the parser reports such a frame.
    const bool bSync = rxBuffer[0] == kSync1 && rxBuffer[1] == kSync2;
    return !bSync || FrameTotalLength(rxBuffer.data()) <= nRead;
}

void CUsbDevice::DeviceGone() {
    // Released now, so that the same device can be opened again when it returns; m_bOpen stays
    // set: the instrument chosen is still the one wanted.
    CloseDevice();
    m_bLost = true;
    m_bShortTimeout = false; // a new handle needs its time-out set again
    m_lastRefind = std::chrono::steady_clock::now();
    if (m_onTransport) {
        m_onTransport(false);
    }
}

int CUsbDevice::FindIdentity() {
    const int nCount = m_pBackend->CountDevices();
    std::vector<std::string> paths;
    for (int i = 0; i < nCount; ++i) {
        std::string path;
        if (!m_pBackend->DevicePath(i, path)) {
            break;
        }
        if (path == m_strIdentityPath) {
            return i;
        }
        paths.push_back(std::move(path));
    }
    // Plugged into another port: the same serial number.
    if (m_strIdentitySerial.empty()) {
        return -1;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const int hDevice = m_pBackend->Open(paths[i]);
        if (hDevice == kUsbInvalidHandle) {
            continue;
        }
        std::string serial;
        const bool bSame = m_pBackend->SerialNumber(hDevice, serial) && serial == m_strIdentitySerial;
        m_pBackend->Close(hDevice);
        if (bSame) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CUsbDevice::Refind() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastRefind < std::chrono::milliseconds(kRefindIntervalMs)) {
        return false;
    }
    m_lastRefind = now;
    const int index = FindIdentity();
    if (index < 0 || !InitializeDevice(index) || m_deviceData.m_hDevice == kUsbInvalidHandle) {
        CloseDevice();
        m_deviceData.m_bOpen = true; // still the instrument wanted
        return false;
    }
    m_deviceData.m_bOpen = true;
    m_bLost = false;
    m_strIdentityPath = m_deviceData.m_szDevicePath;
    if (m_onTransport) {
        m_onTransport(true);
    }
    return true;
}
