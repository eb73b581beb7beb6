/*
 * Polls several instruments side by side and merges what they answer into one stream of records.
 * CCtlMonitor::Run checks the options, makes a stream entry and a watched instrument for each
 * target, opens them in turn, starts the polls and waits in an event loop until the counted polls
 * are done or a signal comes. An instrument copies the result of a poll into a PollRecord and
 * hands it to the stream through Qt's invokeMethod, so that entries, headers, logs and metrics are
 * touched on the main thread alone and need no lock. One index names an instrument in the target
 * list, the entries, the watched objects and the threads. At the end each instrument is stopped on
 * its own thread while that thread's event loop still runs.
 */
#include "CtlMonitor.h"
#include "Interrupts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Files/AlarmProfile.h"
#include "Files/StatusLog.h"
#include "MetricsServer.h"
#include "Platform/Folders.h"
#include "Protocol/Ipv4Address.h"
#include "Status/StatusMetrics.h"
#include "Status/StatusRecordFormat.h"
#include "Status/TerminalText.h"

namespace {

using Clock = std::chrono::steady_clock;

// Also carries lines that are no failure, such as the metrics address, which keeps standard output
// to the records. It goes straight to stderr, and for an instrument on its own thread it is
// reached through Tell.
void Fail(const std::string& text) {
    std::fprintf(stderr, "qmd416ctl: %s\n", CTerminalText::ForTerminal(text).c_str());
    std::fflush(stderr);
}

// Flushed after each piece: into a pipe or a file, stdout is fully buffered, and a reader would
// otherwise see a record long after its poll.
void Print(const std::string& windowsText) {
    std::fputs(CTerminalText::ForTerminal(windowsText).c_str(), stdout);
    std::fflush(stdout);
}

// localtime_r fills a buffer of the caller's; localtime's shared one could be overwritten from
// another instrument's thread.
std::tm LocalNow() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// The first list is taken by value, so the caller's own is left as it was. The order of the result
// is the order of the columns.
std::vector<RecordField> Joined(std::vector<RecordField> a, const std::vector<RecordField>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A box's text as one line of the log.
std::string OneLine(const Platform::ErrorReport& error) {
    // Line ends and blanks at the end go first, or the joined line would end in a space.
    std::string text = CTerminalText::ToUtf8Lines(error.text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    std::string line;
    // A line end becomes a space unless a space already stands before it: "port\nbusy" and "port
    // \nbusy" both give "port busy". The test for i == 0 keeps text[i - 1] inside the string.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') {
            line.push_back(text[i]);
        } else if (i == 0 || text[i - 1] != ' ') {
            line.push_back(' ');
        }
    }
    return CTerminalText::ToUtf8(error.caption) + ": " + line;
}

// What one poll of one instrument brought, handed from the instrument's thread to the stream.
struct PollRecord {
    // Index into the stream's entries. The record holds copies throughout, because it may wait in
    // the main thread's queue while the instrument's link already takes the next reply.
    std::size_t nInstrument = 0;
    std::string strTimestamp;
    bool bGood = false;
    bool bShown = false; // a record with values (a good poll, or a processor status as sent)
    bool bArray = false;
    // Printed when bShown is false; a processor status is shown by its fields instead, though it
    // counts as missed.
    std::string strProblem;
    std::vector<RecordField> fields; // the record's own fields, without the link's
    std::string strDisplayText;
    std::vector<Alarm> alarms;
    LinkState state = LinkState::Connecting;
    std::optional<ArrayStatus> status; // a good poll's
    bool bLast = false;                // the instrument's last poll of --count
};

class CMonitorStream;

// One instrument: its session and its schedule, on the thread that runs it (the main one, or its
// own for USB). Everything it tells the stream goes through the stream's thread.
class CWatchedInstrument : public QObject {
public:
    CWatchedInstrument(std::size_t nIndex, CtlInstrument instrument, const CtlOptions& options,
                       const AlarmLimits& limits, CMonitorStream* pStream)
        : m_nIndex(nIndex), m_instrument(std::move(instrument)), m_options(options), m_limits(limits),
          m_pStream(pStream) {}

    // On the instrument's thread: opens its session. False with the reason and the exit code.
    bool Open(std::string& strError, int& nCode);
    // On the instrument's thread: the first poll now, the next on the schedule.
    void Start();
    // On the instrument's thread: ends the polls and closes the session.
    void Stop();

private:
    void PollNow();
    void OnPolled(const PollOutcome& outcome);
    void Tell(const std::string& line);

    // The same index as in CMonitorStream::m_entries, fixed for the whole run.
    std::size_t m_nIndex;
    CtlInstrument m_instrument;
    // A reference: the options have to outlive the instrument and are read from its thread, so
    // nothing may change them during the watch.
    const CtlOptions& m_options;
    AlarmLimits m_limits;
    // Not owned. Run declares the stream before the instruments, so it is destroyed after them.
    CMonitorStream* m_pStream;
    // Made in Open and destroyed in Stop, both on the instrument's thread, because a QObject
    // belongs to the thread that made it.
    std::unique_ptr<CInstrumentSession> m_pSession;
    // Null until Start; a child of this object, which deletes it and takes it along when it
    // changes threads.
    QTimer* m_pTimer = nullptr;
    // When the current poll was due, not when it began. It moves by whole periods, so small delays
    // do not add up.
    Clock::time_point m_tick;
    // Polls that ended, good or missed; a cancelled one is not counted.
    int m_nPolls = 0;
    // Set by Stop and after the last counted poll. From then on neither a late timer nor a late
    // outcome has any effect.
    bool m_bStopped = false;
};

// The one stream: the records in the order the polls end, the per-instrument history folders
// and the metrics. Lives on the main thread.
class CMonitorStream : public QObject {
public:
    CMonitorStream(const CtlOptions& options, AlarmLimits limits) : m_options(options), m_limits(limits) {}

    struct Entry {
        CtlInstrument instrument;
        // Null without --log-dir.
        std::unique_ptr<CStatusLog> pLog;
        // Holds from the first failed write to the next one that succeeds, so that a full disk
        // costs one line and not one for each poll.
        bool bLogFailing = false;
        // Timestamp of the last good poll, empty before the first. It is what the link fields of
        // later records show.
        std::string strLastReply;
        InstrumentMetrics metrics;
        // The same moment on the steady clock, from which Metrics works out an age that a change
        // of the system time cannot disturb.
        std::optional<Clock::time_point> lastReply;
        bool bDone = false;
    };
    // Filled by Run before any instrument opens and not resized afterwards, so an index stays
    // valid for the whole watch.
    std::vector<Entry> m_entries;

    void OnRecord(const PollRecord& record);
    // Brings changes of state that fall between two polls into the metrics; OnRecord sets the
    // state as well.
    void OnState(std::size_t nInstrument, LinkState state) { m_entries[nInstrument].metrics.state = state; }
    void OnLine(const std::string& line) { Fail(line); }
    std::string Metrics() const;
    bool AllDone() const {
        return std::all_of(m_entries.begin(), m_entries.end(), [](const Entry& e) { return e.bDone; });
    }
    // Stays true once any instrument has missed a poll, whatever follows, and decides the exit
    // code.
    bool Missed() const { return m_bMissed; }
    // From here on OnRecord drops what it is given, so a poll that ends during the shutdown is
    // neither printed nor counted as missed.
    void SetStopping() { m_bStopping = true; }
    std::function<void()> m_onAllDone;

private:
    // Takes each line twice: for standard output with the instrument's column, and for the log
    // without it, since each log folder belongs to one instrument.
    void Output(Entry& entry, const std::string& header, const std::string& line,
                const std::string& logHeader, const std::string& logLine);

    const CtlOptions& m_options;
    AlarmLimits m_limits;
    bool m_bMissed = false;
    bool m_bStopping = false;
    // The columns in force in the CSV stream, and its header printed last.
    PacketKind m_headerKind = PK_ERROR;
    // The fields of the first record since the kind last changed. A missed poll has no fields of
    // its own and takes its empty columns from here.
    std::vector<RecordField> m_headerFields;
    std::string m_printedHeader;
};

bool CWatchedInstrument::Open(std::string& strError, int& nCode) {
    // Stays null unless USB is simulated; the session takes over whatever it holds.
    std::unique_ptr<IUsbBackend> backend;
    if (m_instrument.transport == Transport::Usb && m_options.bUsbSim) {
        backend = std::make_unique<CSimUsbBackend>(m_options.nUsbSimDevices);
    }
    m_pSession = std::make_unique<CInstrumentSession>(std::move(backend));
    CInstrumentSession& session = *m_pSession;
    CCommSettings& settings = session.Settings();
    settings.m_nCurrentInterface = 0xFF; // nothing is sent before a transport is open
    settings.m_strPortFolder = m_options.strPortFolder;
    settings.ConfigureComm(session.Comm());
    // Whatever fails before the transport is opened is a matter of the options; a failure of
    // session.Open sets its own code.
    nCode = CTL_EXIT_USAGE;
    if (!settings.ApplyNetwork(m_options.network, strError)) {
        return false;
    }
    if (m_instrument.transport == Transport::Udp &&
        !settings.CheckInstrumentAddress(m_instrument.dwUdpAddress, strError)) {
        strError = "--udp: " + strError;
        return false;
    }
    // No one is there to press a button: a transport's failure becomes one line on standard error,
    // and a vanished port or device one line of our own.
    const auto report = [this](const Platform::ErrorReport& error) { Tell(OneLine(error)); };
    session.Comm().SetErrorHandler(report);
    session.Socket().SetErrorHandler(report);
    session.Comm().SetReportLoss(false);
    session.SetTransportObserver([this](bool bPresent) {
        std::string line =
            CStatusRecordFormat::Now() + " " + m_instrument.strName + ": " + m_pSession->TransportName();
        if (m_instrument.transport == Transport::Usb) {
            line += bPresent ? " is connected again." : " was unplugged.";
        } else {
            line += bPresent ? " is open again." : " is no longer available and has been closed.";
            if (!bPresent) {
                char buffer[256];
                // The GNU form of strerror_r returns the text, which need not be in the buffer, so
                // the returned pointer is what gets used.
                line += std::string(" (") +
                        strerror_r(m_pSession->Comm().LossError(), buffer, sizeof buffer) + ")";
            }
        }
        Tell(line);
    });
    InstrumentTarget target;
    target.transport = m_instrument.transport;
    target.dwAddress = m_instrument.dwUdpAddress;
    target.nPort = m_instrument.nUdpPort;
    target.nSerialPort = m_instrument.nSerialPort;
    target.strSerialPath = m_instrument.strSerialPath;
    target.nUsbDevice = m_instrument.nUsbDevice;
    if (!session.Open(target, strError)) {
        // A target that cannot be right is a usage error; any other failure counts as an
        // instrument that does not answer.
        nCode = session.LastOpenFailure() == OpenFailure::BadInput ? CTL_EXIT_USAGE : CTL_EXIT_NO_ANSWER;
        return false;
    }
    session.Limits() = m_limits;
    session.SetLinkTiming(static_cast<std::uint32_t>(m_options.nWatchMs), 0);
    // The monitor keeps no trends in memory (the history on disk is --log-dir's): a few samples.
    session.History().SetCapacity(4);
    QObject::connect(&session, &CInstrumentSession::LinkStateChanged, this, [this](LinkState state) {
        // The index and the stream are copied out, so that the queued call does not touch this
        // instrument, which may have moved on by the time it runs.
        const std::size_t n = m_nIndex;
        CMonitorStream* pStream = m_pStream;
        QMetaObject::invokeMethod(pStream, [pStream, n, state] { pStream->OnState(n, state); });
    });
    return true;
}

// On the main thread the line is written at once; from a USB thread the call is queued to the
// stream's thread with a copy of the line.
void CWatchedInstrument::Tell(const std::string& line) {
    CMonitorStream* pStream = m_pStream;
    QMetaObject::invokeMethod(pStream, [pStream, line] { pStream->OnLine(line); });
}

// Needs a successful Open. The timer is made here and not in the constructor, which runs on the
// main thread: Qt lets a timer be started only from the thread it lives on.
void CWatchedInstrument::Start() {
    m_pTimer = new QTimer(this);
    // Single shot: OnPolled starts it anew after each poll, so two polls of one instrument cannot
    // overlap.
    m_pTimer->setSingleShot(true);
    m_pTimer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_pTimer, &QTimer::timeout, this, [this] { PollNow(); });
    m_pSession->StartLinkWatch();
    m_tick = Clock::now();
    PollNow();
}

// Also right after a failed Open, or when Start has not run: the timer or the session may then
// still be null. The flag is set first, so that a poll which ends while the session closes leaves
// no record and does not start the timer again.
void CWatchedInstrument::Stop() {
    m_bStopped = true;
    if (m_pTimer != nullptr) {
        m_pTimer->stop();
    }
    if (m_pSession) {
        m_pSession->StopLinkWatch();
        // The observer reads m_pSession, so it is taken away before the session closes and is
        // destroyed.
        m_pSession->SetTransportObserver(nullptr);
        m_pSession->Close();
        m_pSession.reset();
    }
    // Back to the main thread, which deletes it once its own thread has ended.
    if (QCoreApplication::instance() != nullptr && thread() != QCoreApplication::instance()->thread()) {
        // Qt lets an object be moved only by the thread it lives on, so this cannot wait until
        // that thread has ended.
        moveToThread(QCoreApplication::instance()->thread());
    }
}

void CWatchedInstrument::PollNow() {
    if (m_bStopped) {
        return;
    }
    const auto period = std::chrono::milliseconds(m_options.nWatchMs);
    // A poll ends a little before the next one is due, so that its record is out in time.
    const auto margin = std::min<std::chrono::milliseconds>(period / 10, std::chrono::milliseconds(50));
    ExchangeTiming timing;
    timing.nRetries = m_options.nRetries;
    timing.nTimeoutMs = m_options.nTimeoutMs;
    // Counted from the time the poll was due, so a late start shortens the poll and does not shift
    // the schedule. A period of 1000 ms gives a margin of 50 ms and a deadline 950 ms after the
    // tick; one of 200 ms gives 20 ms and 180 ms.
    timing.deadline = m_tick + period - margin;
    m_pSession->Poll(timing, [this](const PollOutcome& outcome) { OnPolled(outcome); });
}

// Turns an outcome into a record, hands it over and sets the timer for the next poll. A cancelled
// poll does neither, which ends this instrument's schedule.
void CWatchedInstrument::OnPolled(const PollOutcome& outcome) {
    if (m_bStopped || outcome.exchange.end == ExchangeEnd::Cancelled) {
        return;
    }
    CInstrumentSession& session = *m_pSession;
    const CDeviceLink& link = session.Link();
    PollRecord record;
    record.nInstrument = m_nIndex;
    record.strTimestamp = CStatusRecordFormat::Now();
    record.bGood = outcome.bGood;
    const ExchangeAnswer& answer = outcome.exchange.answer;
    // A processor status is shown as what the instrument sent, though it is no good poll.
    record.bShown = outcome.bGood || (outcome.exchange.Answered() && answer.kind == PK_PROCESSOR_STATUS &&
                                      !link.StatusIncomplete());
    record.strProblem = outcome.strProblem;
    record.state = session.Health().State();
    if (record.bShown) {
        record.bArray = answer.kind == PK_ARRAY_STATUS;
        record.fields = record.bArray ? CStatusRecordFormat::ArrayStatusFields(link.g_ArrayStatus)
                                      : CStatusRecordFormat::ProcessorStatusFields(link.m_ProcessorStatus);
        record.strDisplayText = link.m_strDisplayText;
        if (record.bArray) {
            record.alarms = CAlarmLimits::Evaluate(link.g_ArrayStatus, session.Limits());
        }
    }
    // Left empty for a processor status, so that the metrics keep the last good array status.
    if (outcome.bGood) {
        record.status = link.g_ArrayStatus;
    }
    ++m_nPolls;
    // A count of 0 means no end. With --count 3 the third outcome is the last, even if it was a
    // miss.
    record.bLast = m_options.nCount != 0 && m_nPolls >= m_options.nCount;
    CMonitorStream* pStream = m_pStream;
    QMetaObject::invokeMethod(pStream, [pStream, record = std::move(record)] { pStream->OnRecord(record); });
    // Ends the polls but leaves the session open; Stop closes it when the whole watch ends.
    if (m_options.nCount != 0 && m_nPolls >= m_options.nCount) {
        m_bStopped = true;
        return;
    }
    // The next poll on the schedule. A poll that overran skips the times already past rather than
    // making them up with polls in a row.
    const auto period = std::chrono::milliseconds(m_options.nWatchMs);
    const auto now = Clock::now();
    m_tick += period;
    if (m_tick <= now) {
        // With a period of 1000 ms, a poll due at 0 that ends at 2300 first moves the tick to
        // 1000. (2300 - 1000) / 1000 is 1, plus 1 makes two more periods: the next poll is due at
        // 3000, and those of 1000 and 2000 are skipped.
        m_tick += period * ((now - m_tick) / period + 1);
    }
    // Rounded up, since the timer takes whole milliseconds: cutting 699.4 to 699 would ask for the
    // poll before its time.
    m_pTimer->start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(m_tick - now).count()));
}

void CMonitorStream::Output(Entry& entry, const std::string& header, const std::string& line,
                            const std::string& logHeader, const std::string& logLine) {
    // With JSON or text output this method writes to the log alone; OnRecord has printed the
    // record itself.
    if (m_options.output == CtlOutput::Csv) {
        // Compared as text, so that any change of columns brings a new header, for instance when
        // an array status follows a processor status.
        if (header != m_printedHeader && !m_options.bNoHeader) {
            Print(header + "\n");
        }
        m_printedHeader = header;
        Print(line + "\n");
    }
    if (!entry.pLog) {
        return;
    }
    std::string logError;
    if (!entry.pLog->Write(LocalNow(), CTerminalText::ForTerminal(logHeader),
                           CTerminalText::ForTerminal(logLine), logError)) {
        // Says the first failure and then keeps quiet until a write succeeds, which the branch
        // below reports.
        if (!entry.bLogFailing) {
            Fail("status log of " + entry.instrument.strName + ": " + logError + "; the watch goes on");
        }
        entry.bLogFailing = true;
    } else if (entry.bLogFailing) {
        Fail("status log of " + entry.instrument.strName + ": writing to " + entry.pLog->CurrentPath() +
             " again");
        entry.bLogFailing = false;
    }
}

// Updates the instrument's metrics, prints the record, logs it and notes the end of its count.
// Runs on the main thread, one record after another.
void CMonitorStream::OnRecord(const PollRecord& record) {
    if (m_bStopping) {
        return;
    }
    Entry& entry = m_entries[record.nInstrument];
    const std::string& name = entry.instrument.strName;
    const std::vector<RecordField> instrumentField = {RecordField{"instrument", {name}, false, true}};
    const std::string& timestamp = record.strTimestamp;
    ++entry.metrics.nPolls;
    entry.metrics.state = record.state;
    // A processor status lands here too: it is printed below with its values, yet counts as a
    // missed poll.
    if (!record.bGood) {
        ++entry.metrics.nMissed;
        m_bMissed = true;
    } else {
        // A miss leaves the last good status in place; the metrics show its age through lastReply.
        entry.metrics.status = record.status;
        entry.lastReply = Clock::now();
    }
    if (!record.bShown) {
        Fail(timestamp + " status of " + name + ": " + record.strProblem);
        // Not a gap: a record that says the link is stale, or lost, and since when.
        const std::vector<RecordField> linkFields = CStatusRecordFormat::LinkFields(
            record.state == LinkState::Lost ? "lost" : "stale", entry.strLastReply);
        // CSV is left to Output. With text output a miss shows on standard error alone.
        if (m_options.output == CtlOutput::Json) {
            Print(CStatusRecordFormat::Json(timestamp, "missed", Joined(instrumentField, linkFields)) + "\n");
        }
        // Under the columns in force: the array status ones when none are yet.
        if (m_headerKind == PK_ERROR) {
            // The list serves as a source of columns here, so the status can be an empty one.
            m_headerKind = PK_ARRAY_STATUS;
            m_headerFields = CStatusRecordFormat::ArrayStatusFields(ArrayStatus{});
        }
        // The instrument's cell after the timestamp and the kind, every status cell empty.
        std::string line = CStatusRecordFormat::CsvGapLine(timestamp, "missed", m_headerFields, linkFields);
        // An empty timestamp and kind leave ",,name"; dropping the two commas keeps the name as
        // CsvLine writes it.
        const std::string cell = CStatusRecordFormat::CsvLine("", "", instrumentField).substr(2);
        // The second comma ends the kind, as neither the timestamp nor the kind holds a comma of
        // its own. With the name A, "T,missed,,,stale" becomes "T,missed,A,,,stale".
        const std::size_t second = line.find(',', line.find(',') + 1);
        // Copied before the name goes in, because the log has no instrument column.
        const std::string logLine = line;
        line.insert(second + 1, cell + ",");
        Output(entry,
               CStatusRecordFormat::CsvHeader(Joined(instrumentField, Joined(m_headerFields, linkFields))),
               line, CStatusRecordFormat::CsvHeader(Joined(m_headerFields, linkFields)), logLine);
    } else {
        // Done before the link fields are built, so a good record names itself as the last reply,
        // while a processor status names an earlier one.
        if (record.bGood) {
            entry.strLastReply = timestamp;
        }
        const std::string kind = record.bArray ? "array_status" : "processor_status";
        const std::vector<RecordField> linkFields =
            CStatusRecordFormat::LinkFields(CLinkHealth::StateName(record.state), entry.strLastReply);
        const PacketKind packetKind = record.bArray ? PK_ARRAY_STATUS : PK_PROCESSOR_STATUS;
        if (m_headerKind != packetKind) {
            m_headerKind = packetKind;
            m_headerFields = record.fields;
        }
        switch (m_options.output) {
        case CtlOutput::Json: {
            std::vector<RecordField> fields = Joined(instrumentField, record.fields);
            if (record.bArray) {
                fields.push_back(CStatusRecordFormat::AlarmsField(record.alarms));
            }
            Print(CStatusRecordFormat::Json(timestamp, kind, Joined(fields, linkFields)) + "\n");
            break;
        }
        // Printed by Output below, which builds the log's line in the same call.
        case CtlOutput::Csv:
            break;
        case CtlOutput::Text:
            Print("--- " + timestamp + " " + name + "\r\n" + record.strDisplayText);
            break;
        }
        const std::vector<RecordField> own = Joined(record.fields, linkFields);
        Output(entry, CStatusRecordFormat::CsvHeader(Joined(instrumentField, own)),
               CStatusRecordFormat::CsvLine(timestamp, kind, Joined(instrumentField, own)),
               CStatusRecordFormat::CsvHeader(own), CStatusRecordFormat::CsvLine(timestamp, kind, own));
    }
    // Comes after the output, so that the last record is out before the loop ends.
    if (record.bLast) {
        entry.bDone = true;
        if (AllDone() && m_onAllDone) {
            m_onAllDone();
        }
    }
}

// Works on copies and reckons each age at the moment of the request. An instrument without a good
// poll so far gets no age set here.
std::string CMonitorStream::Metrics() const {
    std::vector<InstrumentMetrics> all;
    all.reserve(m_entries.size());
    const Clock::time_point now = Clock::now();
    for (const Entry& e : m_entries) {
        InstrumentMetrics m = e.metrics;
        if (e.lastReply) {
            m.secondsSinceReply = std::chrono::duration<double>(now - *e.lastReply).count();
        }
        all.push_back(std::move(m));
    }
    return CStatusMetrics::Text(all);
}

// Every instrument of the run: the command line's, then the file's.
bool GatherInstruments(const CtlOptions& options, std::vector<CtlInstrument>& instruments,
                       std::string& strError) {
    instruments = options.instruments;
    if (!options.strInstrumentFile.empty()) {
        std::error_code ec;
        // Linux opens a folder for reading without complaint and fails at the read, so without
        // this test a folder would pass for an empty list.
        if (std::filesystem::is_directory(options.strInstrumentFile, ec)) {
            strError = options.strInstrumentFile + " is a folder, not a file";
            return false;
        }
        std::ifstream file(options.strInstrumentFile, std::ios::binary);
        if (!file) {
            strError = "cannot open " + options.strInstrumentFile;
            return false;
        }
        constexpr std::size_t kMaxListBytes = 1 << 20;
        // One byte more than allowed tells a full file from one too large: 1048576 bytes pass,
        // while a larger file yields 1048577 and is refused without being read to its end.
        std::string text(kMaxListBytes + 1, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxListBytes) {
            strError = options.strInstrumentFile + " is larger than 1 MB";
            return false;
        }
        std::string why;
        if (!CCtlArguments::ParseInstrumentList(text, instruments, why)) {
            strError = options.strInstrumentFile + ": " + why;
            return false;
        }
    }
    if (instruments.empty()) {
        strError = "choose the instrument with --udp HOST[:PORT], --serial COMn|PATH or --usb [N]";
        return false;
    }
    // Compares each pair once. Names are also compared as folder names, since two different names
    // can lead to one folder and would mix their histories; this holds without --log-dir too.
    for (std::size_t i = 0; i < instruments.size(); ++i) {
        for (std::size_t k = 0; k < i; ++k) {
            if (instruments[k].strName == instruments[i].strName ||
                CCtlArguments::FolderName(instruments[k].strName) ==
                    CCtlArguments::FolderName(instruments[i].strName)) {
                strError = "instrument " + instruments[i].strName + " is given twice";
                return false;
            }
            // Different names for one target: two sessions would then poll the same instrument.
            if ((instruments[k].transport == instruments[i].transport &&
                 instruments[k].dwUdpAddress == instruments[i].dwUdpAddress &&
                 instruments[k].nUdpPort == instruments[i].nUdpPort &&
                 instruments[k].nSerialPort == instruments[i].nSerialPort &&
                 instruments[k].strSerialPath == instruments[i].strSerialPath &&
                 instruments[k].nUsbDevice == instruments[i].nUsbDevice)) {
                strError =
                    instruments[k].strName + " and " + instruments[i].strName + " are the same instrument";
                return false;
            }
        }
    }
    return true;
}

} // namespace

int CCtlMonitor::Run(const CtlOptions& options) {
    std::vector<CtlInstrument> instruments;
    std::string error;
    if (!GatherInstruments(options, instruments, error)) {
        Fail(error);
        return CTL_EXIT_USAGE;
    }
    if (!options.strLogDir.empty()) {
        std::error_code ec;
        // The log folder itself has to exist; the folders of the instruments below it are made
        // when needed.
        if (!std::filesystem::is_directory(options.strLogDir, ec)) {
            Fail("log folder " + options.strLogDir + " does not exist");
            return CTL_EXIT_USAGE;
        }
    }
    // JSON records and the metrics say which fields are out of range, under the profile's limits.
    AlarmLimits limits;
    // Otherwise the limits keep their defaults. A problem in the profile is reported but does not
    // end the run.
    if (options.output == CtlOutput::Json || options.bMetrics) {
        std::vector<std::string> problems;
        limits = CAlarmProfile::Load(Platform::ProfilePath(), problems);
        for (const std::string& problem : problems) {
            Fail(problem);
        }
    }

    // The network options and the environment, checked once for every instrument.
    {
        // A throwaway object, used for the check alone: each instrument applies the same options
        // to its own settings in Open.
        CCommSettings settings;
        if (!settings.ApplyNetwork(options.network, error)) {
            Fail(error);
            return CTL_EXIT_USAGE;
        }
    }

    // Declared before the instruments and their threads, and so destroyed after them; they hold a
    // pointer to it.
    CMonitorStream stream(options, limits);
    for (const CtlInstrument& instrument : instruments) {
        CMonitorStream::Entry entry;
        entry.instrument = instrument;
        entry.metrics.strName = instrument.strName;
        entry.metrics.strTransport = TransportWord(instrument.transport);
        entry.metrics.limits = limits;
        if (!options.strLogDir.empty()) {
            // One folder per instrument; a path there that is no folder of ours is not followed.
            const std::filesystem::path folder =
                std::filesystem::path(options.strLogDir) / CCtlArguments::FolderName(instrument.strName);
            std::error_code ec;
            // symlink_status looks at the path itself, so a link is refused even if it leads to a
            // folder. A path that does not exist is created.
            const std::filesystem::file_status st = std::filesystem::symlink_status(folder, ec);
            if (std::filesystem::exists(st) && !std::filesystem::is_directory(st)) {
                Fail("log folder " + folder.string() + " exists and is no folder");
                return CTL_EXIT_USAGE;
            }
            if (!std::filesystem::exists(st) && !std::filesystem::create_directory(folder, ec)) {
                Fail("cannot make the log folder " + folder.string() + " (" + ec.message() + ")");
                return CTL_EXIT_USAGE;
            }
            entry.pLog = std::make_unique<CStatusLog>(folder.string(), options.nLogDays);
        }
        stream.m_entries.push_back(std::move(entry));
    }

    // The instruments: USB ones each on a thread of its own, the others on this one.
    std::vector<std::unique_ptr<CWatchedInstrument>> watched;
    // A null slot means that the instrument runs on the main thread.
    std::vector<std::unique_ptr<QThread>> threads(instruments.size());
    // Runs the job where the instrument lives and returns when it is done, which is why jobs may
    // capture locals by reference. The direct call is needed on the main thread: a blocking queued
    // call to one's own thread would wait for itself.
    const auto onThread = [&](std::size_t n, const std::function<void()>& job) {
        if (threads[n]) {
            QMetaObject::invokeMethod(watched[n].get(), job, Qt::BlockingQueuedConnection);
        } else {
            job();
        }
    };
    // Covers the instruments made so far, so it also serves when opening fails halfway. Stop has
    // to run before quit: once the thread's event loop has ended, nothing would take up the
    // blocking call.
    const auto stopAll = [&] {
        stream.SetStopping();
        for (std::size_t n = 0; n < watched.size(); ++n) {
            onThread(n, [&, n] { watched[n]->Stop(); });
            if (threads[n]) {
                threads[n]->quit();
                threads[n]->wait(5000);
            }
        }
    };
    for (std::size_t n = 0; n < instruments.size(); ++n) {
        watched.push_back(std::make_unique<CWatchedInstrument>(n, instruments[n], options, limits, &stream));
        if (instruments[n].transport == Transport::Usb) {
            threads[n] = std::make_unique<QThread>();
            threads[n]->setObjectName(QString::fromStdString("usb " + instruments[n].strName));
            // Moved before Open, so that the session made there belongs to the USB thread.
            watched[n]->moveToThread(threads[n].get());
            threads[n]->start();
        }
        bool bOpen = false;
        int nCode = CTL_EXIT_OK;
        // Opened one at a time; the wait in onThread is what lets all of them write to the same
        // error text.
        onThread(n, [&, n] { bOpen = watched[n]->Open(error, nCode); });
        // One instrument that does not open ends the whole run, and those already open are closed
        // again.
        if (!bOpen) {
            Fail(instruments[n].strName + ": " + error);
            stopAll();
            return nCode;
        }
    }

    std::unique_ptr<CMetricsServer> pServer;
    if (options.bMetrics) {
        pServer = std::make_unique<CMetricsServer>([&stream] { return stream.Metrics(); });
        if (!pServer->Listen(options.dwMetricsAddress, options.nMetricsPort, error)) {
            Fail("--metrics: cannot listen on " + FormatIpv4(options.dwMetricsAddress) + ":" +
                 std::to_string(options.nMetricsPort) + " (" + error + ")");
            stopAll();
            return CTL_EXIT_USAGE;
        }
        Fail("metrics at http://" + FormatIpv4(options.dwMetricsAddress) + ":" +
             std::to_string(pServer->Port()) + "/metrics");
    }

    // SIGINT and SIGTERM end the watch.
    QEventLoop loop;
    std::optional<CInterrupts> interrupts;
    interrupts.emplace([&loop] { loop.quit(); });
    stream.m_onAllDone = [&loop] { loop.quit(); };
    for (std::size_t n = 0; n < watched.size(); ++n) {
        if (threads[n]) {
            CWatchedInstrument* p = watched[n].get();
            // Queued and not waited for, so that one USB poll does not hold up the start of the
            // next instrument.
            QMetaObject::invokeMethod(p, [p] { p->Start(); });
        } else {
            watched[n]->Start();
        }
    }
    // Instruments on this thread deliver their records directly, so the count may already be
    // reached here. A quit before exec has no effect, and the loop would then have nothing left to
    // end it.
    if (!stream.AllDone()) {
        loop.exec();
    }
    stopAll();
    // Let go after the instruments have stopped, and before the loop its callback refers to is
    // destroyed.
    interrupts.reset();
    return stream.Missed() ? CTL_EXIT_NO_ANSWER : CTL_EXIT_OK;
}
