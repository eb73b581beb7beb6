/*
 * Turns jobs on the instrument that need several packets into chains of requests, in which the
 * completion of one request sends the next. Input is checked before the first request, and a
 * request that goes unanswered or is refused normally ends the chain with a failed
 * OperationResult. Readback text is not taken from the exchange's result but fetched from the
 * session inside the completion. Longer runs keep their progress in a heap State that the
 * completions share. Backup builds on ReadBackSettings, which, like the check after a write in
 * several requests, runs on AskReadbacks. The completions hold a plain pointer to the session, so
 * it must outlive an operation under way.
 */
#include "DeviceIO/InstrumentOperations.h"

#include <QEventLoop>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "DeviceIO/InstrumentSession.h"
#include "Files/AtomicFile.h"
#include "Files/ConfigFile.h"
#include "Protocol/AsciiText.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigDiff.h"
#include "Protocol/ConfigText.h"
#include "Protocol/SwitchCommand.h"
#include "Status/StatusRecordFormat.h"

namespace {

using Done = CInstrumentOperations::Done;

// Leaves bOk false and both request counts at zero; a write in several requests fills the counts
// in afterwards through its own finish step.
OperationResult Failed(OperationFailure failure, std::string text) {
    OperationResult result;
    result.failure = failure;
    result.strText = std::move(text);
    return result;
}

OperationResult Succeeded(std::string text) {
    OperationResult result;
    result.bOk = true;
    result.strText = std::move(text);
    return result;
}

// The failure of a request that did not end in the answer wanted: unanswered, or refused.
OperationResult FromExchange(const ExchangeResult& result) {
    // Call this only once the wanted answer has been ruled out: it does not look for success, so
    // an answer of whatever kind is reported as Refused.
    if (!result.Answered()) {
        return Failed(OperationFailure::NoAnswer, result.strError);
    }
    return Failed(OperationFailure::Refused, result.answer.RefusalText());
}

// The session is captured by reference and must still exist when the exchange calls send. The
// kinds name the packets that answer the request, yet completions waiting for a readback must also
// expect an acknowledge, which is how a refusal arrives.
ExchangeRequest TextRequest(CInstrumentSession& session, int nCommand, std::string text,
                            std::vector<PacketKind> kinds) {
    ExchangeRequest request;
    // The lambda takes its own copy of the text here, before the move below empties the parameter.
    // Swapping the two would send an empty command.
    request.send = [&session, nCommand, text] { session.Link().SendCommandText(nCommand, text); };
    request.kinds = std::move(kinds);
    request.text = std::move(text);
    return request;
}

// Sends each of `questions` as a readback request in turn and gathers the readbacks; `done`
// gets the exchange that ended the run (the last one answered, or the first that failed or was
// refused) and the gathered text.
void AskReadbacks(CInstrumentSession& session, std::vector<std::string> questions,
                  const ExchangeTiming& timing,
                  std::function<void(const ExchangeResult&, const std::string&, const std::string&)> done) {
    // Lives on the heap because the function returns while the first question is still under way.
    // next is the index of the question to send, and it moves on only after a readback has been
    // received.
    struct State {
        std::vector<std::string> questions;
        std::size_t next = 0;
        std::string gathered;
        ExchangeTiming timing;
        std::function<void(const ExchangeResult&, const std::string&, const std::string&)> done;
        std::function<void()> step;
    };
    auto state = std::make_shared<State>();
    state->questions = std::move(questions);
    state->timing = timing;
    state->done = std::move(done);
    CInstrumentSession* pSession = &session;
    // The step is stored inside the state it works on, so a strong pointer here would make the
    // state own itself and never be freed. The weak one is locked for the length of a call, and
    // the completion below holds the strong pointer between calls.
    state->step = [pSession, weak = std::weak_ptr<State>(state)] {
        const std::shared_ptr<State> s = weak.lock();
        if (!s) {
            return;
        }
        if (s->next >= s->questions.size()) {
            // The end of the run has no packet of its own, so a result is made up that passes the
            // callers' tests for an answered readback. An empty list of questions comes straight
            // here, with empty text and nothing sent.
            ExchangeResult all;
            all.end = ExchangeEnd::Answered;
            all.answer.kind = PK_CONFIG_READBACK;
            s->done(all, s->gathered, {});
            return;
        }
        const std::string question = s->questions[s->next];
        pSession->Exchange().Request(
            TextRequest(*pSession, CMD_READ_TEXT_CONFIGURATION, question, {PK_CONFIG_READBACK}), s->timing,
            [pSession, s, question](const ExchangeResult& result) {
                // An acknowledge in place of a readback is a refusal, whatever it carries. The
                // caller gets the text gathered so far and the question that failed: if the second
                // of three is refused, that is the first one's readback and the second question.
                if (!result.Answered() || result.answer.kind == PK_ACK) {
                    s->done(result, s->gathered, question);
                    return;
                }
                // Taken before the next question goes out, while the session's readback text is
                // still the answer to this one.
                s->gathered += pSession->ReadbackText();
                ++s->next;
                s->step();
            });
    };
    // A request under way holds the state; the last completion lets it go.
    state->step();
}

} // namespace

// Reads sensibly only when PartlyApplied() is true. With nApplied 2 and nOf 3 it gives "that was
// request 3 of 3; the 2 before it were applied"; the request that failed is the one after those
// applied, hence n + 1.
std::string OperationResult::PartlyAppliedText() const {
    const std::size_t n = nApplied;
    return "that was request " + std::to_string(n + 1) + " of " + std::to_string(nOf) + "; the " +
           (n == 1 ? "one" : std::to_string(n)) + " before it " + (n == 1 ? "was" : "were") + " applied";
}

// Hands start a completion and returns the result passed to it, so start must pass that completion
// on to an operation that calls it.
OperationResult CInstrumentOperations::Wait(const std::function<void(Done)>& start) {
    return WaitForCompletion<OperationResult>([&](Done done) { start(std::move(done)); });
}

// Sends the parts strictly one at a time. Bad input calls done before this function returns, with
// both request counts still zero, so a caller must be ready for a completion that comes at once.
void CInstrumentOperations::WriteConfiguration(const std::string& text, bool bKeep,
                                               const ExchangeTiming& timing, Done done) {
    std::vector<std::string> parts;
    if (text.empty()) {
        done(Failed(OperationFailure::BadInput, "the configuration holds no commands; nothing was sent"));
        return;
    }
    if (!CConfigText::SplitIntoRequests(text, parts)) {
        done(Failed(OperationFailure::BadInput, "a command is longer than one request (" +
                                                    std::to_string(CConfigText::kMaxRequestText) +
                                                    " bytes); nothing was sent"));
        return;
    }
    // nApplied is both the count of requests acknowledged and the index of the next part to send.
    // The whole text is kept beside its parts because the confirmation and the count of commands
    // work on the full text.
    struct State {
        std::vector<std::string> parts;
        std::string text;
        int nCommand = 0;
        bool bKeep = true;
        std::size_t nApplied = 0;
        ExchangeTiming timing;
        Done done;
    };
    auto state = std::make_shared<State>();
    state->parts = std::move(parts);
    state->text = text;
    // Whether the settings are kept is decided by the command number alone; the text sent is the
    // same. bKeep is stored only to word the result.
    state->nCommand = bKeep ? CMD_TEXT_CONFIGURATION : CMD_TEXT_CONFIGURATION_NOSAVE;
    state->bKeep = bKeep;
    state->timing = timing;
    state->done = std::move(done);
    CInstrumentSession* pSession = &m_session;

    // Every ending after the first request goes through here, so that the result carries the
    // counts. If the second of three requests is refused, nApplied is 1 and nOf is 3, and
    // PartlyApplied() holds. If only the confirmation fails, both are 3 and it does not.
    const auto finish = [](const std::shared_ptr<State>& s, OperationResult result) {
        result.nApplied = s->nApplied;
        result.nOf = s->parts.size();
        s->done(result);
    };
    const auto confirm = [pSession, finish](const std::shared_ptr<State>& s) {
        // Acknowledges carry no request number: a write in several requests is confirmed by
        // reading back what it sets.
        std::vector<std::string> questions;
        CConfigText::SplitIntoRequests(CConfigText::ConfirmationReadback(s->text), questions);
        AskReadbacks(
            *pSession, std::move(questions), s->timing,
            [s, finish](const ExchangeResult& result, const std::string& readback, const std::string&) {
                if (!result.Answered() || result.answer.kind == PK_ACK) {
                    OperationResult failed = FromExchange(result);
                    // Tells the operator that the writes themselves were acknowledged and that it
                    // was the check after them that failed.
                    failed.strText = "reading the settings back: " + failed.strText;
                    finish(s, failed);
                    return;
                }
                std::string mismatch;
                if (!CConfigText::ConfirmWrite(s->text, readback, mismatch)) {
                    finish(s, Failed(OperationFailure::NotConfirmed,
                                     "the instrument did not take every setting: " + mismatch));
                    return;
                }
                // Commands are counted by their closing semicolons, so "A=1;B=2;" counts as 2.
                const std::size_t nCommands = std::count(s->text.begin(), s->text.end(), ';');
                finish(s, Succeeded(std::to_string(nCommands) + " commands sent" +
                                    (s->bKeep ? "" : " (not kept)")));
            });
    };
    // The function refers to itself weakly to avoid owning itself. This local pointer keeps it
    // alive for the first call, and each request's completion then holds a strong one until the
    // next step has run.
    auto step = std::make_shared<std::function<void(const std::shared_ptr<State>&)>>();
    *step = [pSession, finish, confirm, weakStep = std::weak_ptr(step)](const std::shared_ptr<State>& s) {
        // With three parts, nApplied goes 0, 1, 2 as they are sent and reaches 3 here, which
        // starts the confirmation. A single part needs none, since its acknowledge can belong to
        // no other request of this write.
        if (s->nApplied == s->parts.size()) {
            if (s->parts.size() > 1) {
                confirm(s);
            } else {
                const std::size_t nCommands = std::count(s->text.begin(), s->text.end(), ';');
                finish(s, Succeeded(std::to_string(nCommands) + " commands sent" +
                                    (s->bKeep ? "" : " (not kept)")));
            }
            return;
        }
        const std::string& part = s->parts[s->nApplied];
        pSession->Exchange().Request(TextRequest(*pSession, s->nCommand, part, {PK_ACK}), s->timing,
                                     [s, finish, next = weakStep.lock()](const ExchangeResult& result) {
                                         // Here the acknowledge is the answer wanted, so its
                                         // content decides through Refused(). The readback
                                         // completions differ: for them the mere arrival of an
                                         // acknowledge is a refusal.
                                         if (!result.Answered() || result.answer.Refused()) {
                                             finish(s, FromExchange(result));
                                             return;
                                         }
                                         ++s->nApplied;
                                         (*next)(s);
                                     });
    };
    (*step)(state);
}

void CInstrumentOperations::Readback(const std::string& request, const ExchangeTiming& timing, Done done) {
    CInstrumentSession* pSession = &m_session;
    m_session.Exchange().Request(
        TextRequest(m_session, CMD_READ_TEXT_CONFIGURATION, request, {PK_CONFIG_READBACK}), timing,
        [pSession, done = std::move(done)](const ExchangeResult& result) {
            if (!result.Answered() || result.answer.kind == PK_ACK) {
                done(FromExchange(result));
                return;
            }
            // The same readback is returned in two forms: the report for the operator in strText,
            // and the text as received in strData for callers that go on working with it.
            OperationResult ok = Succeeded(pSession->ReadbackReport());
            ok.strData = pSession->ReadbackText();
            done(ok);
        });
}

void CInstrumentOperations::ReadSettings(const std::string& names, const ExchangeTiming& timing, Done done) {
    std::string request;
    std::string error;
    // Names that cannot be turned into a request end here with the parser's own message, before
    // anything is sent.
    if (!CConfigText::SettingsRequest(names, request, error)) {
        done(Failed(OperationFailure::BadInput, error));
        return;
    }
    Readback(request, timing, std::move(done));
}

void CInstrumentOperations::ReadBackSettings(const std::string& text, const ExchangeTiming& timing,
                                             SettingsReadback& readback, Done done) {
    // Holds a plain pointer to the caller's SettingsReadback, which must therefore stay alive
    // until done has been called. Backup ensures this by letting its completion share ownership of
    // it.
    struct State {
        std::string text;
        std::size_t nRounds = 0;
        std::size_t round = 0;
        ExchangeTiming timing;
        SettingsReadback* pReadback = nullptr;
        Done done;
    };
    auto state = std::make_shared<State>();
    state->text = text;
    // Each round either ends or takes one more name as unreadable, so there are at most as many
    // rounds as commands.
    state->nRounds = CConfigText::Commands(text).size() + 1;
    state->timing = timing;
    state->pReadback = &readback;
    state->done = std::move(done);
    // Clears what an earlier use left behind; names still listed as unreadable would otherwise be
    // left out of this request too.
    readback = SettingsReadback{};
    CInstrumentSession* pSession = &m_session;
    auto round = std::make_shared<std::function<void(const std::shared_ptr<State>&)>>();
    *round = [pSession, weakRound = std::weak_ptr(round)](const std::shared_ptr<State>& s) {
        SettingsReadback& r = *s->pReadback;
        // Guards against an endless run of refusals. A text of three commands gives nRounds 4:
        // three rounds may each lose a name, the fourth finds nothing left to ask or succeeds, and
        // a fifth would end here.
        if (s->round++ >= s->nRounds) {
            s->done(Failed(OperationFailure::Refused, "the instrument refused to read back every name"));
            return;
        }
        // Each round asks again for everything still readable, not just the rest, so the reply
        // starts empty. That keeps strRequest and strReply from the same round, which Backup
        // relies on when it compares them.
        r.strRequest = CConfigDiff::ReadbackRequest(s->text, r.unreadable);
        r.strReply.clear();
        if (r.strRequest.find('?') == std::string::npos) {
            s->done(Succeeded({})); // nothing readable is left to ask
            return;
        }
        std::vector<std::string> questions;
        if (!CConfigText::SplitIntoRequests(r.strRequest, questions)) {
            s->done(Failed(OperationFailure::BadInput, "a command is longer than one request (" +
                                                           std::to_string(CConfigText::kMaxRequestText) +
                                                           " bytes)"));
            return;
        }
        AskReadbacks(
            *pSession, std::move(questions), s->timing,
            [s, next = weakRound.lock()](const ExchangeResult& result, const std::string& gathered,
                                         const std::string& question) {
                SettingsReadback& rb = *s->pReadback;
                // Stored before the result is looked at, so after a failure the caller still has
                // what was read in the last round.
                rb.strReply = gathered;
                if (!result.Answered()) {
                    s->done(FromExchange(result));
                    return;
                }
                if (result.answer.kind == PK_ACK) {
                    // Adds the refused name to the unreadable ones, using the question and the
                    // acknowledge's data. If no name can be taken from them, another round would
                    // ask the same again, so the operation ends as refused.
                    if (!CConfigDiff::TakeRefusal(question, result.answer.strAckData, rb.unreadable)) {
                        s->done(FromExchange(result));
                        return;
                    }
                    (*next)(s); // again without the name refused
                    return;
                }
                s->done(Succeeded({}));
            });
    };
    (*round)(state);
}

// Two requests in a row: for HVSE switched on, "HVSE=ON;" is sent and, once acknowledged,
// "HVSE=?;" asks for the state. The acknowledge alone is not taken as success.
void CInstrumentOperations::Switch(const std::string& name, bool bOn, const ExchangeTiming& timing,
                                   Done done) {
    const std::string readbackName = CSwitchCommand::ReadbackName(name);
    if (readbackName.empty()) {
        done(Failed(OperationFailure::BadInput, CSwitchCommand::UnknownText(name)));
        return;
    }
    const std::string wanted = bOn ? "ON" : "OFF";
    const std::string command = readbackName + "=" + wanted + ";";
    CInstrumentSession* pSession = &m_session;
    // Uses the same command number as a configuration write with bKeep set, so a switch is kept in
    // the same way. The completion captures its values by copy, because the locals are gone by the
    // time it runs.
    m_session.Exchange().Request(
        TextRequest(m_session, CMD_TEXT_CONFIGURATION, command, {PK_ACK}), timing,
        [pSession, readbackName, wanted, timing, done = std::move(done)](const ExchangeResult& sent) {
            if (!sent.Answered() || sent.answer.Refused()) {
                done(FromExchange(sent));
                return;
            }
            pSession->Exchange().Request(
                TextRequest(*pSession, CMD_READ_TEXT_CONFIGURATION, readbackName + "=?;",
                            {PK_CONFIG_READBACK}),
                timing, [pSession, readbackName, wanted, done](const ExchangeResult& asked) {
                    if (!asked.Answered() || asked.answer.kind == PK_ACK) {
                        done(FromExchange(asked));
                        return;
                    }
                    const std::string value =
                        CConfigText::GetConfigValue(readbackName, pSession->ReadbackText());
                    OperationResult result;
                    // Filled in before the comparison, so the state reported is returned in either
                    // case: a switch to ON that did not take gives strData "HVSE=OFF" with
                    // NotConfirmed.
                    result.strData = readbackName + "=" + value;
                    if (value != wanted) {
                        result.failure = OperationFailure::NotConfirmed;
                        result.strText = "the instrument reports " + readbackName + "=" + value +
                                         " after the switch to " + wanted;
                    } else {
                        result.bOk = true;
                        result.strText = result.strData;
                    }
                    done(result);
                });
        });
}

void CInstrumentOperations::StatusReport(const std::string& folder, const ExchangeTiming& timing, Done done) {
    CInstrumentSession* pSession = &m_session;
    ExchangeRequest status;
    status.send = [pSession] { pSession->Link().SendCommand(CMD_SEND_STATUS); };
    // Both status kinds are accepted as an answer, so a processor status ends the request with a
    // text of its own below instead of being passed over.
    status.kinds = {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS};
    m_session.Exchange().Request(
        std::move(status), timing,
        [pSession, folder, timing, done = std::move(done)](const ExchangeResult& asked) {
            if (!asked.Answered() || asked.answer.kind == PK_ACK) {
                done(FromExchange(asked));
                return;
            }
            if (asked.answer.kind != PK_ARRAY_STATUS) {
                done(Failed(
                    OperationFailure::NotConfirmed,
                    "the instrument answered with the processor status; the report needs the array status"));
                return;
            }
            const CDeviceLink& link = pSession->Link();
            // Checked before the supplies are asked for, so a short status ends the operation
            // without a further request and no report is written from it.
            if (link.StatusIncomplete()) {
                done(Failed(OperationFailure::NotConfirmed,
                            "incomplete status reply: " + std::to_string(link.m_nStatusBytes) + " of " +
                                std::to_string(link.m_nStatusLayoutBytes) + " bytes"));
                return;
            }
            pSession->Exchange().Request(
                TextRequest(*pSession, CMD_READ_TEXT_CONFIGURATION, std::string(CConfigText::kSupplyReadback),
                            {PK_CONFIG_READBACK}),
                timing, [pSession, folder, done](const ExchangeResult& supplies) {
                    if (!supplies.Answered() || supplies.answer.kind == PK_ACK) {
                        done(FromExchange(supplies));
                        return;
                    }
                    CDeviceLink& link = pSession->Link();
                    // A given folder replaces the link's own folder source just for this one
                    // report. The old source is put back before done runs, on failure as well, so
                    // the completion and later reports find the link as it was.
                    std::function<std::string()> saved = link.m_reportFolder;
                    if (!folder.empty()) {
                        link.m_reportFolder = [folder] { return folder; };
                    }
                    std::string path;
                    // The path is used in both outcomes: as the success text, and in the message
                    // when the file could not be written.
                    const bool bWritten = link.WriteStatusReport(&path);
                    link.m_reportFolder = std::move(saved);
                    if (!bWritten) {
                        done(Failed(OperationFailure::NotWritten, "cannot write " + path));
                        return;
                    }
                    done(Succeeded(path));
                });
        });
}

void CInstrumentOperations::Backup(const std::string& path, const ExchangeTiming& timing, Done done) {
    // Shared because ReadBackSettings keeps only a pointer to it and this function returns at
    // once. The completion captures the shared pointer, so the readback lives as long as the
    // operation does.
    auto readback = std::make_shared<SettingsReadback>();
    ReadBackSettings(
        std::string(CConfigText::kBackupReadback), timing, *readback,
        [readback, path, done = std::move(done)](const OperationResult& read) {
            if (!read.bOk) {
                done(read);
                return;
            }
            // Every name asked comes back with a value that a configuration file can hold, or
            // the file is not made: a file that looks whole but is not would restore less than
            // it claims.
            const std::vector<ConfigCommand> settings = CConfigText::Commands(readback->strReply);
            const std::vector<ConfigCommand> names = CConfigText::Commands(readback->strRequest);
            // The counts must agree before the loop below may pair question and answer by index.
            // Names refused along the way are missing from both sides, so they do not cause a
            // mismatch here.
            if (settings.size() != names.size()) {
                done(Failed(OperationFailure::NotConfirmed,
                            "the instrument read back " + std::to_string(settings.size()) + " of the " +
                                std::to_string(names.size()) + " settings asked for; nothing was written"));
                return;
            }
            std::string body;
            for (std::size_t i = 0; i < settings.size(); ++i) {
                const std::string_view value = settings[i].value;
                // Rejects values that reading a line of the file would change or cut: empty ones,
                // those with a line break or a zero byte, and those with a space at either end.
                // The explicit length 3 is needed because the zero byte would otherwise end the
                // character list.
                const bool bFileSafe =
                    !value.empty() &&
                    value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos &&
                    value.front() != ' ' && value.back() != ' ';
                // Answers must come in the order asked, with case ignored in the names. One bad
                // entry drops the whole backup, and since the file is written only after the loop,
                // nothing is left half done.
                if (!AsciiText::EqualsIgnoringCase(settings[i].name, names[i].name) || !bFileSafe) {
                    done(Failed(OperationFailure::NotConfirmed,
                                "the instrument read back \"" + std::string(settings[i].name) + "=" +
                                    std::string(value) + ";\" for " + std::string(names[i].name) +
                                    ", which a configuration file cannot give back; nothing was written"));
                    return;
                }
                body += std::string(settings[i].name) + "=" + std::string(value) + "\r\n";
            }
            OperationResult result;
            for (const std::string& name : readback->unreadable) {
                result.notes.push_back("the instrument does not read back " + name +
                                       "; it is left out of the file");
            }
            // The contents are returned in strData whether or not a path is given, and also when
            // writing fails. Without a path, strText stays empty on success.
            result.strData = "; QMD416 configuration read back from the instrument at " +
                             CStatusRecordFormat::Now() + "\r\n" +
                             "; qmd416ctl config send FILE gives it back.\r\n" + "[" +
                             std::string(CConfigFile::kSectionName) + "]\r\n" + body;
            if (!path.empty()) {
                std::string error;
                if (!CAtomicFile::Write(path, result.strData, error)) {
                    result.failure = OperationFailure::NotWritten;
                    result.strText = error;
                    done(result);
                    return;
                }
                result.strText = std::to_string(settings.size()) + " settings written to " + path;
            }
            result.bOk = true;
            done(result);
        });
}
