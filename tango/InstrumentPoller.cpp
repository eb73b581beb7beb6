#include "tango/InstrumentPoller.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <unistd.h>
#include <vector>

#include "CtlSession.h"
#include "DeviceIO/UsbDevice.h"
#include "Files/ConfigFile.h"
#include "Files/LocalTime.h"
#include "Files/ProgramFolder.h"
#include "Log/Log.h"
#include "Platform/Folders.h"
#include "Protocol/AsciiText.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Status/QMD416Status.h"

namespace {

std::uint32_t NowMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & 0xFFFFFFFFu);
}

std::string ClockText(const std::tm& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

// A transport's message (lines of a message box) as one line.
std::string OneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\r') {
            continue;
        }
        if (c == '\n') {
            if (!line.empty() && line.back() != ' ') {
                line += ' ';
            }
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') {
        line.pop_back();
    }
    return line;
}

// The configuration text of a configuration file's contents, with the file reader's own refusals:
// the text goes through a private scratch file so that every rule of a file on disk applies.
bool ConfigurationFromFileText(const std::string& fileText, std::string& text, std::string& strError) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qmd416-tango-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        strError = "cannot create a scratch file for the configuration";
        return false;
    }
    const std::string path(name.data());
    bool bWritten = true;
    for (std::size_t done = 0; done < fileText.size() && bWritten;) {
        const ssize_t n = ::write(fd, fileText.data() + done, fileText.size() - done);
        bWritten = n > 0;
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ::close(fd);
    bool bRead = false;
    if (!bWritten) {
        strError = "cannot write a scratch file for the configuration";
    } else {
        bRead = CConfigFile::ReadConfigurationFile(path, text, strError);
        // The reader names its input; here that is the command's argument, not a file.
        if (!bRead) {
            for (auto at = strError.find(path); at != std::string::npos; at = strError.find(path)) {
                strError.replace(at, path.size(), "the configuration");
            }
        }
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return bRead;
}

} // namespace

// The part that lives on the poller's thread.
class CPollerCore : public QObject {
public:
    CPollerCore(const InstrumentSettings& settings, CInstrumentPoller::PollHandler onPoll)
        : m_settings(settings), m_onPoll(std::move(onPoll)),
          m_health(static_cast<std::uint32_t>(settings.nPollPeriodMs)) {
        m_options.transport = settings.iface == InstrumentSettings::Interface::Udp      ? CtlTransport::Udp
                              : settings.iface == InstrumentSettings::Interface::Serial ? CtlTransport::Serial
                                                                                        : CtlTransport::Usb;
        m_options.dwUdpAddress = settings.dwAddress;
        m_options.nUdpPort = settings.nPort;
        m_options.nSerialPort = settings.nComPort;
        m_options.strSerialPath = settings.strSerialPath;
        m_options.nUsbDevice = settings.nUsbDevice;
        m_pollTimer.setParent(this);
        QObject::connect(&m_pollTimer, &QTimer::timeout, this, [this] { Post([this] { Poll(); }, true); });
    }

    ~CPollerCore() override { m_pSession.reset(); }

    void Stop() {
        m_bStopped = true;
        m_pollTimer.stop();
        m_pSession.reset();
    }

    void Start() {
        Open();
        m_pollTimer.start(m_settings.nPollPeriodMs);
        Post([this] { Poll(); }, true);
    }

    // Queues `job`; a poll is queued only when none waits already. Jobs never overlap: one that
    // is posted while another waits for a reply runs after it.
    void Post(std::function<void()> job, bool bPoll = false) {
        if (bPoll) {
            if (m_bPollQueued) {
                return;
            }
            m_bPollQueued = true;
        }
        m_jobs.push_back({std::move(job), bPoll});
        if (m_bBusy) {
            return;
        }
        m_bBusy = true;
        while (!m_jobs.empty()) {
            Job next = std::move(m_jobs.front());
            m_jobs.pop_front();
            if (next.bPoll) {
                m_bPollQueued = false;
            }
            next.run();
        }
        m_bBusy = false;
    }

    CommandOutcome WriteConfiguration(const std::string& fileText, bool bKeep) {
        std::string text;
        std::string error;
        if (!ConfigurationFromFileText(fileText, text, error)) {
            return Fail(error + "; nothing was sent");
        }
        if (text.empty()) {
            return Fail("the configuration has no commands in a [" + std::string(CConfigFile::kSectionName) +
                        "] section; nothing was sent");
        }
        std::vector<std::string> parts;
        if (!CConfigText::SplitIntoRequests(text, parts)) {
            return Fail("the configuration holds a command longer than one request (" +
                        std::to_string(CConfigText::kMaxRequestText) + " bytes); nothing was sent");
        }
        if (!Ready(error)) {
            return Fail(error);
        }
        const CtlConfigWrite write = m_pSession->WriteConfiguration(parts, text, bKeep);
        if (!write.bOk) {
            return Fail(write.bRequestFailed && write.nApplied > 0
                            ? write.strError + " (" + CCtlSession::PartlyAppliedText(write) + ")"
                            : write.strError);
        }
        std::size_t nCommands = std::count(text.begin(), text.end(), ';');
        return {true, std::to_string(nCommands) + " commands sent" + (bKeep ? "" : " (not kept)")};
    }

    CommandOutcome ReadConfiguration(const std::string& names) {
        std::string request;
        std::string word;
        auto flush = [&]() -> bool {
            if (word.empty()) {
                return true;
            }
            if (word.size() != 4) {
                return false;
            }
            for (char& c : word) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            request += word + "=?;";
            word.clear();
            return true;
        };
        for (const char c : names) {
            if (c == ' ' || c == ',' || c == ';' || c == '\n' || c == '\t' || c == '\r') {
                if (!flush()) {
                    return Fail("\"" + word + "\" is not a four-character setting name");
                }
            } else if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                word += c;
            } else {
                return Fail("the names hold \"" + std::string(1, c) +
                            "\"; give four-character setting names");
            }
        }
        if (!flush()) {
            return Fail("\"" + word + "\" is not a four-character setting name");
        }
        if (request.empty()) {
            request = std::string(CConfigText::kConfigurationReadback);
        }
        if (request.size() > CConfigText::kMaxRequestText) {
            return Fail("too many names for one request (" + std::to_string(CConfigText::kMaxRequestText) +
                        " bytes)");
        }
        std::string error;
        if (!Ready(error)) {
            return Fail(error);
        }
        std::string answer;
        CommandOutcome asked = AskReadback(request, answer);
        if (asked.bOk) {
            asked.strText = m_pSession->Instrument().ReadbackReport();
        }
        return asked;
    }

    CommandOutcome SaveReport() {
        std::string error;
        if (!Ready(error)) {
            return Fail(error);
        }
        // Values that old are no status of the instrument now.
        if (!m_snapshot.bHasStatus || m_health.State() != LinkState::Live) {
            return Fail("the status is not current (link " +
                        std::string(CLinkHealth::StateName(m_health.State())) + "); no report written");
        }
        CtlAnswer answer;
        if (!m_pSession->Ask([&] { m_pSession->Link().SendCommand(CMD_SEND_STATUS); },
                             {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS}, answer, error)) {
            return Fail(error);
        }
        if (answer.kind != PK_ARRAY_STATUS || m_pSession->Link().StatusIncomplete()) {
            return Fail(answer.kind == PK_ACK ? "the instrument refused: " + answer.strAck
                                              : "the instrument's status reply is not a whole array status");
        }
        std::string readback;
        CommandOutcome asked = AskReadback(std::string(CConfigText::kSupplyReadback), readback);
        if (!asked.bOk) {
            return asked;
        }
        CDeviceLink& link = m_pSession->Link();
        const std::string folder = m_settings.strReportFolder;
        link.m_reportFolder = [folder, &link] {
            return folder.empty() ? Platform::ReportFolder(link.m_strProgramFolder) : folder;
        };
        std::string path;
        if (!link.WriteStatusReport(&path)) {
            return Fail("cannot write the report " + path);
        }
        return {true, path};
    }

    CommandOutcome Switch(const std::string& name, bool bOn) {
        const std::string readbackName = CCtlArguments::SwitchReadbackName(name);
        if (readbackName.empty()) {
            return Fail("\"" + name +
                        "\" is not a switch (HVSE, TECE, BOOT, FANE, PAVE, ENDL or hv, tec, boot, fan, "
                        "preamp, dummy)");
        }
        std::string error;
        if (!Ready(error)) {
            return Fail(error);
        }
        const std::string wanted = bOn ? "ON" : "OFF";
        const std::string command = readbackName + "=" + wanted + ";";
        CommandOutcome sent =
            AskAck([&] { m_pSession->Link().SendCommandText(CMD_TEXT_CONFIGURATION, command); }, command);
        if (!sent.bOk) {
            return sent;
        }
        std::string answer;
        CommandOutcome asked = AskReadback(readbackName + "=?;", answer);
        if (!asked.bOk) {
            return asked;
        }
        const std::string value = CConfigText::GetConfigValue(readbackName, answer);
        if (value != wanted) {
            return Fail("the instrument reports " + readbackName + "=" + value + " after the switch to " +
                        wanted);
        }
        return {true, readbackName + "=" + value};
    }

    CommandOutcome Reconnect() {
        Open();
        Poll();
        if (m_pSession == nullptr) {
            return Fail(m_snapshot.strProblem);
        }
        return {true, {}};
    }

private:
    struct Job {
        std::function<void()> run;
        bool bPoll = false;
    };

    static CommandOutcome Fail(std::string text) { return {false, std::move(text)}; }

    bool Ready(std::string& strError) {
        if (m_pSession == nullptr) {
            strError =
                m_snapshot.strProblem.empty() ? "the instrument is not connected" : m_snapshot.strProblem;
            return false;
        }
        m_options.nRetries = 2;
        m_options.nTimeoutMs = 1000;
        return true;
    }

    // `bFresh`: a new start (the first, or Reconnect) that forgets the link's history; an opening
    // again after a loss keeps it, so that "no reply since" still names the last reply.
    void Open(bool bFresh = true) {
        m_pSession.reset();
        m_snapshot.bOpen = false;
        m_options.nRetries = 0;
        m_options.nTimeoutMs = std::clamp(m_settings.nPollPeriodMs * 3 / 4, 100, 1000);
        auto session = std::make_unique<CCtlSession>(m_options);
        std::string error;
        const std::uint32_t now = NowMs();
        m_nOpenedMs = now;
        if (bFresh) {
            m_health.Start(now);
            m_snapshot.strOpenedClock = ClockText(ReadLocalClock({}));
        }
        bool bOpen = session->ApplySettings(error);
        if (bOpen && m_settings.iface == InstrumentSettings::Interface::Usb && m_settings.nUsbDevice == 0) {
            bOpen = ResolveUsbPath(error);
        }
        // A transport's failure goes to the device's Status, and a serial port that fails is gone.
        // The serial reader reports from its own thread: handled here, on the poller's.
        const unsigned nOpening = ++m_nOpenings;
        session->Instrument().Comm().SetErrorHandler([this, nOpening](const Platform::ErrorReport& report) {
            QMetaObject::invokeMethod(
                this,
                [this, nOpening, text = OneLine(report.text)] {
                    if (nOpening != m_nOpenings) {
                        return; // about a transport closed since
                    }
                    m_strTransportError = text;
                    m_health.OnTransportLost(NowMs());
                },
                Qt::QueuedConnection);
        });
        session->Instrument().Socket().SetErrorHandler(
            [this](const Platform::ErrorReport& report) { m_strTransportError = OneLine(report.text); });
        bOpen = bOpen && session->Open(error);
        m_snapshot.bOpen = bOpen;
        if (!bOpen) {
            m_snapshot.strProblem = error;
            return;
        }
        session->Link().m_strProgramFolder = ProgramFolder();
        m_snapshot.strProblem.clear();
        m_strTransportError.clear();
        m_pSession = std::move(session);
        m_health.OnTransportBack(now);
    }

    bool ResolveUsbPath(std::string& strError) {
        CUsbDevice usb;
        const int nCount = usb.CountUsbDevices();
        for (int i = 0; i < nCount; ++i) {
            char path[kUsbDevicePathSize] = {};
            if (usb.GetDevicePath(i, path) && m_settings.strUsbPath == path) {
                m_options.nUsbDevice = i + 1;
                return true;
            }
        }
        strError = "no USB instrument at " + m_settings.strUsbPath;
        return false;
    }

    void Poll() {
        if (m_bStopped) {
            return;
        }
        const std::uint32_t now = NowMs();
        // A transport that could not be opened, or a serial or USB link lost for the whole lost
        // time, is opened again every lost time: the port or the adapter may have come back.
        const bool bLocal = m_settings.iface != InstrumentSettings::Interface::Udp;
        const bool bDue = now - m_nOpenedMs >= CLinkHealth::kDefaultLostAfterMs;
        if ((m_pSession == nullptr && bDue) || (bLocal && bDue && m_health.State() == LinkState::Lost)) {
            Open(false);
        }
        if (m_pSession != nullptr) {
            m_options.nRetries = 0;
            m_options.nTimeoutMs = std::clamp(m_settings.nPollPeriodMs * 3 / 4, 100, 1000);
            CtlAnswer answer;
            std::string error;
            const bool bAnswered = m_pSession->Ask([&] { m_pSession->Link().SendCommand(CMD_SEND_STATUS); },
                                                   {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS}, answer, error);
            const CDeviceLink& link = m_pSession->Link();
            if (bAnswered && answer.kind == PK_ARRAY_STATUS && !link.StatusIncomplete()) {
                m_health.OnGoodReply(NowMs(), ReadLocalClock({}));
                m_snapshot.bHasStatus = true;
                m_snapshot.nReplyUs =
                    std::chrono::duration_cast<std::chrono::microseconds>(answer.received.time_since_epoch())
                        .count();
                m_snapshot.status = m_pSession->Instrument().Status();
                m_snapshot.strStatusTable = CQMD416Status::FormatStatusTable(m_snapshot.status);
                m_snapshot.strProblem.clear();
            } else {
                m_health.OnMiss(NowMs());
                m_snapshot.strProblem = !m_strTransportError.empty() ? m_strTransportError
                                        : !bAnswered                 ? error
                                        : answer.kind == PK_ACK ? "the instrument refused: " + answer.strAck
                                        : answer.kind != PK_ARRAY_STATUS
                                            ? "the instrument answers with the processor status"
                                            : "incomplete status reply";
            }
        } else {
            m_health.OnTick(NowMs());
        }
        m_health.OnTick(NowMs());
        ++m_snapshot.nPolls;
        m_snapshot.link = m_health.State();
        m_snapshot.bHasReply = m_health.HasReply();
        m_snapshot.dSilenceS = m_health.SilenceMs(NowMs()) / 1000.0;
        m_snapshot.strLastReplyClock = m_health.LastReplyClock();
        LogLinkState();
        if (m_onPoll) {
            m_onPoll(m_snapshot);
        }
    }

    // One log line per change of the link's state, none per poll while it stays.
    void LogLinkState() {
        const LinkState state = m_snapshot.link;
        if (state == LinkState::Connecting) {
            return;
        }
        const std::string name(CLinkHealth::StateName(state));
        std::string text = Where() + ": link " + name;
        if (state != LinkState::Live && !m_snapshot.strProblem.empty()) {
            text += " (" + m_snapshot.strProblem + ")";
        }
        const bool bBad = state == LinkState::Lost || state == LinkState::Stale;
        m_linkLine.Report(name, bBad ? Log::Level::Warning : Log::Level::Notice, text);
    }

    std::string Where() const {
        switch (m_settings.iface) {
        case InstrumentSettings::Interface::Udp:
            return "udp " + FormatIpv4(m_settings.dwAddress) + ":" + std::to_string(m_settings.nPort);
        case InstrumentSettings::Interface::Serial:
            return "serial " + (m_settings.strSerialPath.empty() ? "COM" + std::to_string(m_settings.nComPort)
                                                                 : m_settings.strSerialPath);
        case InstrumentSettings::Interface::Usb:
            return "usb " + (m_settings.strUsbPath.empty() ? std::to_string(m_settings.nUsbDevice)
                                                           : m_settings.strUsbPath);
        }
        return "instrument";
    }

    CommandOutcome AskAck(const std::function<void()>& send, const std::string& request) {
        CtlAnswer answer;
        std::string error;
        if (!m_pSession->Ask(send, {PK_ACK}, answer, error, request)) {
            return Fail(error);
        }
        if (answer.nAckCode != 0) {
            return Fail("the instrument refused: " + answer.strAck);
        }
        return {true, {}};
    }

    CommandOutcome AskReadback(const std::string& request, std::string& readback) {
        CtlAnswer answer;
        std::string error;
        if (!m_pSession->Ask(
                [&] { m_pSession->Link().SendCommandText(CMD_READ_TEXT_CONFIGURATION, request); },
                {PK_CONFIG_READBACK}, answer, error, request)) {
            return Fail(error);
        }
        if (answer.kind == PK_ACK) {
            return Fail("the instrument refused: " + answer.strAck);
        }
        readback = m_pSession->Instrument().ReadbackText();
        return {true, {}};
    }

    InstrumentSettings m_settings;
    CInstrumentPoller::PollHandler m_onPoll;
    CtlOptions m_options;
    std::unique_ptr<CCtlSession> m_pSession;
    CLinkHealth m_health;
    Log::StateLine m_linkLine;
    std::uint32_t m_nOpenedMs = 0;
    std::string m_strTransportError; // the transport's last failure since it was opened
    unsigned m_nOpenings = 0;
    InstrumentSnapshot m_snapshot;
    QTimer m_pollTimer;
    std::deque<Job> m_jobs;
    bool m_bBusy = false;
    bool m_bPollQueued = false;
    bool m_bStopped = false;
};

CInstrumentPoller::CInstrumentPoller(InstrumentSettings settings, PollHandler onPoll)
    : m_settings(std::move(settings)), m_onPoll(std::move(onPoll)) {}

CInstrumentPoller::~CInstrumentPoller() {
    if (m_pThread == nullptr) {
        return;
    }
    // The transport closes on its own thread, after the job under way (which may be waiting in a
    // nested event loop, so the core cannot simply be deleted there).
    RunOnThread([](CPollerCore& core) {
        core.Stop();
        return CommandOutcome{true, {}};
    });
    m_pThread->quit();
    m_pThread->wait();
    delete m_pCore;
    delete m_pThread;
}

void CInstrumentPoller::Start() {
    if (m_pThread != nullptr) {
        return;
    }
    m_pThread = new QThread;
    m_pThread->start();
    m_pCore = new CPollerCore(m_settings, m_onPoll);
    m_pCore->moveToThread(m_pThread);
    QMetaObject::invokeMethod(
        m_pCore, [this] { m_pCore->Start(); }, Qt::QueuedConnection);
}

CommandOutcome CInstrumentPoller::RunOnThread(const std::function<CommandOutcome(CPollerCore&)>& job) {
    if (m_pCore == nullptr) {
        return {false, "the instrument is not connected"};
    }
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    std::future<CommandOutcome> future = promise->get_future();
    CPollerCore* pCore = m_pCore;
    QMetaObject::invokeMethod(
        pCore,
        [pCore, job, promise] { pCore->Post([pCore, job, promise] { promise->set_value(job(*pCore)); }); },
        Qt::QueuedConnection);
    if (future.wait_for(std::chrono::milliseconds(kCommandWaitMs)) != std::future_status::ready) {
        return {false, "the instrument's thread did not answer within " +
                           std::to_string(kCommandWaitMs / 1000) + " s"};
    }
    return future.get();
}

CommandOutcome CInstrumentPoller::WriteConfiguration(const std::string& fileText, bool bKeep) {
    return RunOnThread(
        [fileText, bKeep](CPollerCore& core) { return core.WriteConfiguration(fileText, bKeep); });
}

CommandOutcome CInstrumentPoller::ReadConfiguration(const std::string& names) {
    return RunOnThread([names](CPollerCore& core) { return core.ReadConfiguration(names); });
}

CommandOutcome CInstrumentPoller::SaveReport() {
    return RunOnThread([](CPollerCore& core) { return core.SaveReport(); });
}

CommandOutcome CInstrumentPoller::Switch(const std::string& name, bool bOn) {
    return RunOnThread([name, bOn](CPollerCore& core) { return core.Switch(name, bOn); });
}

CommandOutcome CInstrumentPoller::Reconnect() {
    return RunOnThread([](CPollerCore& core) { return core.Reconnect(); });
}
