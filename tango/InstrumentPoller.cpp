/*
 * Runs one instrument's session on a thread of its own and offers other threads blocking commands
 * on it. CInstrumentPoller packs a command and its deadline into a job, RunOnThread queues the job
 * to CPollerCore, and the caller waits for the reply or gives up after its budget. CPollerCore
 * opens the transport, polls on a timer and opens again after a loss; it keeps one snapshot, which
 * Publish hands to the poll handler. Commands are refused until Start has made the core, and the
 * destructor stops the core on its own thread before that thread ends.
 */
#include "tango/InstrumentPoller.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/InstrumentOperations.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/UsbDevice.h"
#include "Files/ConfigFile.h"
#include "Files/LocalTime.h"
#include "Files/ProgramFolder.h"
#include "Log/Log.h"
#include "Platform/Clock.h"
#include "Platform/Folders.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/SwitchCommand.h"
#include "Status/QMD416Status.h"

namespace {

std::string ClockText(const std::tm& time) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

// A transport's message (lines of a message box) as one line.
std::string OneLine(const std::string& text) {
    // "No answer.\r\n\r\nCheck the cable.\r\n" becomes "No answer. Check the cable.": the first
    // line break gives a space, the second finds that space and adds nothing, and the space left
    // by the last break is trimmed.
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

CommandOutcome Fail(std::string text) {
    return {false, std::move(text)};
}

// A failure that was partly applied stays a failure, but its text carries the applied part in
// brackets, so the caller does not take the instrument to be unchanged.
CommandOutcome FromOperation(const OperationResult& result) {
    if (result.bOk) {
        return {true, result.strText};
    }
    return Fail(result.PartlyApplied() ? result.strText + " (" + result.PartlyAppliedText() + ")"
                                       : result.strText);
}

} // namespace

// The part that lives on the poller's thread. Nothing here blocks: polls and commands are
// requests of the session's exchange, which runs them one after the other.
class CPollerCore : public QObject {
public:
    using Reply = std::function<void(const CommandOutcome&)>;

    // Runs on the thread that calls CInstrumentPoller::Start, before the move to the poller's
    // thread. The session must not be made here, because its timers and notifiers belong to the
    // thread that makes it.
    CPollerCore(const InstrumentSettings& settings, CInstrumentPoller::PollHandler onPoll)
        : m_settings(settings), m_onPoll(std::move(onPoll)) {
        // moveToThread takes an object's children along. Without a parent the timer would stay
        // with the constructing thread and could not be started from Start below.
        m_pollTimer.setParent(this);
        m_pollTimer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_pollTimer, &QTimer::timeout, this, [this] { Poll(); });
    }

    void Stop() {
        // Set before the session goes, so that a Poll that still runs after this returns at its
        // first test.
        m_bStopped = true;
        m_pollTimer.stop();
        // On this thread, which owns the session's timers and notifiers.
        m_pSession.reset();
    }

    void Start() {
        Open(true);
        m_pollTimer.start(m_settings.nPollPeriodMs);
        // The first poll goes out at once and not a period later. When the opening failed, this
        // call publishes the reason instead, so the device hears of it straight away.
        Poll();
    }

    // The checks run before anything is sent, so a refusal made here leaves the instrument as it
    // was. A refusal replies at once; otherwise the reply comes from the operation's callback.
    void WriteConfiguration(const std::string& fileText, bool bKeep, const ExchangeTiming& timing,
                            Reply reply) {
        std::string text;
        std::string error;
        if (!CConfigFile::ReadConfigurationText(fileText, "the configuration", text, error)) {
            return reply(Fail(error + "; nothing was sent"));
        }
        if (text.empty()) {
            return reply(Fail("the configuration has no commands in a [" +
                              std::string(CConfigFile::kSectionName) + "] section; nothing was sent"));
        }
        // The split serves as a test: `parts` is dropped and the operation below gets the whole
        // text. A command too long for one request is thus found before the first request goes
        // out.
        std::vector<std::string> parts;
        if (!CConfigText::SplitIntoRequests(text, parts)) {
            return reply(Fail("the configuration holds a command longer than one request (" +
                              std::to_string(CConfigText::kMaxRequestText) + " bytes); nothing was sent"));
        }
        // Asked after the text checks, so that a faulty configuration is told as such even while
        // the link is down.
        if (!Ready(error)) {
            return reply(Fail(error));
        }
        // The operations object is a temporary that ends with this statement, while the answer
        // comes later. The callback therefore holds its own copy of `reply` and refers to nothing
        // local.
        CInstrumentOperations(*m_pSession)
            .WriteConfiguration(text, bKeep, timing,
                                [reply](const OperationResult& result) { reply(FromOperation(result)); });
    }

    void ReadConfiguration(const std::string& names, const ExchangeTiming& timing, Reply reply) {
        std::string request;
        std::string error;
        // The names are checked first and Ready is asked when they are good; `error` then holds
        // the reason of whichever of the two failed.
        if (!CConfigText::SettingsRequest(names, request, error) || !Ready(error)) {
            return reply(Fail(error));
        }
        CInstrumentOperations(*m_pSession).Readback(request, timing, [reply](const OperationResult& result) {
            reply(FromOperation(result));
        });
    }

    void SaveReport(const ExchangeTiming& timing, Reply reply) {
        std::string error;
        if (!Ready(error)) {
            return reply(Fail(error));
        }
        // Values that old are no status of the instrument now.
        const LinkState state = m_pSession->Health().State();
        // Stricter than Ready, which lets a stale or recovering link through once it has had a
        // reply: a report needs a live link and a decoded status.
        if (!m_snapshot.bHasStatus || state != LinkState::Live) {
            return reply(Fail("the status is not current (link " +
                              std::string(CLinkHealth::StateName(state)) + "); no report written"));
        }
        // The fallback relies on the program folder that Open stores in the link after a
        // successful opening; Ready has just confirmed that there was one.
        const std::string folder = m_settings.strReportFolder.empty()
                                       ? Platform::ReportFolder(m_pSession->Link().m_strProgramFolder)
                                       : m_settings.strReportFolder;
        CInstrumentOperations(*m_pSession)
            .StatusReport(folder, timing,
                          [reply](const OperationResult& result) { reply(FromOperation(result)); });
    }

    void Switch(const std::string& name, bool bOn, const ExchangeTiming& timing, Reply reply) {
        std::string error;
        if (CSwitchCommand::ReadbackName(name).empty()) {
            return reply(Fail(CSwitchCommand::UnknownText(name)));
        }
        if (!Ready(error)) {
            return reply(Fail(error));
        }
        CInstrumentOperations(*m_pSession).Switch(name, bOn, timing, [reply](const OperationResult& result) {
            reply(FromOperation(result));
        });
    }

    void Reconnect(Reply reply) {
        Open(true);
        if (!m_bOpen) {
            Publish();
            return reply(Fail(m_snapshot.strProblem));
        }
        // The reply waits for the end of the first poll but not for its success: a good outcome
        // says that the transport opened, not that the instrument answered.
        StartPoll([reply] { reply({true, {}}); });
    }

private:
    // Whether a command can go to the instrument now; why not in `strError`.
    bool Ready(std::string& strError) const {
        if (m_pSession == nullptr || !m_bOpen) {
            strError =
                m_snapshot.strProblem.empty() ? "the instrument is not connected" : m_snapshot.strProblem;
            return false;
        }
        const CLinkHealth& health = m_pSession->Health();
        // An open transport is not enough. A lost link, or one that has not answered yet, is
        // refused here at once, so the caller does not wait out its budget for a reply that is
        // unlikely to come.
        if (health.State() == LinkState::Lost || !health.HasReply()) {
            strError = "the instrument cannot take commands now (link " +
                       std::string(CLinkHealth::StateName(health.State())) + ": " +
                       health.NotCurrentReason(Platform::TickCount()) + "); nothing was sent";
            return false;
        }
        return true;
    }

    // `bFresh`: a new start (the first, or Reconnect) that forgets the link's history; an opening
    // again after a loss keeps it, so that "no reply since" still names the last reply.
    void Open(bool bFresh) {
        // Made at the first opening, which runs on the poller's thread, and used again by the
        // later ones: history, alarms and link health live in it and would be gone with a new
        // session.
        if (m_pSession == nullptr) {
            m_pSession = std::make_unique<CInstrumentSession>();
            CInstrumentSession& session = *m_pSession;
            // A transport's failure goes to the device's Status.
            session.Comm().SetErrorHandler(
                [this](const Platform::ErrorReport& report) { m_strTransportError = OneLine(report.text); });
            session.Socket().SetErrorHandler(
                [this](const Platform::ErrorReport& report) { m_strTransportError = OneLine(report.text); });
            session.Limits() = m_settings.limits;
        }
        CInstrumentSession& session = *m_pSession;
        // Closing can end a poll under way as Cancelled, which StartPoll's callback leaves
        // unpublished. The flag is cleared after it, or the next StartPoll would take the old poll
        // for a running one and send nothing.
        session.Close();
        m_bOpen = false;
        m_bPollUnderway = false;
        m_snapshot.bOpen = false;
        // Taken before the attempt and so also for one that fails; Poll spaces its new attempts by
        // it.
        m_nOpenedMs = Platform::TickCount();
        if (bFresh) {
            session.SetLinkTiming(static_cast<std::uint32_t>(m_settings.nPollPeriodMs), 0);
            session.StartLinkWatch();
            m_snapshot.strOpenedClock = ClockText(ReadLocalClock({}));
        }
        CCommSettings& settings = session.Settings();
        settings.m_strPortFolder = m_settings.strPortFolder;
        settings.ConfigureComm(session.Comm());
        // Starts as the environment's network error, if there was one. The && chain then skips the
        // remaining steps, and the text ends up as the snapshot's problem.
        std::string error = m_settings.strNetworkError;
        bool bOpen = error.empty() && settings.ApplyNetwork(m_settings.network, error);
        InstrumentTarget target;
        target.transport = m_settings.transport;
        target.dwAddress = m_settings.dwAddress;
        target.nPort = m_settings.nPort;
        target.nSerialPort = m_settings.nComPort;
        target.strSerialPath = m_settings.strSerialPath;
        target.nUsbDevice = m_settings.nUsbDevice;
        // Index 0 says that a bus path was given. It is looked up at every opening, as an adapter
        // plugged in again can have another place in the bus order.
        if (bOpen && target.transport == Transport::Usb && m_settings.nUsbDevice == 0) {
            bOpen = ResolveUsbPath(target.nUsbDevice, error);
        }
        m_strTransportError.clear();
        bOpen = bOpen && session.Open(target, error);
        m_snapshot.bOpen = bOpen;
        if (!bOpen) {
            m_snapshot.strProblem = error;
            return;
        }
        session.Link().m_strProgramFolder = ProgramFolder();
        m_snapshot.strProblem.clear();
        m_bOpen = true;
    }

    bool ResolveUsbPath(int& nDevice, std::string& strError) {
        CUsbDevice usb;
        const int nCount = usb.CountUsbDevices();
        for (int i = 0; i < nCount; ++i) {
            char path[kUsbDevicePathSize] = {};
            if (usb.GetDevicePath(i, path) && m_settings.strUsbPath == path) {
                // The bus is counted from 0 here and from 1 in the target: a match at i = 2 gives
                // device 3. Without a match `nDevice` is left as it was.
                nDevice = i + 1;
                return true;
            }
        }
        strError = "no USB instrument at " + m_settings.strUsbPath;
        return false;
    }

    void Poll() {
        if (m_bStopped || m_pSession == nullptr) {
            return;
        }
        // A transport that could not be opened, or a serial or USB link lost for the whole lost
        // time, is opened again every lost time: the port or the adapter may have come back.
        const bool bLocal = m_settings.transport != Transport::Udp;
        const bool bDue = Platform::TickCount() - m_nOpenedMs >= CLinkHealth::kDefaultLostAfterMs;
        // An opened UDP socket is kept while its link is lost and simply goes on polling. Serial
        // and USB handles can die with the adapter, so these are opened anew.
        if ((!m_bOpen && bDue) || (bLocal && bDue && m_pSession->Health().State() == LinkState::Lost)) {
            Open(false);
        }
        if (!m_bOpen) {
            Publish();
            return;
        }
        StartPoll({});
    }

    // One poll through the session; a poll still under way (a slow one, or behind a command) is
    // not doubled.
    void StartPoll(std::function<void()> after) {
        // `after` runs at once here and does not wait for the poll under way to end.
        if (m_bPollUnderway) {
            if (after) {
                after();
            }
            return;
        }
        m_bPollUnderway = true;
        ExchangeTiming timing;
        // No resend: the next poll is the retry, and a resend would push this one past its period.
        timing.nRetries = 0;
        // Three quarters of the period within 100 to 1000 ms: a period of 1000 gives 750, one of
        // 100 gives 75 and so 100, one of 60000 gives 45000 and so 1000.
        timing.nTimeoutMs = std::clamp(m_settings.nPollPeriodMs * 3 / 4, 100, 1000);
        // Ends before the next poll is due.
        timing.deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.nPollPeriodMs);
        m_pSession->Poll(timing, [this, after = std::move(after)](const PollOutcome& outcome) {
            m_bPollUnderway = false;
            // Neither counted nor published, yet `after` still runs, or a caller waiting for it
            // would sit out its whole budget.
            if (outcome.exchange.end == ExchangeEnd::Cancelled) {
                if (after) {
                    after();
                }
                return; // closed under it: no poll
            }
            if (outcome.bGood) {
                m_snapshot.bHasStatus = true;
                m_snapshot.nReplyUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                          outcome.exchange.answer.received.time_since_epoch())
                                          .count();
                m_snapshot.status = m_pSession->Status();
                m_snapshot.strStatusTable = CQMD416Status::FormatStatusTable(m_snapshot.status);
                m_snapshot.strProblem.clear();
            } else {
                // The last decoded status stays in the snapshot after a failed poll; whoever reads
                // it must judge by the link state whether it still counts.
                m_snapshot.strProblem =
                    !m_strTransportError.empty() ? m_strTransportError : outcome.strProblem;
            }
            Publish();
            if (after) {
                after();
            }
        });
    }

    // Also called without a poll, when the transport is not open, so nPolls counts these rounds
    // too. The handler runs on this thread and holds up polling while it does; it gets a reference
    // to the snapshot that later polls overwrite, so it must copy what it keeps.
    void Publish() {
        ++m_snapshot.nPolls;
        if (m_pSession != nullptr) {
            const CLinkHealth& health = m_pSession->Health();
            m_snapshot.link = health.State();
            m_snapshot.bHasReply = health.HasReply();
            m_snapshot.dSilenceS = health.SilenceMs(Platform::TickCount()) / 1000.0;
            m_snapshot.strLastReplyClock = health.LastReplyClock();
            m_snapshot.nHistorySamples = m_pSession->History().Size();
            m_snapshot.nRecordedPolls = m_pSession->RecordedPolls();
            m_snapshot.alarms = m_pSession->Alarms().Entries();
        }
        LogLinkState();
        if (m_onPoll) {
            m_onPoll(m_snapshot);
        }
    }

    // One log line per change of the link's state, none per poll while it stays.
    void LogLinkState() {
        const LinkState state = m_snapshot.link;
        // Nothing has been found out about the link yet, so there is no change to tell.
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
        switch (m_settings.transport) {
        case Transport::Udp:
            return "udp " + FormatIpv4(m_settings.dwAddress) + ":" + std::to_string(m_settings.nPort);
        case Transport::Serial:
            return "serial " + (m_settings.strSerialPath.empty() ? "COM" + std::to_string(m_settings.nComPort)
                                                                 : m_settings.strSerialPath);
        case Transport::Usb:
            return "usb " + (m_settings.strUsbPath.empty() ? std::to_string(m_settings.nUsbDevice)
                                                           : m_settings.strUsbPath);
        }
        return "instrument";
    }

    InstrumentSettings m_settings;
    CInstrumentPoller::PollHandler m_onPoll;
    std::unique_ptr<CInstrumentSession> m_pSession; // made and destroyed on this thread
    bool m_bOpen = false;
    bool m_bPollUnderway = false;
    Log::StateLine m_linkLine;
    std::uint32_t m_nOpenedMs = 0;
    std::string m_strTransportError; // the transport's last failure since it was opened
    InstrumentSnapshot m_snapshot;
    QTimer m_pollTimer;
    bool m_bStopped = false;
};

// Stores the settings and the handler; no thread, core or transport exists until Start.
CInstrumentPoller::CInstrumentPoller(InstrumentSettings settings, PollHandler onPoll)
    : m_settings(std::move(settings)), m_onPoll(std::move(onPoll)) {}

CInstrumentPoller::~CInstrumentPoller() {
    if (m_pThread == nullptr) {
        return;
    }
    // The session closes on its own thread.
    RunOnThread([](CPollerCore& core, const Reply& reply) {
        core.Stop();
        reply({true, {}});
    });
    m_pThread->quit();
    // The core may be deleted from this thread once its own has ended, because no event can reach
    // it any more.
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
    // Made here and then moved; the queued Start is what first touches the session, on the new
    // thread. A second call of this method returns above and leaves the running thread alone.
    m_pCore = new CPollerCore(m_settings, m_onPoll);
    m_pCore->moveToThread(m_pThread);
    QMetaObject::invokeMethod(
        m_pCore, [this] { m_pCore->Start(); }, Qt::QueuedConnection);
}

// Blocks the calling thread, so it must not be called on the poller's own thread: the queued job
// could not run while that thread waits for it.
CommandOutcome CInstrumentPoller::RunOnThread(const std::function<void(CPollerCore&, Reply)>& job) {
    if (m_pCore == nullptr) {
        return {false, "the instrument is not connected"};
    }
    // Shared by the caller and the queued job, so a reply that comes after the caller has left
    // still finds its promise. The once_flag lets the first reply count; setting a promise twice
    // would throw.
    struct Handover {
        std::promise<CommandOutcome> promise;
        std::once_flag once;
        std::atomic<bool> bAbandoned{false};
    };
    auto handover = std::make_shared<Handover>();
    std::future<CommandOutcome> future = handover->promise.get_future();
    const auto budget = std::chrono::milliseconds(kCommandBudgetMs);
    const auto deadline = std::chrono::steady_clock::now() + budget;
    CPollerCore* pCore = m_pCore;
    QMetaObject::invokeMethod(
        pCore,
        [pCore, job, handover, deadline] {
            // A caller that has given up is not served later: nothing goes out after its budget.
            if (handover->bAbandoned || std::chrono::steady_clock::now() >= deadline) {
                return;
            }
            job(*pCore, [handover](const CommandOutcome& outcome) {
                std::call_once(handover->once, [&] { handover->promise.set_value(outcome); });
            });
        },
        Qt::QueuedConnection);
    // The job itself ends by the deadline; the margin covers the hand-over.
    if (future.wait_for(budget + std::chrono::milliseconds(300)) != std::future_status::ready) {
        handover->bAbandoned = true;
        char text[96];
        std::snprintf(text, sizeof text, "the instrument's thread did not answer within %g s",
                      kCommandBudgetMs / 1000.0);
        return {false, text};
    }
    return future.get();
}

namespace {

// The timing of a command's requests: resends within the caller's budget, never past it.
ExchangeTiming CommandTiming() {
    // One send and two resends of 1000 ms each would take 3000 ms; the deadline cuts the last one
    // off at 2500 ms.
    ExchangeTiming timing;
    timing.nRetries = 2;
    timing.nTimeoutMs = 1000;
    timing.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CInstrumentPoller::kCommandBudgetMs);
    return timing;
}

} // namespace

CommandOutcome CInstrumentPoller::WriteConfiguration(const std::string& fileText, bool bKeep) {
    // Taken before the hand-over, so that time spent queued on the poller's thread counts against
    // the budget. The other commands do the same.
    const ExchangeTiming timing = CommandTiming();
    return RunOnThread([fileText, bKeep, timing](CPollerCore& core, Reply reply) {
        core.WriteConfiguration(fileText, bKeep, timing, std::move(reply));
    });
}

CommandOutcome CInstrumentPoller::ReadConfiguration(const std::string& names) {
    const ExchangeTiming timing = CommandTiming();
    return RunOnThread([names, timing](CPollerCore& core, Reply reply) {
        core.ReadConfiguration(names, timing, std::move(reply));
    });
}

CommandOutcome CInstrumentPoller::SaveReport() {
    const ExchangeTiming timing = CommandTiming();
    return RunOnThread(
        [timing](CPollerCore& core, Reply reply) { core.SaveReport(timing, std::move(reply)); });
}

CommandOutcome CInstrumentPoller::Switch(const std::string& name, bool bOn) {
    const ExchangeTiming timing = CommandTiming();
    return RunOnThread([name, bOn, timing](CPollerCore& core, Reply reply) {
        core.Switch(name, bOn, timing, std::move(reply));
    });
}

CommandOutcome CInstrumentPoller::Reconnect() {
    // Takes no command timing: the poll it waits for has the timeout and deadline that StartPoll
    // sets.
    return RunOnThread([](CPollerCore& core, Reply reply) { core.Reconnect(std::move(reply)); });
}
