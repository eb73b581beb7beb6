/*
 * Holds the one instrument session of a command and offers its event-driven work as calls that
 * return when the work is done. The constructor wires the callbacks for errors, packets and the
 * transport; Open turns the options into a target. Exchange, Ask, Poll and Run follow one path:
 * refuse when interrupted, run under Timing, then let AfterExchange report a failed capture.
 * WaitFor runs an event loop of its own and publishes it in m_pLoop, which a packet, a change of
 * the transport or an interrupt quits so that the wait looks again. An interrupt is remembered in
 * m_bInterrupted, which nothing here resets.
 */
#include "CtlSession.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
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

// The limit stands in two classes; the build stops when one is changed without the other.
static_assert(CCtlArguments::kMaxUsbSimDevices == CSimUsbBackend::kMaxDevices,
              "qmd416ctl and the program simulate the same number of USB instruments");

namespace {

void PrintError(const Platform::ErrorReport& error) {
    std::string text = CTerminalText::ToUtf8Lines(error.text);
    // The box's lines joined, so that each failure is one line of the log.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::string line;
    line.reserve(text.size());
    // A line end turns into a space unless one already stands before it: "port \nbusy" gives "port
    // busy". With i at 0 there is no character before it to look at.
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

} // namespace

// The callbacks set here capture this, so the object has to stay where it is until the destructor
// has taken them back.
CCtlSession::CCtlSession(const CtlOptions& options)
    : m_options(options), m_finder(m_settings, m_comm, m_socket, m_usb) {
    m_link.ResetResults();
    m_settings.m_nCurrentInterface = 0xFF; // nothing is sent before a transport is open
    m_link.m_bSavePackets = options.bCapture;
    m_link.m_strProgramFolder = ProgramFolder();
    // The report folder (unless --dir names one) and the capture folder follow the program's policy.
    m_link.m_reportFolder = [this] { return Platform::ReportFolder(m_link.m_strProgramFolder); };
    // Worked out when it is called, not here, so it sees the program folder as it is then.
    m_link.m_captureFolder = [this] { return Platform::CaptureFolder(m_link.m_strProgramFolder); };
    // Every reply wakes a wait of ours, which checks what it waits for.
    m_link.m_onPacket = [this](PacketKind, const RxPacket&) {
        if (m_pLoop != nullptr) {
            m_pLoop->quit();
        }
    };
    // No one is there to press a button: a transport's failure becomes one line on standard error.
    m_comm.SetErrorHandler(PrintError);
    m_socket.SetErrorHandler(PrintError);
    // A vanished port or device is said in one line of our own (OnTransport), not as the box text.
    m_comm.SetReportLoss(false);
    m_session.SetTransportObserver([this](bool bPresent) { OnTransport(bPresent); });
}

// The packet callback and the observer go before the session closes, so that closing cannot call
// into an object that is being destroyed.
CCtlSession::~CCtlSession() {
    m_link.m_onPacket = nullptr;
    m_session.SetTransportObserver(nullptr);
    m_session.Close();
}

// The port folder has to be in the settings before ConfigureComm applies them to the port.
bool CCtlSession::ApplySettings(std::string& strError) {
    m_settings.m_strPortFolder = m_options.strPortFolder;
    m_settings.ConfigureComm(m_comm);
    return m_settings.ApplyNetwork(m_options.network, strError);
}

bool CCtlSession::Open(std::string& strError) {
    if (!m_options.transport) {
        strError = "no transport chosen";
        return false;
    }
    InstrumentTarget target;
    target.transport = *m_options.transport;
    // The simulated backend has to be in place before the session opens and looks for the device.
    if (target.transport == Transport::Usb && m_options.bUsbSim) {
        m_usb.SetBackend(std::make_unique<CSimUsbBackend>(m_options.nUsbSimDevices));
    }
    target.dwAddress = m_options.dwUdpAddress;
    target.nPort = m_options.nUdpPort;
    target.nSerialPort = m_options.nSerialPort;
    target.strSerialPath = m_options.strSerialPath;
    target.nUsbDevice = m_options.nUsbDevice;
    if (m_session.Open(target, strError)) {
        return true;
    }
    // Kept for the exit code: a target that cannot be right is a usage error, any other failure
    // means no answer.
    m_nOpenFailureCode =
        m_session.LastOpenFailure() == OpenFailure::BadInput ? CTL_EXIT_USAGE : CTL_EXIT_NO_ANSWER;
    return false;
}

// Needs no open session, and therefore sets the simulated backend itself.
int CCtlSession::CountUsbInstruments() {
    if (m_options.bUsbSim) {
        m_usb.SetBackend(std::make_unique<CSimUsbBackend>(m_options.nUsbSimDevices));
    }
    return m_finder.CountUsb();
}

// Meant for USB and serial: whatever is not USB is worded as a serial port, by its COM number or,
// when that is 0, by its path.
std::string CCtlSession::LocalConnectionText() const {
    if (m_options.transport == Transport::Usb) {
        return UsbConnectionText(m_usb.m_nSelectedDevice, m_usb.m_nDeviceCount);
    }
    return "RS232 - " + (m_options.nSerialPort != 0 ? CComPortNames::PortName(m_options.nSerialPort)
                                                    : m_options.strSerialPath);
}

std::string CCtlSession::TransportName() const {
    if (m_options.transport == Transport::Usb) {
        return "USB device " + std::to_string(m_options.nUsbDevice);
    }
    // The name the port itself gives comes first; the options serve while it has none.
    if (!m_comm.PortName().empty()) {
        return m_comm.PortName();
    }
    return m_options.nSerialPort != 0 ? CComPortNames::PortName(m_options.nSerialPort)
                                      : m_options.strSerialPath;
}

void CCtlSession::OnTransport(bool bPresent) {
    // The time is added in a watch, where the line stands among timed records.
    std::string line = m_options.nWatchMs > 0 ? CStatusRecordFormat::Now() + " " : std::string();
    if (m_options.transport == Transport::Usb) {
        line += TransportName() + (bPresent ? " is connected again." : " was unplugged.");
    } else {
        line +=
            TransportName() + (bPresent ? " is open again." : " is no longer available and has been closed.");
        if (!bPresent) {
            // The GNU form of strerror_r returns the text, which may lie outside the buffer, so
            // its result is used.
            char buffer[256];
            line += std::string(" (") + strerror_r(m_comm.LossError(), buffer, sizeof buffer) + ")";
        }
    }
    // One line when the port goes and one when it is back: a change of state, not a poll.
    Log::Write(bPresent ? Log::Level::Notice : Log::Level::Warning, CTerminalText::ForTerminal(line));
    // Lets a running wait check its condition now and not at its timeout.
    if (m_pLoop != nullptr) {
        m_pLoop->quit();
    }
}

// Returns true as soon as `done` holds, false on timeout or interrupt. Without a `done` it is a
// plain pause and returns false. The condition is tested before the interrupt, so something
// already fulfilled still counts.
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
    // Waits can nest: callbacks quit the innermost loop, and the outer one is put back afterwards.
    QEventLoop* pOuter = m_pLoop;
    m_pLoop = &loop;
    // Re-checked after every wake-up: a reply handled in the loop quits it through m_pLoop.
    while (timer.isActive() && !m_bInterrupted && !(done && done())) {
        // Each wake-up ends one exec. In a wait of 1000 ms, a reply after 300 ms that does not
        // fulfil the condition leads to another exec for the 700 ms left, as the timer runs on.
        loop.exec();
    }
    m_pLoop = pOuter;
    // Asked once more, so that a reply which came together with the timeout is not lost.
    return done && done();
}

ExchangeTiming CCtlSession::Timing() const {
    ExchangeTiming timing;
    timing.nRetries = m_options.nRetries;
    timing.nTimeoutMs = m_options.nTimeoutMs;
    // A fixed point in time and not a span: exchanges made one after another under the same
    // m_deadline share what is left of it.
    timing.deadline = m_deadline;
    return timing;
}

// Clearing the message keeps the next exchange from reporting it again, while m_bCaptureFailed
// stays set.
void CCtlSession::AfterExchange() {
    if (!m_link.m_strCaptureMessage.empty()) {
        std::string message = CTerminalText::ForTerminal(m_link.m_strCaptureMessage);
        while (!message.empty() && message.back() == '\n') {
            message.pop_back();
        }
        Log::Error(message);
        m_link.m_strCaptureMessage.clear();
        m_bCaptureFailed = true;
    }
}

// The answer is not handed back: `accept` both decides whether a packet is the one awaited and has
// to take from it what the caller needs.
bool CCtlSession::Exchange(const std::function<void()>& send,
                           const std::function<bool(PacketKind, const RxPacket&)>& accept,
                           std::string& strError) {
    if (m_bInterrupted) {
        strError = "interrupted";
        return false;
    }
    ExchangeRequest request;
    request.send = send;
    request.accept = accept;
    const ExchangeResult result = m_session.Exchange().Ask(std::move(request), Timing());
    AfterExchange();
    if (!result.Answered()) {
        strError = result.strError;
        return false;
    }
    return true;
}

// Accepts a reply by its kind and hands it back. On failure `answer` is left as it was and
// strError holds the reason.
bool CCtlSession::Ask(const std::function<void()>& send, std::initializer_list<PacketKind> kinds,
                      CtlAnswer& answer, std::string& strError, std::string_view request) {
    if (m_bInterrupted) {
        strError = "interrupted";
        return false;
    }
    const ExchangeResult result = m_session.Exchange().Ask(send, kinds, Timing(), request);
    AfterExchange();
    if (!result.Answered()) {
        strError = result.strError;
        return false;
    }
    answer = result.answer;
    return true;
}

PollOutcome CCtlSession::Poll() {
    if (m_bInterrupted) {
        // Built to look like a poll cancelled midway, so callers need no separate case for an
        // interrupt that came earlier.
        PollOutcome outcome;
        outcome.exchange.end = ExchangeEnd::Cancelled;
        outcome.strProblem = outcome.exchange.strError = "interrupted";
        return outcome;
    }
    PollOutcome outcome = m_session.PollAndWait(Timing());
    AfterExchange();
    return outcome;
}

// `start` begins one operation and passes `done` on to it; Wait returns the result given to
// `done`. An earlier interrupt is returned as NoAnswer with the text "interrupted", and `start` is
// not called.
OperationResult CCtlSession::Run(const std::function<void(CInstrumentOperations&, const ExchangeTiming&,
                                                          CInstrumentOperations::Done)>& start) {
    if (m_bInterrupted) {
        OperationResult result;
        result.failure = OperationFailure::NoAnswer;
        result.strText = "interrupted";
        return result;
    }
    const ExchangeTiming timing = Timing();
    OperationResult result = CInstrumentOperations::Wait(
        [&](CInstrumentOperations::Done done) { start(m_operations, timing, std::move(done)); });
    AfterExchange();
    return result;
}

DiscoveryResult CCtlSession::Discover(const DiscoveryRequest& request) {
    CInstrumentDiscovery discovery(m_settings);
    // Points to a local object so that OnInterrupt can cancel the search; it is cleared before
    // that object goes.
    m_pDiscovery = &discovery;
    if (m_bInterrupted) {
        discovery.Cancel(); // it ends as soon as it has started
    }
    DiscoveryResult result = discovery.Run(request);
    m_pDiscovery = nullptr;
    AfterExchange();
    return result;
}

void CCtlSession::PrintReport(const Platform::ErrorReport& report) {
    PrintError(report);
}

void CCtlSession::CatchInterrupts() {
    // A second call changes nothing, so the handler is installed once.
    if (m_pInterrupts == nullptr) {
        m_pInterrupts = std::make_unique<CInterrupts>([this] { OnInterrupt(); });
    }
}

// The flag is set before anything is cancelled, so that code resumed by the cancelling finds it
// and starts no new request. Then whatever may be running is ended: an exchange, a search or a
// wait.
void CCtlSession::OnInterrupt() {
    m_bInterrupted = true;
    m_session.Exchange().Cancel();
    if (m_pDiscovery != nullptr) {
        m_pDiscovery->Cancel();
    }
    if (m_pLoop != nullptr) {
        m_pLoop->quit();
    }
}
