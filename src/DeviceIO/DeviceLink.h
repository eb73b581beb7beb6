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

#include "DeviceIO/InstrumentExchange.h"
#include "DeviceIO/RxReceiver.h"
#include "DeviceIO/Transport.h"
#include "Files/LocalTime.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketBuilder.h"
#include "Protocol/PacketParser.h"
#include "Protocol/Reassembly.h"
#include "Protocol/SwitchStates.h"
#include "Status/ArrayStatus.h"
#include "Status/DppStatus.h"

class CCommSettings;
class CDppComm;
class CDppSocket;
class CUsbDevice;

// The four fields of the status line, by role; whoever shows them decides where.
enum class StatusField {
    Page,    // position of the shown page
    Command, // name of the last command asked for
    Reply,   // kind of the last reply
    Ack,     // text of the last acknowledge
};

class IStatusLine {
public:
    virtual void SetStatusField(StatusField field, const std::string& strText) = 0;
    // Index of the wizard page shown now.
    virtual int GetActiveIndex() const = 0;

protected:
    ~IStatusLine() = default;
};

// The advanced page's operations (CDeviceLink::AdvancedOperation).
enum class AdvancedOperation {
    ViewStatus = 0,          // the processor status, with the misc data armed
    ReadConfiguration = 1,   // the configuration readback (the given names, or the default list)
    BootMode = 2,            // the boot settings readback
    ClearStandaloneMode = 3, // sends nothing
    WriteConfiguration = 4,  // the configuration text (given, or the default file), saved
    WriteTemporary = 5,      // the same, not saved
};

// How a configuration write ended (CDeviceLink::WriteConfigurationText).
struct ConfigWriteResult {
    std::size_t nParts = 0;        // requests the text needs; 0 when nothing was sent
    std::size_t nAcknowledged = 0; // of those, acknowledged without refusal (in order)
    std::string strProblem;        // why the write stopped; empty when it did not
    std::string strAck;            // the refusing acknowledge's text; empty when none refused
    bool Stopped() const { return !strProblem.empty(); }
    // For the operator: what was refused, and what had been applied before.
    std::string ProblemText() const;
};

class CDeviceLink final : public IRxReceiver, private IFrameSink, private IExchangeChannel {
public:
    CDeviceLink(CCommSettings& settings, CDppComm& comm, CDppSocket& socket, CUsbDevice& usb);
    CDeviceLink(const CDeviceLink&) = delete;
    CDeviceLink& operator=(const CDeviceLink&) = delete;

    void SetStatusLine(IStatusLine* pStatusLine) { m_pStatusLine = pStatusLine; }

    // The transport the requests go over (the settings' current interface), none while no
    // interface is chosen; and each of the three by its kind.
    ITransport* SelectedTransport();
    const ITransport* SelectedTransport() const;
    ITransport& TransportOf(::Transport transport);

    // The requests that wait for their answers (InstrumentExchange.h): every dispatched reply
    // goes to it before m_onPacket.
    CInstrumentExchange& Exchange() { return m_exchange; }
    // True while the selected serial port or USB device is away.
    bool TransportLost() const override;
    // "COM7 is not available; it is opened again when it is back" and the USB form.
    std::string LostText() const override;

    // Inputs from the front end, each worked out there in one place: the program's folder, and at
    // the moment of use the folder the next status report goes to (empty function: the program's
    // folder), the folder the next packet capture goes to (empty function or text: the current
    // folder), the default configuration file (empty function: QMD416.cfg in the program's folder),
    // and the local-time clock (empty: the computer's).
    std::string m_strProgramFolder;
    std::function<std::string()> m_reportFolder;
    std::function<std::string()> m_captureFolder;
    std::function<std::string()> m_defaultConfigurationPath;
    LocalClock m_localClock;

    // Called after every dispatched reply with its kind and the parsed packet, after the exchange
    // has seen it (the terminal client's own waits wake this way).
    std::function<void(PacketKind, const RxPacket&)> m_onPacket;

    // Sending.
    std::string ShowCommandName(int nCommand);
    void SendCommand(int nCommand);
    void SendCommandData(int nCommand, std::span<const std::uint8_t> data);
    void SendCommandText(int nCommand, std::string_view text);

    // Sends a configuration text with `nCommand` (20 or 21). A text that fits one request goes as
    // SendCommandText sends it. A longer one is split between commands and each request goes only
    // after the previous one's own acknowledge (the exchange's matching: a copy or a late one
    // answers nothing), waiting up to kConfigAckWaitMs for each without resending; nothing is
    // ever cut inside a command, and a command longer than one request is refused before
    // anything is sent. The result is also kept in m_lastConfigWrite. (The write that waits for
    // every acknowledge and confirms itself is CInstrumentOperations::WriteConfiguration.)
    static constexpr int kConfigAckWaitMs = 1000;
    ConfigWriteResult WriteConfigurationText(int nCommand, std::string_view text);
    ConfigWriteResult m_lastConfigWrite;

    // Page operations.
    void RequestMiscData();
    void WriteMiscData();
    void RequestReadback();
    void AdvancedOperation(::AdvancedOperation operation, bool bUseText, std::string_view text);
    // True when the whole report file was written; `pPath` receives its name.
    bool WriteStatusReport(std::string* pPath = nullptr);

    // Receiving.
    int OnRxByte(std::uint8_t byte, int count) override;
    void OnRxBytes(std::span<const std::uint8_t> bytes) override;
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
    // Data bytes of the last status reply (array or processor) and the bytes its layout has.
    // Fewer means a cut reply: the missing fields are zero in the record, which the display
    // still draws, and the status text says the reply was incomplete.
    std::size_t m_nStatusBytes = 0;
    std::size_t m_nStatusLayoutBytes = 0;
    bool StatusIncomplete() const { return m_nStatusBytes < m_nStatusLayoutBytes; }
    // Acknowledges received so far, and the code and text of the last one, with the data a
    // refusal carries (the refused command).
    unsigned m_nAckCount = 0;
    int m_nLastAckCode = 0;
    std::string m_strLastAck;
    std::string m_strLastAckData;

    // Start values of the members above (the main dialog's initialisation).
    void ResetResults();

    // One instrument's link state. These members keep the names they had when they were
    // module-wide (g_...), so that the protocol's long-standing descriptions still read against the code.
    // The frame of the last request, and the latest parsed reply.
    std::uint8_t g_txBuffer[kMaxTxFrame] = {};
    RxPacket g_rxPacket;
    // The latest decoded array status; written only when an array status reply is handled.
    ArrayStatus g_ArrayStatus;
    bool g_bArrayStatusValid = false;
    std::string g_strReadbackText;   // the readback as received
    std::string g_strReadbackReport; // the readback with "\r\n" after each ";"
    std::string g_strConfigurationName;
    // The receive buffer and the reassembly of both paths (also g_rxBuffer, the USB reply's place).
    CReassembly m_reassembly;
    CSwitchStates m_switchStates;

    // Start values of the link state above (request frame, reply, status record, readbacks,
    // reassembly and switch states); the results keep theirs (ResetResults).
    void ResetLinkState();

private:
    // IExchangeChannel.
    bool AnswersInsideSend() const override;
    bool CanSendWhileLost() const override;
    bool SendRefused() const override;
    void ClearRefused() override;
    std::string RefusedText() const override;
    void ServePending() override;

    void OnFrame(std::span<const std::uint8_t> frame) override;
    void OnProcessorStatus(const RxPacket& packet);
    void OnArrayStatus(const RxPacket& packet);
    void OnTextData(const RxPacket& packet);
    void OnConfigReadback(const RxPacket& packet);
    void OnAckPacket(const RxPacket& packet);
    void SendBuiltRequest();
    void SetStatusField(StatusField field, const std::string& strText);
    std::span<const std::uint8_t> BuiltFrame() const;
    void CapturePacket(std::span<const std::uint8_t> frame);

    CCommSettings& m_settings;
    CDppComm& m_comm;
    CDppSocket& m_socket;
    CUsbDevice& m_usb;
    CSerialTransport m_serialTransport{m_comm};
    CUdpTransport m_udpTransport{m_socket};
    CUsbTransport m_usbTransport{m_usb};
    CInstrumentExchange m_exchange{*this};
    IStatusLine* m_pStatusLine = nullptr;
    CPacketBuilder m_builder;
    CPacketParser m_parser;
};
