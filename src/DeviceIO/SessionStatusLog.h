#pragma once
// An instrument session's history on disk: every poll the session records, as the line
// `qmd416ctl status --watch --csv` prints for it (kind "array_status" with the record's fields,
// or "missed" with them empty, then "link" and "last_reply"), appended to the daily file of a
// CStatusLog in the folder given. A file that cannot be written is told once through the
// handler, and once more when writing works again; the polls go on either way. QtCore only.

#include <QObject>
#include <functional>
#include <string>

#include "Files/StatusLog.h"

class CInstrumentSession;

class CSessionStatusLog : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultRetentionDays = 30;

    // `bFailing` true: writing failed, with the reason; false: it works again, with the file.
    using Handler = std::function<void(bool bFailing, const std::string& strText)>;

    CSessionStatusLog(CInstrumentSession& session, std::string folder, int nRetentionDays, Handler onChange,
                      QObject* pParent = nullptr);

    const std::string& Folder() const { return m_strFolder; }
    // The file written last (or tried).
    const std::string& CurrentPath() const { return m_log.CurrentPath(); }
    bool Failing() const { return m_bFailing; }
    int LinesWritten() const { return m_nLines; }

private:
    void OnPollRecorded(qint64 nTimeMs, bool bGood);

    CInstrumentSession& m_session;
    std::string m_strFolder;
    CStatusLog m_log;
    Handler m_onChange;
    std::string m_strLastReply; // timestamp of the last good poll; empty before the first
    bool m_bFailing = false;
    int m_nLines = 0;
};
