#pragma once
// The request/response path: sends catalogue commands over the selected interface, reassembles the
// replies that the transports bring, identifies and dispatches them, and keeps what they carry for
// the pages (and for the terminal client). No widgets: the four status-line fields reach whoever
// shows them through IStatusLine.
//
// Everything here runs on the UI thread. A page that wants a result sends, waits with PumpWait and
// then reads the results below; on USB the reply is handled before the send returns.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "DeviceIO/RxReceiver.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"
#include "Status/DppStatus.h"

class CCommSettings;
class CDppComm;
class CDppSocket;
class CUsbDevice;

// Status-line controls of the main dialog.
constexpr int IDC_STATUS_PAGE = 1031;    // position of the shown page
constexpr int IDC_STATUS_COMMAND = 1032; // name of the last command asked for
constexpr int IDC_STATUS_REPLY = 1033;   // kind of the last reply
constexpr int IDC_STATUS_ACK = 1034;     // text of the last acknowledge

class IStatusLine {
public:
    virtual void SetStatusField(int nControlId, const std::string& strText) = 0;
    // Index of the wizard page shown now.
    virtual int GetActiveIndex() const = 0;

protected:
    ~IStatusLine() = default;
};

// The frame of the last request, and the latest parsed reply.
extern std::uint8_t g_txBuffer[kMaxTxFrame];
extern RxPacket g_rxPacket;
// Results shared with the pages.
extern bool g_bArrayStatusValid;
extern std::string g_strReadbackText;   // the readback as received
extern std::string g_strReadbackReport; // the readback with "\r\n" after each ";"
extern std::string g_strConfigurationName;

// Start values of the module state above, the reassembly and the switch states.
void ResetLinkState();

class CDeviceLink final : public IRxReceiver, private IFrameSink {
public:
    CDeviceLink(CCommSettings& settings, CDppComm& comm, CDppSocket& socket, CUsbDevice& usb);
    CDeviceLink(const CDeviceLink&) = delete;
    CDeviceLink& operator=(const CDeviceLink&) = delete;

    void SetStatusLine(IStatusLine* pStatusLine) { m_pStatusLine = pStatusLine; }

    // Called after every dispatched reply with its kind and the parsed packet (the terminal
    // client watches replies this way).
    std::function<void(PacketKind, const RxPacket&)> m_onPacket;

    // Sending.
    std::string ShowCommandName(int nCommand);
    void SendCommand(int nCommand);
    void SendCommandData(int nCommand, std::span<const std::uint8_t> data);
    void SendCommandText(int nCommand, std::string_view text);

    // Page operations.
    void RequestMiscData();
    void WriteMiscData();
    void RequestReadback();
    void AdvancedOperation(int nOperation, bool bUseText, std::string_view text);
    // True when the whole report file was written; `pPath` receives its name.
    bool WriteStatusReport(std::string* pPath = nullptr);

    // Receiving.
    int OnRxByte(std::uint8_t byte, int count) override;
    int OnRxDatagram() override;
    void OnPacket(std::span<const std::uint8_t> frame);

    // Results.
    std::string m_strMiscData;
    std::string m_strLastCommand;
    DppStatus m_ProcessorStatus{};
    bool m_bMiscDataRequested = false;
    std::string m_strDisplayText;
    bool m_bSavePackets = false;
    bool m_bSingleLinePerByte = false;
    std::string m_strCaptureMessage; // why the last capture file could not be written
    int m_nLastAckCode = -1;         // code of the last acknowledge (0: accepted), -1 before any

    // Start values of the members above (the main dialog's initialisation).
    void ResetResults();

private:
    void OnFrame(std::span<const std::uint8_t> frame) override;
    void OnProcessorStatus(const RxPacket& packet);
    void OnArrayStatus(const RxPacket& packet);
    void OnTextData(const RxPacket& packet);
    void OnConfigReadback(const RxPacket& packet);
    void OnAckPacket(const RxPacket& packet);
    void SendBuiltRequest();
    void SetStatusField(int nControlId, const std::string& strText);
    void CapturePacket(std::span<const std::uint8_t> frame);

    CCommSettings& m_settings;
    CDppComm& m_comm;
    CDppSocket& m_socket;
    CUsbDevice& m_usb;
    IStatusLine* m_pStatusLine = nullptr;
    CPacketBuilder m_builder;
    CPacketParser m_parser;
};
