#pragma once
// The operations of several requests, once for every front end: the configuration write with its
// read-back check, reading settings by name, reading back every setting of a text, a switch with
// its verification, the status report and the configuration backup. Each goes through the
// session's exchange with the timing its caller gives (the deadline covers the whole operation:
// nothing is sent after it), ends in one OperationResult, and has one text per outcome; the front
// ends only add their own prefix ("config send: ") or turn the result into an exit code, a box or
// an exception.
//
// Every operation is asynchronous (the completion comes from the event loop, without nested
// loops); Wait() runs one to its end for a caller that blocks. The pages' own
// fire-and-forget operations (CDeviceLink::AdvancedOperation, RequestReadback, ...) stay beside
// these.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "DeviceIO/InstrumentExchange.h"

class CInstrumentSession;

enum class OperationFailure {
    None,
    BadInput,     // the input cannot be sent as it is; nothing was sent
    NotReady,     // the link cannot take it now (lost, no status yet); nothing was sent
    NoAnswer,     // a request went unanswered (or the transport went away, or the deadline passed)
    Refused,      // the instrument refused a request
    NotConfirmed, // the instrument answered, but not what the operation needed
    NotWritten,   // a local file could not be written
};

struct OperationResult {
    bool bOk = false;
    // The operator's text: what came of it ("2 commands sent", "HVSE=ON", the report's path, the
    // readback report) or why it failed.
    std::string strText;
    // What the instrument gave, when the operation reads something ("HVSE=OFF" for a switch that
    // did not take, the readback as received, a backup file's contents).
    std::string strData;
    // Requests acknowledged of those the operation needed (a write in several requests).
    std::size_t nApplied = 0;
    std::size_t nOf = 0;
    OperationFailure failure = OperationFailure::None;
    // Lines for the operator beside the result (settings left out of a backup).
    std::vector<std::string> notes;

    // A write that stopped after some of its requests had been applied.
    bool PartlyApplied() const { return !bOk && nApplied > 0 && nApplied < nOf; }
    // "that was request 2 of 3; the one before it was applied".
    std::string PartlyAppliedText() const;
};

// Every setting of a text read back, with the names the instrument refuses to read back.
struct SettingsReadback {
    std::string strRequest; // the readback asked (CConfigDiff::ReadbackRequest of the text)
    std::string strReply;   // what the instrument read back
    std::vector<std::string> unreadable;
};

class CInstrumentOperations {
public:
    using Done = std::function<void(const OperationResult&)>;

    explicit CInstrumentOperations(CInstrumentSession& session) : m_session(session) {}

    // Runs `start` (one of the operations below, given its completion) and waits for its end.
    static OperationResult Wait(const std::function<void(Done)>& start);

    // The configuration text in one request or several (each after the previous one's
    // acknowledge), kept over a restart or not; a write in several requests is confirmed by
    // reading back what the text sets. Text on success: "N commands sent[ (not kept)]".
    void WriteConfiguration(const std::string& text, bool bKeep, const ExchangeTiming& timing, Done done);
    // One readback request (a text of "NAME=?;" questions); text: the readback report, data: the
    // readback as received.
    void Readback(const std::string& request, const ExchangeTiming& timing, Done done);
    // The settings named in `names` (four letters or digits each, separated by spaces, commas,
    // semicolons or line ends; none: the configuration readback).
    void ReadSettings(const std::string& names, const ExchangeTiming& timing, Done done);
    // Every setting `text` makes, read back; a name the instrument refuses to read back is asked
    // again without it. `readback` holds what was read when `done` is called.
    void ReadBackSettings(const std::string& text, const ExchangeTiming& timing, SettingsReadback& readback,
                          Done done);
    // Switches `name` (a readback name or a label, CSwitchCommand::ReadbackName) and reads the
    // switch back; text on success "HVSE=ON".
    void Switch(const std::string& name, bool bOn, const ExchangeTiming& timing, Done done);
    // A fresh array status and the supplies' readback, written as the status report into
    // `folder` (empty: the link's report folder); text on success: the report's path (data: the
    // path of a report that could not be written).
    void StatusReport(const std::string& folder, const ExchangeTiming& timing, Done done);
    // Every setting a configuration file can give back, as such a file (data); with a `path`,
    // also written there atomically (text: "N settings written to PATH"). Settings the
    // instrument does not read back are left out, each with a note.
    void Backup(const std::string& path, const ExchangeTiming& timing, Done done);

private:
    CInstrumentSession& m_session;
};
