#pragma once
// The USB access layer on in-process simulated instruments: each frame written to the bulk OUT pipe
// goes to the instrument model, and its replies wait for the next reads of the bulk IN pipe. A
// read with nothing waiting fails at once as a time-out (simulated time, nobody waits).
//
// Used by the demo and by the tests of the pages and the link; the fault switches stand in for a
// device that is unplugged, held by another program or built with other endpoints.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIO/UsbBackend.h"
#include "InstrumentModel.h"

class CSimUsbBackend final : public IUsbBackend {
public:
    // The most instruments one backend simulates (as --usb-devices and --usb-sim accept).
    static constexpr int kMaxDevices = 10;

    // `deviceCount` instruments on bus 1, ports 1, 2, …, each with its own serial number.
    explicit CSimUsbBackend(int deviceCount = 1);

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
    // The model's serial number as text.
    bool SerialNumber(int hDevice, std::string& serial) override;

    // The instrument behind device `index`; out-of-range indices give the first.
    CInstrumentModel& Model(int index = 0);

    // Fault switches per device.
    void SetUnplugged(int index, bool bUnplugged);
    void SetAccessDenied(int index, bool bDenied);
    void SetEndpoints(int index, std::vector<UsbPipeInfo> endpoints);
    // Device `index` is on bus 1, port `port` from now on (plugged into another socket).
    void SetBusPort(int index, int port);
    // Bytes that answer the next request written to device `index` in place of the model's replies.
    void ReplaceNextReply(int index, std::vector<std::uint8_t> bytes);
    // Drops replies that no read has collected.
    void DiscardReplies(int index);

    // The time-out last set on a pipe of device `index` (0 when never set).
    std::uint32_t PipeTimeout(int index, std::uint8_t pipeId) const;
    // Frames written to device `index` since construction.
    std::size_t WriteCount(int index) const;
    // The last frames written to device `index`, oldest first (at most kRecentWrites).
    static constexpr std::size_t kRecentWrites = 16;
    std::vector<std::vector<std::uint8_t>> RecentWrites(int index) const;

    // When on (the default), simulated time follows the wall clock between requests.
    void SetAdvanceWithClock(bool bOn) { m_bAdvanceWithClock = bOn; }

private:
    struct Device {
        std::unique_ptr<CInstrumentModel> pModel;
        std::vector<UsbPipeInfo> endpoints;
        std::map<std::uint8_t, std::uint32_t> timeouts;
        std::deque<std::vector<std::uint8_t>> replies;
        std::optional<std::vector<std::uint8_t>> replacement;
        std::size_t nWrites = 0;
        std::deque<std::vector<std::uint8_t>> recentWrites;
        std::chrono::steady_clock::time_point lastRequest;
        int nBusPort = 0;
        bool bUnplugged = false;
        bool bAccessDenied = false;
        int hClaimedBy = kUsbInvalidHandle;
    };

    Device* DeviceAt(int index);
    const Device* DeviceAt(int index) const;
    // The device behind an interface handle, when it is claimed by it and still plugged in.
    Device* ClaimedDevice(int hInterface);
    bool Fail(UsbError error);

    std::vector<Device> m_devices;
    CInstrumentModel m_spareModel; // answers Model() on a backend without devices
    std::map<int, int> m_handles;  // device handle → device index
    int m_nNextHandle = 1;
    bool m_bAdvanceWithClock = true;
    UsbError m_nLastError = USB_OK;
};
