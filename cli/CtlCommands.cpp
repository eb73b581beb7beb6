#include "CtlCommands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CaptureDecoder.h"
#include "CtlMonitor.h"
#include "CtlSession.h"
#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/InstrumentDiscovery.h"
#include "Files/AlarmProfile.h"
#include "Files/AtomicFile.h"
#include "Files/ConfigFile.h"
#include "Files/StatusLog.h"
#include "Log/Log.h"
#include "Platform/Folders.h"
#include "Protocol/AsciiText.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigDiff.h"
#include "Protocol/ConfigText.h"
#include "Protocol/NetFinderEntry.h"
#include "Status/LinkHealth.h"
#include "Status/QMD416Status.h"
#include "Status/StatusRecordFormat.h"
#include "Status/TerminalText.h"

namespace {

// Serves both as the read limit for a file and as the size limit for the bytes to write, so the
// two checks in MiscWrite agree.
constexpr std::size_t kMiscBlockSize = 512;

// Texts from the instrument, the network and files reach the terminal with their control bytes
// escaped.
void Fail(const std::string& text) {
    Log::Error(CTerminalText::ForTerminal(text));
}

// A reply missed in a watch that goes on: a warning, which --log-level error leaves out.
void Warn(const std::string& text) {
    Log::Warning(CTerminalText::ForTerminal(text));
}

// Adds no line end, unlike Fail, so callers supply it. The flush makes each record of a long
// status watch appear at once even when stdout is a pipe.
void Print(const std::string& windowsText) {
    std::fputs(CTerminalText::ForTerminal(windowsText).c_str(), stdout);
    std::fflush(stdout);
}

// An exchange that must end in the wanted reply; a refusal or silence is reported here.
int AskOrFail(CCtlSession& session, const std::function<void()>& send,
              std::initializer_list<PacketKind> kinds, CtlAnswer& answer, const char* pszWhat,
              std::string_view request = {}) {
    std::string error;
    if (!session.Ask(send, kinds, answer, error, request)) {
        Fail(std::string(pszWhat) + ": " + error);
        return CTL_EXIT_NO_ANSWER;
    }
    bool bAckWanted = false;
    for (const PacketKind k : kinds) {
        bAckWanted = bAckWanted || k == PK_ACK;
    }
    if (answer.kind == PK_ACK && (!bAckWanted || answer.nAckCode != 0)) {
        Fail(std::string(pszWhat) +
             ": the instrument refused: " + (answer.strAck.empty() ? std::string("ACK") : answer.strAck));
        return CTL_EXIT_NO_ANSWER;
    }
    return CTL_EXIT_OK;
}

std::vector<RecordField> Joined(std::vector<RecordField> a, const std::vector<RecordField>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Counts terminators, not names: "A=1;B=2;" gives 2, and a last command without its semicolon is
// not counted.
std::size_t CountCommands(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += c == ';' ? 1 : 0;
    }
    return n;
}

// Reads at most `limit` + 1 bytes, so an oversized file is noticed without reading it whole.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& strError) {
    // Tested first because on some systems a folder opens as a stream and fails only when read,
    // which would give a less helpful message. The error_code form keeps a path that cannot be
    // examined from throwing.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        strError = path + " is a folder, not a file";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        strError = "cannot open " + path;
        return false;
    }
    // With a limit of 512 the buffer is 513 bytes. A file of exactly 512 bytes gives 512, a larger
    // one gives 513, and the caller recognises the excess by the size.
    bytes.assign(limit + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file shorter than the buffer sets the end and fail bits, which is the normal case here;
    // only bad() marks a real read error.
    if (file.bad()) {
        strError = "cannot read " + path;
        return false;
    }
    // Drops the zero padding behind what was read. An empty file leaves an empty string and still
    // counts as success.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return true;
}

// The configuration text of a file as config send takes it; a failure is reported here, saying
// what did not happen: `refused` ("nothing was sent", "nothing was compared").
int ReadConfigurationText(const std::string& path, const std::string& what, const std::string& refused,
                          std::string& text) {
    std::string error;
    // A file that cannot be taken whole is refused before anything is sent.
    if (!CConfigFile::ReadConfigurationFile(path, text, error)) {
        Fail(what + ": " + error + "; " + refused);
        return CTL_EXIT_USAGE;
    }
    if (text.empty()) {
        Fail(what + ": " + path + " has no commands in a [" + std::string(CConfigFile::kSectionName) +
             "] section");
        return CTL_EXIT_USAGE;
    }
    return CTL_EXIT_OK;
}

// A path as the user reads it: no "." components, no repeated or trailing "/". ".." stays, as
// collapsing it could name another file when a component is a symbolic link.
std::string CleanPath(const std::string& path) {
    std::string out = path.starts_with('/') ? "/" : "";
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        const std::string_view part = std::string_view(path).substr(i, end - i);
        if (!part.empty() && part != ".") {
            if (!out.empty() && out.back() != '/') {
                out += '/';
            }
            out += part;
        }
        i = end + 1;
    }
    return out.empty() && !path.empty() ? "." : out;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) {
        c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

// The alarm limits of the profile; what cannot be used in it is reported once.
AlarmLimits LoadAlarmLimits() {
    std::vector<std::string> problems;
    const AlarmLimits limits = CAlarmProfile::Load(Platform::ProfilePath(), problems);
    for (const std::string& problem : problems) {
        Fail(problem);
    }
    return limits;
}

std::tm LocalNow() {
    const std::time_t seconds = std::time(nullptr);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

// Reads back every setting `text` makes (the layer's ReadBackSettings); false, reported here, when
// the instrument did not answer or refused something else.
bool ReadSettings(CCtlSession& session, const std::string& text, SettingsReadback& readback,
                  const std::string& what) {
    const OperationResult read =
        session.Run([&](CInstrumentOperations& operations, const ExchangeTiming& timing,
                        CInstrumentOperations::Done done) {
            operations.ReadBackSettings(text, timing, readback, std::move(done));
        });
    if (!read.bOk) {
        Fail(what + ": " + read.strText);
    }
    return read.bOk;
}

} // namespace

int CCtlCommands::Run(const CtlOptions& options) {
    if (options.command == CtlCommand::Inspect) {
        return Inspect(options);
    }
    // Before anything reads the profile: one that is not a regular file is never opened.
    if (const std::string profile = Platform::GuardProfile(); !profile.empty()) {
        Fail("settings file " + profile + " is not a regular file; the defaults apply and nothing is saved");
    }
    if (options.bMonitor) {
        return CCtlMonitor::Run(options);
    }
    CCtlSession session(options);
    std::string error;
    if (!session.ApplySettings(error)) {
        Fail(error);
        return CTL_EXIT_USAGE;
    }
    if (options.transport == Transport::Udp &&
        !session.Settings().CheckInstrumentAddress(options.dwUdpAddress, error)) {
        Fail("--udp: " + error);
        return CTL_EXIT_USAGE;
    }
    // Local inputs are checked before the instrument is contacted.
    if (options.command == CtlCommand::Report && !options.strDir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.strDir, ec)) {
            Fail("report folder " + options.strDir + " does not exist");
            return CTL_EXIT_USAGE;
        }
    }
    if (!options.strLogDir.empty()) {
        std::error_code ec;
        if (!std::filesystem::is_directory(options.strLogDir, ec)) {
            Fail("log folder " + options.strLogDir + " does not exist");
            return CTL_EXIT_USAGE;
        }
    }
    if (options.command == CtlCommand::Ports) {
        return Ports(session);
    }
    int result = CTL_EXIT_OK;
    if (options.command == CtlCommand::Discover) {
        session.CatchInterrupts();
        result = Discover(session);
    } else if (!session.Open(error)) {
        Fail(error);
        // For config diff 1 means "different".
        const int code = session.OpenFailureCode();
        return options.command == CtlCommand::ConfigDiff && code == CTL_EXIT_NO_ANSWER
                   ? CTL_EXIT_DIFF_NO_ANSWER
                   : code;
    } else {
        session.CatchInterrupts();
        result = Dispatch(session);
    }
    // A reply that could not be kept as asked (--capture, already reported) fails the run.
    if (result == CTL_EXIT_OK && session.CaptureFailed()) {
        return options.command == CtlCommand::ConfigDiff ? CTL_EXIT_DIFF_NO_ANSWER : CTL_EXIT_NO_ANSWER;
    }
    return result;
}

int CCtlCommands::Dispatch(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    if (options.command == CtlCommand::ConfigRead && options.strAsFile.empty()) {
        if (options.names.empty()) {
            return Readback(session, std::string(CConfigText::kConfigurationReadback));
        }
        std::string text;
        for (const std::string& name : options.names) {
            text += name + "=?;";
        }
        return Readback(session, text);
    }
    if (options.command == CtlCommand::ConfigRead) {
        return ConfigAsFile(session);
    }
    if (options.command == CtlCommand::Boot) {
        return Readback(session, std::string(CConfigText::kBootReadback));
    }
    using Handler = int (*)(CCtlSession&);
    const std::pair<CtlCommand, Handler> handlers[] = {
        {CtlCommand::Status, &Status},         {CtlCommand::Report, &Report},
        {CtlCommand::ConfigSend, &ConfigSend}, {CtlCommand::Switch, &Switch},
        {CtlCommand::ConfigDiff, &ConfigDiff}, {CtlCommand::MiscRead, &MiscRead},
        {CtlCommand::MiscWrite, &MiscWrite},
    };
    for (const auto& [command, handler] : handlers) {
        if (command == options.command) {
            return handler(session);
        }
    }
    return CTL_EXIT_USAGE;
}

int CCtlCommands::Discover(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    std::string error;
    DiscoveryRequest request;
    request.timing = session.Timing();
    const bool bLocal = options.transport == Transport::Serial || options.transport == Transport::Usb;
    if (bLocal) {
        if (!session.Open(error)) {
            Fail(error);
            return session.OpenFailureCode();
        }
        request.pOpen = &session.Instrument();
        request.strOpenConnection = session.LocalConnectionText();
    } else if (options.transport == Transport::Udp) {
        request.network = DiscoveryRequest::Network::Directed;
        request.dwAddress = options.dwUdpAddress;
        request.nPort = options.nUdpPort;
    } else {
        request.network = DiscoveryRequest::Network::Broadcast;
    }
    const DiscoveryResult result = session.Discover(request);
    for (const Platform::ErrorReport& report : result.networkReports) {
        CCtlSession::PrintReport(report);
    }
    if (result.found.empty()) {
        // A request that could not be sent has been reported above, in the socket's words.
        if (!result.problems.empty() && result.problems.front().failure != DiscoveryFailure::NotSent) {
            Fail((bLocal ? "discover: " : "") + result.problems.front().strText);
        }
        return CTL_EXIT_NO_ANSWER;
    }
    const std::string timestamp = CStatusRecordFormat::Now();
    for (std::size_t i = 0; i < result.found.size(); ++i) {
        const FoundInstrument& found = result.found[i];
        if (options.output == CtlOutput::Json) {
            Print(CStatusRecordFormat::Json(
                      timestamp, "instrument",
                      CStatusRecordFormat::NetFinderFields(found.entry, found.strConnection)) +
                  "\n");
        } else {
            Print((i > 0 ? "\r\n" : "") + found.entry.m_strDisplay);
        }
    }
    return CTL_EXIT_OK;
}

int CCtlCommands::Status(CCtlSession& session) {
    using Clock = std::chrono::steady_clock;
    const CtlOptions& options = session.Options();
    CDeviceLink& link = session.Link();
    const bool bWatch = options.nWatchMs > 0;
    bool bMissed = false;
    PacketKind headerKind = PK_ERROR; // the record whose columns are in force
    std::vector<RecordField> headerFields;
    std::string printedHeader; // the CSV header printed last

    // JSON records say which fields are out of range, under the profile's limits.
    const AlarmLimits limits = options.output == CtlOutput::Json ? LoadAlarmLimits() : AlarmLimits{};
    // Every record of a watch also in a daily file; a file that cannot be written is reported
    // once, and again once it can be.
    std::unique_ptr<CStatusLog> pLog;
    if (!options.strLogDir.empty()) {
        pLog = std::make_unique<CStatusLog>(options.strLogDir, options.nLogDays);
    }
    bool bLogFailing = false;
    const auto output = [&](const std::string& header, const std::string& line) {
        if (options.output == CtlOutput::Csv) {
            if (header != printedHeader && !options.bNoHeader) {
                Print(header + "\n");
            }
            printedHeader = header;
            Print(line + "\n");
        }
        if (!pLog) {
            return;
        }
        std::string logError;
        if (!pLog->Write(LocalNow(), CTerminalText::ForTerminal(header), CTerminalText::ForTerminal(line),
                         logError)) {
            if (!bLogFailing) {
                Fail("status log: " + logError + "; the watch goes on");
            }
            bLogFailing = true;
        } else if (bLogFailing) {
            Fail("status log: writing to " + pLog->CurrentPath() + " again");
            bLogFailing = false;
        }
    };

    // A watch reads the link's health of the session, which counts every poll once, answered or
    // not, and the port or device going and coming back (its history and alarms too).
    CInstrumentSession& instrument = session.Instrument();
    instrument.Limits() = limits;
    if (bWatch) {
        instrument.SetLinkTiming(static_cast<std::uint32_t>(options.nWatchMs), 0);
        instrument.StartLinkWatch();
    }
    const CLinkHealth& health = instrument.Health();
    // A shown record's word for the link: live, lost, or stale for any other state (a poll that a
    // processor status answered is no good poll).
    const auto linkWord = [&health] {
        return health.State() == LinkState::Live   ? "live"
               : health.State() == LinkState::Lost ? "lost"
                                                   : "stale";
    };
    std::string lastReply; // timestamp of the last good record
    const auto period = std::chrono::milliseconds(options.nWatchMs);
    // A poll ends a little before the next one is due, so that its record is out in time.
    const auto margin = std::min<std::chrono::milliseconds>(period / 10, std::chrono::milliseconds(50));
    auto tick = Clock::now();

    for (int n = 0; options.nCount == 0 || n < options.nCount; ++n) {
        // Each poll ends by the next one's time, whatever the time-out and retries would allow.
        if (bWatch) {
            session.SetDeadline(tick + period - margin);
        }
        const PollOutcome outcome = session.Poll();
        if (session.Interrupted()) {
            break;
        }
        const CtlAnswer& answer = outcome.exchange.answer;
        const std::string timestamp = CStatusRecordFormat::Now();
        // A processor status is shown as what the instrument sent, though it is no good poll.
        const bool bShown = outcome.bGood || (outcome.exchange.Answered() &&
                                              answer.kind == PK_PROCESSOR_STATUS && !link.StatusIncomplete());
        if (!bShown) {
            const std::string& reason = outcome.strProblem;
            bWatch ? Warn(timestamp + " status: " + reason) : Fail("status: " + reason);
            bMissed = true;
            if (bWatch) {
                // Not a gap: a record that says the link is stale, or lost, and since when.
                const std::vector<RecordField> linkFields = CStatusRecordFormat::LinkFields(
                    health.State() == LinkState::Lost ? "lost" : "stale", lastReply);
                if (options.output == CtlOutput::Json) {
                    Print(CStatusRecordFormat::Json(timestamp, "missed", linkFields) + "\n");
                }
                // Under the columns in force: the array status ones when none are yet.
                if (headerKind == PK_ERROR) {
                    headerKind = PK_ARRAY_STATUS;
                    headerFields = CStatusRecordFormat::ArrayStatusFields(link.g_ArrayStatus);
                }
                output(CStatusRecordFormat::CsvHeader(Joined(headerFields, linkFields)),
                       CStatusRecordFormat::CsvGapLine(timestamp, "missed", headerFields, linkFields));
            }
        } else {
            const bool bArray = answer.kind == PK_ARRAY_STATUS;
            const std::string kind = bArray ? "array_status" : "processor_status";
            std::vector<RecordField> fields =
                bArray ? CStatusRecordFormat::ArrayStatusFields(link.g_ArrayStatus)
                       : CStatusRecordFormat::ProcessorStatusFields(link.m_ProcessorStatus);
            std::vector<RecordField> linkFields;
            if (bWatch) {
                if (outcome.bGood) {
                    lastReply = timestamp;
                }
                linkFields = CStatusRecordFormat::LinkFields(linkWord(), lastReply);
            }
            if (headerKind != answer.kind) {
                headerKind = answer.kind;
                headerFields = fields;
            }
            switch (options.output) {
            case CtlOutput::Json: {
                std::vector<RecordField> record = fields;
                if (bArray) {
                    record.push_back(
                        CStatusRecordFormat::AlarmsField(CAlarmLimits::Evaluate(link.g_ArrayStatus, limits)));
                }
                Print(CStatusRecordFormat::Json(timestamp, kind, Joined(record, linkFields)) + "\n");
                break;
            }
            case CtlOutput::Csv:
                break;
            case CtlOutput::Text:
                Print((bWatch ? "--- " + timestamp + "\r\n" : std::string()) + link.m_strDisplayText);
                break;
            }
            output(CStatusRecordFormat::CsvHeader(Joined(fields, linkFields)),
                   CStatusRecordFormat::CsvLine(timestamp, kind, Joined(fields, linkFields)));
        }
        if (!bWatch || (options.nCount != 0 && n + 1 >= options.nCount)) {
            break;
        }
        // The next poll on the schedule. A poll that overran skips the times already past rather
        // than making them up with polls in a row.
        const auto now = Clock::now();
        tick += period;
        if (tick <= now) {
            tick += period * ((now - tick) / period + 1);
        }
        session.WaitFor(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(tick - now).count()));
        if (session.Interrupted()) {
            break;
        }
    }
    session.SetDeadline(std::nullopt);
    return bMissed ? CTL_EXIT_NO_ANSWER : CTL_EXIT_OK;
}

int CCtlCommands::Report(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    std::string folder;
    if (!options.strDir.empty()) {
        std::error_code ec;
        folder = CleanPath(std::filesystem::absolute(options.strDir, ec).string());
    } else {
        Platform::LoadChosenReportFolder(); // the folder chosen in the program, if any
    }
    const OperationResult report = session.Run(
        [&](CInstrumentOperations& operations, const ExchangeTiming& timing,
            CInstrumentOperations::Done done) { operations.StatusReport(folder, timing, std::move(done)); });
    if (!report.bOk) {
        const bool bLocal = report.failure == OperationFailure::NotWritten;
        Fail("report: " + (bLocal ? "cannot write " + CleanPath(report.strData) : report.strText) +
             (bLocal && options.strDir.empty() ? " (choose a folder with --dir)" : ""));
        return bLocal ? CTL_EXIT_USAGE : CTL_EXIT_NO_ANSWER;
    }
    Print(CleanPath(report.strText) + "\n");
    return CTL_EXIT_OK;
}

int CCtlCommands::ConfigSend(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    std::string text;
    if (const int result = ReadConfigurationText(options.strFile, "config send", "nothing was sent", text);
        result != CTL_EXIT_OK) {
        return result;
    }
    std::vector<std::string> parts;
    if (!CConfigText::SplitIntoRequests(text, parts)) {
        Fail("config send: " + options.strFile + " holds a command longer than one request (512 bytes)");
        return CTL_EXIT_USAGE;
    }
    if (options.bDryRun) {
        SettingsReadback readback;
        if (!ReadSettings(session, text, readback, "config send")) {
            return CTL_EXIT_NO_ANSWER;
        }
        Print(CConfigDiff::FormatTable(
            CConfigDiff::Compare(text, readback.strRequest, readback.strReply, readback.unreadable)));
        const std::size_t nCommands = CountCommands(text);
        Print("Dry run, nothing was sent. config send would send " + std::to_string(nCommands) +
              (nCommands == 1 ? " command" : " commands") + " in " + std::to_string(parts.size()) +
              (parts.size() == 1 ? " request" : " requests") + " of " +
              (options.bNoSave ? "TEXT CONFIGURATION NOSAVE (not kept):\n" : "TEXT CONFIGURATION (kept):\n"));
        for (const std::string& part : parts) {
            Print(UpperAscii(part) + "\n");
        }
        return CTL_EXIT_OK;
    }
    const OperationResult write =
        session.Run([&](CInstrumentOperations& operations, const ExchangeTiming& timing,
                        CInstrumentOperations::Done done) {
            operations.WriteConfiguration(text, !options.bNoSave, timing, std::move(done));
        });
    if (!write.bOk) {
        Fail("config send: " + write.strText);
        if (write.PartlyApplied()) {
            Fail("config send: " + write.PartlyAppliedText());
        }
        return CTL_EXIT_NO_ANSWER;
    }
    Print(write.strText + "\n");
    return CTL_EXIT_OK;
}

int CCtlCommands::ConfigDiff(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    std::string text;
    if (const int result =
            ReadConfigurationText(options.strFile, "config diff", "nothing was compared", text);
        result != CTL_EXIT_OK) {
        return result;
    }
    SettingsReadback readback;
    if (!ReadSettings(session, text, readback, "config diff")) {
        return CTL_EXIT_DIFF_NO_ANSWER;
    }
    const std::vector<ConfigDiffRow> rows =
        CConfigDiff::Compare(text, readback.strRequest, readback.strReply, readback.unreadable);
    Print(CConfigDiff::FormatTable(rows));
    Print(CConfigDiff::Summary(rows) + "\n");
    return CConfigDiff::AllSame(rows) ? CTL_EXIT_OK : CTL_EXIT_NO_ANSWER;
}

int CCtlCommands::ConfigAsFile(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    const std::string path = options.strAsFile == "-" ? std::string() : options.strAsFile;
    const OperationResult backup = session.Run(
        [&](CInstrumentOperations& operations, const ExchangeTiming& timing,
            CInstrumentOperations::Done done) { operations.Backup(path, timing, std::move(done)); });
    for (const std::string& note : backup.notes) {
        Fail("config read: " + note);
    }
    if (!backup.bOk) {
        Fail("config read: " + backup.strText);
        return backup.failure == OperationFailure::NotWritten ? CTL_EXIT_USAGE : CTL_EXIT_NO_ANSWER;
    }
    Print(path.empty() ? backup.strData : backup.strText + "\n");
    return CTL_EXIT_OK;
}

int CCtlCommands::Ports(CCtlSession& session) {
    const std::string& folder = session.Settings().m_strPortFolder;
    for (const int n : CComPortNames::EnumeratePorts(folder)) {
        const std::string path = CComPortNames::ResolvePort(n, folder);
        std::error_code ec;
        std::string line = CComPortNames::PortName(n) + "\t" + path;
        if (std::filesystem::is_symlink(path, ec)) {
            line += " -> " + std::filesystem::read_symlink(path, ec).string();
        }
        Print(line + "\n");
    }
    const int nUsb = session.CountUsbInstruments();
    Print("USB instruments: " + std::to_string(nUsb < 0 ? 0 : nUsb) + "\n");
    return CTL_EXIT_OK;
}

int CCtlCommands::Readback(CCtlSession& session, const std::string& strText) {
    const std::string what = CCtlArguments::CommandName(session.Options().command);
    const OperationResult read = session.Run(
        [&](CInstrumentOperations& operations, const ExchangeTiming& timing,
            CInstrumentOperations::Done done) { operations.Readback(strText, timing, std::move(done)); });
    if (!read.bOk) {
        Fail(what + ": " + read.strText);
        return CTL_EXIT_NO_ANSWER;
    }
    Print(read.strText);
    return CTL_EXIT_OK;
}

int CCtlCommands::Switch(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    const OperationResult result =
        session.Run([&](CInstrumentOperations& operations, const ExchangeTiming& timing,
                        CInstrumentOperations::Done done) {
            operations.Switch(options.strSwitchName, options.bSwitchOn, timing, std::move(done));
        });
    // What the switch reads back is printed whether or not it is what was asked.
    if (!result.strData.empty()) {
        Print(result.strData + "\n");
    }
    if (!result.bOk) {
        Fail("switch: " + result.strText);
        return CTL_EXIT_NO_ANSWER;
    }
    return CTL_EXIT_OK;
}

int CCtlCommands::MiscRead(CCtlSession& session) {
    CDeviceLink& link = session.Link();
    CtlAnswer answer;
    const int result = AskOrFail(
        session,
        [&] {
            link.m_bMiscDataRequested = true;
            link.RequestMiscData();
        },
        {PK_TEXT_DATA}, answer, "misc read");
    if (result != CTL_EXIT_OK) {
        return result;
    }
    const std::string& block = link.m_strMiscData;
    Print(block.substr(0, block.find('\0')) + "\n");
    return CTL_EXIT_OK;
}

int CCtlCommands::MiscWrite(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    std::string bytes;
    std::string error;
    if (options.bMiscFromFile && !ReadSmallFile(options.strFile, kMiscBlockSize, bytes, error)) {
        Fail("misc write: " + error);
        return CTL_EXIT_USAGE;
    }
    // The block holds Windows-1252 text, as the program writes and shows it and as misc read
    // prints it; the command line's UTF-8 is converted, a file's bytes are taken as they are.
    std::size_t badOffset = 0;
    if (!options.bMiscFromFile && !CTerminalText::FromUtf8(options.strMiscText, bytes, badOffset)) {
        Fail("misc write: the text has a character that Windows-1252 cannot hold, at byte " +
             std::to_string(badOffset));
        return CTL_EXIT_USAGE;
    }
    if (bytes.size() > kMiscBlockSize) {
        Fail("misc write: " + (options.bMiscFromFile ? options.strFile : std::string("the text")) +
             " is longer than the 512-byte block");
        return CTL_EXIT_USAGE;
    }
    CDeviceLink& link = session.Link();
    CtlAnswer answer;
    const int result = AskOrFail(
        session,
        [&] {
            // Armed for every attempt: a write disarms it.
            link.m_strMiscData = bytes;
            link.m_bMiscDataRequested = true;
            link.WriteMiscData();
        },
        {PK_ACK}, answer, "misc write");
    if (result != CTL_EXIT_OK) {
        return result;
    }
    Print(std::to_string(bytes.size()) + " bytes written to the misc data block\n");
    return CTL_EXIT_OK;
}

// Goes through all files even when one fails; a single failure makes the exit code 2, and later
// good files do not reset it.
int CCtlCommands::Inspect(const CtlOptions& options) {
    int result = CTL_EXIT_OK;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& path = options.files[i];
        std::string text;
        std::string error;
        const bool bGood = CCaptureDecoder::InspectFile(path, text, error);
        // Printed before the result is judged, so whatever was decoded ahead of an error is still
        // shown. The path heads each block, with a line break between blocks.
        if (!text.empty()) {
            Print((i > 0 ? "\r\n== " : "== ") + path + "\r\n" + text);
        }
        if (!bGood) {
            Fail(path + ": " + error);
            result = CTL_EXIT_USAGE;
        }
    }
    return result;
}
