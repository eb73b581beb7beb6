/*
 * Turns the recorded polls of a session into CSV lines and hands each, with its header, to the
 * daily log. The session's signal drives it: the slot reads the current status and the newest
 * history sample, formats both and writes. Two things carry over between polls: the time of the
 * last good reply, repeated on lines for missed polls, and the failing flag, which keeps the
 * handler to changes of state.
 */
#include "DeviceIO/SessionStatusLog.h"

#include "DeviceIO/InstrumentSession.h"
#include "Status/StatusRecordFormat.h"
#include "Status/TerminalText.h"

namespace {

template <typename T> std::vector<T> Joined(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

// The log is built from m_strFolder because the parameter has been moved from by then; this relies
// on m_strFolder being declared before m_log.
CSessionStatusLog::CSessionStatusLog(CInstrumentSession& session, std::string folder, int nRetentionDays,
                                     Handler onChange, QObject* pParent)
    : QObject(pParent), m_session(session), m_strFolder(std::move(folder)),
      m_log(m_strFolder, nRetentionDays), m_onChange(std::move(onChange)) {
    connect(&m_session, &CInstrumentSession::PollRecorded, this, &CSessionStatusLog::OnPollRecorded);
}

void CSessionStatusLog::OnPollRecorded(qint64 nTimeMs, bool bGood) {
    const CStatusHistory& history = m_session.History();
    if (history.Empty()) {
        return;
    }
    const HistorySample& sample = history.Newest();
    std::tm day{};
    const std::string timestamp = CStatusRecordFormat::LocalTimestamp(nTimeMs, &day);
    // Under the array status columns either way, so a day's file keeps one header.
    const std::vector<RecordField> fields = CStatusRecordFormat::ArrayStatusFields(m_session.Status());
    std::string line;
    std::vector<RecordField> linkFields;
    if (bGood) {
        m_strLastReply = timestamp;
        linkFields = CStatusRecordFormat::LinkFields(
            m_session.IsLinkWatched() ? CLinkHealth::StateName(m_session.Health().State()) : "live",
            m_strLastReply);
        line = CStatusRecordFormat::CsvLine(timestamp, "array_status", Joined(fields, linkFields));
    } else {
        // The sample's flags matter only for a missed poll. The last reply time stays that of an
        // earlier good poll, or empty before the first.
        linkFields = CStatusRecordFormat::LinkFields(
            (sample.nFlags & HistorySample::kLost) != 0 ? "lost" : "stale", m_strLastReply);
        line = CStatusRecordFormat::CsvGapLine(timestamp, "missed", fields, linkFields);
    }
    const std::string header = CStatusRecordFormat::CsvHeader(Joined(fields, linkFields));
    std::string error;
    if (!m_log.Write(day, CTerminalText::ForTerminal(header), CTerminalText::ForTerminal(line), error)) {
        // The flag is set before the handler runs, so a handler that asks Failing() gets true; the
        // assignment after this block covers a log without a handler.
        if (!m_bFailing && m_onChange) {
            m_bFailing = true;
            m_onChange(true, error);
        }
        m_bFailing = true;
        return;
    }
    ++m_nLines;
    if (m_bFailing) {
        m_bFailing = false;
        if (m_onChange) {
            m_onChange(false, m_log.CurrentPath());
        }
    }
}
