#pragma once
// The program's status history on disk: the session's polls into daily CSV files (see
// CSessionStatusLog) in a folder worked out by the options, made when missing. When a file
// cannot be written the operator is told once, in a box shown after the poll that failed (not
// inside it, so the link keeps being served); polling goes on, and a later failure after writing
// worked again is told again.

#include <memory>
#include <string>

#include "DeviceIO/SessionStatusLog.h"

class CInstrumentSession;

class CHistoryOnDisk {
public:
    static constexpr const char* kCaption = "QMD416 Status History";

    CHistoryOnDisk(CInstrumentSession& session, const std::string& folder, int nRetentionDays);
    ~CHistoryOnDisk();
    CHistoryOnDisk(const CHistoryOnDisk&) = delete;
    CHistoryOnDisk& operator=(const CHistoryOnDisk&) = delete;

    const CSessionStatusLog& Log() const { return *m_pLog; }

private:
    std::unique_ptr<CSessionStatusLog> m_pLog;
};
