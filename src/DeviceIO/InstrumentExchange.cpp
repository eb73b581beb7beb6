/*
 * Sends instrument requests one at a time over a shared channel and decides which incoming reply
 * ends which request. A request moves from the queue into m_current, waits out owed replies
 * (Draining) and line noise (Settling), then is sent and awaited (Waiting). Step() drives these
 * phases from one timer, Attempt() does each send, and Finish() reports the result and starts the
 * next in the queue. OnReply() only records what came; the decision to finish is taken later in
 * Step(). The counts of unanswered sends, strays and the slowest answer outlive a request and set
 * how long the next one holds back.
 */
#include "DeviceIO/InstrumentExchange.h"

#include <QEventLoop>

#include <algorithm>
#include <cstdio>

#include "Protocol/AsciiText.h"
#include "Protocol/ConfigText.h"

namespace {

// %g drops trailing zeros: 1000 gives "1 s" and 1750 gives "1.75 s".
std::string SecondsText(long long milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(milliseconds) / 1000.0);
    return text;
}

} // namespace

// The budget runs from this call, not from the send, so time spent queued behind another request
// uses it up too.
ExchangeTiming ExchangeTiming::Within(std::chrono::milliseconds budget, int nTimeoutMs) {
    ExchangeTiming timing;
    timing.nRetries = 0;
    timing.nTimeoutMs = nTimeoutMs;
    timing.deadline = std::chrono::steady_clock::now() + budget;
    return timing;
}

// A set value is only kept from going negative. Otherwise a time-out of 200 gives 20 ms, 1000
// gives 50 (100 before the clamp) and 20 gives 5 (2 before it).
int ExchangeTiming::SettleMs() const {
    return nSettleMs ? std::max(0, *nSettleMs) : std::clamp(nTimeoutMs / 10, 5, 50);
}

std::string ExchangeAnswer::RefusalText() const {
    return "the instrument refused: " + (strAck.empty() ? std::string("ACK") : strAck);
}

// The whole of the returned data must occur in the request: "xxxx=1;" fits a request
// "YYYY=2;XXXX=1;", but not one that only sent "XXXX=2;".
bool CReplyMatch::RefusalFits(const RxPacket& packet, std::string_view request) {
    if (packet.pid2 == 0 || packet.len == 0 || request.empty()) {
        return true; // without data (or without a request text) it cannot be told apart
    }
    const std::string_view refused(reinterpret_cast<const char*>(packet.data), packet.len);
    const auto it = std::search(request.begin(), request.end(), refused.begin(), refused.end(),
                                [](char a, char b) { return AsciiText::Lower(a) == AsciiText::Lower(b); });
    return it != request.end();
}

std::string CReplyMatch::AckText(const RxPacket& packet) {
    std::string text = CPacketParser::AckErrorText("ACK", packet.pid2);
    if (packet.len > 0) {
        text += " - ";
        text.append(reinterpret_cast<const char*>(packet.data), packet.len);
    }
    return text;
}

// A refusal is tested without looking at `kinds`, so a request that waits only for a readback
// still ends at once when its command is refused.
bool CReplyMatch::Answers(const ExchangeRequest& request, PacketKind kind, const RxPacket& packet) {
    if (request.accept) {
        return request.accept(kind, packet);
    }
    const auto wanted = [&](PacketKind k) {
        return std::find(request.kinds.begin(), request.kinds.end(), k) != request.kinds.end();
    };
    switch (kind) {
    case PK_ERROR:
        return false;
    case PK_ACK:
        // An OK acknowledge answers only a write; a refusal answers any request it fits.
        return packet.pid2 == 0 ? wanted(PK_ACK) : RefusalFits(packet, request.text);
    case PK_CONFIG_READBACK:
        return wanted(kind) &&
               (request.text.empty() ||
                CConfigText::ReadbackAnswers(
                    request.text, std::string_view(reinterpret_cast<const char*>(packet.data), packet.len)));
    default:
        return wanted(kind);
    }
}

CInstrumentExchange::CInstrumentExchange(IExchangeChannel& channel, QObject* pParent)
    : QObject(pParent), m_channel(channel) {
    // Single shot, because each Step() arms the timer again only if there is still something to
    // wait for.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setParent(this); // moves with the exchange to another thread
    connect(&m_timer, &QTimer::timeout, this, &CInstrumentExchange::Step);
}

CInstrumentExchange::~CInstrumentExchange() {
    // Completions are not called any more: their owners are going too.
    m_timer.stop();
    m_queue.clear();
    m_current.reset();
}

// Numbers start at 1. The completion may run before this returns, so it cannot count on the caller
// having the number yet.
std::uint64_t CInstrumentExchange::Request(ExchangeRequest request, const ExchangeTiming& timing,
                                           Completion done) {
    const std::uint64_t nId = ++m_nLastId;
    m_queue.push_back({nId, std::move(request), timing, std::move(done)});
    StartNext();
    return nId;
}

// The request under way ends through Finish(), which starts the next one; a queued one is taken
// out without disturbing the one under way.
bool CInstrumentExchange::Cancel(std::uint64_t nId) {
    if (m_current && m_current->nId == nId) {
        Finish(ExchangeEnd::Cancelled, "interrupted");
        return true;
    }
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (it->nId == nId) {
            // Moved out and erased before its completion is called: the completion may make a new
            // request, and that changes the queue under the iterator.
            Pending pending = std::move(*it);
            m_queue.erase(it);
            ExchangeResult result;
            result.end = ExchangeEnd::Cancelled;
            result.strError = "interrupted";
            if (pending.done) {
                pending.done(result);
            }
            return true;
        }
    }
    return false;
}

ExchangeResult CInstrumentExchange::Ask(ExchangeRequest request, const ExchangeTiming& timing) {
    return WaitForCompletion<ExchangeResult>(
        [&](Completion done) { Request(std::move(request), timing, std::move(done)); });
}

ExchangeResult CInstrumentExchange::Ask(std::function<void()> send, std::initializer_list<PacketKind> kinds,
                                        const ExchangeTiming& timing, std::string_view text) {
    ExchangeRequest request;
    request.send = std::move(send);
    request.kinds = kinds;
    request.text = std::string(text);
    return Ask(std::move(request), timing);
}

void CInstrumentExchange::Cancel() {
    // The queue is emptied first, or Finish() would start the next queued request instead of
    // letting it be cancelled. Requests made by the completions land in the fresh queue and are
    // kept.
    std::deque<Pending> queued;
    queued.swap(m_queue);
    if (m_current) {
        Finish(ExchangeEnd::Cancelled, "interrupted");
    }
    for (Pending& pending : queued) {
        ExchangeResult result;
        result.end = ExchangeEnd::Cancelled;
        result.strError = "interrupted";
        if (pending.done) {
            pending.done(result);
        }
    }
}

void CInstrumentExchange::StartNext() {
    // Finish() and Request() both come back here, also from inside the loop below. Returning lets
    // that loop take the next request, so a run of requests that end at once does not nest ever
    // deeper.
    if (m_bInStart) {
        return; // the loop below takes it
    }
    m_bInStart = true;
    while (!m_current && !m_queue.empty()) {
        m_current = std::move(m_queue.front());
        m_queue.pop_front();
        m_start = Clock::now();
        m_answer = ExchangeAnswer{};
        m_bTaken = false;
        m_bUnreadable = false;
        m_bCut = false;
        m_nAttempts = 0;
        m_nOwedMs = 0;
        m_nQuietMs = 0;
        m_phaseStart = m_start;
        m_firstSend = m_start;
        m_nLastTimeoutMs = m_current->timing.nTimeoutMs;
        if (m_channel.TransportLost() && !m_channel.CanSendWhileLost()) {
            m_nUnanswered = 0; // nothing can be sent; no reply is owed any more either
            Finish(ExchangeEnd::Lost, m_channel.LostText());
            continue;
        }
        // The deadline can pass while a request is still queued. Both wait times are 0 here, so
        // the text says its time was up before it could go out.
        if (m_current->timing.deadline && m_start >= *m_current->timing.deadline) {
            m_bCut = true;
            Finish(ExchangeEnd::NotSent, NoReplyText(m_start));
            continue;
        }
        // What has already arrived is handled now, as a stray, not taken for the answer.
        m_phase = Phase::Draining;
        // OnReply() lowers m_nUnanswered for each reply handled here, so a late one that is
        // already in shortens the drain or makes it unnecessary.
        m_channel.ServePending();
        if (m_channel.AnswersInsideSend()) {
            m_nUnanswered = 0;
        }
        // A reply takes at most about as long as the slowest one seen; a request that timed out
        // may still be answered that late.
        const int nAllowMs = std::max(m_current->timing.nTimeoutMs, m_nSlowestMs) * 5 / 4;
        // Counted from the last send, so time already gone is not waited again. With a time-out of
        // 1000 and a slowest answer of 1400 the limit is 1750 ms after that send; if it went out
        // 1600 ms ago, 150 ms remain.
        m_phaseEnd = Clip(m_lastSend + std::chrono::milliseconds(nAllowMs));
        Step();
    }
    m_bInStart = false;
}

// Looks at the state afresh on each call, so an early or extra wake-up does no harm: it arms the
// timer again or returns.
void CInstrumentExchange::Step() {
    if (!m_current) {
        return;
    }
    const Clock::time_point now = Clock::now();
    const ExchangeTiming& timing = m_current->timing;
    switch (m_phase) {
    case Phase::Idle:
        return;
    case Phase::Draining:
        if (m_nUnanswered > 0 && now < m_phaseEnd) {
            ArmUntil(m_phaseEnd);
            return;
        }
        // Reached when all owed replies have come or the allowance has run out; whatever is still
        // missing is written off, so it cannot delay a later request again.
        m_nUnanswered = 0;
        m_nOwedMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_phaseStart).count());
        m_phase = Phase::Settling;
        m_phaseStart = now;
        // The quiet time is bounded by one time-out from the start.
        m_phaseEnd = Clip(m_start + std::chrono::milliseconds(timing.nTimeoutMs));
        [[fallthrough]];
    case Phase::Settling: {
        const bool bAck = std::find(m_current->request.kinds.begin(), m_current->request.kinds.end(),
                                    PK_ACK) != m_current->request.kinds.end();
        // An OK acknowledge carries nothing that ties it to a request, so a late copy would pass
        // for the answer to the next write.
        if (m_bEverReplied && !m_channel.AnswersInsideSend() && (bAck || m_nStrays > 0)) {
            // Each reply moves m_lastReply and so the end of the wait. With a settle time of 50, a
            // reply 40 ms into this phase puts the send off to 90 ms, up to the limit in
            // m_phaseEnd.
            const Clock::time_point quiet = m_lastReply + std::chrono::milliseconds(timing.SettleMs());
            if (now < quiet && now < m_phaseEnd) {
                ArmUntil(std::min(quiet, m_phaseEnd));
                return;
            }
        }
        const int nQuietMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_phaseStart).count());
        // Longer than one settle time: replies kept coming.
        m_nQuietMs = nQuietMs > timing.SettleMs() ? nQuietMs : 0;
        m_firstSend = now;
        // A report left from an earlier request's send would otherwise end this one as
        // PortRefused.
        m_channel.ClearRefused();
        Attempt();
        return;
    }
    case Phase::Waiting:
        // Tested first, so an answer already taken wins over a lost transport or a time-out seen
        // in the same call.
        if (m_bTaken) {
            Finish(ExchangeEnd::Answered);
        } else if (m_channel.TransportLost()) {
            m_nUnanswered = 0;
            Finish(ExchangeEnd::Lost, m_channel.LostText());
        } else if (m_channel.SendRefused()) {
            // An ICMP port unreachable: no program has that port open, so no reply is owed.
            m_nUnanswered = 0;
            Finish(ExchangeEnd::PortRefused, m_channel.RefusedText());
        } else if (now >= m_attemptEnd) {
            Attempt();
        } else {
            ArmUntil(m_attemptEnd);
        }
        return;
    }
}

void CInstrumentExchange::Attempt() {
    const ExchangeTiming& timing = m_current->timing;
    // Bounded: one more attempt per call, at most nRetries + 1.
    while (true) {
        // With nRetries 2, sends go out at counts 0, 1 and 2, and the count of 3 ends the request.
        // A negative value still allows one send.
        if (m_nAttempts > std::max(0, timing.nRetries)) {
            Finish(ExchangeEnd::NoReply, NoReplyText(Clock::now()));
            return;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point full = now + std::chrono::milliseconds(timing.nTimeoutMs);
        m_attemptEnd = Clip(full);
        if (m_attemptEnd <= now) {
            m_bCut = true;
            Finish(m_nAttempts == 0 ? ExchangeEnd::NotSent : ExchangeEnd::NoReply, NoReplyText(now));
            return;
        }
        // Stays set once the deadline has shortened an attempt: with a time-out of 1000 and 300 ms
        // left, the attempt ends at 300, and NoReplyText() gives the measured time instead of the
        // time-out.
        m_bCut = m_bCut || m_attemptEnd < full;
        // Counted before the send: USB answers inside it.
        ++m_nUnanswered;
        ++m_nAttempts;
        m_lastSend = now;
        m_phase = Phase::Waiting;
        if (m_current->request.send) {
            m_current->request.send();
        }
        if (!m_current) {
            return; // the send cancelled it
        }
        if (!m_channel.AnswersInsideSend()) {
            // Arms the timer for the end of this attempt, or ends the request now if the send
            // already showed a loss or a refused port.
            Step();
            return;
        }
        // USB has answered inside the send, after its own pipe time-out: nothing more to wait for.
        m_nUnanswered = 0;
        if (m_bTaken || m_channel.TransportLost()) {
            Step();
            return;
        }
    }
}

void CInstrumentExchange::Finish(ExchangeEnd end, std::string strError) {
    m_timer.stop();
    m_phase = Phase::Idle;
    if (!m_current) {
        return;
    }
    // The request leaves m_current before its completion runs, so the completion can make or
    // cancel requests as if this one were gone. m_nUnanswered is left alone, so after a cancel or
    // time-out the next request still waits for the owed reply.
    Pending done = std::move(*m_current);
    m_current.reset();
    if (end == ExchangeEnd::Answered) {
        // Measured from the start of the request, so waits and resends before the answer count
        // too. It only grows, and it lengthens the drain allowance in StartNext().
        m_nSlowestMs = std::max(
            m_nSlowestMs,
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(m_lastReply - m_start).count()));
    }
    ExchangeResult result;
    result.end = end;
    // Copied before the completion is called, since a request made there resets m_answer and
    // m_nAttempts.
    result.answer = m_answer;
    result.strError = std::move(strError);
    result.nAttempts = m_nAttempts;
    if (done.done) {
        done.done(result);
    }
    // Does nothing if the completion's own request has already set the queue going.
    StartNext();
}

void CInstrumentExchange::OnReply(PacketKind kind, const RxPacket& packet) {
    m_lastReply = Clock::now();
    m_bEverReplied = true;
    // Each reply settles one send, whether it matches or not: after two sends and one reply, one
    // is still owed. The test keeps unasked copies from taking the count below zero.
    if (m_nUnanswered > 0) {
        --m_nUnanswered;
    }
    if (m_phase == Phase::Waiting && m_current && !m_bTaken) {
        if (kind == PK_ERROR) {
            // Answers nothing; a line that sends such frames is settled before each request.
            m_bUnreadable = true;
            ++m_nStrays;
        } else if (CReplyMatch::Answers(m_current->request, kind, packet)) {
            m_bTaken = true;
            m_answer.kind = kind;
            m_answer.received = std::chrono::system_clock::now();
            m_answer.strData.assign(reinterpret_cast<const char*>(packet.data), packet.len);
            if (kind == PK_ACK) {
                m_answer.nAckCode = packet.pid2;
                m_answer.strAck = CReplyMatch::AckText(packet);
                m_answer.strAckData.assign(reinterpret_cast<const char*>(packet.data), packet.len);
            }
        } else {
            ++m_nStrays;
        }
    } else {
        ++m_nStrays;
    }
    // Looked at from the event loop, after the link has finished with this reply (the next
    // request must not reset the reassembly from inside it).
    if (m_phase != Phase::Idle && !m_channel.AnswersInsideSend()) {
        m_timer.start(0);
    }
}

// Only wakes Step() through the timer, so no completion runs inside the transport's own call. When
// idle there is nothing to re-check; StartNext() looks for a loss itself.
void CInstrumentExchange::OnTransportEvent() {
    if (m_phase != Phase::Idle) {
        m_timer.start(0);
    }
}

void CInstrumentExchange::ArmUntil(Clock::time_point when) {
    // Rounded up, since 0.4 ms cut to 0 would wake Step() too early, again and again. A time
    // already past gives 0, and the one-day cap keeps the value within an int; waking at the cap
    // merely arms the timer again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now()).count();
    m_timer.start(static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000)));
}

CInstrumentExchange::Clock::time_point CInstrumentExchange::Clip(Clock::time_point when) const {
    const auto& deadline = m_current ? m_current->timing.deadline : std::nullopt;
    return deadline ? std::min(when, *deadline) : when;
}

std::string CInstrumentExchange::NoReplyText(Clock::time_point now) const {
    // The time went, all or most of it, in the waits before the request: say so, rather than give
    // the few milliseconds (or none) that were left as the time-out.
    const bool bQuiet = m_nQuietMs > m_nOwedMs;
    const int nLateMs = std::max(m_nOwedMs, m_nQuietMs);
    const std::string waitedFor = bQuiet ? "for the line to go quiet (replies kept coming)"
                                         : "for the reply still owed to the request before";
    if (m_nAttempts == 0) {
        return nLateMs > 0 ? "no request sent: all the time there was went in waiting " + waitedFor
                           : "no request sent: its time was up before it could go out";
    }
    const long long nTriedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - m_firstSend).count();
    std::string text = "no reply from the instrument";
    // With 300 ms left after 1750 ms of draining this reads "within 0.3 s, the time left after
    // waiting 1.75 s for the reply still owed to the request before".
    if (m_bCut && nLateMs > 0) {
        text += " within " + SecondsText(nTriedMs) + ", the time left after waiting " + SecondsText(nLateMs) +
                " " + waitedFor;
    } else if (!m_channel.AnswersInsideSend()) {
        text +=
            " within " +
            SecondsText(m_bCut ? nTriedMs : (m_current ? m_current->timing.nTimeoutMs : m_nLastTimeoutMs));
    }
    text += m_nAttempts <= 1 ? "" : " (" + std::to_string(m_nAttempts) + " attempts)";
    if (m_bUnreadable) {
        text += "; replies came but failed their checks (Receive Error)";
    }
    return text;
}
