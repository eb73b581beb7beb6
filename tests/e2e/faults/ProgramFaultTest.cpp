// The faults through the program itself, offscreen: the main dialog with the status page polling
// over loopback UDP. A broken or missing reply changes neither the status display nor anything but
// the status line's own text, and a well-behaved instrument on the same port fills the display
// at the next ticks.

#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "App/AdvancedPage.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Protocol/Ipv4Address.h"
#include "Wizard/DialogTemplate.h"
#include "support/EventWait.h"
#include "support/LinkRig.h"
#include "support/SimProcess.h"
#include "support/StandInPage.h"

namespace {

constexpr int kStandInPage = 990; // stands in for the connection page at index 0
constexpr int kStatusBox = 3020;

// Opens the page's timer handler to the test: Tick() runs one poll at a moment the test picks, so
// no wall-clock timer decides when a request goes out.
class CTickedStatusPage : public CQMD416Page {
public:
    void Tick() { OnTimer(kPollTimer); }
};

using qmd416test::WaitFor;

struct ProgramFaultCase {
    const char* name;
    std::vector<std::string> faultArgs;
    const char* pszStatusLine; // what field 1033 shows after the faulty replies; empty: what it showed before
};

// GoogleTest prints parameters through this operator, so a failing case is shown by its name
// rather than as raw bytes.
std::ostream& operator<<(std::ostream& os, const ProgramFaultCase& c) {
    return os << c.name;
}

class ProgramFaultTest : public ::testing::TestWithParam<ProgramFaultCase>, public qmd416test::CSessionParts {
protected:
    void SetUp() override {
        qmd416test::RegisterTemplatesWithStandIn(kStandInPage);
        dlg.AddPage(&standIn, kStandInPage);
        dlg.AddPage(&status, IDD_STATUS_PAGE);
        dlg.AddPage(&advanced, IDD_ADVANCED_PAGE);
        dlg.Link().m_onPacket = [this](PacketKind, const RxPacket&) { ++nReplies; };
        settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    }
    void TearDown() override { socket.Close(); }

    // The first start passes port 0 and stores the port the simulator reports; a later start
    // passes that stored port, so the second instrument sits on the same endpoint. The socket's
    // remote address is set only when the simulator is ready.
    std::unique_ptr<CSimProcess> StartSim(const std::vector<std::string>& faults) {
        std::vector<std::string> args = {"--no-netfinder", "--no-serial",        "--seed", "5",
                                         "--port",         std::to_string(nPort)};
        args.insert(args.end(), faults.begin(), faults.end());
        auto sim = std::make_unique<CSimProcess>(args);
        if (sim->Ready()) {
            nPort = sim->UdpPort();
            socket.m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
            socket.m_nRemotePort = static_cast<std::uint16_t>(nPort);
        }
        return sim;
    }

    // One poll tick, then the time a reply needs; the next tick shows what came.
    void TickAndSettle() {
        // The count is taken before the tick, so a reply that arrives during the tick itself is
        // noticed too. When no packet is dispatched, the wait runs its full 600 ms.
        const int before = nReplies;
        status.Tick();
        WaitFor([&] { return nReplies > before; }, 600);
    }

    CWizardPage standIn{kStandInPage};
    CTickedStatusPage status;
    CAdvancedPage advanced;
    // Declared after the pages because AddPage receives their addresses: members are destroyed in
    // reverse order, so the dialog goes before the pages.
    CQMD416Dlg dlg{session};
    int nReplies = 0;
    int nPort = 0;
};

TEST_P(ProgramFaultTest, DisplayKeepsItsTextAndRecoversAtTheNextTicks) {
    const ProgramFaultCase& c = GetParam();
    ASSERT_TRUE(socket.OpenSocket(&dlg.Link()));
    // A failed ASSERT returns from the function it stands in. Inside this lambda it leaves only
    // the body, so EndDialog below still runs and DoModal can return.
    const auto body = [&] {
        std::unique_ptr<CSimProcess> faulty = StartSim(c.faultArgs);
        ASSERT_TRUE(faulty->Ready());
        const std::string before = dlg.GetDlgItemText(IDC_STATUS_REPLY);
        for (int i = 0; i < 3; ++i) {
            TickAndSettle();
        }
        // Three polls without one complete status reply must leave the status box as empty as it
        // began.
        EXPECT_EQ(status.GetDlgItemText(kStatusBox), "");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_REPLY), *c.pszStatusLine != '\0' ? c.pszStatusLine : before);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_COMMAND), "SEND STATUS");
        faulty->Terminate();
        // The faulty process must be gone before the next start, which binds the same port.
        faulty.reset();

        std::unique_ptr<CSimProcess> sim = StartSim({});
        ASSERT_TRUE(sim->Ready());
        // Two ticks are needed: the first sends the request and lets the reply arrive, the second
        // draws it.
        TickAndSettle();
        status.Tick();
        EXPECT_NE(status.GetDlgItemText(kStatusBox).find("DeviceType"), std::string::npos);
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_REPLY), "Received QMD416 Status");
        EXPECT_EQ(boxes.Count(), 0u);
    };
    // DoModal blocks, so the test is queued first and runs once the dialog's event loop turns. The
    // page's own poll timer is switched off there, which leaves Tick() as the source of requests.
    QTimer::singleShot(0, [&] {
        dlg.SetActivePageByIndex(1);
        status.SetPageTimer(CQMD416Page::kPollTimer, false);
        body();
        dlg.EndDialog(-99);
    });
    dlg.DoModal();
}

// Corruption and drop are set to 1, so the outcome does not depend on chance. Only the corrupt
// reply puts a text on the status line; the other four cases must leave the reply field unchanged.
INSTANTIATE_TEST_SUITE_P(
    Udp, ProgramFaultTest,
    ::testing::Values(ProgramFaultCase{"CorruptChecksum", {"--corrupt", "1"}, "Receive Error"},
                      ProgramFaultCase{"Dropped", {"--drop", "1"}, ""},
                      ProgramFaultCase{"ForeignAddress", {"--foreign-address", "127.0.0.2"}, ""},
                      ProgramFaultCase{"SplitBelowTheHeader", {"--split", "5"}, ""},
                      ProgramFaultCase{"Silent", {"--stop-after", "0"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
