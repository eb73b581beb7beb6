// Start-up: the wizard runs once and ends with "Finished Wizard" or "Cancelled Wizard"; a network
// layer that does not start ends the program before any window shows.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sys/stat.h>

#include "App/AppObjects.h"
#include "App/AppOptions.h"
#include "App/ConnectPage.h"
#include "App/QMD416Dlg.h"
#include "App/ResourceIds.h"
#include "App/WizApp.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "UiTestSupport.h"
#include "support/BoxRecorder.h"
#include "support/NetworkEnvironment.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"

namespace {

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseProfileFolder(m_profile.Path());
        AppObjects::Usb().SetBackend(std::make_unique<CSimUsbBackend>(0));
        std::string strError;
        ASSERT_TRUE(qmd416test::ApplyEnvironmentNetwork(AppObjects::CommSettings(), strError)) << strError;
        AppObjects::CommSettings().ConfigureSocket(AppObjects::Socket());
    }

    CTempFolder m_profile{"qmd416-startup-profile"};
    CBoxRecorder m_boxes;
};

TEST_F(StartupTest, WizardEndsWithItsClosingMessage) {
    struct Case {
        const char* name;
        std::function<void(CQMD416Dlg&)> end;
        const char* expected;
    };
    auto button = [](CQMD416Dlg& dlg, int nID) {
        return qobject_cast<QAbstractButton*>(dlg.GetActivePage()->GetDlgItem(nID));
    };
    const Case cases[] = {
        {"Do Not Connect", [&](CQMD416Dlg& dlg) { button(dlg, IDC_DO_NOT_CONNECT)->click(); },
         "Finished Wizard"},
        {"Escape", [](CQMD416Dlg& dlg) { QTest::keyClick(dlg.GetWindow(), Qt::Key_Escape); },
         "Cancelled Wizard"},
        {"close box", [](CQMD416Dlg& dlg) { dlg.GetWindow()->close(); }, "Cancelled Wizard"},
    };
    for (const Case& c : cases) {
        m_boxes.Clear();
        CWizApp app;
        bool bShown = false;
        app.m_fnWizardReady = [&](CQMD416Dlg& dlg) {
            ASSERT_EQ(dlg.GetPageCount(), 3);
            for (int i = 0; i < 3; ++i) {
                EXPECT_EQ(dlg.GetPage(i)->m_nDialogID, IDD_CONNECT_PAGE + i);
            }
            QTimer::singleShot(0, [&] {
                bShown = dlg.GetActiveIndex() == 0 && dlg.GetWindow()->isVisible();
                // The settings were loaded before the page started: it shows the stored interface.
                EXPECT_EQ(dlg.GetActivePage()->IsDlgButtonChecked(IDC_RADIO_RS232), 1) << c.name;
                c.end(dlg);
            });
        };
        {
            QSettings profile(QSettings::IniFormat, QSettings::UserScope, "Halvex", "QMD416");
            profile.setValue("RQ3_Communication/CurrentInterface", 0);
        }
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(bShown) << c.name;
        ASSERT_EQ(m_boxes.Count(), 1u) << c.name;
        EXPECT_EQ(m_boxes.Texts()[0], c.expected) << c.name;
        EXPECT_EQ(app.m_pMainWnd, nullptr);
    }
}

// A settings file that is a pipe is never opened (which would wait for a writer for ever): a box
// names it, and the wizard starts with the default settings.
TEST_F(StartupTest, ASettingsFileThatIsAPipeIsToldAndTheWizardStarts) {
    const std::filesystem::path profile = m_profile.Path() / "pipe-profile";
    std::filesystem::create_directories(profile / "Halvex");
    ASSERT_EQ(::mkfifo((profile / "Halvex" / "QMD416.ini").c_str(), 0600), 0);
    CAppOptions options;
    ASSERT_TRUE(options.Parse({"--profile-dir", profile.string()}));
    CCommSettings settings;
    CDppSocket socket;
    CUsbDevice usb{std::make_unique<CSimUsbBackend>(0)};
    ASSERT_TRUE(options.Apply(settings, socket, usb)) << options.m_strError;
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_NE(m_boxes.Texts()[0].find("The settings file " + (profile / "Halvex" / "QMD416.ini").string() +
                                      " is not a regular file."),
              std::string::npos)
        << m_boxes.Texts()[0];

    CWizApp app;
    bool bShown = false;
    app.m_fnWizardReady = [&](CQMD416Dlg& dlg) {
        QTimer::singleShot(0, [&] {
            bShown = dlg.GetWindow()->isVisible();
            // The default interface, USB: nothing was read.
            EXPECT_EQ(dlg.GetActivePage()->IsDlgButtonChecked(IDC_RADIO_USB), 1);
            QTest::keyClick(dlg.GetWindow(), Qt::Key_Escape);
        });
    };
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(bShown);
    EXPECT_TRUE(std::filesystem::is_fifo(profile / "Halvex" / "QMD416.ini"));
    UseProfileFolder(m_profile.Path());
}

TEST_F(StartupTest, NetworkLayerThatFailsEndsTheProgramWithoutAWindow) {
    CWizApp app;
    // Stands in for the real network start and reports failure. The ready hook below serves only
    // as a probe: its flag stays false if no wizard is ever offered.
    app.m_fnStartNetwork = [] { return false; };
    bool bWizard = false;
    app.m_fnWizardReady = [&](CQMD416Dlg&) { bWizard = true; };
    EXPECT_FALSE(app.InitInstance());
    EXPECT_FALSE(bWizard);
    ASSERT_EQ(m_boxes.Count(), 1u);
    EXPECT_EQ(m_boxes.Texts()[0], "Windows sockets initialization failed.");
}

TEST(AppOptionsTest, OptionsAndEnvironment) {
    struct Case {
        std::vector<std::string> args;
        const char* env; // QMD416_USB
        bool bOk;
        bool bSimulatedUsb;
        int nDevices;
    };
    const Case cases[] = {
        {{}, nullptr, true, false, 1},
        {{}, "sim", true, true, 1},
        {{"--usb", "real"}, "sim", true, false, 1}, // the command line wins
        {{"--usb=sim", "--usb-devices", "3"}, nullptr, true, true, 3},
        {{"--usb", "fake"}, nullptr, false, false, 1},
        {{"--usb-devices", "11"}, nullptr, false, false, 1},
        {{"--usb-devices", "10"}, nullptr, true, false, 10}, // as many as qmd416ctl --usb-sim
        {{"--usb"}, nullptr, false, false, 1},
        {{"--unknown"}, nullptr, false, false, 1},
        {{}, "maybe", false, false, 1},
    };
    for (const Case& c : cases) {
        if (c.env != nullptr) {
            setenv(CAppOptions::kEnvUsb, c.env, 1);
        } else {
            unsetenv(CAppOptions::kEnvUsb);
        }
        CAppOptions options;
        const bool bOk = options.Parse(c.args);
        EXPECT_EQ(bOk, c.bOk) << (c.args.empty() ? "(none)" : c.args[0]);
        if (bOk) {
            EXPECT_EQ(options.m_bSimulatedUsb, c.bSimulatedUsb);
            EXPECT_EQ(options.m_nSimUsbDevices, c.nDevices);
        } else {
            EXPECT_FALSE(options.m_strError.empty());
        }
    }
    unsetenv(CAppOptions::kEnvUsb);

    // Network options reach the settings and the socket; a bad one is refused with its name.
    CAppOptions options;
    ASSERT_TRUE(
        options.Parse({"--broadcast", "127.255.255.255", "--device-port=10123", "--profile-dir", "/tmp/x"}));
    EXPECT_EQ(options.m_strProfileDir, "/tmp/x");
    CCommSettings settings;
    CDppSocket socket;
    CUsbDevice usb{std::make_unique<CSimUsbBackend>(0)};
    options.m_strProfileDir.clear();
    ASSERT_TRUE(options.Apply(settings, socket, usb)) << options.m_strError;
    EXPECT_EQ(socket.m_dwBroadcastAddress, Ipv4FromBytes(127, 255, 255, 255));
    EXPECT_EQ(socket.m_nRemotePort, 10123);
    // A bad value is refused where the option is read; a bad variable when the settings take it.
    CAppOptions bad;
    EXPECT_FALSE(bad.Parse({"--broadcast", "300.1.1.1"}));
    EXPECT_EQ(bad.m_strError, "Invalid value \"300.1.1.1\" for --broadcast");
    const char* const before = std::getenv(CCommSettings::kEnvBroadcast);
    const std::string kept = before != nullptr ? before : "";
    ::setenv(CCommSettings::kEnvBroadcast, "300.1.1.1", 1);
    CAppOptions badEnvironment;
    ASSERT_TRUE(badEnvironment.Parse({}));
    EXPECT_FALSE(badEnvironment.Apply(settings, socket, usb));
    ::setenv(CCommSettings::kEnvBroadcast, kept.c_str(), 1);
    EXPECT_EQ(badEnvironment.m_strError, "Invalid value \"300.1.1.1\" for QMD416_BROADCAST");
}

// The report folder comes from --report-dir or QMD416_REPORT_DIR (the option wins) and is put
// into effect as an absolute path; without either, the profile's choice is read.
TEST(AppOptionsTest, ReportDirAndVersion) {
    ::setenv(CAppOptions::kEnvReportDir, "/tmp/from-env", 1);
    // Parse reads the environment itself. The variable is still set when fromOption is parsed
    // below, which is what proves that the option wins.
    CAppOptions fromEnv;
    ASSERT_TRUE(fromEnv.Parse({}));
    EXPECT_EQ(fromEnv.m_strReportDir, "/tmp/from-env");
    CAppOptions fromOption;
    ASSERT_TRUE(fromOption.Parse({"--report-dir=reports", "--version"}));
    ::unsetenv(CAppOptions::kEnvReportDir);
    EXPECT_EQ(fromOption.m_strReportDir, "reports");
    EXPECT_TRUE(fromOption.m_bVersion);

    CCommSettings settings;
    CDppSocket socket;
    CUsbDevice usb{std::make_unique<CSimUsbBackend>(0)};
    ASSERT_TRUE(fromOption.Apply(settings, socket, usb)) << fromOption.m_strError;
    EXPECT_EQ(Platform::ChosenReportFolder(), (std::filesystem::current_path() / "reports").string());
    // The chosen folder is state of the whole process, so it is cleared again for the tests that
    // follow.
    Platform::SetChosenReportFolder({});

    CAppOptions empty;
    // An empty folder name is an error, not the same as leaving the option out.
    EXPECT_FALSE(empty.Parse({"--report-dir", ""}));
    EXPECT_NE(empty.m_strError.find("--report-dir"), std::string::npos);
    EXPECT_NE(CAppOptions::HelpText().find("--report-dir DIR"), std::string::npos);
}

// The help names the defaults the program uses: requests go to 192.168.0.28 before discovery, and
// the connection page's typed-in address starts at 192.168.0.230.
TEST(AppOptionsTest, HelpNamesBothDefaultAddresses) {
    // The help text and the constants are checked against the same addresses, so changing a
    // default in one place only fails here.
    const std::string help = CAppOptions::HelpText();
    EXPECT_NE(help.find("instrument address of the first request (default 192.168.0.28;"), std::string::npos)
        << help;
    EXPECT_NE(help.find("typed-in address (default 192.168.0.230)"), std::string::npos) << help;
    EXPECT_EQ(FormatIpv4(CCommSettings::kDefaultTypedAddress), "192.168.0.230");
    EXPECT_EQ(FormatIpv4(CCommSettings::kDefaultDeviceAddress), "192.168.0.28");
}

// A bad network option is told in one line and exit 2 before any display is opened, so it needs none.
TEST(AppOptionsTest, BadNetworkOptionNeedsNoDisplay) {
    qmd416test::RunSetup setup;
    // The xcb platform cannot start with an empty DISPLAY, so creating the QApplication would end
    // the program in another way. Exit code 2 with one line therefore shows that the options were
    // checked first.
    setup.env = {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ""}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--device-port", "0"}, {"--netfinder-port", "0"}}) {
        const qmd416test::ProgramRun run = qmd416test::RunProgram(qmd416test::ProgramPath(), args, setup);
        EXPECT_EQ(run.code, 2) << args[0] << ": " << run.err;
        EXPECT_EQ(run.err.rfind("qmd416: ", 0), 0u) << run.err;
        // The first line break must be the last character. An empty text would also pass, since
        // npos equals 0 - 1, but the prefix check above rules that out.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    }
}

// Without a display the program says so in one line that names what is missing, and ends with exit 2
// as a bad option does, instead of Qt's abort. An unused X display number stands for a display that
// is set but not there.
TEST(AppOptionsTest, MissingDisplayIsToldInOneLine) {
    int nFree = 90;
    while (nFree < 200 && std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(nFree))) {
        ++nFree;
    }
    const std::string absent = ":" + std::to_string(nFree);
    struct Case {
        const char* platform;
        std::string display;
        const char* wayland;
        std::string expected; // the line, after "qmd416: "
    };
    const Case cases[] = {
        {"", "", "", "no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"xcb", "", "", "no display: DISPLAY is not set"},
        {"xcb", "", "wayland-0", "no display: DISPLAY is not set"},
        {"wayland", ":0", "", "no display: WAYLAND_DISPLAY is not set"},
        {"", absent, "", "cannot open the display " + absent},
        {"xcb", absent, "", "cannot open the display " + absent},
        {"wayland", "", "qmd416-absent-0", "cannot open the Wayland display qmd416-absent-0"},
    };
    for (const Case& c : cases) {
        qmd416test::RunSetup setup;
        setup.env = {{"QT_QPA_PLATFORM", c.platform}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}};
        const qmd416test::ProgramRun run = qmd416test::RunProgram(qmd416test::ProgramPath(), {}, setup);
        const std::string name = std::string("platform '") + c.platform + "', DISPLAY '" + c.display + "'";
        EXPECT_EQ(run.code, 2) << name << ": " << run.err;
        EXPECT_EQ(run.err, "qmd416: " + c.expected + "\n") << name;
    }
}

} // namespace
