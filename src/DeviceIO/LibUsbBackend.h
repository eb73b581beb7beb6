#pragma once
// The USB access layer on libusb-1.0. Pipe time-outs and the stall policy, which libusb leaves to
// each transfer, are kept here per pipe.

#include <map>
#include <string>
#include <vector>

#include "DeviceIO/UsbBackend.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

class CLibUsbBackend final : public IUsbBackend {
public:
    CLibUsbBackend() = default;
    ~CLibUsbBackend() override;
    CLibUsbBackend(const CLibUsbBackend&) = delete;
    CLibUsbBackend& operator=(const CLibUsbBackend&) = delete;

    int CountDevices() override;
    bool DevicePath(int index, std::string& path) override;
    int Open(const std::string& path) override;
    int Initialize(int hDevice) override;
    bool QuerySpeed(int hInterface, std::uint8_t& speed) override;
    bool QueryInterfaceSettings(int hInterface, int alternateSetting, UsbInterfaceInfo& info) override;
    bool QueryPipe(int hInterface, int alternateSetting, int pipeIndex, UsbPipeInfo& info) override;
    bool SetPipePolicy(int hInterface, std::uint8_t pipeId, UsbPipePolicy policy,
                       std::uint32_t value) override;
    bool WritePipe(int hInterface, std::uint8_t pipeId, std::span<const std::uint8_t> data,
                   std::size_t& transferred) override;
    bool ReadPipe(int hInterface, std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                  std::size_t& transferred) override;
    void Free(int hInterface) override;
    void Close(int hDevice) override;
    UsbError LastError() const override { return m_nLastError; }
    bool SerialNumber(int hDevice, std::string& serial) override;

private:
    struct Pipe {
        UsbPipeInfo info;
        unsigned nTimeoutMs = 500;
        bool bAutoClearStall = false;
    };
    struct Device {
        libusb_device_handle* pHandle = nullptr;
        std::uint8_t nSpeed = 0;
        int nInterface = -1; // claimed interface number, -1 when not claimed
        UsbInterfaceInfo interfaceInfo;
        std::vector<Pipe> pipes;
    };

    bool EnsureContext();
    // The instruments present, in bus order, each with its path text; the caller unrefs them.
    std::vector<std::pair<std::string, libusb_device*>> ListInstruments();
    Device* DeviceOf(int hDevice);
    Device* DeviceOfInterface(int hInterface);
    Pipe* PipeOf(Device& device, std::uint8_t pipeId);
    bool Fail(UsbError error);
    bool PipeTransfer(int hInterface, std::uint8_t pipeId, std::uint8_t* data, std::size_t length,
                      std::size_t& transferred);

    libusb_context* m_pContext = nullptr;
    std::map<int, Device> m_devices; // by device handle; the interface handle is the same number
    int m_nNextHandle = 1;
    UsbError m_nLastError = USB_OK;
};
