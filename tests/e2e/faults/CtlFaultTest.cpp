// The same faults through the terminal client: `qmd416ctl status` against a misbehaving
// qmd416-sim must end with its exit code and message, never crash, and the next
// invocation against a well-behaved instrument on the same endpoint must print the status table.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

// Runs the terminal client as a separate process against a simulator started with one chosen
// fault, then against one started without faults. Each table row pairs a transport and its fault
// arguments with the exit code and error text expected, and one test body serves both tables. The
// fixture holds the endpoint both runs share, a UDP port or a pty path in a scratch folder. The
// simulator must be started and ready before the client runs.
enum class Transport { Udp, Serial };

struct CtlFaultCase {
    const char* name;
    Transport transport;
    std::vector<std::string> faultArgs;
    int nExitCode;
    const char* pszStderr; // a text the error output must hold (empty: nothing to check)
};

// GoogleTest prints a failing parameter through this operator, so the report shows the case name
// instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const CtlFaultCase& c) {
    return os << c.name;
}

class CtlFaultTest : public ::testing::TestWithParam<CtlFaultCase> {
protected:
    // An empty pty path goes with UDP; a serial case passes a path inside the scratch folder.
    // Status builds its arguments from the same members, so both sides meet at one endpoint.
    std::unique_ptr<CSimProcess> StartSim(Transport t, const std::vector<std::string>& faults) {
        return qmd416test::StartSimAt(m_nUdpPort, t == Transport::Udp ? "" : (m_dir / "pty").string(), "3",
                                      faults);
    }

    // Runs qmd416ctl (bounded by its own time-outs, and by the runner's should it hang).
    qmd416test::ProgramRun Status(Transport t) {
        const std::vector<std::string> instrument =
            t == Transport::Udp ? std::vector<std::string>{"--udp", "127.0.0.1:" + std::to_string(m_nUdpPort)}
                                : std::vector<std::string>{"--serial", (m_dir / "pty").string()};
        std::vector<std::string> args = instrument;
        // Three attempts of 0.5 s take about 1.5 s, well inside the 30 s limit set below. The
        // value also appears in kNoReply, so change both together.
        args.insert(args.end(), {"status", "--timeout", "0.5"});
        qmd416test::RunSetup setup;
        setup.timeoutMs = 30000;
        return qmd416test::RunProgram(qmd416test::CtlPath(), args, setup);
    }

    CTempFolder m_scratch{"qmd416-ctl-faults"};
    // Initialised from m_scratch, so it must stay declared after it: members are constructed in
    // declaration order.
    std::filesystem::path m_dir = m_scratch.Path();
    int m_nUdpPort = 0;
};

TEST_P(CtlFaultTest, EndsWithItsExitCodeAndTheNextRunIsServed) {
    const CtlFaultCase& c = GetParam();
    {
        std::unique_ptr<CSimProcess> sim = StartSim(c.transport, c.faultArgs);
        ASSERT_TRUE(sim->Ready());
        const qmd416test::ProgramRun run = Status(c.transport);
        EXPECT_EQ(run.code, c.nExitCode) << run.err;
        // An empty expected text is found at position 0, so this check passes for rows that name
        // none.
        EXPECT_NE(run.err.find(c.pszStderr), std::string::npos) << run.err;
        if (c.nExitCode == 0) {
            EXPECT_NE(run.out.find("DeviceType"), std::string::npos) << run.out;
        } else {
            // A failed run must leave standard output empty; its message belongs on the error
            // output.
            EXPECT_EQ(run.out, "");
        }
        // Ends the faulty simulator before the next one takes over the same port or pty path.
        sim->Terminate();
    }
    std::unique_ptr<CSimProcess> sim = StartSim(c.transport, {});
    ASSERT_TRUE(sim->Ready());
    const qmd416test::ProgramRun run = Status(c.transport);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("DeviceType"), std::string::npos);
}

constexpr const char* kNoReply = "status: no reply from the instrument within 0.5 s (3 attempts)";

// The 300 ms delay stays below the 0.5 s time-out, so that case still succeeds. Pieces of 8 bytes
// are accepted and pieces of 5 are not. A reply from another port is taken, one from another
// address is not.
INSTANTIATE_TEST_SUITE_P(
    Udp, CtlFaultTest,
    ::testing::Values(
        // Two more attempts make up for a dropped reply.
        CtlFaultCase{"SomeDropped", Transport::Udp, {"--drop", "0.5"}, 0, ""},
        CtlFaultCase{"AllDropped", Transport::Udp, {"--drop", "1"}, 1, kNoReply},
        CtlFaultCase{"CorruptChecksum",
                     Transport::Udp,
                     {"--corrupt", "1"},
                     1,
                     "replies came but failed their checks (Receive Error)"},
        CtlFaultCase{"SplitIntoHeaderSizedDatagrams", Transport::Udp, {"--split", "8"}, 0, ""},
        CtlFaultCase{"SplitBelowTheHeader", Transport::Udp, {"--split", "5"}, 1, kNoReply},
        CtlFaultCase{"Delayed", Transport::Udp, {"--delay", "300"}, 0, ""},
        CtlFaultCase{"GarbageDatagramFirst", Transport::Udp, {"--garbage", "12"}, 0, ""},
        CtlFaultCase{"ForeignAddress", Transport::Udp, {"--foreign-address", "127.0.0.2"}, 1, kNoReply},
        CtlFaultCase{"ForeignPort", Transport::Udp, {"--foreign-port"}, 0, ""},
        CtlFaultCase{"Silent", Transport::Udp, {"--stop-after", "0"}, 1, kNoReply}),
    [](const auto& info) { return std::string(info.param.name); });

// Pieces of 3 bytes succeed here, though 5-byte datagrams fail over UDP. Leading garbage does the
// reverse: it ends in no reply here, while the UDP case gets its answer. Case names need to be
// unique only within one table, so CorruptChecksum can appear in both.
INSTANTIATE_TEST_SUITE_P(
    Serial, CtlFaultTest,
    ::testing::Values(CtlFaultCase{"CorruptChecksum",
                                   Transport::Serial,
                                   {"--corrupt", "1"},
                                   1,
                                   "replies came but failed their checks (Receive Error)"},
                      CtlFaultCase{"SplitIntoSmallWrites", Transport::Serial, {"--split", "3"}, 0, ""},
                      CtlFaultCase{
                          "GarbageBeforeTheFrame", Transport::Serial, {"--garbage", "5"}, 1, kNoReply},
                      CtlFaultCase{"PtyClosedMidReply",
                                   Transport::Serial,
                                   {"--close-pty-after", "0"},
                                   1,
                                   "is no longer available and has been closed."}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
