#pragma once
// One instrument of the device server: its instrument session, a status poll every poll period,
// and the operations the device's commands ask for, all through the session's exchange and
// operations (the conversation layer): the same matching, health, history and texts as every
// other front end. Everything that touches the instrument runs on the poller's own Qt thread,
// without blocking it; other threads (the ORB's, the event pusher's) call the thread-safe members
// below, which hand the work over and wait for its outcome within the caller's budget. No TANGO
// here: the device reads snapshots and results, and alone turns them into attributes and DevFailed.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <vector>

#include "Status/AlarmList.h"
#include "Status/ArrayStatus.h"
#include "Status/LinkHealth.h"
#include "tango/DeviceProperties.h"

class QThread;
class CPollerCore;

// What one poll left behind: the values, the table the program shows, and the link's health.
struct InstrumentSnapshot {
    std::uint64_t nPolls = 0;   // polls finished so far
    bool bOpen = false;         // the transport is open
    bool bHasStatus = false;    // an array status has been decoded at least once
    ArrayStatus status;         // the latest decoded array status
    std::string strStatusTable; // the status table as the program shows it (Windows-1252)
    LinkState link = LinkState::Connecting;
    bool bHasReply = false;        // a good reply came since the link was opened
    double dSilenceS = 0.0;        // seconds since the last good reply (since opening before one)
    std::string strLastReplyClock; // "hh:mm:ss" of the last good reply
    std::int64_t nReplyUs = 0;     // wall-clock time the last good reply arrived (µs since 1970)
    std::string strOpenedClock;    // "hh:mm:ss" when the link was last opened
    std::string strProblem;        // why the last poll failed or the transport did not open; empty when fine
    std::size_t nHistorySamples = 0;  // samples the session's history holds (a day at the poll period)
    std::uint64_t nRecordedPolls = 0; // polls its history and alarms have counted
    std::vector<AlarmEntry> alarms;   // the session's alarm list
};

// The end of one command: the text it returns, or why it failed (an instrument refusal carries the
// acknowledge text).
struct CommandOutcome {
    bool bOk = false;
    std::string strText;
};

class CInstrumentPoller {
public:
    // Called on the poller's thread after every poll with the new snapshot.
    using PollHandler = std::function<void(const InstrumentSnapshot&)>;

    CInstrumentPoller(InstrumentSettings settings, PollHandler onPoll);
    ~CInstrumentPoller(); // stops the thread, closes the transport
    CInstrumentPoller(const CInstrumentPoller&) = delete;
    CInstrumentPoller& operator=(const CInstrumentPoller&) = delete;

    // Opens the transport and starts polling.
    void Start();

    // The commands. Each ends within kCommandBudgetMs, below the TANGO client's default 3 s: a
    // command that cannot run in the present state (no connection, the link lost, no status yet)
    // is refused at once with the reason, and nothing of a command goes out after its budget
    // (a write cut there is not resent).
    static constexpr int kCommandBudgetMs = 2500;
    CommandOutcome WriteConfiguration(const std::string& fileText, bool bKeep);
    CommandOutcome ReadConfiguration(const std::string& names);
    CommandOutcome SaveReport();
    CommandOutcome Switch(const std::string& name, bool bOn);
    CommandOutcome Reconnect();

private:
    using Reply = std::function<void(const CommandOutcome&)>;
    CommandOutcome RunOnThread(const std::function<void(CPollerCore&, Reply)>& job);

    InstrumentSettings m_settings;
    PollHandler m_onPoll;
    QThread* m_pThread = nullptr;
    CPollerCore* m_pCore = nullptr; // lives on m_pThread
};
