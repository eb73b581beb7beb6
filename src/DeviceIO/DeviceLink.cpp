/*
 * Sends requests to the instrument over the selected interface and takes in its replies. A request
 * is built in g_txBuffer, and SendBuiltRequest hands it to the transport. Serial bytes and
 * datagrams pass through the reassembly, a USB reply comes straight from the transfer, and all of
 * them end in OnPacket, which decodes the frame into the link's fields before it tells the
 * exchange and the packet callback. One transmit buffer and one set of result fields serve all
 * requests, so read a result before the next reply of its kind replaces it.
 */
#include "DeviceIO/DeviceLink.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/UsbDevice.h"
#include "Files/ConfigFile.h"
#include "Files/PacketCapture.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Status/ProcessorStatus.h"
#include "Status/QMD416Status.h"

namespace {

constexpr std::size_t kDatagramCapacity = 1024;
constexpr std::size_t kMiscDataSize = 512;

} // namespace

// Frames longer than the request buffer cannot be sent; g_txBuffer holds the largest there is.
std::span<const std::uint8_t> CDeviceLink::BuiltFrame() const {
    // The span points into g_txBuffer and holds good only until the next request is built.
    return {g_txBuffer, std::min(FrameTotalLength(g_txBuffer), sizeof g_txBuffer)};
}

// Clears the transmit buffer, the decoded packets and the partly received frames. What is shown or
// counted is cleared by ResetResults; neither calls the other, so a full restart needs both.
void CDeviceLink::ResetLinkState() {
    std::memset(g_txBuffer, 0, sizeof g_txBuffer);
    g_rxPacket = RxPacket{};
    g_ArrayStatus = ArrayStatus{};
    g_bArrayStatusValid = false;
    g_strReadbackText.clear();
    g_strReadbackReport.clear();
    g_strConfigurationName.clear();
    m_reassembly.Reset();
    m_switchStates.Reset();
}

CDeviceLink::CDeviceLink(CCommSettings& settings, CDppComm& comm, CDppSocket& socket, CUsbDevice& usb)
    : m_settings(settings), m_comm(comm), m_socket(socket), m_usb(usb) {}

// This also switches packet capture off and resets its line layout, so a caller that wants capture
// has to set it again afterwards.
void CDeviceLink::ResetResults() {
    m_strMiscData.clear();
    m_strLastCommand.clear();
    m_ProcessorStatus = DppStatus{};
    m_bMiscDataRequested = false;
    m_strDisplayText.clear();
    m_bSavePackets = false;
    m_bSingleLinePerByte = false;
    m_strCaptureMessage.clear();
    m_nStatusBytes = 0;
    m_nStatusLayoutBytes = 0;
    m_nAckCount = 0;
    m_nLastAckCode = 0;
    m_strLastAck.clear();
    m_strLastAckData.clear();
    m_lastConfigWrite = ConfigWriteResult{};
}

void CDeviceLink::SetStatusField(StatusField field, const std::string& strText) {
    // The status line is optional; without one the field texts are dropped and everything else
    // works the same.
    if (m_pStatusLine != nullptr) {
        m_pStatusLine->SetStatusField(field, strText);
    }
}

std::string CDeviceLink::ShowCommandName(int nCommand) {
    std::string name(CCommandCatalogue::GetCommandName(nCommand));
    SetStatusField(StatusField::Command, name);
    return name;
}

void CDeviceLink::SendCommand(int nCommand) {
    // The name is shown and recorded before the frame is built, so m_strLastCommand names this
    // command even when the builder rejects it and nothing is sent.
    m_strLastCommand = ShowCommandName(nCommand);
    if (!m_builder.BuildRequest(g_txBuffer, nCommand)) {
        return;
    }
    SendBuiltRequest();
}

void CDeviceLink::SendCommandData(int nCommand, std::span<const std::uint8_t> data) {
    m_strLastCommand = ShowCommandName(nCommand);
    if (!m_builder.BuildRequestWithData(g_txBuffer, nCommand, data)) {
        return;
    }
    SendBuiltRequest();
}

// Without a zero byte, find gives npos and min keeps the whole text. A text that is empty after
// the cut sends nothing and leaves m_strLastCommand as it was.
void CDeviceLink::SendCommandText(int nCommand, std::string_view text) {
    // The text ends at its first zero byte, as the request builder reads it.
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    if (text.empty()) {
        return;
    }
    // Text beyond kMaxTxData is cut off here, not split. A configuration that may be longer has to
    // go through WriteConfigurationText.
    const std::size_t n = std::min(text.size(), kMaxTxData);
    SendCommandData(nCommand, {reinterpret_cast<const std::uint8_t*>(text.data()), n});
}

// Udp leaves the switch and shares the return at the end, so that every path returns a transport.
ITransport& CDeviceLink::TransportOf(::Transport transport) {
    switch (transport) {
    case ::Transport::Serial:
        return m_serialTransport;
    case ::Transport::Usb:
        return m_usbTransport;
    case ::Transport::Udp:
        break;
    }
    return m_udpTransport;
}

ITransport* CDeviceLink::SelectedTransport() {
    const std::optional<::Transport> selected = TransportOfInterface(m_settings.m_nCurrentInterface);
    // Null means that the interface setting matches no transport; the callers here then do
    // nothing.
    return selected ? &TransportOf(*selected) : nullptr;
}

const ITransport* CDeviceLink::SelectedTransport() const {
    // The other overload only looks the transport up and changes nothing, so const is cast away to
    // share it and put back on the result.
    return const_cast<CDeviceLink*>(this)->SelectedTransport();
}

// Ethernet, like no interface at all, never counts as lost here; a destination that refuses is
// reported by SendRefused.
bool CDeviceLink::TransportLost() const {
    switch (m_settings.m_nCurrentInterface) {
    case INTERFACE_RS232:
        return m_comm.IsPortLost();
    case INTERFACE_USB:
        return m_usb.IsDeviceLost();
    default:
        return false;
    }
}

std::string CDeviceLink::LostText() const {
    // Every interface but USB gets the serial port's wording, so the text fits only while
    // TransportLost is true.
    if (m_settings.m_nCurrentInterface == INTERFACE_USB) {
        return "USB device " + std::to_string(m_usb.m_nSelectedDevice) +
               " is unplugged; it is connected again when it is back";
    }
    return m_comm.PortName() + " is not available; it is opened again when it is back";
}

// A USB transfer delivers its reply during Send, so OnPacket has already run when the send
// returns. Serial and Ethernet replies come later through the OnRx methods.
bool CDeviceLink::AnswersInsideSend() const {
    return m_settings.m_nCurrentInterface == INTERFACE_USB;
}

bool CDeviceLink::CanSendWhileLost() const {
    // A lost serial port is reopened by its reader on its own; a lost USB device is looked for
    // again only by a transfer, so one attempt still goes out (it fails at once while away).
    return m_settings.m_nCurrentInterface == INTERFACE_USB;
}

bool CDeviceLink::SendRefused() const {
    // The socket's mark counts only while Ethernet is selected; one left from earlier does not
    // affect serial or USB.
    return m_settings.m_nCurrentInterface == INTERFACE_ETHERNET && m_socket.Refused();
}

void CDeviceLink::ClearRefused() {
    m_socket.ClearRefused();
}

std::string CDeviceLink::RefusedText() const {
    return "nothing is listening at " + FormatIpv4(m_socket.m_dwRemoteAddress) + ":" +
           std::to_string(m_socket.m_nRemotePort) + " (connection refused)";
}

void CDeviceLink::ServePending() {
    if (ITransport* pTransport = SelectedTransport(); pTransport != nullptr) {
        pTransport->ServePending();
    }
}

void CDeviceLink::SendBuiltRequest() {
    ITransport* pTransport = SelectedTransport();
    if (pTransport == nullptr) {
        return; // no interface chosen: nothing is sent
    }
    // Each path clears what it stored of the last reply; USB's reply goes straight into the buffer.
    switch (pTransport->Kind()) {
    case ::Transport::Serial:
        // A half-received reply is dropped before the request goes out; otherwise its bytes would
        // be joined to the start of the new reply.
        m_reassembly.ResetStreamReceive();
        break;
    case ::Transport::Usb:
        // The buffer has to be set before Send, because the reply is read into it during that
        // call.
        m_usbTransport.SetReplyBuffer(m_reassembly.BufferForTransfer());
        break;
    case ::Transport::Udp:
        m_reassembly.ResetDatagramReceive();
        break;
    }
    // A transfer tells the reassembly how much of its buffer it wrote (a failed one may have written
    // more than it read: the next clear is whole then).
    pTransport->Send(BuiltFrame(), [this](std::span<const std::uint8_t> reply) {
        // Recorded before OnPacket, as a handler called from there may send another request and
        // take the buffer again.
        m_reassembly.TransferWrote(reply.size());
        OnPacket(reply);
    });
}

void CDeviceLink::OnRxBytes(std::span<const std::uint8_t> bytes) {
    m_reassembly.StreamReceive(bytes, *this);
}

// The result tells only whether there was a byte: -1 for a count of 0, otherwise 0. A completed
// frame is reported through OnFrame, not here.
int CDeviceLink::OnRxByte(std::uint8_t byte, int count) {
    if (count == 0) {
        return -1;
    }
    m_reassembly.StreamReceiveByte(byte, count, *this);
    return 0;
}

// Returns 0 in every case, for a dropped datagram too, so the result says nothing about whether a
// reply came.
int CDeviceLink::OnRxDatagram() {
    std::array<std::uint8_t, kDatagramCapacity> buffer;
    std::string strAddress;
    std::uint16_t nPort = 0;
    std::uint32_t dwAddress = 0;
    const int n =
        m_socket.ReceiveFrom(buffer.data(), static_cast<int>(buffer.size()), strAddress, nPort, &dwAddress);
    // A negative count means that nothing was received, and one above the buffer's size would make
    // the span below reach past the array.
    if (n < 0 || n > static_cast<int>(buffer.size())) {
        return 0;
    }
    // Only the instrument may feed the reassembly, also in the middle of a reply.
    if (dwAddress != m_socket.m_dwRemoteAddress) {
        return 0;
    }
    m_reassembly.DatagramReceive({buffer.data(), static_cast<std::size_t>(n)}, *this);
    return 0;
}

// The reassembly calls this with a completed frame from the serial or Ethernet path; a USB reply
// enters at OnPacket directly.
void CDeviceLink::OnFrame(std::span<const std::uint8_t> frame) {
    OnPacket(frame);
}

// Every reply takes this path, and its order matters: decode and store, then the exchange, then
// the callback. Code waiting in the exchange reads fields such as g_strReadbackText and
// m_strLastAck as soon as Ask returns, so they must be filled before OnReply.
void CDeviceLink::OnPacket(std::span<const std::uint8_t> frame) {
    char index[16];
    std::snprintf(index, sizeof index, "%d", m_pStatusLine != nullptr ? m_pStatusLine->GetActiveIndex() : 0);
    SetStatusField(StatusField::Page, index);
    SetStatusField(StatusField::Reply, "");

    // The capture comes before the parsing, so frames found to be errors or of an unknown kind are
    // saved as well.
    if (m_bSavePackets) {
        CapturePacket(frame);
    }

    const PacketKind kind = m_parser.IdentifyPacket(frame, g_rxPacket);
    const char* pszText = "";
    switch (kind) {
    case PK_PROCESSOR_STATUS:
        // This kind sets no reply text, so the reply field stays empty after a processor status.
        OnProcessorStatus(g_rxPacket);
        break;
    case PK_ARRAY_STATUS:
        OnArrayStatus(g_rxPacket);
        // A cut status sets this too. Whether the reply was whole shows in m_nStatusBytes against
        // m_nStatusLayoutBytes.
        g_bArrayStatusValid = true;
        pszText = "Received QMD416 Status";
        break;
    case PK_TEXT_DATA:
        OnTextData(g_rxPacket);
        pszText = "Received Text Data";
        break;
    case PK_CONFIG_READBACK:
        OnConfigReadback(g_rxPacket);
        pszText = "Received Configuration";
        break;
    case PK_NETFINDER:
        pszText = "Received NetFinder";
        break;
    case PK_ACK:
        OnAckPacket(g_rxPacket);
        pszText = "Received ACK";
        break;
    case PK_ERROR:
        pszText = "Receive Error";
        break;
    case PK_OTHER:
        pszText = "Unknown Packet Received";
        break;
    }
    SetStatusField(StatusField::Reply, pszText);
    m_exchange.OnReply(kind, g_rxPacket);
    if (m_onPacket) {
        m_onPacket(kind, g_rxPacket);
    }
}

void CDeviceLink::CapturePacket(std::span<const std::uint8_t> frame) {
    std::string message;
    const CaptureResult result = CPacketCapture::SavePacketToFile(
        frame, frame.size(), m_bSingleLinePerByte, true, m_captureFolder ? m_captureFolder() : std::string(),
        ReadLocalClock(m_localClock), &message);
    // Only these failures set the message, and a later success does not clear it, so it stays
    // until the next failure or ResetResults.
    if (result == CAPTURE_OPEN_FAILED || result == CAPTURE_WRITE_FAILED) {
        m_strCaptureMessage = message;
    }
}

namespace {

// Heads the status text of a cut reply, so that its zeros are not read as measurements.
std::string IncompleteStatusLine(std::size_t nBytes, std::size_t nLayoutBytes) {
    // A reply of the layout's size or longer gets no line. With 40 bytes of a 64-byte layout the
    // text would begin "Incomplete status reply: 40 of 64 bytes".
    if (nBytes >= nLayoutBytes) {
        return {};
    }
    char line[128];
    std::snprintf(line, sizeof line, "Incomplete status reply: %zu of %zu bytes; the rest is shown as 0.\r\n",
                  nBytes, nLayoutBytes);
    return line;
}

} // namespace

void CDeviceLink::OnProcessorStatus(const RxPacket& packet) {
    // The decoder works on the raw bytes that SetRawStatus puts into the same structure, so the
    // two calls cannot change places.
    CProcessorStatus::SetRawStatus(packet, m_ProcessorStatus);
    CProcessorStatus::DecodeProcessorStatus(m_ProcessorStatus);
    m_nStatusBytes = packet.len;
    m_nStatusLayoutBytes = ProcessorStatusLayout::kSize;
    m_strDisplayText = IncompleteStatusLine(m_nStatusBytes, m_nStatusLayoutBytes) +
                       CProcessorStatus::FormatProcessorStatus(m_ProcessorStatus);
}

void CDeviceLink::OnArrayStatus(const RxPacket& packet) {
    CQMD416Status::DecodeStatus(packet, g_ArrayStatus, m_localClock);
    m_nStatusBytes = packet.len;
    m_nStatusLayoutBytes = ArrayStatusLayout::kSize;
    m_strDisplayText = IncompleteStatusLine(m_nStatusBytes, m_nStatusLayoutBytes) +
                       CQMD416Status::FormatStatusTable(g_ArrayStatus);
    m_strDisplayText += "\r\n";
}

void CDeviceLink::OnTextData(const RxPacket& packet) {
    // The misc block is always 512 bytes, whatever the length field says.
    std::string text(reinterpret_cast<const char*>(packet.data), kMiscDataSize);
    // A text reply is kept only while the flag is set, and taking it clears the flag, so a second
    // reply leaves m_strMiscData alone.
    if (m_bMiscDataRequested) {
        m_bMiscDataRequested = false;
        m_strMiscData = std::move(text);
    }
}

void CDeviceLink::OnConfigReadback(const RxPacket& packet) {
    // After an empty readback this text stays empty and the switch states keep their values, while
    // the report is written anew in either case.
    g_strReadbackText.clear();
    std::string raw(reinterpret_cast<const char*>(packet.data), packet.len);
    g_strReadbackReport = CConfigText::FormatReadbackReport(raw);
    if (!raw.empty()) {
        CConfigText::ApplySwitchStates(raw, m_switchStates);
        // The move comes last because the report and the switch states are both read from raw.
        g_strReadbackText = std::move(raw);
    }
}

// The shown text carries the packet's data only for codes that AckCarriesData accepts;
// m_strLastAckData keeps the data for every code, so other code need not cut it out of the text.
void CDeviceLink::OnAckPacket(const RxPacket& packet) {
    std::string text = CPacketParser::AckErrorText("ACK", packet.pid2);
    if (AckCarriesData(packet.pid2)) {
        text += '-';
        text.append(reinterpret_cast<const char*>(packet.data), packet.len);
    }
    // The count rises with each acknowledge, so two in a row with the same code and text can still
    // be told apart.
    ++m_nAckCount;
    m_nLastAckCode = packet.pid2;
    m_strLastAck = text;
    m_strLastAckData.assign(reinterpret_cast<const char*>(packet.data), packet.len);
    SetStatusField(StatusField::Ack, text);
}

// The count of requests is added only for a write in several parts. With nParts 5 and
// nAcknowledged 1 the second line reads "It needs 5 requests; 1 was applied."
std::string ConfigWriteResult::ProblemText() const {
    std::string text = "The configuration was not completely written: " + strProblem;
    if (nParts > 1) {
        text += "\r\nIt needs " + std::to_string(nParts) + " requests; " + std::to_string(nAcknowledged) +
                (nAcknowledged == 1 ? " was" : " were") + " applied.";
    }
    return text;
}

// A text that fits one request is sent without waiting: an empty strProblem then does not mean
// success, and the acknowledge comes through OnAckPacket. A longer text goes out part by part,
// each sent only after the one before was acknowledged. The first silence or refusal stops the
// write; the parts before it are not undone, and nAcknowledged tells how many there were.
ConfigWriteResult CDeviceLink::WriteConfigurationText(int nCommand, std::string_view text) {
    ConfigWriteResult result;
    text = text.substr(0, std::min(text.find('\0'), text.size()));
    std::vector<std::string> parts;
    if (text.empty()) {
        // Nothing is sent, as for any empty text.
    } else if (!CConfigText::SplitIntoRequests(text, parts)) {
        result.strProblem = "a command is longer than one request (" +
                            std::to_string(CConfigText::kMaxRequestText) + " bytes); nothing was sent.";
    } else if (parts.size() == 1) {
        result.nParts = 1;
        SendCommandText(nCommand, parts.front());
    } else {
        result.nParts = parts.size();
        ExchangeTiming timing;
        timing.nRetries = 0; // a part not acknowledged in time is not sent again
        timing.nTimeoutMs = kConfigAckWaitMs;
        for (const std::string& part : parts) {
            const ExchangeResult answer = m_exchange.Ask(
                [this, nCommand, &part] { SendCommandText(nCommand, part); }, {PK_ACK}, timing, part);
            if (!answer.Answered()) {
                // The failed part is the one after those acknowledged: if the third of four stays
                // unanswered, nAcknowledged is 2 and the text says "request 3 of 4".
                result.strProblem = "request " + std::to_string(result.nAcknowledged + 1) + " of " +
                                    std::to_string(parts.size()) + " was not acknowledged.";
                break;
            }
            if (answer.answer.Refused()) {
                // OnAckPacket has already put the refusal into words by the time Ask returns.
                result.strAck = m_strLastAck;
                result.strProblem = "request " + std::to_string(result.nAcknowledged + 1) + " of " +
                                    std::to_string(parts.size()) + " was refused (" + m_strLastAck + ").";
                break;
            }
            ++result.nAcknowledged;
        }
    }
    // Stored on every path, for an empty text too, so the outcome of an older write does not
    // linger.
    m_lastConfigWrite = result;
    return result;
}

void CDeviceLink::RequestMiscData() {
    SendCommand(CMD_SEND_512_BYTE_MISC_DATA);
}

void CDeviceLink::WriteMiscData() {
    if (!m_bMiscDataRequested) {
        return;
    }
    m_bMiscDataRequested = false;
    // The block starts as zeros and is always sent whole: a text of 100 bytes is followed by 412
    // zeros, and one over 512 is cut.
    std::array<std::uint8_t, kMiscDataSize> block{};
    std::memcpy(block.data(), m_strMiscData.data(), std::min(m_strMiscData.size(), block.size()));
    SendCommandData(CMD_WRITE_512_BYTE_MISC_DATA, block);
}

void CDeviceLink::RequestReadback() {
    SendCommandText(CMD_READ_TEXT_CONFIGURATION, CConfigText::kSupplyReadback);
}

// Only reading and the two ways of writing the configuration look at bUseText and text; the other
// operations ignore them.
void CDeviceLink::AdvancedOperation(::AdvancedOperation operation, bool bUseText, std::string_view text) {
    using Op = ::AdvancedOperation;
    switch (operation) {
    case Op::ViewStatus:
        m_bMiscDataRequested = true;
        SendCommand(CMD_SEND_STATUS);
        break;
    case Op::ReadConfiguration:
        // With bUseText set, an empty text sends nothing; it does not fall back to the standard
        // readback.
        SendCommandText(CMD_READ_TEXT_CONFIGURATION, bUseText ? text : CConfigText::kConfigurationReadback);
        break;
    case Op::BootMode:
        SendCommandText(CMD_READ_TEXT_CONFIGURATION, CConfigText::kBootReadback);
        break;
    case Op::WriteConfiguration:
    case Op::WriteTemporary: {
        const int nCommand =
            operation == Op::WriteConfiguration ? CMD_TEXT_CONFIGURATION : CMD_TEXT_CONFIGURATION_NOSAVE;
        // An own string is needed because the text may come from the file read below, and
        // WriteConfigurationText only takes a view of it.
        std::string configuration(text);
        if (!bUseText) {
            // The callback, when set, decides the path alone, and the program folder is not tried
            // after it. An empty path gives an empty configuration, for which nothing is sent.
            const std::string path = m_defaultConfigurationPath
                                         ? m_defaultConfigurationPath()
                                         : CConfigFile::DefaultConfigurationPath(m_strProgramFolder);
            configuration = path.empty() ? std::string() : CConfigFile::ReadConfigurationFile(path);
        }
        WriteConfigurationText(nCommand, configuration);
        break;
    }
    case Op::ClearStandaloneMode:
    default:
        break; // clearing the standalone mode, and any unknown operation, sends nothing
    }
}

// Nothing is requested here: the report shows the last decoded status and the last readback, so
// fetch both first. Without a folder callback it goes to the program folder.
bool CDeviceLink::WriteStatusReport(std::string* pPath) {
    return CQMD416Status::CreateStatusReport(
        g_ArrayStatus, g_strReadbackReport, m_reportFolder ? m_reportFolder() : m_strProgramFolder,
        ReadLocalClock(m_localClock), CQMD416Status::GetProgramVersionText(), pPath);
}
