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
#include "CtlSession.h"
#include "DeviceIO/DeviceFinder.h"
#include "Files/ConfigFile.h"
#include "Platform/Folders.h"
#include "Protocol/AsciiText.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "Protocol/NetFinderEntry.h"
#include "Status/LinkHealth.h"
#include "Status/QMD416Status.h"
#include "StatusRecordFormat.h"
#include "TerminalText.h"

namespace {

constexpr std::size_t kMiscBlockSize = 512;

// Texts from the instrument, the network and files reach the terminal with their control bytes
// escaped.
void Fail(const std::string& text) {
    std::fprintf(stderr, "qmd416ctl: %s\n", CTerminalText::ForTerminal(text).c_str());
}

void Print(const std::string& windowsText) {
    std::fputs(CTerminalText::ForTerminal(windowsText).c_str(), stdout);
    std::fflush(stdout);
}

// The acknowledge's text with the refused data the instrument sent back.
std::string AckText(const RxPacket& packet) {
    std::string text = CPacketParser::AckErrorText("ACK", packet.pid2);
    if (packet.len > 0) {
        text += " - ";
        text.append(reinterpret_cast<const char*>(packet.data), packet.len);
    }
    return text;
}

// The reply of one exchange as far as the commands need it; the packet itself is overwritten by
// the next reply.
struct Answer {
    PacketKind kind = PK_ERROR;
    int nAckCode = 0;
    std::string strAck;
};

// Whether an acknowledge can answer the request whose text is `request`: the instrument returns
// the command it refused, so a refusal that names a command the request does not hold answers
// another request. Without data (or without a request text) it cannot be told apart.
bool AckFitsRequest(const RxPacket& packet, std::string_view request) {
    if (packet.pid2 == 0 || packet.len == 0 || request.empty()) {
        return true;
    }
    const std::string_view refused(reinterpret_cast<const char*>(packet.data), packet.len);
    const auto it = std::search(request.begin(), request.end(), refused.begin(), refused.end(),
                                [](char a, char b) { return AsciiText::Lower(a) == AsciiText::Lower(b); });
    return it != request.end();
}

// Exchange that takes the given kinds, and an acknowledge that answers the request: an OK
// acknowledge only when PK_ACK is wanted (a write), a refusal when it fits `request`. A readback
// that names what `request` did not ask for answers another request.
bool Ask(CCtlSession& session, const std::function<void()>& send, std::initializer_list<PacketKind> kinds,
         Answer& answer, std::string& strError, std::string_view request = {}) {
    const std::vector<PacketKind> wanted(kinds);
    const bool bAckWanted = std::find(wanted.begin(), wanted.end(), PK_ACK) != wanted.end();
    return session.Exchange(
        send,
        [&](PacketKind kind, const RxPacket& packet) {
            if (kind == PK_ACK) {
                if ((packet.pid2 == 0 && !bAckWanted) || !AckFitsRequest(packet, request)) {
                    return false;
                }
                answer.kind = kind;
                answer.nAckCode = packet.pid2;
                answer.strAck = AckText(packet);
                return true;
            }
            if (kind == PK_CONFIG_READBACK && !request.empty() &&
                !CConfigText::ReadbackAnswers(
                    request, std::string_view(reinterpret_cast<const char*>(packet.data), packet.len))) {
                return false;
            }
            if (std::find(wanted.begin(), wanted.end(), kind) != wanted.end()) {
                answer.kind = kind;
                return true;
            }
            return false;
        },
        strError);
}

// An exchange that must end in the wanted reply; a refusal or silence is reported here.
int AskOrFail(CCtlSession& session, const std::function<void()>& send,
              std::initializer_list<PacketKind> kinds, Answer& answer, const char* pszWhat,
              std::string_view request = {}) {
    std::string error;
    if (!Ask(session, send, kinds, answer, error, request)) {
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

std::string IncompleteText(const CDeviceLink& link) {
    return "incomplete status reply: " + std::to_string(link.m_nStatusBytes) + " of " +
           std::to_string(link.m_nStatusLayoutBytes) + " bytes";
}

std::size_t CountCommands(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) {
        n += c == ';' ? 1 : 0;
    }
    return n;
}

// Reads at most `limit` + 1 bytes, so an oversized file is noticed without reading it whole.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::string& bytes, std::string& strError) {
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
    bytes.assign(limit + 1, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (file.bad()) {
        strError = "cannot read " + path;
        return false;
    }
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    return true;
}

// Hands each datagram on the discovery socket to the finder.
class CDiscoveryReceiver final : public IRxReceiver {
public:
    explicit CDiscoveryReceiver(CDeviceFinder& finder) : m_finder(finder) {}
    int OnRxByte(std::uint8_t, int) override { return 0; }
    int OnRxDatagram() override {
        if (m_finder.OnDatagram() >= 0) {
            ++m_nAccepted;
        }
        return 0;
    }
    int m_nAccepted = 0;

private:
    CDeviceFinder& m_finder;
};

} // namespace

int CCtlCommands::Run(const CtlOptions& options) {
    if (options.command == CtlCommand::Inspect) {
        return Inspect(options);
    }
    CCtlSession session(options);
    std::string error;
    if (!session.ApplySettings(error)) {
        Fail(error);
        return CTL_EXIT_USAGE;
    }
    if (options.transport == CtlTransport::Udp &&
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
    int result = CTL_EXIT_OK;
    if (options.command == CtlCommand::Discover) {
        session.CatchInterrupts();
        result = Discover(session);
    } else if (!session.Open(error)) {
        Fail(error);
        return session.OpenFailureCode();
    } else {
        session.CatchInterrupts();
        result = Dispatch(session);
    }
    // A reply that could not be kept as asked (--capture, already reported) fails the run.
    return result == CTL_EXIT_OK && session.CaptureFailed() ? CTL_EXIT_NO_ANSWER : result;
}

int CCtlCommands::Dispatch(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    if (options.command == CtlCommand::ConfigRead) {
        if (options.names.empty()) {
            return Readback(session, std::string(CConfigText::kConfigurationReadback));
        }
        std::string text;
        for (const std::string& name : options.names) {
            text += name + "=?;";
        }
        return Readback(session, text);
    }
    if (options.command == CtlCommand::Boot) {
        return Readback(session, std::string(CConfigText::kBootReadback));
    }
    using Handler = int (*)(CCtlSession&);
    const std::pair<CtlCommand, Handler> handlers[] = {
        {CtlCommand::Status, &Status},         {CtlCommand::Report, &Report},
        {CtlCommand::ConfigSend, &ConfigSend}, {CtlCommand::Switch, &Switch},
        {CtlCommand::MiscRead, &MiscRead},     {CtlCommand::MiscWrite, &MiscWrite},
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
    CDeviceFinder& finder = session.Finder();
    std::string error;

    if (options.transport == CtlTransport::Serial || options.transport == CtlTransport::Usb) {
        if (!session.Open(error)) {
            Fail(error);
            return session.OpenFailureCode();
        }
        const FinderInterface how =
            options.transport == CtlTransport::Usb ? FinderInterface::Usb : FinderInterface::Serial;
        DeviceMatch match;
        Answer answer;
        const bool bAnswered = session.Exchange(
            [&] { session.Link().SendCommand(CMD_SEND_NETFINDER_PACKET); },
            [&](PacketKind kind, const RxPacket& packet) {
                if (kind == PK_ACK) {
                    // An OK acknowledge answers no discovery request.
                    if (packet.pid2 == 0) {
                        return false;
                    }
                    answer.kind = kind;
                    answer.strAck = AckText(packet);
                    return true;
                }
                if (kind != PK_NETFINDER) {
                    return false;
                }
                answer.kind = kind;
                match = finder.TakeLocalRecord(how, {packet.data, packet.len}, session.LocalConnectionText());
                return true;
            },
            error);
        if (!bAnswered) {
            Fail("discover: " + error);
            return CTL_EXIT_NO_ANSWER;
        }
        if (answer.kind == PK_ACK) {
            Fail("discover: the instrument refused: " + answer.strAck);
            return CTL_EXIT_NO_ANSWER;
        }
        Print(match.strDisplay);
        return CTL_EXIT_OK;
    }

    CDppSocket& socket = session.Socket();
    CDiscoveryReceiver receiver(finder);
    if (!session.OpenSocket(&receiver, error)) {
        Fail(error);
        return CTL_EXIT_NO_ANSWER;
    }
    const bool bDirected = options.transport == CtlTransport::Udp;
    for (int attempt = 0; attempt <= options.nRetries && receiver.m_nAccepted == 0; ++attempt) {
        const bool bSent = bDirected ? finder.StartDirected(options.dwUdpAddress) : finder.StartBroadcast();
        if (!bSent) {
            socket.Close();
            return CTL_EXIT_NO_ANSWER; // the send error has been shown
        }
        // A broadcast collects every answer within the time-out; a directed request needs one.
        session.WaitFor(options.nTimeoutMs, [&] { return bDirected && receiver.m_nAccepted > 0; });
        if (session.Interrupted()) {
            break;
        }
    }
    socket.Close();
    const CNetFinderList& list = finder.EthernetList();
    if (list.m_nLastIndex < 0) {
        Fail(std::string("no instrument answered ") +
             (bDirected ? "at " + FormatIpv4(options.dwUdpAddress)
                        : "the broadcast to " + FormatIpv4(session.Settings().m_dwBroadcastAddress)));
        return CTL_EXIT_NO_ANSWER;
    }
    for (int i = 0; i <= list.m_nLastIndex; ++i) {
        Print((i > 0 ? "\r\n" : "") + list.m_entries[static_cast<std::size_t>(i)].m_strDisplay);
    }
    return CTL_EXIT_OK;
}

int CCtlCommands::Status(CCtlSession& session) {
    using Clock = std::chrono::steady_clock;
    const CtlOptions& options = session.Options();
    CDeviceLink& link = session.Link();
    const bool bWatch = options.nWatchMs > 0;
    bool bMissed = false;
    PacketKind headerKind = PK_ERROR; // the record whose CSV header was printed last
    std::vector<RecordField> headerFields;

    // A watch keeps the link's health: every poll is one, answered or not, and the port or
    // device going and coming back counts too.
    const auto nowMs = [] {
        return static_cast<std::uint32_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
    };
    CLinkHealth health(bWatch ? static_cast<std::uint32_t>(options.nWatchMs)
                              : CLinkHealth::kDefaultPollPeriodMs);
    health.Start(nowMs());
    std::string lastReply; // timestamp of the last good record
    if (bWatch) {
        session.m_onTransport = [&](bool bPresent) {
            bPresent ? health.OnTransportBack(nowMs()) : health.OnTransportLost(nowMs());
        };
    }
    const auto period = std::chrono::milliseconds(options.nWatchMs);
    // A poll ends a little before the next one is due, so that its record is out in time.
    const auto margin = std::min<std::chrono::milliseconds>(period / 10, std::chrono::milliseconds(50));
    auto tick = Clock::now();

    for (int n = 0; options.nCount == 0 || n < options.nCount; ++n) {
        // Each poll ends by the next one's time, whatever the time-out and retries would allow.
        if (bWatch) {
            session.SetDeadline(tick + period - margin);
        }
        Answer answer;
        std::string error;
        const bool bAnswered = Ask(
            session, [&] { link.SendCommand(CMD_SEND_STATUS); }, {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS},
            answer, error);
        if (session.Interrupted()) {
            break;
        }
        const std::string timestamp = CStatusRecordFormat::Now();
        if (!bAnswered || answer.kind == PK_ACK || link.StatusIncomplete()) {
            std::string reason = error;
            if (bAnswered && answer.kind == PK_ACK) {
                reason =
                    "the instrument refused: " + (answer.strAck.empty() ? std::string("ACK") : answer.strAck);
            } else if (bAnswered) {
                // Its zeros would pass for a reading.
                reason = IncompleteText(link);
            }
            Fail(bWatch ? timestamp + " status: " + reason : "status: " + reason);
            bMissed = true;
            if (bWatch) {
                // Not a gap: a record that says the link is stale, or lost, and since when.
                health.OnMiss(nowMs());
                const std::vector<RecordField> linkFields = CStatusRecordFormat::LinkFields(
                    health.State() == LinkState::Lost ? "lost" : "stale", lastReply);
                if (options.output == CtlOutput::Json) {
                    Print(CStatusRecordFormat::Json(timestamp, "missed", linkFields) + "\n");
                } else if (options.output == CtlOutput::Csv) {
                    if (headerKind == PK_ERROR) {
                        headerKind = PK_ARRAY_STATUS;
                        headerFields = CStatusRecordFormat::ArrayStatusFields(link.g_ArrayStatus);
                        Print(CStatusRecordFormat::CsvHeader(Joined(headerFields, linkFields)) + "\n");
                    }
                    Print(CStatusRecordFormat::CsvGapLine(timestamp, "missed", headerFields, linkFields) +
                          "\n");
                }
            }
        } else {
            const bool bArray = answer.kind == PK_ARRAY_STATUS;
            const std::string kind = bArray ? "array_status" : "processor_status";
            std::vector<RecordField> fields =
                bArray ? CStatusRecordFormat::ArrayStatusFields(link.g_ArrayStatus)
                       : CStatusRecordFormat::ProcessorStatusFields(link.m_ProcessorStatus);
            std::vector<RecordField> linkFields;
            if (bWatch) {
                const std::time_t seconds = std::time(nullptr);
                std::tm local{};
                localtime_r(&seconds, &local);
                health.OnGoodReply(nowMs(), local);
                lastReply = timestamp;
                linkFields =
                    CStatusRecordFormat::LinkFields(CLinkHealth::StateName(health.State()), lastReply);
            }
            switch (options.output) {
            case CtlOutput::Json:
                Print(CStatusRecordFormat::Json(timestamp, kind, Joined(fields, linkFields)) + "\n");
                break;
            case CtlOutput::Csv:
                if (headerKind != answer.kind) {
                    headerKind = answer.kind;
                    headerFields = fields;
                    Print(CStatusRecordFormat::CsvHeader(Joined(fields, linkFields)) + "\n");
                }
                Print(CStatusRecordFormat::CsvLine(timestamp, kind, Joined(fields, linkFields)) + "\n");
                break;
            case CtlOutput::Text:
                Print((bWatch ? "--- " + timestamp + "\r\n" : std::string()) + link.m_strDisplayText);
                break;
            }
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
    session.m_onTransport = nullptr;
    return bMissed ? CTL_EXIT_NO_ANSWER : CTL_EXIT_OK;
}

int CCtlCommands::Report(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    CDeviceLink& link = session.Link();
    Answer answer;
    int result = AskOrFail(
        session, [&] { link.SendCommand(CMD_SEND_STATUS); }, {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS}, answer,
        "report");
    if (result != CTL_EXIT_OK) {
        return result;
    }
    if (answer.kind != PK_ARRAY_STATUS) {
        Fail("report: the instrument answered with the processor status; the report needs the array status");
        return CTL_EXIT_NO_ANSWER;
    }
    if (link.StatusIncomplete()) {
        Fail("report: " + IncompleteText(link));
        return CTL_EXIT_NO_ANSWER;
    }
    result = AskOrFail(
        session, [&] { link.RequestReadback(); }, {PK_CONFIG_READBACK}, answer, "report",
        CConfigText::kSupplyReadback);
    if (result != CTL_EXIT_OK) {
        return result;
    }
    if (!options.strDir.empty()) {
        std::error_code ec;
        link.m_reportFolder = [folder = std::filesystem::absolute(options.strDir, ec).string()] {
            return folder;
        };
    } else {
        Platform::LoadChosenReportFolder(); // the folder chosen in the program, if any
    }
    std::string path;
    const bool bWritten = link.WriteStatusReport(&path);
    if (!bWritten) {
        Fail("report: cannot write " + path +
             (options.strDir.empty() ? " (choose a folder with --dir)" : ""));
        return CTL_EXIT_USAGE;
    }
    Print(path + "\n");
    return CTL_EXIT_OK;
}

int CCtlCommands::ConfigSend(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    std::string text;
    std::string error;
    // A file that cannot be taken whole is refused before anything is sent.
    if (!CConfigFile::ReadConfigurationFile(options.strFile, text, error)) {
        Fail("config send: " + error + "; nothing was sent");
        return CTL_EXIT_USAGE;
    }
    if (text.empty()) {
        Fail("config send: " + options.strFile + " has no commands in a [" +
             std::string(CConfigFile::kSectionName) + "] section");
        return CTL_EXIT_USAGE;
    }
    std::vector<std::string> parts;
    if (!CConfigText::SplitIntoRequests(text, parts)) {
        Fail("config send: " + options.strFile + " holds a command longer than one request (512 bytes)");
        return CTL_EXIT_USAGE;
    }
    const int nCommand = options.bNoSave ? CMD_TEXT_CONFIGURATION_NOSAVE : CMD_TEXT_CONFIGURATION;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        Answer answer;
        const std::string& part = parts[i];
        const int result = AskOrFail(
            session, [&] { session.Link().SendCommandText(nCommand, part); }, {PK_ACK}, answer, "config send",
            part);
        if (result != CTL_EXIT_OK) {
            if (i > 0) {
                Fail("config send: that was request " + std::to_string(i + 1) + " of " +
                     std::to_string(parts.size()) + "; the " + (i == 1 ? "one" : std::to_string(i)) +
                     " before it " + (i == 1 ? "was" : "were") + " applied");
            }
            return result;
        }
    }
    // Acknowledges carry no request number: a write in several requests is confirmed by reading
    // back what it set.
    if (parts.size() > 1) {
        std::vector<std::string> questions;
        CConfigText::SplitIntoRequests(CConfigText::ConfirmationReadback(text), questions);
        std::string readback;
        for (const std::string& question : questions) {
            Answer answer;
            const int result = AskOrFail(
                session, [&] { session.Link().SendCommandText(CMD_READ_TEXT_CONFIGURATION, question); },
                {PK_CONFIG_READBACK}, answer, "config send: reading the settings back", question);
            if (result != CTL_EXIT_OK) {
                return result;
            }
            readback += session.Link().g_strReadbackText;
        }
        std::string mismatch;
        if (!CConfigText::ConfirmWrite(text, readback, mismatch)) {
            Fail("config send: the instrument did not take every setting: " + mismatch);
            return CTL_EXIT_NO_ANSWER;
        }
    }
    char line[160];
    std::snprintf(line, sizeof line, "%zu commands sent%s", CountCommands(text),
                  options.bNoSave ? " (not kept)" : "");
    Print(std::string(line) + "\n");
    return CTL_EXIT_OK;
}

int CCtlCommands::Readback(CCtlSession& session, const std::string& strText) {
    const std::string what = CCtlArguments::CommandName(session.Options().command);
    Answer answer;
    const int result = AskOrFail(
        session, [&] { session.Link().SendCommandText(CMD_READ_TEXT_CONFIGURATION, strText); },
        {PK_CONFIG_READBACK}, answer, what.c_str(), strText);
    if (result != CTL_EXIT_OK) {
        return result;
    }
    Print(session.Link().g_strReadbackReport);
    return CTL_EXIT_OK;
}

int CCtlCommands::Switch(CCtlSession& session) {
    const CtlOptions& options = session.Options();
    const std::string& name = options.strSwitchName;
    const std::string wanted = options.bSwitchOn ? "ON" : "OFF";
    CDeviceLink& link = session.Link();
    Answer answer;
    const std::string command = name + "=" + wanted + ";";
    int result = AskOrFail(
        session, [&] { link.SendCommandText(CMD_TEXT_CONFIGURATION, command); }, {PK_ACK}, answer, "switch",
        command);
    if (result != CTL_EXIT_OK) {
        return result;
    }
    const std::string question = name + "=?;";
    result = AskOrFail(
        session, [&] { link.SendCommandText(CMD_READ_TEXT_CONFIGURATION, question); }, {PK_CONFIG_READBACK},
        answer, "switch", question);
    if (result != CTL_EXIT_OK) {
        return result;
    }
    const std::string value = CConfigText::GetConfigValue(name, session.Link().g_strReadbackText);
    Print(name + "=" + value + "\n");
    if (value != wanted) {
        Fail("switch: the instrument reports " + name + "=" + value + " after the switch to " + wanted);
        return CTL_EXIT_NO_ANSWER;
    }
    return CTL_EXIT_OK;
}

int CCtlCommands::MiscRead(CCtlSession& session) {
    CDeviceLink& link = session.Link();
    Answer answer;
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
    Answer answer;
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

int CCtlCommands::Inspect(const CtlOptions& options) {
    int result = CTL_EXIT_OK;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const std::string& path = options.files[i];
        std::string text;
        std::string error;
        const bool bGood = CCaptureDecoder::InspectFile(path, text, error);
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
