// The exchange alone: every request of a case goes to a scripted instrument that answers each
// attempt with replies at given delays (or not at all), and the case says which reply each request
// took. Late replies, copies, replies of another kind, refusals of another request and cut
// deadlines must never be taken for a later request's answer.
#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceIO/InstrumentExchange.h"
#include "support/EventWait.h"

namespace {

using namespace std::chrono_literals;

struct Reply {
    int nDelayMs;
    PacketKind kind;
    int nAckCode = 0; // PK_ACK: 0 OK, else a refusal
    std::string data; // an acknowledge's or readback's data: tells which reply was taken
};

// What one request sends and what the instrument does with each of its attempts.
struct Step {
    std::vector<PacketKind> kinds;
    std::string text;
    int nRetries = 0;
    int nTimeoutMs = 60;
    int nDeadlineMs = 0;                      // 0: none
    std::vector<std::vector<Reply>> attempts; // replies per attempt; attempts past the list get none
    // Expected.
    ExchangeEnd end;
    std::string taken; // the data of the reply taken ("" when none or without data)
    int nAttempts;
};

class CScriptedChannel final : public IExchangeChannel {
public:
    bool AnswersInsideSend() const override { return false; }
    bool TransportLost() const override { return bLost; }
    bool CanSendWhileLost() const override { return false; }
    std::string LostText() const override { return "COM9 is not available"; }
    bool SendRefused() const override { return bRefused; }
    void ClearRefused() override { bRefused = false; }
    std::string RefusedText() const override { return "nothing is listening"; }
    void ServePending() override {}

    bool bLost = false;
    bool bRefused = false;
};

class ExchangeTest : public ::testing::Test {
protected:
    // Sends the request of `step` (attempt n gets attempts[n]'s replies) and waits for its end.
    ExchangeResult Run(const Step& step) {
        ExchangeRequest request;
        request.kinds = step.kinds;
        request.text = step.text;
        auto attempt = std::make_shared<std::size_t>(0);
        request.send = [this, step, attempt] {
            ++nSent;
            if (*attempt < step.attempts.size()) {
                for (const Reply& reply : step.attempts[*attempt]) {
                    QTimer::singleShot(reply.nDelayMs, Qt::PreciseTimer, &exchange,
                                       [this, reply] { Deliver(reply); });
                }
            }
            ++*attempt;
        };
        ExchangeTiming timing;
        timing.nRetries = step.nRetries;
        timing.nTimeoutMs = step.nTimeoutMs;
        if (step.nDeadlineMs > 0) {
            timing.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.nDeadlineMs);
        }
        return exchange.Ask(std::move(request), timing);
    }

    void Deliver(const Reply& reply) {
        RxPacket packet;
        packet.pid2 = static_cast<std::uint8_t>(reply.nAckCode);
        packet.len = static_cast<std::uint16_t>(reply.data.size());
        std::memcpy(packet.data, reply.data.data(), reply.data.size());
        exchange.OnReply(reply.kind, packet);
    }

    CScriptedChannel channel;
    CInstrumentExchange exchange{channel};
    int nSent = 0;
};

const std::vector<PacketKind> kWrite = {PK_ACK};
const std::vector<PacketKind> kRead = {PK_CONFIG_READBACK};
const std::vector<PacketKind> kStatus = {PK_ARRAY_STATUS, PK_PROCESSOR_STATUS};

TEST_F(ExchangeTest, EachRequestTakesTheReplyThatAnswersIt) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"answered",
         {{kWrite, "HVS1=5;", 0, 60, 0, {{{5, PK_ACK, 0, "one"}}}, ExchangeEnd::Answered, "one", 1}}},
        // The first request times out; its reply comes within the slowest time a reply may take
        // and is dropped before the second goes out.
        {"late",
         {{kWrite, "HVS1=5;", 0, 200, 0, {{{225, PK_ACK, 0, "first"}}}, ExchangeEnd::NoReply, "", 1},
          {kWrite, "HVS2=5;", 0, 200, 0, {{{60, PK_ACK, 0, "second"}}}, ExchangeEnd::Answered, "second", 1}}},
        // A copy right after the reply answers nothing.
        {"doubled",
         {{kWrite,
           "HVS1=5;",
           0,
           300,
           0,
           {{{5, PK_ACK, 0, "first"}, {15, PK_ACK, 0, "first"}}},
           ExchangeEnd::Answered,
           "first",
           1},
          {kWrite, "HVS2=5;", 0, 300, 0, {{{5, PK_ACK, 0, "second"}}}, ExchangeEnd::Answered, "second", 1}}},
        // A refusal of part 2 after part 1's acknowledge came twice is taken as part 2's answer.
        {"doubled then refused",
         {{kWrite,
           "HVS1=5;",
           0,
           300,
           0,
           {{{3, PK_ACK, 0, ""}, {13, PK_ACK, 0, ""}}},
           ExchangeEnd::Answered,
           "",
           1},
          {kWrite,
           "QQQQ=1;",
           0,
           300,
           0,
           {{{5, PK_ACK, 6, "QQQQ=1;"}}},
           ExchangeEnd::Answered,
           "QQQQ=1;",
           1}}},
        // A reply of another kind (a status poll's) passes by a readback request.
        {"foreign",
         {{kRead,
           "HVS1=?;",
           0,
           60,
           0,
           {{{3, PK_ARRAY_STATUS, 0, ""}, {8, PK_CONFIG_READBACK, 0, "HVS1=5;"}}},
           ExchangeEnd::Answered,
           "HVS1=5;",
           1}}},
        // A readback of other names answers another request.
        {"readback of other names",
         {{kRead,
           "HVS1=?;",
           0,
           40,
           0,
           {{{3, PK_CONFIG_READBACK, 0, "TEC1=230;"}}},
           ExchangeEnd::NoReply,
           "",
           1}}},
        // A refusal naming a command the request does not hold is another request's.
        {"refused for another",
         {{kWrite,
           "HVS1=5;",
           0,
           60,
           0,
           {{{3, PK_ACK, 6, "TEC1=2;"}, {8, PK_ACK, 0, "ok"}}},
           ExchangeEnd::Answered,
           "ok",
           1}}},
        {"refusal of this request, any case",
         {{kWrite, "HVS1=5;", 0, 60, 0, {{{3, PK_ACK, 6, "hvs1=5;"}}}, ExchangeEnd::Answered, "hvs1=5;", 1}}},
        // An OK acknowledge answers only a request that takes one.
        {"ok acknowledge for a read",
         {{kRead, "HVS1=?;", 0, 40, 0, {{{3, PK_ACK, 0, ""}}}, ExchangeEnd::NoReply, "", 1}}},
        {"answered on the resend",
         {{kStatus, "", 2, 30, 0, {{}, {{4, PK_PROCESSOR_STATUS, 0, ""}}}, ExchangeEnd::Answered, "", 2}}},
        // Three attempts of 100 ms do not fit 150 ms: the second is cut short, no third goes out.
        {"cut", {{kStatus, "", 2, 100, 150, {}, ExchangeEnd::NoReply, "", 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("request " + std::to_string(i + 1));
            const auto start = std::chrono::steady_clock::now();
            const ExchangeResult result = Run(step);
            EXPECT_EQ(result.end, step.end) << result.strError;
            EXPECT_EQ(result.nAttempts, step.nAttempts);
            if (step.end == ExchangeEnd::Answered) {
                EXPECT_EQ(result.answer.strData, step.taken);
            } else {
                EXPECT_EQ(result.strError.rfind("no reply from the instrument within", 0), 0u)
                    << result.strError;
            }
            if (step.nDeadlineMs > 0) {
                EXPECT_LT(std::chrono::steady_clock::now() - start,
                          std::chrono::milliseconds(step.nDeadlineMs + 40));
            }
        }
        // Let the stragglers of this case pass before the next one starts.
        qmd416test::WaitFor([] { return false; }, 300);
    }
}

// What ends a request before any reply could: the transport away, the network's refusal, a
// deadline already past, a cancel; and requests made while one is under way wait their turn.
TEST_F(ExchangeTest, RequestsEndForTheirReasonAndQueueInOrder) {
    channel.bLost = true;
    ExchangeResult result = Run({kStatus, "", 2, 50, 0, {}, ExchangeEnd::Lost, "", 0});
    EXPECT_EQ(result.end, ExchangeEnd::Lost);
    EXPECT_EQ(result.strError, "COM9 is not available");
    EXPECT_EQ(nSent, 0);
    channel.bLost = false;

    ExchangeRequest refused;
    refused.kinds = kStatus;
    refused.send = [this] {
        ++nSent;
        QTimer::singleShot(5, &exchange, [this] {
            channel.bRefused = true;
            exchange.OnTransportEvent();
        });
    };
    ExchangeTiming timing;
    timing.nRetries = 2;
    timing.nTimeoutMs = 500;
    const auto start = std::chrono::steady_clock::now();
    result = exchange.Ask(refused, timing);
    EXPECT_EQ(result.end, ExchangeEnd::PortRefused);
    EXPECT_EQ(nSent, 1) << "no resend to a port where nothing listens";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);

    nSent = 0;
    ExchangeTiming past;
    past.deadline = std::chrono::steady_clock::now() - 1ms;
    result = exchange.Ask(refused, past);
    EXPECT_EQ(result.end, ExchangeEnd::NotSent);
    EXPECT_EQ(nSent, 0);

    // Two requests at once: the second goes out only after the first has ended, and each takes
    // its own reply; a cancel ends the one under way and the queued ones.
    std::vector<std::string> taken;
    ExchangeTiming quick;
    quick.nRetries = 0;
    quick.nTimeoutMs = 200;
    for (const char* tag : {"A", "B"}) {
        ExchangeRequest request;
        request.kinds = kWrite;
        request.send = [this, tag] {
            QTimer::singleShot(5, &exchange, [this, tag] { Deliver({0, PK_ACK, 0, tag}); });
        };
        exchange.Request(request, quick, [&](const ExchangeResult& r) { taken.push_back(r.answer.strData); });
    }
    EXPECT_TRUE(exchange.Busy());
    ASSERT_TRUE(qmd416test::WaitFor([&] { return taken.size() == 2; }, 2000));
    EXPECT_EQ(taken, (std::vector<std::string>{"A", "B"}));

    std::vector<ExchangeEnd> ends;
    for (int i = 0; i < 2; ++i) {
        ExchangeRequest silent;
        silent.kinds = kWrite;
        exchange.Request(silent, quick, [&](const ExchangeResult& r) { ends.push_back(r.end); });
    }
    exchange.Cancel();
    EXPECT_EQ(ends, (std::vector<ExchangeEnd>{ExchangeEnd::Cancelled, ExchangeEnd::Cancelled}));
    EXPECT_FALSE(exchange.Busy());
}

} // namespace
