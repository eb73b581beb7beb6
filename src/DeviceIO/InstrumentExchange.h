#pragma once
// One request to an instrument and the reply that answers it: sent, awaited, sent again as the
// timing allows, and ended by its deadline. The protocol has no request number, so replies are
// matched by order and by what they say:
//   - each reply is taken by one request at most; one that comes while no request waits, or
//     after its request took its answer, is a stray and is dropped (counted in Strays());
//   - before a request goes out, the replies still owed to earlier ones (a time-out that was
//     only a slow instrument, a resend) are awaited up to about the slowest round trip seen,
//     and what has already arrived is handled, so none of them answers the new request;
//   - a copy of a reply follows it closely: a request that takes an acknowledge, and any request
//     on a link that has sent a stray, first waits until the line has been quiet a settle time;
//   - a refusal (an acknowledge with an error code) answers a request only when the command it
//     sends back is part of that request; a readback only when it names what was asked.
//
// Request() is asynchronous: it returns at once and calls the completion from the event loop
// (or from inside Request when it ends at once), without nested event loops. Ask() is the same
// request for a caller that blocks (the terminal client): it runs an event loop until the
// completion. Requests made while one is under way wait their turn, in order. One exchange per
// session, on the session's thread.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol/Packet.h"
#include "Protocol/PacketParser.h"

#include <QEventLoop>

// Runs `start`, which begins an asynchronous request or operation and is given its completion, and
// serves events until the completion has come: the blocking form of every asynchronous call of the
// layer. Bounded by the timing of what `start` began.
template <typename Result, typename Start> Result WaitForCompletion(Start&& start) {
    Result result{};
    bool bDone = false;
    QEventLoop loop;
    start([&](const Result& r) {
        result = r;
        bDone = true;
        loop.quit();
    });
    while (!bDone) {
        loop.exec();
    }
    return result;
}

// How long a request may take; given with every request.
struct ExchangeTiming {
    int nRetries = 2;      // sends after the first when no answer came within the time-out
    int nTimeoutMs = 1000; // per attempt
    // The request ends by this time whatever the time-out and retries allow; one that would
    // start after it sends nothing.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // The quiet time awaited after the last reply before sending; unset: a tenth of the
    // time-out, 5 to 50 ms, when the rule above asks for one.
    std::optional<int> nSettleMs;

    // No retry, ending by `budget` from now (a caller with a budget of its own).
    static ExchangeTiming Within(std::chrono::milliseconds budget, int nTimeoutMs);
    int SettleMs() const;
};

// The reply a request took, as far as its caller needs it; the packet itself is overwritten by
// the next reply.
struct ExchangeAnswer {
    PacketKind kind = PK_ERROR;
    int nAckCode = 0;
    std::string strAck;     // the acknowledge's text, with what a refusal sent back
    std::string strAckData; // what a refusal sent back (the refused command)
    std::string strData;    // the reply's data as received (a readback's text, a refusal's command)
    std::chrono::system_clock::time_point received;
    bool Refused() const { return kind == PK_ACK && nAckCode != 0; }
    // "the instrument refused: ACK: ..." for a refusal.
    std::string RefusalText() const;
};

// What a request waits for.
struct ExchangeRequest {
    std::function<void()> send;    // sends the request; called once per attempt
    std::vector<PacketKind> kinds; // the replies that answer it (PK_ACK: an OK acknowledge too)
    std::string text;              // what it sends, to tell whose a refusal or readback is
    // When set, decides alone whether a reply answers (and may keep what it needs of it).
    std::function<bool(PacketKind, const RxPacket&)> accept;
};

enum class ExchangeEnd {
    Answered,    // a reply answered (a refusal included: see ExchangeAnswer::Refused)
    NoReply,     // nothing answered within the timing
    NotSent,     // the deadline had passed before anything went out
    Lost,        // the serial port or USB device is away
    PortRefused, // the network said nothing listens at the instrument's port
    Cancelled,   // Cancel() (an interrupt), or the exchange went away
};

struct ExchangeResult {
    ExchangeEnd end = ExchangeEnd::NoReply;
    ExchangeAnswer answer;
    std::string strError; // why it did not end Answered, for the operator
    int nAttempts = 0;
    bool Answered() const { return end == ExchangeEnd::Answered; }
};

// The matching rules alone, std only: whether a reply of `kind` answers `request`.
class CReplyMatch {
public:
    static bool Answers(const ExchangeRequest& request, PacketKind kind, const RxPacket& packet);
    // A refusal names what it refused; it fits when that is part of `request` (any case), or
    // when there is nothing to tell it by (no data, no request text).
    static bool RefusalFits(const RxPacket& packet, std::string_view request);
    // The acknowledge's text ("ACK: Unrecognized Command - XXXX=1;").
    static std::string AckText(const RxPacket& packet);
};

// What the exchange needs of the instrument it talks to (the session gives it; tests fake it).
class IExchangeChannel {
public:
    virtual bool AnswersInsideSend() const = 0; // USB: the reply is handled inside the send
    virtual bool TransportLost() const = 0;
    virtual bool CanSendWhileLost() const = 0; // a lost USB device is looked for by a transfer
    virtual std::string LostText() const = 0;
    virtual bool SendRefused() const = 0; // an ICMP report since ClearRefused
    virtual void ClearRefused() = 0;
    virtual std::string RefusedText() const = 0;
    virtual void ServePending() = 0; // handle what has arrived and not been read

protected:
    ~IExchangeChannel() = default;
};

class CInstrumentExchange : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(const ExchangeResult&)>;

    explicit CInstrumentExchange(IExchangeChannel& channel, QObject* pParent = nullptr);
    ~CInstrumentExchange() override;

    // Asynchronous: queued behind the request under way, if any. Returns the request's number,
    // for Cancel.
    std::uint64_t Request(ExchangeRequest request, const ExchangeTiming& timing, Completion done);
    // Blocking: the same request, waited for in an event loop of its own.
    ExchangeResult Ask(ExchangeRequest request, const ExchangeTiming& timing);
    // The usual request: `send`, answered by a reply of `kinds` (PK_ACK: an OK acknowledge as
    // well as a refusal that fits `text`).
    ExchangeResult Ask(std::function<void()> send, std::initializer_list<PacketKind> kinds,
                       const ExchangeTiming& timing, std::string_view text = {});

    // Ends the request under way and every queued one as Cancelled ("interrupted"); requests
    // made after it go on as usual.
    void Cancel();
    // Ends the one request `nId` (under way or queued) as Cancelled; false when it has ended.
    bool Cancel(std::uint64_t nId);
    bool Busy() const { return m_phase != Phase::Idle || !m_queue.empty(); }

    // Every dispatched reply goes here (the session's link hands them over).
    void OnReply(PacketKind kind, const RxPacket& packet);
    // The transport went away or came back, or the network refused: the request re-checks.
    void OnTransportEvent();

    // Replies taken by no request so far (late ones, copies, ones nobody asked for).
    std::uint64_t Strays() const { return m_nStrays; }
    // Longest time from a request to its answer so far.
    int SlowestMs() const { return m_nSlowestMs; }

private:
    enum class Phase { Idle, Draining, Settling, Waiting };
    struct Pending {
        std::uint64_t nId = 0;
        ExchangeRequest request;
        ExchangeTiming timing;
        Completion done;
    };
    using Clock = std::chrono::steady_clock;

    void StartNext();
    void Step();
    void Attempt();
    void Finish(ExchangeEnd end, std::string strError = {});
    void ArmUntil(Clock::time_point when);
    Clock::time_point Clip(Clock::time_point when) const;
    std::string NoReplyText(Clock::time_point now) const;

    IExchangeChannel& m_channel;
    QTimer m_timer;
    std::deque<Pending> m_queue;
    std::optional<Pending> m_current;
    Phase m_phase = Phase::Idle;
    bool m_bInStart = false;
    ExchangeAnswer m_answer;
    bool m_bTaken = false;
    bool m_bUnreadable = false;
    bool m_bCut = false;
    int m_nAttempts = 0;
    Clock::time_point m_start;
    Clock::time_point m_phaseStart;
    Clock::time_point m_firstSend; // the first attempt's (or the end of the waits before it)
    int m_nOwedMs = 0;             // spent waiting for a reply owed to an earlier request
    int m_nQuietMs = 0;            // spent waiting for the line to go quiet, beyond one settle time
    Clock::time_point m_attemptEnd;
    Clock::time_point m_phaseEnd;

    // Across requests.
    int m_nUnanswered = 0; // requests sent whose reply has not come
    int m_nSlowestMs = 0;
    int m_nLastTimeoutMs = 1000;
    std::uint64_t m_nStrays = 0;
    std::uint64_t m_nLastId = 0;
    Clock::time_point m_lastSend;
    Clock::time_point m_lastReply;
    bool m_bEverReplied = false;
};
