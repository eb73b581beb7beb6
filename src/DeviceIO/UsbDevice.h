#pragma once
// The USB transport: a synchronous exchange with the instrument over its bulk pipes. One call writes
// a request frame to bulk OUT, pauses, and reads the reply from bulk IN into the caller's buffer;
// no thread and no notification is involved. The USB access itself sits behind IUsbBackend (libusb,
// or the in-process simulated instrument).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "DeviceIO/UsbBackend.h"

constexpr std::size_t kUsbDevicePathSize = 256;

// The connected device, copied by value into each Transfer.
struct UsbDeviceData {
    int m_hDevice = kUsbInvalidHandle;
    int m_hWinUsb = kUsbNullInterface; // the claimed interface
    std::uint8_t m_nSpeed = 0;
    std::uint8_t m_nBulkInPipe = 0;
    std::uint8_t m_nBulkOutPipe = 0;
    std::uint8_t m_nInterruptPipe = 0;
    char m_szDevicePath[kUsbDevicePathSize] = {};
    bool m_bOpen = false;
};

class CUsbDevice {
public:
    static constexpr std::size_t kReadSize = 32767;
    static constexpr unsigned kWriteReadPauseMs = 50;
    static constexpr std::uint32_t kDefaultPipeTimeoutMs = 500;
    static constexpr std::uint32_t kLongReadTimeoutMs = 2500;
    static constexpr int kMaxEndpoints = 10;

    // Results of ConnectDevice.
    static constexpr int kAlreadyConnected = 0;
    static constexpr int kConnected = 1;
    static constexpr int kConnectFailed = 2;

    // On libusb when the build has it, otherwise on one simulated instrument.
    CUsbDevice();
    explicit CUsbDevice(std::unique_ptr<IUsbBackend> backend);
    ~CUsbDevice();
    CUsbDevice(const CUsbDevice&) = delete;
    CUsbDevice& operator=(const CUsbDevice&) = delete;

    // Closes any open device and runs on `backend` from now on (the demo and tests switch to the
    // simulated instrument this way).
    void SetBackend(std::unique_ptr<IUsbBackend> backend);
    IUsbBackend& Backend() { return *m_pBackend; }

    // Instruments present now.
    int CountUsbDevices();
    // 0 when a device is already connected (nothing done), 1 when `index` (0-based, in bus order)
    // is connected now, 2 when that failed.
    int ConnectDevice(int index);
    static std::string ConnectResultText(int result);
    // Releases the interface and closes the device; idempotent. The caller clears m_bOpen.
    void CloseDevice();
    // Clears m_bOpen and closes the device; idempotent.
    void Disconnect();
    bool IsConnected() const { return m_deviceData.m_bOpen; }

    // Writes the whole frame in `packet` to bulk OUT, pauses 50 ms whatever the outcome, then reads
    // the reply into `rxBuffer` (at most 32767 bytes). True only when the write succeeded and the
    // read delivered a whole frame: a reply shorter than 8 bytes or than the length it announces is
    // refused, so the caller never parses stale bytes behind it. `pnReceived` gets the byte count.
    bool Transfer(std::span<const std::uint8_t> packet, UsbDeviceData deviceData,
                  std::span<std::uint8_t> rxBuffer, std::size_t* pnReceived = nullptr);

    bool GetDevicePath(int index, char (&path)[kUsbDevicePathSize]);
    int OpenDevice(int index);
    bool InitializeDevice(int index);
    void ResetDeviceData();

    // Why the last connect or transfer failed (beyond the fixed operator texts).
    UsbError LastError() const { return m_pBackend->LastError(); }

    // An instrument unplugged while connected is released at once and looked for again on the
    // transfers that follow, at most once every kRefindIntervalMs: by the bus path it had, else by
    // its serial number. Found, it is connected again and the transfer goes on; not found, the
    // transfer fails at once (no write, no pause). The handler hears of both: false when the
    // device went, true when it was found again.
    static constexpr int kRefindIntervalMs = 900;
    using TransportHandler = std::function<void(bool bPresent)>;
    void SetTransportHandler(TransportHandler handler) { m_onTransport = std::move(handler); }
    bool IsDeviceLost() const { return m_bLost; }
    // The bus path and serial number of the connected (or lost) instrument.
    const std::string& IdentityPath() const { return m_strIdentityPath; }
    const std::string& IdentitySerial() const { return m_strIdentitySerial; }

    UsbDeviceData m_deviceData;
    int m_nEndpointCount = -1;
    int m_pipeIds[kMaxEndpoints] = {};
    int m_pipeTimeouts[kMaxEndpoints] = {};
    int m_nSelectedDevice = 1; // 1-based, as the connection page shows it
    int m_nDeviceCount = 0;
    bool m_bShortTimeout = false;

private:
    void DeviceGone();
    bool Refind();
    int FindIdentity();

    std::unique_ptr<IUsbBackend> m_pBackend;
    TransportHandler m_onTransport;
    bool m_bLost = false;
    std::string m_strIdentityPath;
    std::string m_strIdentitySerial;
    std::chrono::steady_clock::time_point m_lastRefind;
};
