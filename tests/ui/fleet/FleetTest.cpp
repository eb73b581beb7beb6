// The fleet window offscreen: the list kept in the profile, the state and lamps of each
// instrument as it goes live, falls silent or is unplugged, and the status windows of two
// instruments open at once, each showing its own instrument.

#include <QApplication>
#include <QSettings>
#include <QTableWidget>
#include <QWidget>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "App/FleetList.h"
#include "App/FleetStatusWindow.h"
#include "App/FleetWindow.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/SimUsbBackend.h"
#include "Log/Log.h"
#include "Protocol/Ipv4Address.h"
#include "support/EventWait.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using qmd416test::WaitFor;

FleetEntry Udp(const std::string& name, int nPort) {
    FleetEntry entry;
    entry.strName = name;
    entry.transport = Transport::Udp;
    entry.strAddress = "127.0.0.1";
    entry.nPort = static_cast<std::uint16_t>(nPort);
    return entry;
}

FleetEntry Usb(const std::string& name, int nDevice) {
    FleetEntry entry;
    entry.strName = name;
    entry.transport = Transport::Usb;
    entry.nUsbDevice = nDevice;
    return entry;
}

FleetEntry Serial(const std::string& name, const std::string& port) {
    FleetEntry entry;
    entry.strName = name;
    entry.transport = Transport::Serial;
    entry.strAddress = port;
    return entry;
}

std::vector<std::string> Names(const std::vector<FleetEntry>& entries) {
    std::vector<std::string> names;
    for (const FleetEntry& entry : entries) {
        names.push_back(entry.strName);
    }
    return names;
}

class FleetTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppResources::Register();
        FleetList::Save({});
        ParseIpv4("127.255.255.255", settings.m_dwBroadcastAddress);
    }
    void TearDown() override { FleetList::Save({}); }

    std::unique_ptr<CFleetWindow> MakeWindow() {
        return std::make_unique<CFleetWindow>(settings, [] { return std::make_unique<CSimUsbBackend>(2); });
    }
    static std::string Cell(const CFleetWindow& window, int nRow, int nColumn) {
        const QTableWidgetItem* pItem = window.Table().item(nRow, nColumn);
        return pItem != nullptr ? pItem->text().toStdString() : std::string();
    }
    static std::string State(CFleetWindow& window, int nRow) {
        return Cell(window, nRow, CFleetWindow::ColLink);
    }
    static bool AllDark(const ChannelLights& lights) {
        for (const ChannelLight light : lights) {
            if (light != ChannelLight::Dark) {
                return false;
            }
        }
        return true;
    }

    CCommSettings settings;
};

// Every change of the list is in the profile at once, and a new window opens with it.
TEST_F(FleetTest, AddRemoveRenameKeepTheListInTheProfile) {
    {
        auto window = MakeWindow();
        window->Add(Udp("Beamline A", 9));
        window->Add(Serial("Lab", "/dev/nonexistent-qmd416-port"));
        window->Add(Usb("Bench", 2));
        std::vector<std::string> problems;
        EXPECT_EQ(Names(FleetList::Load(problems)), (std::vector<std::string>{"Beamline A", "Lab", "Bench"}));

        ASSERT_TRUE(window->Rename(1, "Lab 2"));
        EXPECT_EQ(Cell(*window, 1, CFleetWindow::ColName), "Lab 2");
        ASSERT_TRUE(window->Remove(0));
        EXPECT_FALSE(window->Remove(5));
        EXPECT_FALSE(window->Rename(0, ""));
        EXPECT_EQ(window->Table().rowCount(), 2);
        const std::vector<FleetEntry> kept = FleetList::Load(problems);
        ASSERT_EQ(kept.size(), 2u);
        EXPECT_EQ(kept[0], Serial("Lab 2", "/dev/nonexistent-qmd416-port"));
        EXPECT_EQ(kept[1], Usb("Bench", 2));
        EXPECT_TRUE(problems.empty());
    }
    auto reopened = MakeWindow();
    reopened->LoadFromProfile();
    ASSERT_EQ(reopened->Count(), 2);
    EXPECT_EQ(Cell(*reopened, 0, CFleetWindow::ColName), "Lab 2");
    EXPECT_EQ(Cell(*reopened, 0, CFleetWindow::ColInterface), "RS232");
    EXPECT_EQ(Cell(*reopened, 1, CFleetWindow::ColAddress), "USB device 2");
    // The serial port that is not there says so in its row.
    ASSERT_TRUE(WaitFor([&] { return State(*reopened, 0) == "Not open"; }, 3000));
    EXPECT_NE(reopened->Table().item(0, CFleetWindow::ColLink)->toolTip().toStdString().find("nonexistent"),
              std::string::npos);
}

// Entries the profile holds that name nothing are left out with the reason, the rest are kept.
TEST_F(FleetTest, ProfileEntriesThatCannotBeUsedAreToldAndLeftOut) {
    FleetList::Save({Udp("Good", 9), Udp("Bad address", 9)});
    {
        QSettings profile(QSettings::IniFormat, QSettings::UserScope, CCommSettings::kProfileCompany,
                          CCommSettings::kProfileApplication);
        profile.setValue("Fleet/2/Address", "127.0.0");
        profile.setValue("Fleet/3/Name", "Unknown");
        profile.setValue("Fleet/3/Interface", "carrier-pigeon");
        profile.setValue("Fleet/size", 3);
        profile.sync();
    }
    auto window = MakeWindow();
    window->LoadFromProfile();
    ASSERT_EQ(window->Count(), 2);
    EXPECT_NE(window->StatusText().find("carrier-pigeon"), std::string::npos) << window->StatusText();
    ASSERT_TRUE(WaitFor([&] { return State(*window, 1) == "Not open"; }, 3000));
    EXPECT_NE(window->Table().item(1, CFleetWindow::ColLink)->toolTip().toStdString().find("127.0.0"),
              std::string::npos);
}

// One instrument goes on answering, one falls silent (its simulator paused), one is unplugged:
// each row shows its own state, lamps and serial number, and the two come back.
TEST_F(FleetTest, StateAndLampsFollowEachInstrument) {
    CSimProcess live(qmd416test::UdpOnlyArgs({"--serial-number", "501", "--fault-channel", "3"}));
    CSimProcess paused(qmd416test::UdpOnlyArgs({"--serial-number", "502"}));
    ASSERT_TRUE(live.Ready() && paused.Ready());
    auto window = MakeWindow();
    window->Add(Udp("Live", live.UdpPort()));
    window->Add(Udp("Paused", paused.UdpPort()));
    window->Add(Usb("Unplugged", 1));
    // Each row's changes are also diagnostic lines under the row's name.
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Log::SetProgram("qmd416");
    Log::SetSink(sink, true);
    ASSERT_TRUE(WaitFor(
        [&] {
            return State(*window, 0) == "live" && State(*window, 1) == "live" && State(*window, 2) == "live";
        },
        8000))
        << State(*window, 0) << " " << State(*window, 1) << " " << State(*window, 2);
    // The USB session's transfers run on a thread of their own.
    EXPECT_NE(window->Member(2).SessionThread(), QApplication::instance()->thread());
    EXPECT_EQ(window->Member(0).SessionThread(), QApplication::instance()->thread());
    EXPECT_EQ(Cell(*window, 0, CFleetWindow::ColSerial), "501");
    EXPECT_EQ(Cell(*window, 1, CFleetWindow::ColSerial), "502");
    EXPECT_EQ(Cell(*window, 2, CFleetWindow::ColSerial), "1234");
    EXPECT_EQ(window->Member(0).Snapshot().lights[2], ChannelLight::Red);
    EXPECT_NE(window->Member(1).Snapshot().lights[2], ChannelLight::Red);

    ASSERT_EQ(::kill(paused.Pid(), SIGSTOP), 0);
    window->Member(2).RunOnSessionThread([](CInstrumentSession& session) {
        static_cast<CSimUsbBackend&>(session.Usb().Backend()).SetUnplugged(0, true);
    });
    const bool bApart =
        WaitFor([&] { return State(*window, 1) == "stale" && State(*window, 2) == "lost"; }, 6000);
    ::kill(paused.Pid(), SIGCONT);
    ASSERT_TRUE(bApart) << State(*window, 1) << " " << State(*window, 2);
    EXPECT_EQ(State(*window, 0), "live");
    EXPECT_FALSE(AllDark(window->Member(0).Snapshot().lights));
    EXPECT_FALSE(AllDark(window->Member(1).Snapshot().lights)); // stale: the last values, not dark
    EXPECT_TRUE(AllDark(window->Member(2).Snapshot().lights));
    EXPECT_FALSE(window->Table().item(1, CFleetWindow::ColLink)->toolTip().isEmpty());

    window->Member(2).RunOnSessionThread([](CInstrumentSession& session) {
        static_cast<CSimUsbBackend&>(session.Usb().Backend()).SetUnplugged(0, false);
    });
    EXPECT_TRUE(WaitFor([&] { return State(*window, 1) == "live" && State(*window, 2) == "live"; }, 8000))
        << State(*window, 1) << " " << State(*window, 2);
    Log::SetSink(nullptr, false);
    std::rewind(sink);
    std::string log;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, sink) != nullptr) {
        log += buffer;
    }
    std::fclose(sink);
    for (const char* line : {"<5>qmd416: Live: link live\n", "<5>qmd416: Paused: link live\n",
                             "<4>qmd416: Paused: link stale (No reply since ",
                             "<4>qmd416: Unplugged: link lost (", "<5>qmd416: Unplugged: link recovering"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
    }
    EXPECT_EQ(log.find("Live: link stale"), std::string::npos) << log;
}

// Two status windows open at once, each over its own instrument; the fleet goes on showing
// both, and the USB session goes back to its thread when its window closes.
TEST_F(FleetTest, TwoStatusWindowsAtOnceShowTheirOwnInstrument) {
    CSimProcess faulty(qmd416test::UdpOnlyArgs({"--serial-number", "777", "--fault-channel", "5"}));
    ASSERT_TRUE(faulty.Ready());
    auto window = MakeWindow();
    window->Add(Udp("Faulty", faulty.UdpPort()));
    window->Add(Usb("Healthy", 1));
    ASSERT_TRUE(WaitFor([&] { return State(*window, 0) == "live" && State(*window, 1) == "live"; }, 8000));

    CFleetStatusWindow* pFirst = window->Open(0, CFleetWindow::View::Status);
    CFleetStatusWindow* pSecond = window->Open(1, CFleetWindow::View::Trends);
    ASSERT_NE(pFirst, nullptr);
    ASSERT_NE(pSecond, nullptr);
    ASSERT_NE(pFirst, pSecond);
    EXPECT_TRUE(pFirst->IsOpen() && pSecond->IsOpen());
    EXPECT_TRUE(pFirst->Dialog().GetWindow()->isVisible() && pSecond->Dialog().GetWindow()->isVisible());
    EXPECT_NE(pSecond->StatusPage().TrendsWindow(), nullptr);
    EXPECT_EQ(pFirst->StatusPage().TrendsWindow(), nullptr);
    EXPECT_EQ(&pFirst->Dialog().Session(), &window->Member(0).Session());
    EXPECT_EQ(&pSecond->Dialog().Session(), &window->Member(1).Session());
    EXPECT_EQ(window->Member(1).SessionThread(), QApplication::instance()->thread());
    // What the connection page would have handed over: the serial number and the connection.
    EXPECT_EQ(pFirst->StatusPage().GetDlgItemText(IDC_SERIAL_NUMBER), "777");
    EXPECT_EQ(pFirst->StatusPage().GetDlgItemText(IDC_COMM_PORT), "IP 127.0.0.1");
    EXPECT_EQ(pSecond->StatusPage().GetDlgItemText(IDC_SERIAL_NUMBER), "1234");
    EXPECT_EQ(pSecond->StatusPage().GetDlgItemText(IDC_COMM_PORT), "USB - WinUSB");

    auto display = [](CFleetStatusWindow* pWindow) {
        return pWindow->StatusPage().GetDlgItemText(IDC_STATUS_DISPLAY);
    };
    ASSERT_TRUE(WaitFor([&] { return !display(pFirst).empty() && !display(pSecond).empty(); }, 5000));
    // Each page polls its own instrument: the fault of channel 5 is in the first window only.
    ASSERT_TRUE(WaitFor([&] { return display(pFirst).find("FAULT") != std::string::npos; }, 5000))
        << display(pFirst);
    EXPECT_EQ(display(pSecond).find("FAULT"), std::string::npos) << display(pSecond);
    EXPECT_EQ(window->Member(0).Session().Status().SerialNumber, 777u);
    EXPECT_EQ(window->Member(1).Session().Status().SerialNumber, 1234u);
    // The rows go on following the pages' polls.
    ASSERT_TRUE(WaitFor([&] { return window->Member(1).Snapshot().state == LinkState::Live; }, 3000));
    EXPECT_EQ(Cell(*window, 0, CFleetWindow::ColSerial), "777");
    EXPECT_EQ(Cell(*window, 1, CFleetWindow::ColSerial), "1234");

    // "Change Connection" has nowhere to go: the page stays, watching and polling its instrument.
    pFirst->StatusPage().OnCommand(IDC_CHANGE_CONNECTION, 0);
    EXPECT_TRUE(pFirst->IsOpen());
    EXPECT_EQ(pFirst->Dialog().GetActivePage(), &pFirst->StatusPage());
    EXPECT_TRUE(window->Member(0).Session().IsLinkWatched());

    // Opening the same instrument again raises its window rather than making a second one.
    EXPECT_EQ(window->Open(0, CFleetWindow::View::Alarms), pFirst);
    EXPECT_NE(pFirst->StatusPage().AlarmsWindow(), nullptr);

    pSecond->StatusPage().OnCommand(IDC_EXIT, 0);
    ASSERT_TRUE(WaitFor([&] { return !pSecond->IsOpen(); }, 3000));
    EXPECT_TRUE(pFirst->IsOpen());
    EXPECT_NE(window->Member(1).SessionThread(), QApplication::instance()->thread());
    // The fleet polls the USB instrument again on its thread.
    const std::uint64_t nAfterClose = window->Member(1).Snapshot().nPolls;
    EXPECT_TRUE(WaitFor([&] { return window->Member(1).Snapshot().nPolls >= nAfterClose + 2; }, 4000));
    EXPECT_EQ(window->Member(1).Snapshot().state, LinkState::Live);

    // An instrument removed while its window is open takes the window with it, its session
    // ending on the thread it is on; the other goes on.
    ASSERT_NE(window->Open(1, CFleetWindow::View::Switches), nullptr);
    ASSERT_TRUE(window->Remove(1));
    EXPECT_EQ(window->StatusWindow(1), nullptr);
    ASSERT_TRUE(window->Remove(0));
    EXPECT_EQ(window->Count(), 0);
}

// A serial instrument named by its COMn alias resolves in the settings' alias folder.
TEST_F(FleetTest, SerialInstrumentByItsComName) {
    CTempFolder ports("qmd416-fleet-ports");
    int nUnusedPort = 0;
    const auto sim = qmd416test::StartSimAt(nUnusedPort, (ports.Path() / "COM7").string(), "7",
                                            {"--serial-number", "707"});
    ASSERT_TRUE(sim && sim->Ready());
    settings.m_strPortFolder = ports.Path().string();
    auto window = MakeWindow();
    window->Add(Serial("Lab", "COM7"));
    ASSERT_TRUE(WaitFor([&] { return State(*window, 0) == "live"; }, 5000))
        << State(*window, 0) << ": " << window->Member(0).Snapshot().strProblem;
    EXPECT_EQ(Cell(*window, 0, CFleetWindow::ColSerial), "707");
}

// Find adds what answers on a serial port, the network and the USB bus once; a second search
// adds nothing.
TEST_F(FleetTest, FindAddsEachInstrumentOnce) {
    CSimProcess sim(qmd416test::UdpOnlyArgs({"--serial-number", "901"}));
    CTempFolder ports("qmd416-fleet-ports");
    int nUnusedPort = 0;
    const auto serialSim = qmd416test::StartSimAt(nUnusedPort, (ports.Path() / "COM5").string(), "5",
                                                  {"--serial-number", "505"});
    ASSERT_TRUE(sim.Ready() && serialSim && serialSim->Ready());
    settings.m_nNetFinderPort = static_cast<std::uint16_t>(sim.NetFinderPort());
    settings.m_nDevicePort = static_cast<std::uint16_t>(sim.UdpPort());
    settings.m_strPortFolder = ports.Path().string();
    auto window = MakeWindow();
    EXPECT_EQ(window->FindInstruments(800), 4) << window->StatusText();
    ASSERT_EQ(window->Count(), 4);
    EXPECT_EQ(Cell(*window, 0, CFleetWindow::ColInterface), "Ethernet");
    EXPECT_EQ(window->Member(0).Entry().strSerialNumber, "901");
    EXPECT_EQ(Cell(*window, 1, CFleetWindow::ColAddress), "COM5");
    EXPECT_EQ(window->Member(1).Entry().strSerialNumber, "505");
    EXPECT_EQ(Cell(*window, 2, CFleetWindow::ColAddress), "USB device 1");
    EXPECT_EQ(Cell(*window, 3, CFleetWindow::ColAddress), "USB device 2");
    EXPECT_TRUE(WaitFor([&] { return State(*window, 0) == "live" && State(*window, 1) == "live"; }, 5000))
        << State(*window, 0) << " " << State(*window, 1);
    EXPECT_EQ(window->FindInstruments(500), 0);
    std::vector<std::string> problems;
    EXPECT_EQ(FleetList::Load(problems).size(), 4u);
}

} // namespace
