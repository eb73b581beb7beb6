#include "CtlSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Files/ProgramFolder.h"
#include "Log/Log.h"
#include "Platform/Folders.h"
#include "Protocol/AsciiText.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "Status/StatusRecordFormat.h"
#include "Status/TerminalText.h"

static_assert(CCtlArguments::kMaxUsbSimDevices == CSimUsbBackend::kMaxDevices,
              "qmd416ctl and the program simulate the same number of USB instruments");

namespace {

int g_hInterruptPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_hInterruptPipe[1], &byte, 1);
    errno = saved;
}

void PrintError(const Platform::ErrorReport& error) {
    std::string text = CTerminalText::ToUtf8Lines(error.text);
    // The box's lines joined, so that each failure is one line of the log.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::string line;
    line.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            line.push_back(text[i]);
        } else if (i == 0 || text[i - 1] != ' ') {
            line.push_back(' ');
        }
    }
    text = std::move(line);
    Log::Error(CTerminalText::ToUtf8(error.caption) + ": " + text);
}

std::string SecondsText(int milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", milliseconds / 1000.0);
    return text;
}

// Why a device node did not open, for the message (OpenPort itself says nothing).
std::string OpenFailureReason(PortOpenError error, const std::string& path) {
    switch (error) {
    case PortOpenError::NoDevice:
        return path.empty() ? "no device is mapped to that name" : "no such device";
    case PortOpenError::NoPermission:
        return "no permission";
    case PortOpenError::Busy:
        return "in use by another program";
    default:
        return "it could not be opened";
    }
}

} // namespace

CCtlSession::CCtlSession(const CtlOptions& options)
    : m_options(options), m_finder(m_settings, m_comm, m_socket, m_usb) {
    m_link.ResetResults();
    m_settings.m_nCurrentInterface = 0xFF; // nothing is sent before a transport is open
    m_link.m_bSavePackets = options.bCapture;
    m_link.m_strProgramFolder = ProgramFolder();
    // The report folder (unless --dir names one) and the capture folder follow the program's policy.
    m_link.m_reportFolder = [this] { return Platform::ReportFolder(m_link.m_strProgramFolder); };
    m_link.m_captureFolder = [this] { return Platform::CaptureFolder(m_link.m_strProgramFolder); };
    m_link.m_onPacket = [this](PacketKind kind, const RxPacket& packet) { OnReply(kind, packet); };
    // No one is there to press a button: a transport's failure becomes one line on standard error.
    m_comm.SetErrorHandler(PrintError);
    m_socket.SetErrorHandler(PrintError);
    // A vanished port or device is said in one line of our own (OnTransport), not as the box text.
    m_comm.SetReportLoss(false);
    m_comm.SetTransportHandler([this](bool bPresent) { OnTransport(bPresent); });
    m_usb.SetTransportHandler([this](bool bPresent) { OnTransport(bPresent); });
    m_socket.SetRefusedHandler([this] {
        if (m_pLoop != nullptr) {
            m_pLoop->quit();
        }
    });
}

CCtlSession::~CCtlSession() {
    m_link.m_onPacket = nullptr;
    m_socket.SetRefusedHandler(nullptr);
    if (m_bSerialOpen) {
        m_comm.ClosePort();
    }
    m_socket.Close();
    m_usb.CloseDevice();
    if (m_pInterruptNotifier != nullptr) {
        delete m_pInterruptNotifier;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
}

bool CCtlSession::ApplySettings(std::string& strError) {
    m_settings.m_strPortFolder = CComPortNames::DefaultAliasFolder();
    m_settings.ConfigureComm(m_comm);
    return m_settings.ApplyNetworkOptions(m_options.networkArgs, strError);
}

bool CCtlSession::Open(std::string& strError) {
    switch (m_options.transport) {
    case CtlTransport::Udp:
        return OpenUdp(strError);
    case CtlTransport::Serial:
        return OpenSerial(strError);
    case CtlTransport::Usb:
        return OpenUsb(strError);
    case CtlTransport::None:
        break;
    }
    strError = "no transport chosen";
    return false;
}

bool CCtlSession::OpenSocket(IRxReceiver* pReceiver, std::string& strError) {
    if (!m_socket.OpenSocket(pReceiver)) {
        strError = "cannot open a UDP socket";
        return false;
    }
    m_settings.ConfigureSocket(m_socket);
    if (m_options.transport == CtlTransport::Udp) {
        if (m_options.nUdpPort != 0) {
            m_settings.m_nDevicePort = m_options.nUdpPort;
        }
        m_socket.SetDestination(m_options.dwUdpAddress, m_settings.m_nDevicePort);
    }
    return true;
}

bool CCtlSession::OpenUdp(std::string& strError) {
    if (!OpenSocket(&m_link, strError)) {
        return false;
    }
    m_settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    return true;
}

bool CCtlSession::OpenSerial(std::string& strError) {
    const int nPort = m_options.nSerialPort;
    // A device path opens as a COMn name would (same checks, locking and line set-up), and is named
    // by that path in every message.
    const std::string path =
        nPort != 0 ? CComPortNames::ResolvePort(nPort, m_settings.m_strPortFolder) : m_options.strSerialPath;
    const bool bOpen =
        nPort != 0 ? m_comm.OpenPort(&m_link, nPort, m_settings.m_nBaudRate, 'N', 8, 1, EV_RXCHAR, 4096)
                   : m_comm.OpenDevice(&m_link, path, m_settings.m_nBaudRate, 'N', 8, 1, EV_RXCHAR, 4096);
    std::string name = nPort != 0 ? CComPortNames::PortName(nPort) : path;
    if (nPort != 0 && !path.empty()) {
        name += " (" + path + ")";
    }
    if (!bOpen) {
        const PortOpenError error = m_comm.GetOpenError();
        if (error == PortOpenError::NotATerminal) {
            strError = "not a serial port: " + path +
                       (nPort != 0 ? " (" + CComPortNames::PortName(nPort) + ")" : "");
        } else {
            strError = "cannot open the serial port " + name + ": " + OpenFailureReason(error, path);
        }
        // A port that is not there, or is no serial port, is bad input, not a silent instrument.
        m_bPortMissing = error == PortOpenError::NoDevice;
        if (m_bPortMissing || error == PortOpenError::NotATerminal) {
            m_nOpenFailureCode = CTL_EXIT_USAGE;
        }
        return false;
    }
    m_bSerialOpen = true;
    if (!m_comm.StartReader()) {
        strError = "cannot start reading the serial port " + name;
        return false;
    }
    m_settings.m_nCurrentInterface = INTERFACE_RS232;
    return true;
}

bool CCtlSession::OpenUsb(std::string& strError) {
    if (m_options.bUsbSim) {
        m_usb.SetBackend(std::make_unique<CSimUsbBackend>(m_options.nUsbSimDevices));
    }
    const int nCount = m_finder.CountUsb();
    if (nCount <= 0) {
        strError = "no USB instrument found";
        return false;
    }
    if (m_options.nUsbDevice > nCount) {
        strError = "USB device " + std::to_string(m_options.nUsbDevice) + " is not present (" +
                   std::to_string(nCount) + " found)";
        return false;
    }
    const int result = m_usb.ConnectDevice(m_options.nUsbDevice - 1);
    if (result == CUsbDevice::kConnectFailed) {
        strError = "cannot connect to USB device " + std::to_string(m_options.nUsbDevice);
        switch (m_usb.LastError()) {
        case USB_ERROR_ACCESS:
            strError += ": no permission (is the udev rule installed?)";
            break;
        case USB_ERROR_BUSY:
            strError += ": in use by another program";
            break;
        default:
            break;
        }
        return false;
    }
    m_finder.SelectUsb(m_options.nUsbDevice);
    m_settings.m_nCurrentInterface = INTERFACE_USB;
    return true;
}

int CCtlSession::CountUsbInstruments() {
    if (m_options.bUsbSim) {
        m_usb.SetBackend(std::make_unique<CSimUsbBackend>(m_options.nUsbSimDevices));
    }
    return m_finder.CountUsb();
}

std::string CCtlSession::LocalConnectionText() const {
    if (m_options.transport == CtlTransport::Usb) {
        return UsbConnectionText(m_usb.m_nSelectedDevice, m_usb.m_nDeviceCount);
    }
    return "RS232 - " + (m_options.nSerialPort != 0 ? CComPortNames::PortName(m_options.nSerialPort)
                                                    : m_options.strSerialPath);
}

bool CCtlSession::TransportLost() const {
    switch (m_settings.m_nCurrentInterface) {
    case INTERFACE_RS232:
        return m_comm.IsPortLost();
    case INTERFACE_USB:
        return m_usb.IsDeviceLost();
    default:
        return false;
    }
}

std::string CCtlSession::TransportName() const {
    if (m_options.transport == CtlTransport::Usb) {
        return "USB device " + std::to_string(m_options.nUsbDevice);
    }
    if (!m_comm.PortName().empty()) {
        return m_comm.PortName();
    }
    return m_options.nSerialPort != 0 ? CComPortNames::PortName(m_options.nSerialPort)
                                      : m_options.strSerialPath;
}

void CCtlSession::OnTransport(bool bPresent) {
    std::string line = m_options.nWatchMs > 0 ? CStatusRecordFormat::Now() + " " : std::string();
    if (m_options.transport == CtlTransport::Usb) {
        line += TransportName() + (bPresent ? " is connected again." : " was unplugged.");
    } else {
        line +=
            TransportName() + (bPresent ? " is open again." : " is no longer available and has been closed.");
        if (!bPresent) {
            char buffer[256];
            line += std::string(" (") + strerror_r(m_comm.LossError(), buffer, sizeof buffer) + ")";
        }
    }
    // One line when the port goes and one when it is back: a change of state, not a poll.
    Log::Write(bPresent ? Log::Level::Notice : Log::Level::Warning, CTerminalText::ForTerminal(line));
    if (m_onTransport) {
        m_onTransport(bPresent);
    }
    if (m_pLoop != nullptr) {
        m_pLoop->quit();
    }
}

int CCtlSession::WithinDeadline(int milliseconds) const {
    if (!m_deadline) {
        return milliseconds;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, milliseconds));
}

bool CCtlSession::WaitFor(int milliseconds, const std::function<bool()>& done) {
    if (done && done()) {
        return true;
    }
    if (m_bInterrupted) {
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // A coarse timer may end the wait up to 5 % early or late: a watch's records would stray from
    // their schedule by that much.
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    QEventLoop* pOuter = m_pLoop;
    m_pLoop = &loop;
    // Re-checked after every wake-up: a reply handled in the loop quits it through m_pLoop.
    while (timer.isActive() && !m_bInterrupted && !(done && done())) {
        loop.exec();
    }
    m_pLoop = pOuter;
    return done && done();
}

void CCtlSession::OnReply(PacketKind kind, const RxPacket& packet) {
    m_lastReply = std::chrono::steady_clock::now();
    if (m_nUnanswered > 0) {
        --m_nUnanswered;
    }
    // Outside an exchange, or after it took its reply, a reply is late or a copy: dropped.
    if (m_accept && !m_bTaken) {
        if (kind == PK_ERROR) {
            m_bUnreadable = true;
        } else if (m_accept(kind, packet)) {
            m_bTaken = true;
        }
    }
    // Every reply wakes the wait, which checks what it waits for.
    if (m_pLoop != nullptr) {
        m_pLoop->quit();
    }
}

CCtlSession::LateWait CCtlSession::DropLateReplies() {
    using namespace std::chrono;
    LateWait late;
    if (m_settings.m_nCurrentInterface == INTERFACE_USB) {
        return late; // USB answers inside the transfer: nothing comes later
    }
    // A reply takes at most about as long as the slowest one seen; a request that timed out may
    // still be answered that late.
    if (m_nUnanswered > 0) {
        const int nAllowMs = std::max(m_options.nTimeoutMs, m_nSlowestMs) * 5 / 4;
        const auto left =
            duration_cast<milliseconds>(m_lastSend + milliseconds(nAllowMs) - steady_clock::now());
        if (left.count() > 0 && WithinDeadline(static_cast<int>(left.count())) > 0) {
            const auto before = steady_clock::now();
            WaitFor(WithinDeadline(static_cast<int>(left.count())), [this] { return m_nUnanswered == 0; });
            late.nOwedMs =
                static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - before).count());
        }
    }
    m_nUnanswered = 0;
    // What has already arrived (a reply a previous run left on the serial line included) is
    // handled now, not taken for the answer.
    QCoreApplication::processEvents();
    // A copy of the last reply follows it closely: wait until the line has been quiet that long.
    const int nQuietMs = std::clamp(m_options.nTimeoutMs / 10, 5, 50);
    const auto quietStart = steady_clock::now();
    const auto deadline = quietStart + milliseconds(m_options.nTimeoutMs);
    for (auto now = steady_clock::now(); now < deadline && !m_bInterrupted; now = steady_clock::now()) {
        const auto quietFor = duration_cast<milliseconds>(now - m_lastReply).count();
        if (quietFor >= nQuietMs || WithinDeadline(nQuietMs) == 0) {
            break;
        }
        WaitFor(WithinDeadline(static_cast<int>(nQuietMs - quietFor)));
    }
    // Longer than one quiet interval: replies kept coming.
    const int nQuietWaitMs =
        static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - quietStart).count());
    late.nQuietMs = nQuietWaitMs > nQuietMs ? nQuietWaitMs : 0;
    return late;
}

bool CCtlSession::Exchange(const std::function<void()>& send,
                           const std::function<bool(PacketKind, const RxPacket&)>& accept,
                           std::string& strError) {
    using namespace std::chrono;
    // A lost serial port is reopened by its reader on its own; a lost USB device is looked for
    // again only by a transfer, so one attempt still goes out (it fails at once while the device
    // is away).
    const bool bLostUsb = m_settings.m_nCurrentInterface == INTERFACE_USB && m_usb.IsDeviceLost();
    if (TransportLost() && !bLostUsb) {
        // Nothing can be sent; no reply is owed any more either.
        m_nUnanswered = 0;
        strError = LostText();
        return false;
    }
    const LateWait late = DropLateReplies();
    m_socket.ClearRefused();
    m_bTaken = false;
    m_bUnreadable = false;
    m_accept = accept;
    const auto start = steady_clock::now();
    const int nAttempts = m_options.nRetries + 1;
    int nMade = 0;
    bool bCut = false; // an attempt waited less than the time-out, or one was left out, for the deadline
    const auto stop = [this] { return m_bTaken || TransportLost() || m_socket.Refused(); };
    for (int attempt = 0; attempt < nAttempts && (attempt == 0 || !stop()) && !m_bInterrupted; ++attempt) {
        const int nWaitMs = WithinDeadline(m_options.nTimeoutMs);
        if (nWaitMs == 0) {
            bCut = true;
            break;
        }
        bCut = bCut || nWaitMs < m_options.nTimeoutMs;
        // Counted before the send: USB answers inside it.
        ++m_nUnanswered;
        ++nMade;
        m_lastSend = steady_clock::now();
        send();
        // USB answers inside the send, after its own pipe time-out: nothing more to wait for.
        if (m_settings.m_nCurrentInterface != INTERFACE_USB) {
            WaitFor(nWaitMs, stop);
        } else {
            m_nUnanswered = 0;
        }
    }
    m_accept = nullptr;
    if (m_bTaken) {
        m_nSlowestMs = std::max(m_nSlowestMs,
                                static_cast<int>(duration_cast<milliseconds>(m_lastReply - start).count()));
    }
    if (!m_link.m_strCaptureMessage.empty()) {
        std::string message = CTerminalText::ForTerminal(m_link.m_strCaptureMessage);
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        Log::Error(message);
        m_link.m_strCaptureMessage.clear();
        m_bCaptureFailed = true;
    }
    if (m_bTaken) {
        return true;
    }
    if (m_bInterrupted) {
        strError = "interrupted";
        return false;
    }
    if (TransportLost()) {
        m_nUnanswered = 0;
        strError = LostText();
        return false;
    }
    if (m_socket.Refused()) {
        // An ICMP port unreachable: no program has that port open, so no reply is owed.
        m_nUnanswered = 0;
        strError = "nothing is listening at " + FormatIpv4(m_socket.m_dwRemoteAddress) + ":" +
                   std::to_string(m_socket.m_nRemotePort) + " (connection refused)";
        return false;
    }
    // The deadline came while a reply to an earlier request was still awaited, or while replies
    // kept coming: say so, rather than give the few milliseconds (or none) that were left as the
    // time-out.
    const bool bQuiet = late.nQuietMs > late.nOwedMs;
    const int nLateMs = std::max(late.nOwedMs, late.nQuietMs);
    const std::string waitedFor = bQuiet ? "for the line to go quiet (replies kept coming)"
                                         : "for the reply still owed to the request before";
    if (nMade == 0) {
        strError = nLateMs > 0 ? "no request sent: all the time there was went in waiting " + waitedFor
                               : "no request sent: its time was up before it could go out";
        return false;
    }
    strError = "no reply from the instrument";
    if (bCut && nLateMs > 0) {
        strError +=
            " within " +
            SecondsText(static_cast<int>(duration_cast<milliseconds>(steady_clock::now() - start).count())) +
            ", the time left after waiting " + SecondsText(nLateMs) + " " + waitedFor;
    } else if (m_settings.m_nCurrentInterface != INTERFACE_USB) {
        strError += " within " +
                    SecondsText(bCut ? static_cast<int>(
                                           duration_cast<milliseconds>(steady_clock::now() - start).count())
                                     : m_options.nTimeoutMs);
    }
    strError += nMade <= 1 ? "" : " (" + std::to_string(nMade) + " attempts)";
    if (m_bUnreadable) {
        strError += "; replies came but failed their checks (Receive Error)";
    }
    return false;
}

namespace {

bool AckFitsRequest(const RxPacket& packet, std::string_view request) {
    if (packet.pid2 == 0 || packet.len == 0 || request.empty()) {
        return true; // without data (or without a request text) it cannot be told apart
    }
    const std::string_view refused(reinterpret_cast<const char*>(packet.data), packet.len);
    const auto it = std::search(request.begin(), request.end(), refused.begin(), refused.end(),
                                [](char a, char b) { return AsciiText::Lower(a) == AsciiText::Lower(b); });
    return it != request.end();
}

} // namespace

std::string CCtlSession::AckText(const RxPacket& packet) {
    std::string text = CPacketParser::AckErrorText("ACK", packet.pid2);
    if (packet.len > 0) {
        text += " - ";
        text.append(reinterpret_cast<const char*>(packet.data), packet.len);
    }
    return text;
}

bool CCtlSession::Ask(const std::function<void()>& send, std::initializer_list<PacketKind> kinds,
                      CtlAnswer& answer, std::string& strError, std::string_view request) {
    const std::vector<PacketKind> wanted(kinds);
    const bool bAckWanted = std::find(wanted.begin(), wanted.end(), PK_ACK) != wanted.end();
    return Exchange(
        send,
        [&](PacketKind kind, const RxPacket& packet) {
            if (kind == PK_ACK) {
                if ((packet.pid2 == 0 && !bAckWanted) || !AckFitsRequest(packet, request)) {
                    return false;
                }
                answer.kind = kind;
                answer.nAckCode = packet.pid2;
                answer.strAck = AckText(packet);
                answer.strAckData.assign(reinterpret_cast<const char*>(packet.data), packet.len);
                answer.received = std::chrono::system_clock::now();
                return true;
            }
            if (kind == PK_CONFIG_READBACK && !request.empty() &&
                !CConfigText::ReadbackAnswers(
                    request, std::string_view(reinterpret_cast<const char*>(packet.data), packet.len))) {
                return false;
            }
            if (std::find(wanted.begin(), wanted.end(), kind) != wanted.end()) {
                answer.kind = kind;
                answer.received = std::chrono::system_clock::now();
                return true;
            }
            return false;
        },
        strError);
}

CtlConfigWrite CCtlSession::WriteConfiguration(const std::vector<std::string>& parts, const std::string& text,
                                               bool bKeep) {
    CtlConfigWrite write;
    write.nRequests = parts.size();
    const auto refusal = [](const CtlAnswer& answer) {
        return "the instrument refused: " + (answer.strAck.empty() ? std::string("ACK") : answer.strAck);
    };
    const int nCommand = bKeep ? CMD_TEXT_CONFIGURATION : CMD_TEXT_CONFIGURATION_NOSAVE;
    for (const std::string& part : parts) {
        CtlAnswer answer;
        if (!Ask([&] { m_link.SendCommandText(nCommand, part); }, {PK_ACK}, answer, write.strError, part)) {
            write.bRequestFailed = true;
            return write;
        }
        if (answer.nAckCode != 0) {
            write.strError = refusal(answer);
            write.bRequestFailed = true;
            return write;
        }
        ++write.nApplied;
    }
    if (parts.size() > 1) {
        std::vector<std::string> questions;
        CConfigText::SplitIntoRequests(CConfigText::ConfirmationReadback(text), questions);
        std::string readback;
        for (const std::string& question : questions) {
            CtlAnswer answer;
            std::string error;
            if (!Ask([&] { m_link.SendCommandText(CMD_READ_TEXT_CONFIGURATION, question); },
                     {PK_CONFIG_READBACK}, answer, error, question)) {
                write.strError = "reading the settings back: " + error;
                return write;
            }
            if (answer.kind == PK_ACK) {
                write.strError = "reading the settings back: " + refusal(answer);
                return write;
            }
            readback += m_link.g_strReadbackText;
        }
        std::string mismatch;
        if (!CConfigText::ConfirmWrite(text, readback, mismatch)) {
            write.strError = "the instrument did not take every setting: " + mismatch;
            return write;
        }
    }
    write.bOk = true;
    return write;
}

std::string CCtlSession::PartlyAppliedText(const CtlConfigWrite& write) {
    const std::size_t n = write.nApplied;
    return "that was request " + std::to_string(n + 1) + " of " + std::to_string(write.nRequests) + "; the " +
           (n == 1 ? "one" : std::to_string(n)) + " before it " + (n == 1 ? "was" : "were") + " applied";
}

std::string CCtlSession::LostText() const {
    if (m_options.transport == CtlTransport::Usb) {
        return TransportName() + " is unplugged; it is connected again when it is back";
    }
    return TransportName() + " is not available; it is opened again when it is back";
}

void CCtlSession::CatchInterrupts() {
    if (m_pInterruptNotifier != nullptr) {
        return;
    }
    if (g_hInterruptPipe[0] < 0 && ::pipe2(g_hInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_pInterruptNotifier = new QSocketNotifier(g_hInterruptPipe[0], QSocketNotifier::Read);
    QObject::connect(m_pInterruptNotifier, &QSocketNotifier::activated, [this] { OnInterrupt(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void CCtlSession::OnInterrupt() {
    char buffer[16];
    while (::read(g_hInterruptPipe[0], buffer, sizeof buffer) > 0) {
    }
    m_bInterrupted = true;
    if (m_pLoop != nullptr) {
        m_pLoop->quit();
    }
}
