#pragma once
// The USB access layer under CUsbDevice: enumeration of the instruments present, opening one, the
// interface and pipe queries, pipe policies and synchronous pipe transfers. One implementation runs
// on libusb, one on the in-process simulated instrument.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The instrument's USB identity. The product identifier is a build setting: build with
// -DQMD416_USB_PRODUCT_ID=0x.... to match other firmware (and change the udev rule to match).
#ifndef QMD416_USB_PRODUCT_ID
#define QMD416_USB_PRODUCT_ID 0x8A16
#endif
constexpr std::uint16_t kUsbVendorId = 0x10C4;
constexpr std::uint16_t kUsbProductId = QMD416_USB_PRODUCT_ID;

enum UsbPipeType : std::uint8_t {
    USB_PIPE_CONTROL = 0,
    USB_PIPE_ISOCHRONOUS = 1,
    USB_PIPE_BULK = 2,
    USB_PIPE_INTERRUPT = 3,
};

enum UsbPipePolicy : std::uint8_t {
    USB_SHORT_PACKET_TERMINATE = 1,
    USB_AUTO_CLEAR_STALL = 2,
    USB_PIPE_TRANSFER_TIMEOUT = 3,
    USB_IGNORE_SHORT_PACKETS = 4,
    USB_ALLOW_PARTIAL_READS = 5,
};

// Why the last operation of a backend failed, for messages beyond the fixed operator texts.
enum UsbError : std::uint8_t {
    USB_OK = 0,
    USB_ERROR_NOT_FOUND, // no such device index
    USB_ERROR_ACCESS,    // no permission (udev rule missing)
    USB_ERROR_BUSY,      // interface claimed by another program
    USB_ERROR_NO_DEVICE, // unplugged
    USB_ERROR_TIMEOUT,
    USB_ERROR_STALL,
    USB_ERROR_BAD_HANDLE,
    USB_ERROR_OTHER,
};

struct UsbInterfaceInfo {
    std::uint8_t nInterfaceNumber = 0;
    std::uint8_t nAlternateSetting = 0;
    std::uint8_t nEndpointCount = 0;
};

struct UsbPipeInfo {
    UsbPipeType type = USB_PIPE_CONTROL;
    std::uint8_t nPipeId = 0; // endpoint address, bit 7 set for IN
    std::uint16_t nMaxPacketSize = 0;
};

constexpr int kUsbInvalidHandle = -1; // device handle
constexpr int kUsbNullInterface = 0;  // interface handle

class IUsbBackend {
public:
    virtual ~IUsbBackend() = default;

    // Instruments (vendor and product above) present now.
    virtual int CountDevices() = 0;
    // Path text of the index-th instrument (0-based, in bus order); false when there is none.
    virtual bool DevicePath(int index, std::string& path) = 0;
    // Opens the device behind a path; a device handle, or kUsbInvalidHandle.
    virtual int Open(const std::string& path) = 0;
    // Takes the instrument's interface on an open device; an interface handle, or kUsbNullInterface.
    virtual int Initialize(int hDevice) = 0;
    virtual bool QuerySpeed(int hInterface, std::uint8_t& speed) = 0;
    virtual bool QueryInterfaceSettings(int hInterface, int alternateSetting, UsbInterfaceInfo& info) = 0;
    virtual bool QueryPipe(int hInterface, int alternateSetting, int pipeIndex, UsbPipeInfo& info) = 0;
    virtual bool SetPipePolicy(int hInterface, std::uint8_t pipeId, UsbPipePolicy policy,
                               std::uint32_t value) = 0;
    // Synchronous transfers under the pipe's time-out; `transferred` is what moved before any error.
    virtual bool WritePipe(int hInterface, std::uint8_t pipeId, std::span<const std::uint8_t> data,
                           std::size_t& transferred) = 0;
    virtual bool ReadPipe(int hInterface, std::uint8_t pipeId, std::span<std::uint8_t> buffer,
                          std::size_t& transferred) = 0;
    // Both tolerate handles that are already released.
    virtual void Free(int hInterface) = 0;
    virtual void Close(int hDevice) = 0;

    virtual UsbError LastError() const = 0;

    // The serial number string of an open device; false when it has none or it cannot be read.
    // Leaves LastError as it was: it only serves to find an instrument again.
    virtual bool SerialNumber(int hDevice, std::string& serial) {
        (void)hDevice;
        (void)serial;
        return false;
    }
};
