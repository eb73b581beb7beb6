/*
 * Compares a configuration text with what the instrument reads back, and words the outcome of a
 * write for the operator. Read asks request by request through the link's exchange, gathers the
 * answers into one text and starts another round without the name when the instrument refuses one;
 * CConfigDiff then turns the text, the answers and the refused names into rows. The two functions
 * that word a reason or a result use no link: they choose a sentence from the file's size or from
 * the fields of an OperationResult.
 */
#include "DeviceIO/ConfigReview.h"

#include <filesystem>
#include <system_error>

#include "Files/ConfigFile.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"

namespace {

// A refusal is kept apart from silence because only a refusal can name a setting to leave out of
// the next round.
enum class Reply { Answered, Refused, None };

// Sends one readback request and waits for the reply that answers it (the exchange's matching):
// a readback naming only what it asked, or a refusal that fits it. Other replies (the status
// poll's, a late readback, a refusal of another request) pass by.
Reply Ask(CDeviceLink& link, const std::string& question, std::string& answer, std::string& refused,
          std::string& ackText) {
    ExchangeTiming timing;
    timing.nRetries = 0;
    timing.nTimeoutMs = CConfigReview::kReplyWaitMs;
    const ExchangeResult result =
        link.Exchange().Ask([&] { link.SendCommandText(CMD_READ_TEXT_CONFIGURATION, question); },
                            {PK_CONFIG_READBACK}, timing, question);
    if (!result.Answered()) {
        return Reply::None;
    }
    if (result.answer.kind == PK_ACK) {
        // The acknowledge's raw data goes to TakeRefusal, while the link's worded text is what the
        // operator gets to see.
        refused = result.answer.strAckData;
        ackText = link.m_strLastAck;
        return Reply::Refused;
    }
    // The link stores the readback before the exchange hears of the packet, so it is there once
    // Ask returns. The next readback overwrites it, hence the copy.
    answer = link.g_strReadbackText;
    return Reply::Answered;
}

// The count 1 takes the first word and any other count the second: "1 command", but "0 commands"
// and "3 commands".
std::string Plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

} // namespace

ConfigReview CConfigReview::Read(CDeviceLink& link, std::string_view text) {
    ConfigReview review;
    std::vector<std::string> unreadable;
    std::string request;
    std::string reply;
    // Each round either ends or takes one more name as unreadable, so there are at most as many
    // rounds as commands.
    const std::size_t nRounds = CConfigText::Commands(text).size() + 1;
    for (std::size_t round = 0; round < nRounds; ++round) {
        request = CConfigDiff::ReadbackRequest(text, unreadable);
        // The request is rebuilt from the whole text in each round, so answers kept from the round
        // before would come in twice.
        reply.clear();
        std::vector<std::string> questions;
        if (request.find('?') == std::string::npos) {
            break; // nothing readable is left to ask
        }
        if (!CConfigText::SplitIntoRequests(request, questions)) {
            review.strNote = "a command is longer than one request; nothing was read back";
            reply.clear();
            break;
        }
        bool bAgain = false;
        // The first question without a usable answer ends the round. Answers gathered before it
        // stay in reply and are still compared when no further round follows.
        for (const std::string& question : questions) {
            std::string answer;
            std::string refused;
            std::string ackText;
            const Reply got = Ask(link, question, answer, refused, ackText);
            if (got == Reply::Answered) {
                reply += answer;
                continue;
            }
            // On true the refused name has joined unreadable, and the next round asks for less. On
            // false the refusal cannot be pinned to a name, so asking again would not help and the
            // note carries it.
            if (got == Reply::Refused && CConfigDiff::TakeRefusal(question, refused, unreadable)) {
                bAgain = true;
            } else if (got == Reply::Refused) {
                review.strNote = "the instrument refused the readback (" + ackText + ")";
            } else {
                review.strNote = "the instrument did not answer the readback within " +
                                 std::to_string(kReplyWaitMs / 1000) + " s";
            }
            break;
        }
        if (!bAgain) {
            break;
        }
    }
    // Reached on every way out of the loop, so the rows are built from whatever was read even when
    // strNote reports a failure.
    review.rows = CConfigDiff::Compare(text, request, reply, unreadable);
    return review;
}

std::string CConfigReview::NothingToSendReason(const std::string& path) {
    std::error_code error;
    // A file whose size cannot be read sets error and gets the second sentence, not the claim that
    // it is empty.
    if (std::filesystem::file_size(path, error) == 0 && !error) {
        return path + " is empty";
    }
    return path + " has no commands in a [" + std::string(CConfigFile::kSectionName) + "] section";
}

std::string CConfigReview::ResultText(const OperationResult& result, std::size_t nCommands, bool bKept,
                                      const std::string& strAck) {
    const std::string how = bKept ? "TEXT CONFIGURATION: kept after a restart"
                                  : "TEXT CONFIGURATION NOSAVE: not kept after a restart";
    // The order of these cases matters: first success, then the failures where nothing went out,
    // then a single request, then a stop part way. The last sentence is right only because the
    // cases above have returned.
    if (Succeeded(result)) {
        return Plural(nCommands, "command", "commands") + " sent and acknowledged (" + how + ").";
    }
    const bool bRefused = result.failure == OperationFailure::Refused;
    if (result.failure == OperationFailure::BadInput) {
        if (nCommands == 0) {
            return "Nothing was sent: the configuration holds no commands.";
        }
        ConfigWriteResult problem;
        problem.strProblem = result.strText + ".";
        return problem.ProblemText();
    }
    if (result.failure == OperationFailure::NotReady) {
        return "Nothing was sent: " + result.strText + ".";
    }
    if (result.nOf == 1) {
        if (bRefused) {
            return "The instrument refused the configuration: " + strAck + ".";
        }
        return "The configuration was sent, but the instrument did not acknowledge it within " +
               std::to_string(CDeviceLink::kConfigAckWaitMs / 1000) + " s.";
    }
    if (result.nApplied < result.nOf) {
        ConfigWriteResult problem;
        problem.nParts = result.nOf;
        problem.nAcknowledged = result.nApplied;
        // nApplied counts the acknowledged requests, so the failed one is the next. With nApplied
        // 2 and nOf 5 this says "request 3 of 5", and ProblemText adds that 2 were applied.
        problem.strProblem =
            "request " + std::to_string(result.nApplied + 1) + " of " + std::to_string(result.nOf) +
            (bRefused ? " was refused (" + strAck + ")." : std::string(" was not acknowledged."));
        return problem.ProblemText();
    }
    // Every request was acknowledged; the read-back of what the text sets did not bear it out.
    return "All " + std::to_string(result.nOf) +
           " requests of the configuration were acknowledged, but it was not confirmed: " + result.strText +
           ".";
}
