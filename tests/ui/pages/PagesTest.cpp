// The status page and the advanced page inside the main dialog, driven through their own controls
// against the simulated instrument.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <unistd.h>

#include "App/AdvancedPage.h"
#include "App/AlarmListDlg.h"
#include "App/ConfigDiffDlg.h"
#include "App/ProductPictures.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "App/SwitchesDlg.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Files/ConfigFile.h"
#include "Files/PacketCapture.h"
#include "InstrumentModel.h"
#include "Log/Log.h"
#include "Platform/Clock.h"
#include "Platform/FileChooser.h"
#include "Platform/Folders.h"
#include "Platform/MessageBox.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/SwitchCommand.h"
#include "Status/ChannelLights.h"
#include "Status/LinkHealth.h"
#include "Status/QMD416Status.h"
#include "Wizard/DialogBuilder.h"
#include "Wizard/DialogTemplate.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/SimProcess.h"
#include "support/StandInPage.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStandInPage = 990; // stands in for the connection page at index 0

// Ticks delivered by the test instead of the page's 1 s timer.
class CTestStatusPage : public CQMD416Page {
public:
    // Goes through the virtual OnTimer, so nTicks counts the ticks delivered by a test and those
    // of the real timer alike, and the page handles both in the same way.
    void Tick() { OnTimer(kPollTimer); }
    void OnTimer(int nIDEvent) override {
        ++nTicks;
        CQMD416Page::OnTimer(nIDEvent);
    }
    // Replaces the page's own finish handling and notes whether the poll timer was still running
    // when the finish was asked for. Looking only after the dialog has closed could not tell a
    // timer stopped before the finish from one stopped by the closing.
    bool OnWizardFinish() override {
        bFinished = true;
        bPollTimerAtFinish = IsPageTimerRunning(kPollTimer);
        return true;
    }
    int nTicks = 0;
    // Run reads this to know that the wizard has already ended by itself and that its result must
    // not be overwritten.
    bool bFinished = false;
    // Starts as true, so a test that expects false also fails when OnWizardFinish was never
    // called.
    bool bPollTimerAtFinish = true;
};

using qmd416test::WaitFor;

using qmd416test::ReadFile;
using qmd416test::WriteFile;

// Looks in the given folder only, not in its subfolders: a report written to dir/chosen is not
// counted for dir. The order of the result is whatever the file system gives, so callers check the
// size before they use the first entry. A folder that does not exist makes the iterator throw, so
// a test expecting no folder has to check that separately.
std::vector<fs::path> Reports(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        // With a start position of 0, rfind can match at the very beginning only, which makes it a
        // test for a prefix. The same idiom is used throughout for texts whose end varies.
        if (entry.path().filename().string().rfind("QMD416StatusReport_", 0) == 0) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// The request the link sent last: its catalogue name and its data.
std::string LastRequestData(const CDeviceLink& link) {
    // The length is two bytes, high byte first, at offsets 4 and 5, and the data starts at offset
    // 6. For "FANE=OFF;PAVE=OFF;" the two bytes are 0 and 18, so 18 characters are taken; what an
    // earlier, longer request left behind them in the buffer is not.
    const std::size_t length = static_cast<std::size_t>((link.g_txBuffer[4] << 8) | link.g_txBuffer[5]);
    return {reinterpret_cast<const char*>(link.g_txBuffer + 6), length};
}

// The light whose colour is nearest to a sampled pixel.
ChannelLight NearestLight(const QColor& pixel) {
    ChannelLight best = ChannelLight::Dark;
    // Larger than any possible distance (three channels at 255 give 195075), so the first
    // candidate is taken in any case and the result does not depend on the starting value of
    // `best`.
    int nBest = INT_MAX;
    for (const ChannelLight light : {ChannelLight::Dark, ChannelLight::Green, ChannelLight::Amber,
                                     ChannelLight::Red, ChannelLight::Grey}) {
        const QColor c = ProductPictures::LightColour(light);
        const int dr = c.red() - pixel.red();
        const int dg = c.green() - pixel.green();
        const int db = c.blue() - pixel.blue();
        // The squared distance is enough for a comparison and stays in whole numbers. The strict
        // comparison keeps the earlier light of the list when two are equally near.
        if (dr * dr + dg * dg + db * db < nBest) {
            nBest = dr * dr + dg * dg + db * db;
            best = light;
        }
    }
    return best;
}

// The seven lamps as a side picture shows them.
ChannelLights SampleLamps(const QPixmap& picture) {
    // The lamps are read back from the drawn pixels rather than from the states handed to the
    // drawing code, so a lamp drawn in the wrong place or colour is noticed. The positions are
    // computed for the image's own pixel size, the one that pixelColor uses.
    const QImage image = picture.toImage();
    ChannelLights lamps{};
    for (int i = 0; i < static_cast<int>(lamps.size()); ++i) {
        const QPoint at = ProductPictures::SideLampCentre(image.size(), i).toPoint();
        lamps[static_cast<std::size_t>(i)] = NearestLight(image.pixelColor(at));
    }
    return lamps;
}

const char* LightName(ChannelLight light) {
    // Indexed by the numeric value of the light, so the names must stand in the order of the
    // ChannelLight values, and a new value needs a name here.
    constexpr const char* kNames[] = {"dark", "green", "amber", "red", "grey"};
    return kNames[static_cast<int>(light)];
}

// Turns the seven lights into one string, so that a failed comparison prints colour names instead
// of raw values. The space after the last name does no harm, since both sides of a comparison are
// built here.
std::string LightNames(const ChannelLights& lights) {
    std::string names;
    for (const ChannelLight light : lights) {
        names += std::string(LightName(light)) + " ";
    }
    return names;
}

// One request as it reached the instrument, decoded from its frame. The command stays empty when
// no catalogue entry has the frame's identifier pair or the frame is shorter than 8 bytes.
struct SentRequest {
    std::string command; // catalogue name
    std::string data;
};

// The requests the simulated instrument received, oldest first.
std::vector<SentRequest> SentRequests(const CSimUsbBackend& sim) {
    std::vector<SentRequest> sent;
    for (const auto& frame : sim.RecentWrites(0)) {
        SentRequest request;
        // Some identifier pairs serve more than one command; the text commands are the ones sent here.
        for (int id = 0; id < 64 && frame.size() >= 8; ++id) {
            // The first entry with the frame's identifier pair gives the name, and a later entry
            // replaces it only if it carries text. A pair shared by a text command and another one
            // is therefore always reported as the text command, whichever comes first in the
            // catalogue.
            const RequestForm form = CCommandCatalogue::GetRequestForm(id);
            if (form.builder != RequestBuilderKind::None && form.pid1 == frame[2] && form.pid2 == frame[3] &&
                (request.command.empty() || form.data == RequestDataKind::Text)) {
                request.command = std::string(CCommandCatalogue::GetCommandName(id));
            }
        }
        const std::size_t length =
            frame.size() >= 8 ? static_cast<std::size_t>((frame[4] << 8) | frame[5]) : 0;
        // A frame has 6 bytes before its data and 2 after it. Taking the smaller of the declared
        // length and what lies between them keeps the copy inside the frame: 26 bytes declaring 18
        // yield 18, and a frame declaring more than it holds yields just what is there.
        request.data.assign(frame.begin() + 6, frame.begin() + 6 + std::min(length, frame.size() - 8));
        sent.push_back(request);
    }
    return sent;
}

// The files with the extension .hm directly in the folder. The caller gets a finished list, so it
// may delete the files while walking through it.
std::vector<fs::path> Captures(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() == ".hm") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// The colour the label shows a little inside its frame, beside the centred text.
QColor ShownBackground(QWidget* label) {
    // grab() renders the widget as it would appear, so the test sees the painted colour and not
    // merely the one stored in the label.
    const QImage image = label->grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

// Gives every test a new session, a new main dialog with its three pages and a scratch folder,
// with one simulated USB instrument already connected. Message boxes, the file chooser and the
// configuration diff are all answered by hooks, so that no test waits for an operator.
class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmd416test::RegisterTemplatesWithStandIn(kStandInPage);

        // The scratch folder plays the program folder: the default configuration QMD416.cfg is
        // read from it, reports go there unless another folder is chosen, and the file chooser
        // opens there.
        dlg.Link().m_strProgramFolder = dir.string();
        // The default configuration, sent as "FANE=OFF;ENDL=ON;". Its FANE differs from the ON
        // that the simulated instrument starts with, so a test can tell the file's value from the
        // instrument's.
        WriteFile(dir / "QMD416.cfg", "[QMD416 Configuration]\r\nFANE=OFF\r\nENDL=ON\r\n");

        Platform::SetFileChooserHook([this](const Platform::FileChooserRequest& r, std::string& path) {
            // The request is kept before the answer is decided, so cancelled choosers are counted
            // in chooserRequests too.
            chooserRequests.push_back(r);
            if (chosenPath.empty()) {
                return false;
            }
            path = chosenPath;
            return true;
        });

        auto backend = std::make_unique<CSimUsbBackend>(1);
        // The plain pointer has to be taken before the move, which leaves `backend` empty. From
        // then on the USB device owns the simulator, and pSim is valid for as long as the device
        // keeps this backend.
        pSim = backend.get();
        usb.SetBackend(std::move(backend));
        // A fatal failure here leaves SetUp, and GoogleTest then skips the test body, so no test
        // runs against an instrument that is not connected.
        ASSERT_EQ(usb.ConnectDevice(0), CUsbDevice::kConnected);
        settings.m_nCurrentInterface = INTERFACE_USB;

        // The order of these calls gives the pages their indexes 0, 1 and 2, by which the tests
        // switch pages.
        dlg.AddPage(&standIn, kStandInPage);
        dlg.AddPage(&status, IDD_STATUS_PAGE);
        dlg.AddPage(&advanced, IDD_ADVANCED_PAGE);
        // Counts status replies where the link delivers them, independently of what the page
        // shows. Configuration readbacks are another kind of packet and leave the count alone, so
        // a test can tell polling from readbacks.
        dlg.Link().m_onPacket = [this](PacketKind kind, const RxPacket&) {
            if (kind == PK_ARRAY_STATUS) {
                ++nStatusReplies;
            }
        };
        // Write Configuration's diff answers with `diffChoice` (the default button unless a test
        // says otherwise) and keeps what it would have shown.
        CConfigDiffDlg::SetHook([this](const ConfigDiffRequest& r) {
            diffRequests.push_back(r);
            // Runs after the readback for the diff has been answered and before the operator's
            // choice is returned. What it does to the simulator's next reply therefore hits the
            // write and not the readback.
            if (onDiff) {
                onDiff();
            }
            return diffChoice;
        });
    }

    // The hooks hold a pointer to this fixture and are kept outside it, so they must be removed
    // before it is destroyed. The chosen report folder is kept outside as well and would redirect
    // the reports of the tests that follow.
    void TearDown() override {
        CConfigDiffDlg::SetHook({});
        Platform::SetFileChooserHook({});
        Platform::SetChosenReportFolder({});
    }

    // Runs the wizard with the status page shown (as after "Connect") and calls `body` inside its
    // loop; returns the wizard's result. With `bOwnTicks` the page's timer is stopped so that the
    // test delivers every tick itself.
    int Run(const std::function<void()>& body, bool bOwnTicks = true) {
        // The timer of 0 ms fires once DoModal runs its event loop, so the body works on a dialog
        // that is really open. Capturing by reference is sound because DoModal does not return
        // until the loop has ended, which keeps `body` and `bOwnTicks` alive.
        QTimer::singleShot(0, [&] {
            dlg.SetActivePageByIndex(1);
            if (bOwnTicks) {
                status.SetPageTimer(CQMD416Page::kPollTimer, false);
            }
            body();
            // A failed ASSERT in the body leaves only the body, so this line is still reached and
            // the dialog is closed instead of keeping the test waiting. It is left alone if the
            // wizard has already finished, as the result would otherwise be replaced by -99.
            if (dlg.IsWindow() && !status.bFinished) {
                dlg.EndDialog(-99);
            }
        });
        // Returns -99 when the body simply came to its end, and the wizard's own result when a
        // page finished it.
        return dlg.DoModal();
    }

    // Sends a real mouse click, so the path from the widget to the page's command handler is
    // tested too. The visibility check matters because a hidden control is out of an operator's
    // reach; tests of hidden controls call OnCommand instead. A failed check leaves this function
    // only, and the calling test goes on.
    void Click(CDialog& page, int nID) {
        QWidget* control = page.GetDlgItem(nID);
        ASSERT_NE(control, nullptr) << nID;
        ASSERT_TRUE(control->isVisible()) << nID;
        QTest::mouseClick(control, Qt::LeftButton);
    }

    void ShowAdvancedPage() {
        // The button is hidden in this layout; the page's command is what it would send.
        EXPECT_FALSE(status.IsDlgItemVisible(3041));
        status.OnCommand(3041);
        ASSERT_EQ(dlg.GetActiveIndex(), 2);
    }

    CTempFolder m_scratch{"qmd416-pages"};
    // Initialised from m_scratch, which must therefore stay declared before it.
    fs::path dir = m_scratch.Path();
    // Takes every message box in place of the screen and keeps its caption and text, so a box
    // neither blocks the event loop nor goes unnoticed.
    CBoxRecorder boxes;
    std::vector<Platform::FileChooserRequest> chooserRequests;
    std::string chosenPath; // empty: the chooser is cancelled
    std::vector<ConfigDiffRequest> diffRequests;
    // Send stands for the write that is not kept after a restart; SendAndKeep is the other way to
    // send.
    ConfigDiffChoice diffChoice = ConfigDiffChoice::Send;
    std::function<void()> onDiff; // runs while the diff is shown

    // Starts with a backend of its own that SetUp replaces by the one pSim points to. The
    // references below are parts of this object, so it has to be declared before them and it
    // outlives them.
    CInstrumentSession session{std::make_unique<CSimUsbBackend>(0)};
    CCommSettings& settings = session.Settings();
    CDppComm& comm = session.Comm();
    CDppSocket& socket = session.Socket();
    CUsbDevice& usb = session.Usb();
    // Not owned: the USB device holds the simulator. Tests use it to change the instrument's
    // state, to spoil its next reply and to count the requests it received.
    CSimUsbBackend* pSim = nullptr;
    // The frame must not outlive its pages.
    CWizardPage standIn{kStandInPage};
    CTestStatusPage status;
    CAdvancedPage advanced;
    CQMD416Dlg dlg{session};
    // Grows by one for each status packet the link delivers, whether or not the page has drawn it
    // yet.
    int nStatusReplies = 0;
};

// Leaves the page's real timer running, unlike most tests here, to show that opening the page is
// enough to get a filled display without any action by the operator.
TEST_F(PagesTest, StatusDisplayFillsFromThePollTimer) {
    Run(
        [&] {
            EXPECT_EQ(dlg.GetWindowText(), "QMD416 Controller");
            EXPECT_TRUE(status.IsPageTimerRunning(CQMD416Page::kPollTimer));
            // Two ticks of the real 1 s timer at most.
            ASSERT_TRUE(WaitFor([&] {
                return status.GetDlgItemText(3020).find("DeviceType") != std::string::npos;
            })) << status.GetDlgItemText(3020);
            EXPECT_EQ(status.GetDlgItemText(3020), dlg.DisplayText());
            EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_REPLY), "Received QMD416 Status");
            EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_PAGE), "1");
            const QFont font = status.GetDlgItem(3020)->font();
            EXPECT_TRUE(QFontInfo(font).fixedPitch()) << font.family().toStdString();
            EXPECT_TRUE(status.GetDlgItem(3009)->font().bold());
            // The product pictures are drawn at their controls' size.
            for (const int id : {3010, 3011}) {
                auto* picture = qobject_cast<QLabel*>(status.GetDlgItem(id));
                ASSERT_NE(picture, nullptr);
                // Compared in device-independent pixels, so the check also holds on a screen with
                // a scale factor, where the pixmap has more pixels than the control is wide.
                EXPECT_EQ(picture->pixmap().deviceIndependentSize().toSize(), picture->size()) << id;
            }
        },
        false);
}

// Over UDP a reply arrives some time after its request, so each tick draws the reply to the
// previous poll. The test fixes this order: first tick, nothing shown; reply received, still
// nothing shown; second tick, the first reply shown.
TEST_F(PagesTest, StatusDisplayFillsOverUdpWithThePreviousReply) {
    // Port 0 lets the system pick free ports, so several test runs do not get in each other's way.
    // The port in use is asked for with UdpPort() below.
    CSimProcess sim({"--port", "0", "--netfinder-port", "0", "--no-serial"});
    ASSERT_TRUE(sim.Ready());
    // Set before the dialog runs, so that the first poll already goes to the socket. The USB
    // simulator of the fixture stays connected but is not polled.
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    ASSERT_TRUE(socket.OpenSocket(&dlg.Link()));
    socket.m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
    socket.m_nRemotePort = static_cast<std::uint16_t>(sim.UdpPort());
    Run([&] {
        status.Tick();
        // The reply arrives after the tick: the box shows it only at the next one.
        EXPECT_EQ(status.GetDlgItemText(3020), "");
        ASSERT_TRUE(WaitFor([&] { return nStatusReplies == 1; }));
        EXPECT_EQ(status.GetDlgItemText(3020), "");
        status.Tick();
        EXPECT_NE(status.GetDlgItemText(3020).find("DeviceType"), std::string::npos);
    });
    socket.Close();
}

// A press only notes that a report is wanted; the next tick writes it from a fresh status reply.
// Two presses before a tick thus make one report, and the second tick shows that no request is
// left over.
TEST_F(PagesTest, StatusReportPressedTwiceWritesOneReportWithLiveValuesAndReadback) {
    // Set in the instrument before the first poll, so that finding 4711 in the report proves that
    // the number came from a status reply.
    pSim->Model().Identity().nSerialNumber = 4711;
    Run([&] {
        status.Tick();
        Click(status, 1033);
        Click(status, 1033);
        EXPECT_TRUE(Reports(dir).empty()) << "written on the next tick, not at the press";
        status.Tick();
        status.Tick();
    });
    const auto reports = Reports(dir);
    ASSERT_EQ(reports.size(), 1u);
    // The page has to report the path actually used, as the file name is made by the page and not
    // known to the test.
    EXPECT_EQ(status.LastReportPath(), reports[0].string());
    const std::string text = ReadFile(reports[0]);
    EXPECT_NE(text.find("QMD416 Serial Number: 4711\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Channel 1 Status: "), std::string::npos);
    // The configuration readback asked for just before writing, one command per line.
    EXPECT_NE(text.find("FANE=ON;\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("TEC7="), std::string::npos);
    EXPECT_EQ(boxes.Count(), 0u);
}

// The chosen folder does not exist. The operator must be told so, with the folder's name, and the
// page must neither create the folder nor write the report somewhere else.
TEST_F(PagesTest, StatusReportThatCannotBeWrittenIsReported) {
    // A chosen folder is never swapped for another one behind the operator's back.
    Platform::SetChosenReportFolder((dir / "missing").string());
    Run([&] {
        Click(status, 1033);
        status.Tick();
    });
    ASSERT_EQ(boxes.Count(), 1u);
    const std::string box = boxes.Texts()[0];
    EXPECT_NE(box.find("could not be written"), std::string::npos) << box;
    EXPECT_NE(box.find((dir / "missing").string()), std::string::npos) << box;
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(PagesTest, StatusReportFallsBackToDocumentsAndSaysWhereItWent) {
    // Installed in a folder the user cannot write: the report goes to the user's documents.
    dlg.Link().m_strProgramFolder = (dir / "missing").string();
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    // Copied while the dialog is open, since the comparison comes after it has closed.
    std::string shown;
    Run([&] {
        Click(status, 1033);
        status.Tick();
        shown = status.GetDlgItemText(3000);
    });
    EXPECT_TRUE(boxes.empty());
    // The test never creates the home folder, so the page must have made the whole path down to
    // the report folder; Reports would throw if it were missing.
    const auto reports = Reports(dir / "home/Documents/QMD416 Reports");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(status.LastReportPath(), reports[0].string());
    // As the report went to a place the operator did not choose, the status line has to give its
    // full path.
    EXPECT_EQ(shown, "Status Report: " + reports[0].string());
}

TEST_F(PagesTest, ReportFolderButtonChoosesAndKeepsTheFolder) {
    // Sends the settings to the scratch folder, so the test neither reads nor changes the real
    // user's profile. Qt applies the path only to settings objects created afterwards, hence its
    // place at the start.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString((dir / "profile").string()));
    const fs::path chosen = dir / "chosen";
    fs::create_directories(chosen);
    Run([&] {
        Click(status, 1042); // cancelled: nothing changes
        EXPECT_EQ(status.GetDlgItemText(3000), "");
        EXPECT_EQ(Platform::ChosenReportFolder(), "");

        // The same button is pressed again, this time with an answer from the chooser, and the
        // next report has to land in the new folder at once.
        chosenPath = chosen.string();
        Click(status, 1042);
        EXPECT_EQ(status.GetDlgItemText(3000), "Status reports go to " + chosen.string());
        Click(status, 1033);
        status.Tick();
    });
    ASSERT_EQ(chooserRequests.size(), 2u);
    EXPECT_TRUE(chooserRequests[0].bFolder);
    EXPECT_EQ(chooserRequests[0].initialDir, dir.string()) << "opens where reports go now";
    EXPECT_EQ(Reports(chosen).size(), 1u);
    EXPECT_TRUE(Reports(dir).empty());
    // A new settings object that reads the stored value, which shows that the choice was kept in
    // the profile and not just in the running program.
    const QSettings profile(QSettings::IniFormat, QSettings::UserScope, "Halvex", "QMD416");
    EXPECT_EQ(profile.value("Folders/ReportDir").toString().toStdString(), chosen.string());
}

// A cut status reply is drawn with zeros but marked, and no report passes its zeros for a reading.
TEST_F(PagesTest, IncompleteStatusIsMarkedAndNotReported) {
    Run([&] {
        // The press comes before the spoiled reply, so a report is pending at the tick that
        // receives it. The page must refuse that report and name both sizes, 40 bytes received of
        // the 100 expected.
        Click(status, 1033);
        pSim->ReplaceNextReply(0, CInstrumentModel::MakeFrame(0x80, 0x03, std::vector<std::uint8_t>(40, 0)));
        status.Tick();
        EXPECT_EQ(status.GetDlgItemText(3020).rfind("Incomplete status reply: 40 of 100 bytes", 0), 0u)
            << status.GetDlgItemText(3020);
        EXPECT_NE(status.GetDlgItemText(3020).find("DeviceType"), std::string::npos) << "still drawn";
        EXPECT_TRUE(Reports(dir).empty());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  "The status report was not written: the last status reply was incomplete (40 of 100 "
                  "bytes).\r\nPlease try again.");

        // The next reply is complete, so the same press now writes its report and the mark above
        // the table is gone.
        Click(status, 1033);
        status.Tick();
        EXPECT_EQ(Reports(dir).size(), 1u);
        EXPECT_EQ(status.GetDlgItemText(3020).find("Incomplete"), std::string::npos);
    });
}

// The first press is cancelled in the chooser, the second sends the file. Nothing may go to the
// instrument or into the status line for the cancelled one, and for the other the diff comes
// before the write.
TEST_F(PagesTest, WriteConfigurationSendsTheChosenFileWithoutSaving) {
    const fs::path file = dir / "run.cfg";
    // The lower-case line checks the conversion: "fane=off" has to be sent as "FANE=OFF;",
    // upper-cased and ended by a semicolon instead of a line break.
    WriteFile(file, "[QMD416 Configuration]\r\nfane=off\r\nPAVE=OFF\r\n");
    Run([&] {
        // Taken after the page has opened, because opening it already causes requests of its own.
        const std::size_t writesBefore = pSim->WriteCount(0);
        Click(status, 1040); // cancelled
        EXPECT_EQ(pSim->WriteCount(0), writesBefore);
        EXPECT_EQ(status.GetDlgItemText(3000), "");

        chosenPath = file.string();
        Click(status, 1040);
        ASSERT_EQ(diffRequests.size(), 1u) << "the diff is shown before anything is sent";
        EXPECT_EQ(boxes,
                  std::vector<std::string>{"2 commands sent and acknowledged (TEXT CONFIGURATION NOSAVE: "
                                           "not kept after a restart)."});
        EXPECT_EQ(dlg.LastCommand(), "TEXT CONFIGURATION NOSAVE");
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_COMMAND), "TEXT CONFIGURATION NOSAVE");
        // Read from the link's send buffer, so the write must also have been the last request: a
        // later readback would have replaced it.
        EXPECT_EQ(LastRequestData(dlg.Link()), "FANE=OFF;PAVE=OFF;");
        EXPECT_EQ(pSim->Model().ConfigValue("FANE"), "OFF");
        EXPECT_EQ(status.GetDlgItemText(3000), file.string());
        EXPECT_EQ(dlg.Link().g_strReadbackText, file.string());
    });
    ASSERT_EQ(chooserRequests.size(), 2u);
    EXPECT_TRUE(chooserRequests[0].bOpen);
    EXPECT_EQ(chooserRequests[0].title, "Open Configuration");
    EXPECT_EQ(chooserRequests[0].defaultExt, "cfg");
    EXPECT_EQ(chooserRequests[0].initialDir, dir.string());
    EXPECT_NE(chooserRequests[0].filter.find("*.cfg"), std::string::npos);
}

// A configuration longer than one request goes in whole commands, each request acknowledged, from
// either page; a refusal is said, with what had been applied, and on the status page a write that
// the read-back does not bear out.
TEST_F(PagesTest, LongConfigurationIsWrittenInWholeCommandsFromBothPages) {
    std::string commands;
    // 56 commands of 9 bytes make 504. "HVS1=-500;" adds 10 and would end at 514, past the limit
    // of 512, so it goes alone in a second request. In untaken.cfg the two commands in front take
    // 16 bytes, 55 of the 56 follow up to 511, and the last one goes with "TECE=OFF;" in request
    // two.
    for (int i = 0; i < 56; ++i) {
        commands += "TEC1=230\r\n"; // 9 bytes each once sent: the next command straddles byte 512
    }
    WriteFile(dir / "long.cfg", "[QMD416 Configuration]\r\n" + commands + "HVS1=-500\r\n");
    WriteFile(dir / "refused.cfg", "[QMD416 Configuration]\r\n" + commands + "HVS1=-5000\r\n");
    // Every request taken, but the second undoes a setting of the first: the cooler off turns the
    // high voltage off again, which only the read-back shows.
    WriteFile(dir / "untaken.cfg",
              "[QMD416 Configuration]\r\nTECE=ON\r\nHVSE=ON\r\n" + commands + "TECE=OFF\r\n");
    // One press of Write Configuration on either page, with the value the instrument must hold
    // afterwards and the box the operator must see.
    struct Case {
        bool bAdvanced;
        const char* file;
        const char* hvs1;
        const char* box; // the whole text when accepted, its start when refused
        bool bRefused;
    };
    // The order matters, as all the cases share one instrument: long.cfg sets HVS1 to -500, and
    // the refused files must leave exactly that value. A refused -5000 that got through, or a
    // first request that was not applied, would show in the checks of HVS1 and TEC1.
    const std::vector<Case> cases = {
        {false, "long.cfg", "-500",
         "57 commands sent and acknowledged (TEXT CONFIGURATION NOSAVE: not kept after a restart).", false},
        {false, "refused.cfg", "-500",
         "The configuration was not completely written: request 2 of 2 was refused (ACK: ", true},
        {false, "untaken.cfg", "-500",
         "All 2 requests of the configuration were acknowledged, but it was not confirmed: the instrument "
         "did not take every setting: HVSE=OFF (written ON).",
         false},
        {true, "refused.cfg", "-500",
         "The configuration was not completely written: request 2 of 2 was refused (ACK: ", true},
    };
    Run([&] {
        for (const Case& c : cases) {
            boxes.clear();
            chosenPath = (dir / c.file).string();
            // Only the last case uses the advanced page, so the page is opened once and no case
            // has to go back to the status page.
            if (c.bAdvanced) {
                ShowAdvancedPage();
                advanced.CheckDlgButton(1029, true);
                Click(advanced, 5009);
            } else {
                Click(status, 1040);
            }
            EXPECT_EQ(pSim->Model().ConfigValue("HVS1"), c.hvs1) << c.file;
            EXPECT_EQ(pSim->Model().ConfigValue("TEC1"), "230") << c.file;
            if (!c.bRefused) {
                EXPECT_EQ(boxes, std::vector<std::string>{c.box});
            } else {
                ASSERT_EQ(boxes.size(), 1u) << c.file;
                // Only the start is compared, because the instrument's own words follow. The
                // refused command and the number of requests already applied are looked for
                // separately, as the operator needs both to know what state the instrument is in.
                EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << boxes[0];
                EXPECT_NE(boxes[0].find("HVS1=-5000;"), std::string::npos) << boxes[0];
                EXPECT_NE(boxes[0].find("It needs 2 requests; 1 was applied."), std::string::npos)
                    << boxes[0];
            }
        }
    });
}

// The colours follow the instrument's read-back and not the click: after a double click the label
// keeps its old colour until a tick has processed the readback. The second double click checks the
// other direction, so the command really depends on the state last read.
TEST_F(PagesTest, SwitchLabelsShowTheReadbackAndADoubleClickTogglesThem) {
    Run([&] {
        // The page asked for the readback when it opened; the first tick colours the labels.
        status.Tick();
        const QColor green = ToQColor(CQMD416Page::kSwitchOnColour);
        const QColor red = ToQColor(CQMD416Page::kSwitchOffColour);
        EXPECT_EQ(status.SwitchLabel(1).GetBkColor(), CQMD416Page::kSwitchOffColour); // TECE off
        EXPECT_EQ(status.SwitchLabel(3).GetBkColor(), CQMD416Page::kSwitchOnColour);  // FANE on
        for (const int id : {1050, 1051, 1052, 1053, 1054, 1055}) {
            EXPECT_FALSE(status.IsDlgItemVisible(id)) << id;
        }

        // Hidden in this layout, but the control still works once shown.
        status.ShowDlgItem(1051, true);
        QWidget* tec = status.GetDlgItem(1051);
        // Checked in the painted widget as well, since the colour kept by the label does not show
        // that it was drawn.
        EXPECT_EQ(ShownBackground(tec), red);
        QTest::mouseDClick(tec, Qt::LeftButton);
        EXPECT_EQ(pSim->Model().ConfigValue("TECE"), "ON");
        // The flag holds the polling off while the command runs. Left set, it would cost the next
        // ticks their polls, up to the limit of three.
        EXPECT_FALSE(status.m_bCommandBusy);
        EXPECT_EQ(ShownBackground(tec), red) << "recoloured by the next tick";
        status.Tick();
        EXPECT_EQ(ShownBackground(tec), green);

        QTest::mouseDClick(tec, Qt::LeftButton);
        EXPECT_EQ(pSim->Model().ConfigValue("TECE"), "OFF");
        status.Tick();
        EXPECT_EQ(ShownBackground(tec), red);
    });
}

// Traces the limit: with the flag set and the count at 0, ticks one to three raise the count to 1,
// 2 and 3 and do nothing else. The fourth clears both, polls again and writes the waiting report.
// Without this limit a command that never finished would stop the display for good.
TEST_F(PagesTest, SwitchCommandHoldsPollingOffForAtMostThreeTicks) {
    Run([&] {
        status.Tick();
        ASSERT_EQ(nStatusReplies, 1);
        // Set by hand, as if a switch command were under way, so that the test needs no command
        // that hangs.
        status.m_bCommandBusy = true;
        status.m_nBusyTicks = 0;
        Click(status, 1033); // a report waits as well
        for (int tick = 1; tick <= 3; ++tick) {
            status.Tick();
            EXPECT_EQ(status.m_nBusyTicks, tick);
            EXPECT_EQ(nStatusReplies, 1) << tick;
            EXPECT_TRUE(Reports(dir).empty()) << tick;
        }
        status.Tick();
        EXPECT_FALSE(status.m_bCommandBusy);
        EXPECT_EQ(status.m_nBusyTicks, 0);
        EXPECT_EQ(nStatusReplies, 2);
        EXPECT_EQ(Reports(dir).size(), 1u);
    });
}

// Runs a toggle while the page's real timer is active, to show that a tick arriving inside the
// command's own waiting loop does not send a poll between its requests.
TEST_F(PagesTest, SwitchToggleDuringTheRealTimerHoldsThePollOff) {
    Run(
        [&] {
            ASSERT_TRUE(WaitFor([&] { return status.nTicks >= 1; }));
            // The toggle waits 2 x 300 ms; started 600 ms after a tick, the next tick falls inside.
            const int nTick = status.nTicks;
            // Waits for a fresh tick so that the moment is known. After another 600 ms the toggle
            // covers about 600 to 1200 ms from that tick, and the next one, due at 1000 ms, falls
            // inside.
            ASSERT_TRUE(WaitFor([&] { return status.nTicks > nTick; }));
            const int nReplies = nStatusReplies;
            const int nTicksBefore = status.nTicks;
            // Keeps the event loop running during the wait, so the timer and the replies are still
            // served.
            QTest::qWait(600);
            status.OnCommand(1053, STN_DBLCLK); // FANE, on
            EXPECT_EQ(pSim->Model().ConfigValue("FANE"), "OFF");
            EXPECT_FALSE(status.m_bCommandBusy);
            ASSERT_GT(status.nTicks, nTicksBefore) << "a tick arrived during the toggle";
            EXPECT_EQ(nStatusReplies, nReplies) << "and did not poll";
            // Polling has to resume by itself once the command is done. Two seconds allow for two
            // periods of the timer.
            EXPECT_TRUE(WaitFor([&] { return nStatusReplies > nReplies; }, 2000));
        },
        false);
}

// Leaving the status page for the advanced one ends the polling, but the switch labels behind it
// still take their colours from any readback that arrives, so they are right when the operator
// comes back.
TEST_F(PagesTest, AdvancedPageStopsThePollButReadbacksStillRecolour) {
    Run([&] {
        status.Tick();
        const int polls = nStatusReplies;
        ShowAdvancedPage();
        EXPECT_EQ(dlg.GetWindowText(), "QMD416 Advanced Features");
        EXPECT_TRUE(advanced.IsTimerRunning());
        // Changed directly in the simulator, so that the page can learn of it only through the
        // readback requested next.
        pSim->Model().ApplyConfigText("TECE=ON;");
        dlg.RequestReadback();
        status.Tick();
        EXPECT_EQ(nStatusReplies, polls);
        EXPECT_EQ(status.SwitchLabel(1).GetBkColor(), CQMD416Page::kSwitchOnColour);
    });
}

// The button with id 1 ends the wizard. The timer must be stopped before the finish is handled, or
// one more tick could poll while the dialog is being closed; OnWizardFinish above records which
// came first.
TEST_F(PagesTest, ExitStopsThePollTimerBeforeFinishing) {
    const int result = Run(
        [&] {
            ASSERT_TRUE(status.IsPageTimerRunning(CQMD416Page::kPollTimer));
            Click(status, 1);
        },
        false);
    // Only the page's own finish can give this value, since Run ends a dialog that is still open
    // with -99.
    EXPECT_EQ(result, CWizardDialog::ID_WIZFINISH);
    EXPECT_FALSE(status.bPollTimerAtFinish);
    EXPECT_FALSE(status.IsPageTimerRunning(CQMD416Page::kPollTimer));
}

// Before the button is pressed, the box holds nothing but its heading; afterwards it holds the
// same text that the main dialog keeps for the status page.
TEST_F(PagesTest, AdvancedViewStatusShowsTheStatusText) {
    Run([&] {
        ShowAdvancedPage();
        EXPECT_EQ(advanced.GetDlgItemText(5015), "QMD416 Display\r\n");
        Click(advanced, 5013);
        EXPECT_EQ(dlg.LastCommand(), "SEND STATUS");
        EXPECT_TRUE(dlg.MiscDataRequested());
        EXPECT_NE(advanced.GetDlgItemText(5015).find("DeviceType"), std::string::npos);
        EXPECT_EQ(advanced.GetDlgItemText(5015), dlg.DisplayText());
    });
}

// Without a usable file the page asks for the fixed list of settings; with one it asks only for
// the names found in the file. A cancelled chooser and a file without usable names both fall back
// to the fixed list.
TEST_F(PagesTest, AdvancedReadConfigurationAsksForTheListOrTheFilesNames) {
    // Lower-case names again: the request must be "FANE=?;HVS1=?;", in the order of the file.
    WriteFile(dir / "names.cfg", "[QMD416 Configuration]\r\nfane=?\r\nhvs1=?\r\n");
    // The line X=1 gives the page no name to ask for, which is the case in which the fixed list is
    // sent although a file was chosen.
    WriteFile(dir / "empty.cfg", "[QMD416 Configuration]\r\nX=1\r\n");
    struct Case {
        bool bSelectFile;
        std::string file; // empty: the chooser is cancelled
        std::string request;
    };
    const std::string fixedList(CConfigText::kConfigurationReadback);
    const std::vector<Case> cases = {
        {false, "", fixedList},
        {true, "", fixedList},
        {true, "empty.cfg", fixedList},
        {true, "names.cfg", "FANE=?;HVS1=?;"},
    };
    Run([&] {
        ShowAdvancedPage();
        for (const Case& c : cases) {
            advanced.CheckDlgButton(1029, c.bSelectFile);
            chosenPath = c.file.empty() ? "" : (dir / c.file).string();
            // Emptied before each press, so that a text found afterwards must come from this
            // readback and not from the previous case.
            dlg.Link().g_strReadbackText.clear();
            Click(advanced, 5012);
            EXPECT_EQ(dlg.LastCommand(), "READ TEXT CONFIGURATION") << c.file;
            EXPECT_EQ(LastRequestData(dlg.Link()), c.request) << c.file;
            EXPECT_FALSE(dlg.Link().g_strReadbackText.empty());
            EXPECT_EQ(advanced.GetDlgItemText(5015), dlg.Link().g_strReadbackText) << c.file;
        }
        EXPECT_NE(advanced.GetDlgItemText(5015).find("FANE=ON;"), std::string::npos);
    });
    EXPECT_EQ(chooserRequests.size(), 3u) << "asked only with the box checked";
}

// Covers which configuration is sent: the default without the box ticked, the chosen file, the
// default with a notice when the file has no commands, and the default without a notice when the
// chooser is cancelled. The second box decides between the kept and the NOSAVE form.
TEST_F(PagesTest, AdvancedWriteConfigurationSendsFileOrDefaultAndShowsTheReadBack) {
    WriteFile(dir / "A.cfg", "[QMD416 Configuration]\r\nPAVE=OFF\r\n");
    WriteFile(dir / "short.cfg", "[QMD416 Configuration]\r\n");
    // bSelectFile and bTemporary are the page's two check boxes; an empty `file` cancels the
    // chooser and an empty `box` means that no message may appear.
    struct Case {
        bool bSelectFile;
        bool bTemporary;
        std::string file;
        std::string command;
        std::string request;
        std::string name;
        std::string box; // what the operator is told, when anything
    };
    const std::string defaultName = "Default Configuration (QMD416.cfg)";
    const std::vector<Case> cases = {
        {false, true, "", "TEXT CONFIGURATION NOSAVE", "FANE=OFF;ENDL=ON;", defaultName, ""},
        {true, false, "A.cfg", "TEXT CONFIGURATION", "PAVE=OFF;", "A.cfg", ""},
        {true, false, "short.cfg", "TEXT CONFIGURATION", "FANE=OFF;ENDL=ON;", defaultName,
         "short.cfg holds no configuration.\r\nDefault Configuration (QMD416.cfg) was sent instead."},
        {true, true, "", "TEXT CONFIGURATION NOSAVE", "FANE=OFF;ENDL=ON;", defaultName, ""},
    };
    Run([&] {
        ShowAdvancedPage();
        for (const Case& c : cases) {
            advanced.CheckDlgButton(1029, c.bSelectFile);
            advanced.CheckDlgButton(1030, c.bTemporary);
            chosenPath = c.file.empty() ? "" : (dir / c.file).string();
            // Puts the instrument into the opposite of what the files set before every case, so
            // that the values read back can be equal to the request only if this write took
            // effect.
            pSim->Model().ApplyConfigText("FANE=ON;ENDL=OFF;PAVE=ON;");
            dlg.Link().g_strReadbackText = "FANE=ON;ENDL=OFF;PAVE=ON;"; // a readback from before the write
            boxes.clear();
            const std::size_t writes = pSim->WriteCount(0);
            Click(advanced, 5009);
            // The write, and once it was acknowledged, a readback of what it set.
            ASSERT_EQ(pSim->WriteCount(0), writes + 2) << c.file;
            const auto sent = SentRequests(*pSim);
            // The write is the last but one entry because its readback follows it. The count
            // checked above makes sure that both exist.
            const SentRequest& write = sent[sent.size() - 2];
            EXPECT_EQ(write.command, c.command) << c.file;
            EXPECT_EQ(write.data, c.request) << c.file;
            EXPECT_EQ(sent.back().command, "READ TEXT CONFIGURATION") << c.file;
            // The readback asks just for the settings that were written, so the page can show
            // exactly their new values.
            EXPECT_EQ(sent.back().data, CConfigText::ConfirmationReadback(c.request)) << c.file;
            EXPECT_EQ(advanced.GetDlgItemText(5015), c.request) << "the values after the write: " << c.file;
            // The name shown on the status page later: the file's name if the file was sent, the
            // default's whenever the default took its place.
            EXPECT_EQ(dlg.Link().g_strConfigurationName, c.name) << c.file;
            EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_ACK), "") << "accepted: " << c.file;
            EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box})
                << c.file;
        }
        // Done: back on the status page, which names the configuration.
        Click(advanced, 5014);
        EXPECT_EQ(dlg.GetActiveIndex(), 1);
        EXPECT_FALSE(advanced.IsTimerRunning());
        EXPECT_EQ(dlg.GetWindowText(), "QMD416 Controller");
        EXPECT_EQ(status.GetDlgItemText(1039), defaultName);
    });
    // The last case sent the default configuration after ENDL had been set to OFF, so ON shows
    // that the instrument holds the file's value.
    EXPECT_EQ(pSim->Model().ConfigValue("ENDL"), "ON");
}

// A chosen file that cannot be read whole is refused with its reason on both pages: nothing of it is
// sent, and the advanced page does not fall back to the default configuration either.
TEST_F(PagesTest, ConfigurationFilesThatCannotBeReadWholeAreRefused) {
    // The explicit length of 36 keeps the NUL inside the string: 24 characters of heading, 7 up to
    // "-5", the NUL, and 4 after it. The literal is split because "\000" in one piece would be
    // read as a single octal escape. Cut at the NUL, the line would set -5 instead of the -500 it
    // appears to mean.
    WriteFile(dir / "nul.cfg", std::string("[QMD416 Configuration]\r\nHVS1=-5\0"
                                           "00\r\n",
                                           36));
    std::string many = "[QMD416 Configuration]\r\n";
    // 20000 lines of 9 characters make 180000, well past the 32767 allowed. Sending just the part
    // that fits would apply half a file without telling anyone.
    for (int i = 0; i < 20000; ++i) {
        many += "HVS1=-7\r\n";
    }
    WriteFile(dir / "many.cfg", many);
    // Three reasons for a refusal: the content, the size and the kind of file. /dev/zero delivers
    // bytes without end, so it has to be recognised by its type; reading it to the end would never
    // finish.
    const struct {
        std::string path;
        std::string box;
    } cases[] = {
        {(dir / "nul.cfg").string(),
         (dir / "nul.cfg").string() + " line 2 holds a NUL byte\r\nNothing was sent."},
        {(dir / "many.cfg").string(),
         (dir / "many.cfg").string() +
             ": the [QMD416 Configuration] section is longer than 32767 characters\r\nNothing was sent."},
        {"/dev/zero", "/dev/zero is not a regular file\r\nNothing was sent."},
    };
    Run([&] {
        for (const auto& c : cases) {
            chosenPath = c.path;
            const std::size_t writesBefore = pSim->WriteCount(0);
            boxes.clear();
            Click(status, 1040);
            ASSERT_EQ(boxes, std::vector<std::string>{c.box});
            EXPECT_EQ(pSim->WriteCount(0), writesBefore) << c.path;
        }
        ShowAdvancedPage();
        advanced.CheckDlgButton(1029, true);
        for (const auto& c : cases) {
            chosenPath = c.path;
            // Reading uses the chosen file for its names, so it must refuse the same files with
            // the same words as writing, without asking for the fixed list instead.
            for (const int nButton : {5009, 5012}) { // write, read
                const std::size_t writesBefore = pSim->WriteCount(0);
                boxes.clear();
                Click(advanced, nButton);
                ASSERT_EQ(boxes, std::vector<std::string>{c.box});
                EXPECT_EQ(pSim->WriteCount(0), writesBefore) << c.path << " " << nButton;
            }
        }
    });
    // Still the value the simulator starts with: not the -5 or -500 of the first file, nor the -7
    // of the second.
    EXPECT_EQ(pSim->Model().ConfigValue("HVS1"), "-130");
}

// Without an acknowledge it is not known whether the settings were taken. The page then sends no
// readback and leaves the text in its box alone: exactly one request more than before.
TEST_F(PagesTest, AdvancedWriteConfigurationWithoutAnAcknowledgeReadsNothingBack) {
    Run([&] {
        ShowAdvancedPage();
        dlg.Link().g_strReadbackText = "FANE=ON;";
        const std::size_t writes = pSim->WriteCount(0);
        pSim->ReplaceNextReply(0, {}); // the write is not answered
        Click(advanced, 5009);
        EXPECT_EQ(pSim->WriteCount(0), writes + 1);
        EXPECT_EQ(advanced.GetDlgItemText(5015), "FANE=ON;") << "left as it was, as without any reply";
    });
}

// Overwrites the default configuration with an empty section too, so that the fallback has nothing
// to send either. The box must name both files, since the operator may know only of the one
// chosen.
TEST_F(PagesTest, AdvancedWriteConfigurationSaysWhenNothingCouldBeSent) {
    WriteFile(dir / "short.cfg", "[QMD416 Configuration]\r\n");
    WriteFile(dir / "QMD416.cfg", "[QMD416 Configuration]\r\n");
    Run([&] {
        ShowAdvancedPage();
        advanced.CheckDlgButton(1029, true);
        chosenPath = (dir / "short.cfg").string();
        const std::size_t writes = pSim->WriteCount(0);
        Click(advanced, 5009);
        EXPECT_EQ(pSim->WriteCount(0), writes);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  "short.cfg holds no configuration.\r\nNothing was sent: QMD416.cfg holds none either.");
    });
}

// Checks the name taken from a path that uses backslashes as separators. For the file system here
// they are ordinary characters, so "C:\cfg\A.cfg" is the name of one file directly in the scratch
// folder.
TEST_F(PagesTest, AdvancedWriteConfigurationNamesAWindowsPathByItsFileName) {
    // A chooser may hand back any path form; the name is what follows the last separator.
    const fs::path file = dir / "C:\\cfg\\A.cfg";
    WriteFile(file, "[QMD416 Configuration]\r\nPAVE=OFF\r\n");
    Run([&] {
        ShowAdvancedPage();
        advanced.CheckDlgButton(1029, true);
        chosenPath = file.string();
        Click(advanced, 5009);
        EXPECT_EQ(dlg.Link().g_strConfigurationName, "A.cfg");
    });
}

// The boot mode text is taken out of the link's readback buffer as it is shown. When the next
// request gets no reply, the box is therefore empty and does not repeat the old mode as if it were
// a new answer.
TEST_F(PagesTest, AdvancedBootModeStatusIsShownOnce) {
    Run([&] {
        ShowAdvancedPage();
        Click(advanced, 5011);
        EXPECT_EQ(LastRequestData(dlg.Link()), std::string(CConfigText::kBootReadback));
        EXPECT_EQ(advanced.GetDlgItemText(5015).rfind("BTMD=", 0), 0u) << advanced.GetDlgItemText(5015);
        EXPECT_EQ(dlg.Link().g_strReadbackText, "");
        pSim->ReplaceNextReply(0, {}); // no reply this time
        Click(advanced, 5011);
        EXPECT_EQ(advanced.GetDlgItemText(5015), "");
    });
}

// The button cannot be clicked, so its command is sent to the page directly. It must neither reach
// the instrument nor write anything into the text box.
TEST_F(PagesTest, AdvancedHiddenClearStandaloneModeSendsNothing) {
    Run([&] {
        ShowAdvancedPage();
        EXPECT_FALSE(advanced.IsDlgItemVisible(5010));
        const std::size_t writes = pSim->WriteCount(0);
        advanced.OnCommand(5010);
        EXPECT_EQ(pSim->WriteCount(0), writes);
        EXPECT_EQ(advanced.GetDlgItemText(5015), "");
    });
}

// Takes the 512-byte block through all its buttons: a short text, clearing the box, reading back,
// a text that is too long and an empty one.
TEST_F(PagesTest, AdvancedDataBlockWriteReadAndClear) {
    Run([&] {
        ShowAdvancedPage();
        auto* box = qobject_cast<QPlainTextEdit*>(advanced.GetDlgItem(5021));
        ASSERT_NE(box, nullptr);
        // A reference into the simulator, so the later checks see the block as it stands after
        // each write.
        const auto& misc = pSim->Model().MiscData();

        box->setPlainText(QStringLiteral("calibrated 2026\nbench 3"));
        Click(advanced, 5023);
        EXPECT_EQ(dlg.LastCommand(), "WRITE 512 BYTE MISC DATA");
        EXPECT_FALSE(dlg.MiscDataRequested());
        // The line break typed in the box goes out as carriage return and line feed, which makes
        // 24 bytes. The rest of the block must be zero, so that nothing of an earlier, longer text
        // remains.
        const std::string written = "calibrated 2026\r\nbench 3";
        EXPECT_EQ(std::string(misc.begin(), misc.begin() + written.size()), written);
        EXPECT_TRUE(std::all_of(misc.begin() + written.size(), misc.end(), [](auto b) { return b == 0; }));

        // Clearing concerns the box alone. The instrument keeps its block, as the read that
        // follows shows by bringing the text back.
        const std::size_t writes = pSim->WriteCount(0);
        Click(advanced, 5024);
        EXPECT_EQ(advanced.GetDlgItemText(5021), "");
        EXPECT_EQ(pSim->WriteCount(0), writes);

        Click(advanced, 5022);
        EXPECT_EQ(advanced.GetDlgItemText(5021), written);

        // Longer than the block: only its first 512 bytes go.
        box->setPlainText(QString(600, QLatin1Char('x')));
        Click(advanced, 5023);
        EXPECT_EQ(misc.back(), 'x');

        // Writing an empty box is the way to erase the block: all 512 bytes become zero, including
        // those filled with x just before.
        box->clear();
        Click(advanced, 5023);
        EXPECT_TRUE(std::all_of(misc.begin(), misc.end(), [](auto b) { return b == 0; }));
    });
}

TEST_F(PagesTest, CapturesBelongToTheAdvancedPagesExchanges) {
    // Capture files go to the current folder, named by the second; give each its own second.
    const fs::path cwd = fs::current_path();
    // The current folder belongs to the whole process, so it is put back at the end; later tests
    // would otherwise run in a scratch folder that is gone.
    fs::current_path(dir);
    int nSecond = 0;
    dlg.Link().m_localClock = [&nSecond] {
        std::tm t{};
        t.tm_year = 126;
        t.tm_mday = 1;
        t.tm_sec = nSecond % 60;
        // Steps to the next second after both fields are set. A count of 75 gives minute 1, second
        // 15, so every call names a different file and no capture overwrites another.
        t.tm_min = nSecond++ / 60;
        return t;
    };
    Run([&] {
        ShowAdvancedPage();
        Click(advanced, 5007);
        Click(advanced, 5013);
        EXPECT_FALSE(Captures(dir).empty()) << "the page's own exchange is captured";

        Click(advanced, 5014);
        // Removes the captures of the first part, so that any file found after the two ticks would
        // come from the polling.
        for (const auto& file : Captures(dir)) {
            fs::remove(file);
        }
        status.Tick();
        status.Tick();
        EXPECT_GE(nStatusReplies, 2);
        EXPECT_TRUE(Captures(dir).empty()) << "the status page's polling is not";
        EXPECT_FALSE(dlg.SavePackets());

        // Back on the page, the box still ticked: capturing resumes.
        status.OnCommand(3041);
        EXPECT_TRUE(advanced.IsDlgButtonChecked(5007));
        EXPECT_TRUE(dlg.SavePackets());
        Click(advanced, 5013);
        EXPECT_FALSE(Captures(dir).empty());
    });
    // The clock holds a reference to the local nSecond, while the dialog belongs to the fixture
    // and lives longer than this function.
    dlg.Link().m_localClock = nullptr;
    fs::current_path(cwd);
}

// Two exchanges with an unwritable folder give two boxes, one for each and never more, however
// many packets an exchange has. Once the folder exists, the next exchange writes its file and says
// nothing.
TEST_F(PagesTest, ACaptureThatCannotBeWrittenIsSaidOncePerOperation) {
    const std::string missing = (dir / "gone").string();
    dlg.Link().m_captureFolder = [&missing] { return missing; };
    Run([&] {
        ShowAdvancedPage();
        Click(advanced, 5007);
        for (int n = 1; n <= 2; ++n) {
            Click(advanced, 5013);
            ASSERT_EQ(boxes.Count(), static_cast<std::size_t>(n));
            const Platform::MessageBoxRequest box = boxes.Boxes().back();
            EXPECT_EQ(box.caption, "Save Packet To File");
            // Start and end are checked around the time in the file name, which this test does not
            // fix.
            EXPECT_EQ(box.text.rfind("Couldn't open " + missing + "/Packet_", 0), 0u) << box.text;
            EXPECT_TRUE(box.text.ends_with(".hm for writing.")) << box.text;
        }
        // The message must be taken away when it is shown, or the next operation would tell it
        // again.
        EXPECT_TRUE(dlg.Link().m_strCaptureMessage.empty());

        // Written as asked: nothing to say.
        fs::create_directory(missing);
        Click(advanced, 5013);
        EXPECT_EQ(boxes.Count(), 2u);
        EXPECT_EQ(Captures(missing).size(), 1u);
    });
}

// Clicks each box twice, so that the flag in the main dialog is seen following it both on and off.
// The flag is read through a pointer to a member function, which lets one loop serve both boxes.
TEST_F(PagesTest, AdvancedCaptureBoxesSetTheMainDialogsFlags) {
    Run([&] {
        ShowAdvancedPage();
        struct Case {
            int nID;
            bool (CQMD416Dlg::*flag)() const;
        };
        for (const Case& c :
             {Case{5007, &CQMD416Dlg::SavePackets}, Case{5016, &CQMD416Dlg::SingleLinePerByte}}) {
            Click(advanced, c.nID);
            EXPECT_TRUE((dlg.*c.flag)()) << c.nID;
            Click(advanced, c.nID);
            EXPECT_FALSE((dlg.*c.flag)()) << c.nID;
        }
    });
}

TEST(ProductPicturesTest, SideLampsShowTheirLights) {
    using CL = ChannelLight;
    // A mix of colours, with neighbours that differ so that swapped lamps would show, then all
    // seven alike, then the value-initialised set, which stands for seven dark lamps.
    const ChannelLights cases[] = {
        {CL::Green, CL::Amber, CL::Red, CL::Grey, CL::Dark, CL::Green, CL::Amber},
        {CL::Red, CL::Red, CL::Red, CL::Red, CL::Red, CL::Red, CL::Red},
        {},
    };
    // Two sizes with different proportions, as the lamp positions are calculated from the size of
    // the picture.
    for (const QSize size : {QSize(130, 56), QSize(480, 300)}) {
        for (const ChannelLights& lights : cases) {
            EXPECT_EQ(LightNames(SampleLamps(ProductPictures::DrawArraySide(size, lights))),
                      LightNames(lights))
                << size.width();
        }
        // Without states the lamps are dark, not green.
        EXPECT_EQ(SampleLamps(ProductPictures::DrawArraySide(size)), ChannelLights{});
    }
}

// The side picture's lamps and the table's state cells follow the channel states of the shown
// table, whose text stays as the link built it.
TEST_F(PagesTest, LampsAndStateCellsFollowTheChannelStates) {
    CInstrumentModel& model = pSim->Model();
    struct Case {
        const char* name;
        std::function<void()> setUp;
    };
    // The second case builds on the first: the fault is cleared again, but the channel disabled
    // before stays disabled, so grey is still expected next to the channels that have become
    // ready.
    const Case cases[] = {
        {"power-up: a fault and a disabled channel among initialising ones",
         [&] {
             model.SetChannelFault(2, true);
             model.SetChannelDisabled(5, true);
         }},
        {"cooled, biased, the fault cleared",
         [&] {
             model.ApplyConfigText("TECE=ON;HVSE=ON;");
             model.SetChannelFault(2, false);
             // Moves the simulator's own time on by half an hour, so the channels get through
             // cooling and preparation without the test waiting for it.
             model.Advance(std::chrono::minutes(30));
         }},
    };
    // What each state the instrument reports must look like.
    auto expectedLight = [](std::uint8_t state) {
        switch (state) {
        case SIM_READY:
            return ChannelLight::Green;
        case SIM_FAULT:
            return ChannelLight::Red;
        case SIM_DISABLED:
            return ChannelLight::Grey;
        // Whatever is neither ready, faulty nor disabled is on its way there (INIT, COOLING, PREP)
        // and shown in amber.
        default:
            return ChannelLight::Amber;
        }
    };
    Run([&] {
        auto* picture = qobject_cast<QLabel*>(status.GetDlgItem(3011));
        auto* display = qobject_cast<QPlainTextEdit*>(status.GetDlgItem(3020));
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(SampleLamps(picture->pixmap()), ChannelLights{}) << "no status yet: all dark";
        std::set<ChannelLight> seen;
        for (const Case& c : cases) {
            c.setUp();
            status.Tick();
            ASSERT_NE(status.GetDlgItemText(3020).find("DeviceType"), std::string::npos) << c.name;
            EXPECT_EQ(status.GetDlgItemText(3020), dlg.DisplayText()) << c.name;

            ChannelLights expected{};
            for (int i = 0; i < 7; ++i) {
                // Taken from the simulator's model, so the lamps are compared with the true state
                // of the instrument and not with the table the page drew from.
                expected[static_cast<std::size_t>(i)] = expectedLight(model.Channel(i).nState);
                seen.insert(expected[static_cast<std::size_t>(i)]);
            }
            EXPECT_EQ(LightNames(SampleLamps(picture->pixmap())), LightNames(expected)) << c.name;

            const StateCells cells = ChannelLightMap::FindStateCells(dlg.DisplayText());
            const auto selections = display->extraSelections();
            ASSERT_EQ(selections.size(), 7) << c.name;
            for (std::size_t i = 0; i < 7; ++i) {
                const QTextEdit::ExtraSelection& s = selections[static_cast<int>(i)];
                // The coloured cell must lie on the line on which the state was found in the text,
                // and its selection must cover exactly the state word. An offset of one character
                // or one line fails here or in the next check.
                EXPECT_EQ(s.cursor.block().blockNumber(), static_cast<int>(cells[i].nLine));
                const QString word = s.cursor.selectedText();
                EXPECT_TRUE(word == "INIT" || word == "COOLING" || word == "PREP" || word == "READY" ||
                            word == "FAULT" || word == "DISABLED")
                    << word.toStdString();
                EXPECT_EQ(NearestLight(s.format.background().color()), expected[i])
                    << c.name << ", channel " << i + 1 << " " << word.toStdString();
            }
        }
        // Guards the cases themselves: should the simulator one day report fewer kinds of state,
        // the comparisons above would still pass while testing less.
        EXPECT_EQ(seen.size(), 4u) << "the cases show green, amber, red and grey";
    });
}

// What the status page shows of the link: banner, text colour, reply field, lamps and cells.
struct LinkLook {
    bool bBanner = false;
    std::string banner;
    COLORREF bannerColour = 0;
    // True when the table's text has the colour used for values that are not current.
    bool bGrey = false;
    std::string reply;
    ChannelLights lamps{};
    // The number of highlighted cells in the table: one for each channel while the states count as
    // known, none once the link is lost.
    int nColouredCells = 0;
};

// Adds a record of every link state the session announces and a fixed local time for replies, so
// that the expected banners can name 12:03:04 exactly.
class LinkPagesTest : public PagesTest {
protected:
    void SetUp() override {
        PagesTest::SetUp();
        // Qt drops the connection when m_context is destroyed. That happens before the session
        // goes, as members of the derived class are destroyed before those of its base, so the
        // handler is not called on a fixture already half gone.
        QObject::connect(&session, &CInstrumentSession::LinkStateChanged, &m_context,
                         [this](LinkState state) { states.push_back(state); });
        // The banner names the last reply's local time.
        dlg.Link().m_localClock = [] {
            std::tm t{};
            t.tm_year = 126;
            t.tm_mday = 15;
            t.tm_hour = 12;
            t.tm_min = 3;
            t.tm_sec = 4;
            return t;
        };
    }
    void TearDown() override {
        // The tick source may refer to local variables of a test that has ended, so it is removed
        // first, before anything else is taken down.
        Platform::SetTickSource({});
        PagesTest::TearDown();
    }

    LinkState State() const { return session.Health().State(); }
    // Reads everything from the controls themselves, as an operator would see it, and nothing from
    // the session. State() gives the session's own view, and the tests compare the two.
    LinkLook Look() {
        LinkLook look;
        look.bBanner = status.IsDlgItemVisible(IDC_LINK_BANNER);
        look.banner = status.GetDlgItemText(IDC_LINK_BANNER);
        look.bannerColour = status.LinkBanner().GetBkColor();
        auto* display = qobject_cast<QPlainTextEdit*>(status.GetDlgItem(IDC_STATUS_DISPLAY));
        look.bGrey = display->palette().color(QPalette::Text) == ToQColor(CQMD416Page::kNotCurrentTextColour);
        look.reply = dlg.GetDlgItemText(IDC_STATUS_REPLY);
        look.lamps = SampleLamps(qobject_cast<QLabel*>(status.GetDlgItem(IDC_PICTURE_SIDE))->pixmap());
        look.nColouredCells = static_cast<int>(display->extraSelections().size());
        return look;
    }
    static std::string Names(const std::vector<LinkState>& list) {
        std::string names;
        for (const LinkState state : list) {
            names += std::string(CLinkHealth::StateName(state)) + " ";
        }
        return names;
    }
    static std::string Names(std::initializer_list<LinkState> list) {
        // Converting to a vector picks the other overload. This one exists so that an expected
        // list can be written in braces.
        return Names(std::vector<LinkState>(list));
    }

    QObject m_context;
    std::vector<LinkState> states; // as the session announced them
};

bool Lit(const ChannelLights& lamps) {
    // A value-initialised set is all dark, so one lamp of any other colour is enough to count as
    // lit.
    return lamps != ChannelLights{};
}

// The instrument stops answering and starts again. Time passes faster than the wall clock: the
// clock moves one poll period ahead at every tick.
TEST_F(LinkPagesTest, SilentInstrumentIsShownStaleThenLostAndLiveAgain) {
    // 4096 ms below the point where the 32-bit clock starts again at zero. The ten unanswered
    // polls cover ten seconds, so the wrap comes in the middle, and an age worked out by comparing
    // instead of subtracting would be far off.
    std::uint32_t nShift = 0xFFFFF000u; // the story runs across a wrap of the millisecond clock
    const auto start = std::chrono::steady_clock::now();
    // Real time plus the shift: the clock keeps moving by itself, while each tick can push it
    // ahead by a poll period. The sum is unsigned and wraps, as the system's clock would.
    Platform::SetTickSource([&] {
        return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count()) +
               nShift;
    });
    // An empty reply means that the simulator stays silent for this one poll. The clock is moved
    // on before the tick, so the page judges the age of the last reply at the new time.
    auto tick = [&](bool bAnswered) {
        if (!bAnswered) {
            pSim->ReplaceNextReply(0, {});
        }
        nShift += CLinkHealth::kDefaultPollPeriodMs;
        status.Tick();
    };
    // The seconds between the parentheses include real running time and differ from run to run, so
    // only the text around them is compared.
    const auto banner = [](const std::string& text) {
        return text.rfind("No reply since 12:03:04 (", 0) == 0 && text.ends_with(" s) \x97 retrying");
    };
    Run([&] {
        tick(true);
        ASSERT_EQ(State(), LinkState::Live);
        const std::string liveText = status.GetDlgItemText(IDC_STATUS_DISPLAY);
        LinkLook look = Look();
        EXPECT_FALSE(look.bBanner);
        EXPECT_FALSE(look.bGrey);
        EXPECT_EQ(look.reply, "Received QMD416 Status");
        EXPECT_TRUE(Lit(look.lamps));
        EXPECT_EQ(look.nColouredCells, 7);
        // Kept for comparison: a stale link still shows the last states, and only a lost one turns
        // the lamps dark.
        const ChannelLights liveLamps = look.lamps;

        tick(false);
        EXPECT_EQ(State(), LinkState::Live) << "one poll unanswered";
        tick(false);
        ASSERT_EQ(State(), LinkState::Stale) << "two poll periods without a reply";
        look = Look();
        EXPECT_TRUE(look.bBanner);
        EXPECT_TRUE(banner(look.banner)) << look.banner;
        EXPECT_EQ(look.bannerColour, CQMD416Page::kBannerMissingColour);
        EXPECT_TRUE(look.bGrey);
        EXPECT_EQ(look.reply, "QMD416 Status Stale");
        EXPECT_EQ(look.lamps, liveLamps) << "the last states, still shown";
        EXPECT_EQ(look.nColouredCells, 7);
        EXPECT_EQ(status.GetDlgItemText(IDC_STATUS_DISPLAY), liveText) << "the text itself is unchanged";

        // A report asked for while the link is stale must be refused with its reason, instead of
        // being written from values that are no longer current.
        Click(status, IDC_STATUS_REPORT);
        tick(false);
        EXPECT_TRUE(Reports(dir).empty());
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(
            boxes.Texts()[0].rfind("The status report was not written: no status reply since 12:03:04 (", 0),
            0u)
            << boxes.Texts()[0];

        // Two unanswered polls made the link stale and the refused report took the third; these
        // seven make ten, which is the ten seconds after which the link counts as lost.
        for (int i = 0; i < 7; ++i) {
            tick(false);
        }
        ASSERT_EQ(State(), LinkState::Lost) << "ten seconds without a reply";
        look = Look();
        EXPECT_TRUE(banner(look.banner)) << look.banner;
        EXPECT_EQ(look.bannerColour, CQMD416Page::kBannerLostColour);
        EXPECT_TRUE(look.bGrey);
        EXPECT_EQ(look.reply, "Received Configuration")
            << "the report's readback: only a status text is replaced";
        EXPECT_FALSE(Lit(look.lamps)) << LightNames(look.lamps);
        EXPECT_EQ(look.nColouredCells, 0);
        // The loss takes the colours away but not the text, so the operator can still read the
        // last values, greyed.
        EXPECT_EQ(status.GetDlgItemText(IDC_STATUS_DISPLAY), liveText);

        // A single answer is enough to bring everything back, and an instrument that was merely
        // silent goes from lost to live directly, with no recovering state in between.
        tick(true);
        ASSERT_EQ(State(), LinkState::Live);
        look = Look();
        EXPECT_FALSE(look.bBanner);
        EXPECT_FALSE(look.bGrey);
        EXPECT_EQ(look.reply, "Received QMD416 Status");
        EXPECT_TRUE(Lit(look.lamps));
        EXPECT_EQ(look.nColouredCells, 7);
        Click(status, IDC_STATUS_REPORT);
        tick(true);
        EXPECT_EQ(Reports(dir).size(), 1u);
        EXPECT_EQ(boxes.Count(), 1u);
    });
    // Each state appears once for each change, although the page looked at the link at every tick:
    // an unchanged state is not announced again.
    EXPECT_EQ(Names(states), Names({LinkState::Connecting, LinkState::Live, LinkState::Stale, LinkState::Lost,
                                    LinkState::Live}));
}

// An unplugged instrument is lost at the first poll that finds it gone, and live again once it is
// found back.
TEST_F(LinkPagesTest, UnpluggedInstrumentIsLostAtOnceAndLiveWhenPluggedBack) {
    // Each change is also one diagnostic line (--log-level), however many polls it lasts.
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Log::SetProgram("qmd416");
    // Catches the log in a temporary file, where the lines can be read back after the dialog has
    // closed.
    Log::SetSink(sink, true);
    Run([&] {
        status.Tick();
        ASSERT_EQ(State(), LinkState::Live);
        pSim->SetUnplugged(0, true);
        // Here no time is moved on. A device found missing by the poll is lost at once, with no
        // stale phase, and the banner starts with "Disconnected".
        status.Tick();
        ASSERT_EQ(State(), LinkState::Lost);
        const LinkLook look = Look();
        EXPECT_EQ(look.banner.rfind("Disconnected: no reply since 12:03:04 (", 0), 0u) << look.banner;
        EXPECT_EQ(look.reply, "QMD416 Link Lost");
        EXPECT_FALSE(Lit(look.lamps));

        pSim->SetUnplugged(0, false);
        // Every check delivers a tick of its own, as Run has stopped the page's timer. It may take
        // more than one poll until the device is found again and has answered.
        ASSERT_TRUE(WaitFor([&] {
            status.Tick();
            return State() == LinkState::Live;
        }));
        EXPECT_FALSE(status.IsDlgItemVisible(IDC_LINK_BANNER));
        EXPECT_TRUE(Lit(Look().lamps));
    });
    EXPECT_EQ(Names(states), Names({LinkState::Connecting, LinkState::Live, LinkState::Lost,
                                    LinkState::Recovering, LinkState::Live}));
    // The log has to let go of the file before it is closed below, or a later message would be
    // written to a closed stream.
    Log::SetSink(nullptr, false);
    std::rewind(sink);
    std::vector<std::string> lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, sink) != nullptr) {
        lines.emplace_back(buffer);
    }
    std::fclose(sink);
    const std::string where = "<5>qmd416: " + session.TransportName() + ": link ";
    // Four lines for five announced states: the initial Connecting is not logged, so the first
    // line is the one for live.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], where + "live\n");
    EXPECT_EQ(lines[1].rfind("<4>qmd416: " + session.TransportName() +
                                 ": link lost (no status reply since 12:03:04 (",
                             0),
              0u)
        << lines[1];
    EXPECT_EQ(lines[2].rfind(where + "recovering (", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3], where + "live\n");
}

// The simulator stops and starts again on the same port, with the page's own timer polling (at a
// short period and loss time, so that the story takes seconds).
TEST_F(LinkPagesTest, StoppedSimulatorIsShownStaleThenLostAndLiveWhenBack) {
    // StartSimAt stores the port it got in this variable. The second start passes the same number,
    // so the simulator comes back at the address the socket already talks to.
    int nPort = 0;
    std::unique_ptr<CSimProcess> sim = qmd416test::StartSimAt(nPort, "", "17", {});
    ASSERT_TRUE(sim && sim->Ready());
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    ASSERT_TRUE(socket.OpenSocket(&dlg.Link()));
    socket.m_dwRemoteAddress = Ipv4FromBytes(127, 0, 0, 1);
    socket.m_nRemotePort = static_cast<std::uint16_t>(nPort);
    // Polls every 200 ms and gives the link up after 1500 ms without a reply, which leaves several
    // polls for the stale state before the loss.
    session.SetLinkTiming(200, 1500);
    Run(
        [&] {
            ASSERT_TRUE(WaitFor([&] {
                return State() == LinkState::Live &&
                       status.GetDlgItemText(IDC_STATUS_DISPLAY).find("DeviceType") != std::string::npos;
            }));
            sim->Terminate();
            ASSERT_TRUE(WaitFor([&] { return State() == LinkState::Lost; }));
            EXPECT_EQ(Names(states),
                      Names({LinkState::Connecting, LinkState::Live, LinkState::Stale, LinkState::Lost}));
            // The session's state changes first and the page draws it a little later, so the look
            // is taken only when the reply field shows the change.
            ASSERT_TRUE(WaitFor([&] { return Look().reply == "QMD416 Link Lost"; }));
            LinkLook look = Look();
            EXPECT_TRUE(look.bBanner);
            EXPECT_EQ(look.bannerColour, CQMD416Page::kBannerLostColour);
            EXPECT_FALSE(Lit(look.lamps));
            // Nothing listens at the port now: not an instrument that is there and silent.
            const std::string nobody = "nothing is listening at 127.0.0.1:" + std::to_string(nPort);
            EXPECT_TRUE(look.banner.ends_with(": " + nobody + " \x97 retrying")) << look.banner;

            Click(status, IDC_STATUS_REPORT);
            ASSERT_TRUE(WaitFor([&] { return boxes.Count() == 1; }));
            // Nothing may be written while the link is lost. The box names the address at which
            // nothing answered, the same reason that the banner gives.
            EXPECT_TRUE(Reports(dir).empty());
            EXPECT_NE(boxes.Texts()[0].find(nobody + "."), std::string::npos) << boxes.Texts()[0];

            // The old process was stopped by Terminate() and its port is free by now. The
            // assignment destroys the old object only after the new simulator has been started.
            sim = qmd416test::StartSimAt(nPort, "", "17", {});
            ASSERT_TRUE(sim && sim->Ready());
            ASSERT_TRUE(WaitFor([&] { return State() == LinkState::Live; }));
            ASSERT_TRUE(WaitFor([&] { return Look().reply == "Received QMD416 Status"; }));
            look = Look();
            EXPECT_FALSE(look.bBanner);
            EXPECT_FALSE(look.bGrey);
            EXPECT_TRUE(Lit(look.lamps));
            // The values move again: the instrument's readings, not the last ones kept.
            const std::string back = status.GetDlgItemText(IDC_STATUS_DISPLAY);
            EXPECT_TRUE(WaitFor([&] { return status.GetDlgItemText(IDC_STATUS_DISPLAY) != back; }));
        },
        false);
    socket.Close();
}

// The simulator behind COM7 stops: its pseudo-terminal vanishes, so the link is lost at once, told in
// one box; the port comes back by itself when the simulator starts again behind the same name. The
// page's own timer polls throughout. How soon it is live again is measured in bench/recovery_bench.cpp.
TEST_F(LinkPagesTest, VanishedSerialPortIsLostAtOnceAndReopenedWhenBack) {
    // The simulator offers its serial line under this name, and SetPortFolder makes the port
    // number 7 lead to it, so no real serial port is touched.
    const fs::path alias = dir / "COM7";
    int nUnused = 0;
    std::unique_ptr<CSimProcess> sim = qmd416test::StartSimAt(nUnused, alias.string(), "17", {});
    ASSERT_TRUE(sim && sim->Ready());
    settings.m_nCurrentInterface = INTERFACE_RS232;
    comm.SetPortFolder(dir.string());
    ASSERT_TRUE(comm.OpenPort(&dlg.Link(), 7, 115200, 'N', 8, 1, EV_RXCHAR, 4096));
    // The reader notices that the port has vanished and also reopens it later; without it the link
    // could not recover by itself.
    ASSERT_TRUE(comm.StartReader());
    Run(
        [&] {
            ASSERT_TRUE(WaitFor([&] {
                return State() == LinkState::Live &&
                       status.GetDlgItemText(IDC_STATUS_DISPLAY).find("DeviceType") != std::string::npos;
            }));
            const std::string liveText = status.GetDlgItemText(IDC_STATUS_DISPLAY);
            // Destroying the simulator takes its pseudo-terminal away. For the program this is an
            // unplugged adapter, not an instrument that has gone silent.
            sim.reset();
            ASSERT_TRUE(WaitFor([&] { return State() == LinkState::Lost; }));
            EXPECT_EQ(Names(states), Names({LinkState::Connecting, LinkState::Live, LinkState::Lost}))
                << "a vanished port is lost at once, not after ten seconds";
            ASSERT_TRUE(WaitFor([&] { return Look().reply == "QMD416 Link Lost"; }));
            LinkLook look = Look();
            EXPECT_TRUE(look.bBanner);
            EXPECT_EQ(look.banner.rfind("Disconnected: no reply since 12:03:04 (", 0), 0u) << look.banner;
            // "reconnecting" where a silent instrument has "retrying": the port itself has to be
            // opened again before a poll can be answered.
            EXPECT_TRUE(look.banner.ends_with(" \x97 reconnecting")) << look.banner;
            EXPECT_EQ(look.bannerColour, CQMD416Page::kBannerLostColour);
            EXPECT_TRUE(look.bGrey);
            EXPECT_FALSE(Lit(look.lamps));
            EXPECT_EQ(look.nColouredCells, 0);
            EXPECT_EQ(status.GetDlgItemText(IDC_STATUS_DISPLAY), liveText) << "the last text is kept, greyed";
            ASSERT_EQ(boxes.Count(), 1u);
            EXPECT_EQ(boxes.Boxes()[0].caption, "DppComm Error");
            EXPECT_NE(boxes.Texts()[0].find("\nCOM7 is no longer available and has been closed."),
                      std::string::npos)
                << boxes.Texts()[0];

            Click(status, IDC_STATUS_REPORT);
            ASSERT_TRUE(WaitFor([&] { return boxes.Count() == 2; }));
            EXPECT_TRUE(Reports(dir).empty());
            EXPECT_EQ(boxes.Texts()[1].rfind(
                          "The status report was not written: no status reply since 12:03:04 (", 0),
                      0u)
                << boxes.Texts()[1];

            // Polls go on while the port is away, and no further box is raised for them.
            QTest::qWait(3 * CDppComm::kReopenIntervalMs / 2);
            EXPECT_EQ(State(), LinkState::Lost);
            EXPECT_EQ(boxes.Count(), 2u);

            // Starts behind the same name, so the reader finds the port again without any action
            // by the operator.
            sim = qmd416test::StartSimAt(nUnused, alias.string(), "17", {});
            ASSERT_TRUE(sim && sim->Ready());
            // A bound against a hang only: the reader retries every 2 s and the page polls every second.
            ASSERT_TRUE(WaitFor([&] { return State() == LinkState::Live; }, 5 * CDppComm::kReopenIntervalMs));
            ASSERT_TRUE(WaitFor([&] { return Look().reply == "Received QMD416 Status"; }));
            look = Look();
            EXPECT_FALSE(look.bBanner);
            EXPECT_FALSE(look.bGrey);
            EXPECT_TRUE(Lit(look.lamps));
            EXPECT_EQ(look.nColouredCells, 7);
            EXPECT_EQ(boxes.Count(), 2u) << "the return is told by the page, not by a box";
            const std::string back = status.GetDlgItemText(IDC_STATUS_DISPLAY);
            EXPECT_TRUE(WaitFor([&] { return status.GetDlgItemText(IDC_STATUS_DISPLAY) != back; }))
                << "the values move again";
        },
        false);
    // Unlike a silent instrument, a port that was closed passes through Recovering: it is open
    // again, but no status reply has confirmed the link yet.
    EXPECT_EQ(Names(states), Names({LinkState::Connecting, LinkState::Live, LinkState::Lost,
                                    LinkState::Recovering, LinkState::Live}));
    comm.ClosePort();
}

// The loss box stays up while the simulator comes back behind COM7: the reopened port's replies make
// the page live inside the box's own loop, not only after OK; the box is still told once.
TEST_F(LinkPagesTest, SerialLinkIsLiveAgainWhileTheLossBoxIsOpen) {
    const fs::path alias = dir / "COM7";
    int nUnused = 0;
    std::unique_ptr<CSimProcess> sim = qmd416test::StartSimAt(nUnused, alias.string(), "17", {});
    ASSERT_TRUE(sim && sim->Ready());
    settings.m_nCurrentInterface = INTERFACE_RS232;
    comm.SetPortFolder(dir.string());
    ASSERT_TRUE(comm.OpenPort(&dlg.Link(), 7, 115200, 'N', 8, 1, EV_RXCHAR, 4096));
    ASSERT_TRUE(comm.StartReader());
    // This test installs a message box hook of its own in place of the fixture's recorder, so the
    // texts are collected here and not in `boxes`.
    std::vector<std::string> texts;
    bool bLiveInsideBox = false;
    std::string replyInsideBox;
    // The box runs its nested loop until the operator would answer: here, until the link is live or
    // a bound passes.
    const Platform::MessageBoxHook previous =
        Platform::SetMessageBoxHook([&](const Platform::MessageBoxRequest& r) {
            texts.push_back(r.text);
            // Only the loss box brings the simulator back. Any other box would just be recorded,
            // and the count of one at the end would then fail.
            if (r.caption == "DppComm Error") {
                sim = qmd416test::StartSimAt(nUnused, alias.string(), "17", {});
                bLiveInsideBox =
                    sim && sim->Ready() &&
                    WaitFor([&] { return State() == LinkState::Live; }, 5 * CDppComm::kReopenIntervalMs) &&
                    WaitFor([&] { return Look().reply == "Received QMD416 Status"; });
                replyInsideBox = Look().reply;
            }
            return int(Platform::IDOK);
        });
    Run(
        [&] {
            ASSERT_TRUE(WaitFor([&] { return State() == LinkState::Live; }));
            sim.reset();
            // The hook runs inside this wait, so the wait cannot return before the hook has. When
            // it does, the result noted inside the box is final.
            ASSERT_TRUE(WaitFor([&] { return !texts.empty(); }));
            EXPECT_TRUE(bLiveInsideBox) << "reply field inside the box: " << replyInsideBox;
            EXPECT_FALSE(status.IsDlgItemVisible(IDC_LINK_BANNER));
            EXPECT_TRUE(Lit(Look().lamps));
            // Polls go on after OK; no second box for the same open.
            QTest::qWait(3 * CDppComm::kReopenIntervalMs / 2);
            EXPECT_EQ(State(), LinkState::Live);
        },
        false);
    // The hook refers to local variables of this test, so the previous one has to be back before
    // they go.
    Platform::SetMessageBoxHook(previous);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("\nCOM7 is no longer available and has been closed."), std::string::npos)
        << texts[0];
    comm.ClosePort();
}

// "Change Connection" returns to the connection page; after the next "Connect" the values still
// shown are the old connection's, marked as such until the first reply.
TEST_F(LinkPagesTest, ChangeConnectionReturnsAndTheNextConnectionStartsUnconfirmed) {
    Run([&] {
        status.Tick();
        ASSERT_EQ(State(), LinkState::Live);
        const std::size_t writes = pSim->WriteCount(0);
        // Going back to the connection page ends the watching of the link. A tick that still
        // arrives must not poll an instrument the operator is about to leave.
        Click(status, IDC_CHANGE_CONNECTION);
        EXPECT_EQ(dlg.GetActiveIndex(), 0);
        EXPECT_FALSE(session.IsLinkWatched());
        status.Tick();
        EXPECT_EQ(pSim->WriteCount(0), writes) << "no poll while the connection page is shown";

        // Shows the status page again as "Connect" would. The table still holds the old
        // connection's text, so it must be grey with no lamps lit: nothing of it is confirmed by
        // the new connection.
        dlg.SetActivePageByIndex(1);
        EXPECT_EQ(State(), LinkState::Connecting);
        LinkLook look = Look();
        EXPECT_EQ(look.banner.rfind("No reply yet (", 0), 0u) << look.banner;
        EXPECT_TRUE(look.bGrey);
        EXPECT_FALSE(Lit(look.lamps));
        EXPECT_EQ(look.nColouredCells, 0);

        status.Tick();
        EXPECT_EQ(State(), LinkState::Live);
        look = Look();
        EXPECT_FALSE(look.bBanner);
        EXPECT_TRUE(Lit(look.lamps));
    });
}

} // namespace

namespace {

// The text commands that reached the instrument so far: only TEXT CONFIGURATION and its NOSAVE form.
std::vector<SentRequest> Writes(const CSimUsbBackend& sim) {
    // Leaves out the readbacks, which the pages send before a diff and after a write, so a
    // difference of one in the number of writes means exactly one configuration sent.
    std::vector<SentRequest> writes;
    for (const SentRequest& r : SentRequests(sim)) {
        if (r.command == "TEXT CONFIGURATION" || r.command == "TEXT CONFIGURATION NOSAVE") {
            writes.push_back(r);
        }
    }
    return writes;
}

// A mark drawn at `at` (give or take a pixel of antialiasing): reddish there, and not in the same
// picture drawn without marks.
bool MarkedNear(const QImage& shown, const QImage& plain, QPointF at) {
    // Looks at the pixel and its eight neighbours, since rounding and antialiasing may shift a
    // thin line by one.
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const QPoint p(qRound(at.x()) + dx, qRound(at.y()) + dy);
            if (!shown.rect().contains(p)) {
                continue;
            }
            const QColor c = shown.pixelColor(p);
            // Red has to exceed both green and blue by more than 60. The comparison with the plain
            // picture excludes a red lamp in the same place, which appears in both pictures.
            if (c.red() > c.green() + 60 && c.red() > c.blue() + 60 && c != plain.pixelColor(p)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Values out of range under the session's limits are coloured in the table, cell by cell, and
// marked on the side picture (a ring per channel, a frame for the instrument); the alarm list
// keeps when they were first and last seen and how often they were raised.
TEST_F(PagesTest, ValuesOutOfRangeAreColouredAndListed) {
    // One limit tightened until a healthy simulator breaks it, with the quantities that may then
    // raise an alarm.
    struct Case {
        const char* what;
        std::function<void(AlarmLimits&)> tighten;
        std::set<AlarmQuantity> quantities;
        bool bCells; // the table shows the value (the heat sink it does not)
    };
    const std::vector<Case> cases = {
        {"board too warm", [](AlarmLimits& l) { l.dBoardTempMaxC = 1.0; }, {AlarmQuantity::BoardTemp}, true},
        {"heat sink too warm",
         [](AlarmLimits& l) { l.dHeatSinkTempMaxC = 1.0; },
         {AlarmQuantity::HeatSinkTemp},
         false},
        {"supplies out of a 0 % band",
         [](AlarmLimits& l) { l.dSupplyTolerancePercent = 0.0; },
         {AlarmQuantity::Plus5VMonitor, AlarmQuantity::Minus5VMonitor, AlarmQuantity::Plus3V3Monitor},
         true},
        {"every channel's TEC voltage out of range",
         [](AlarmLimits& l) {
             l.dTecVoltageMinV = 50.0;
             l.dTecVoltageMaxV = 60.0;
         },
         {AlarmQuantity::TecVoltage},
         true},
    };
    Run([&] {
        auto* picture = qobject_cast<QLabel*>(status.GetDlgItem(IDC_PICTURE_SIDE));
        auto* display = qobject_cast<QPlainTextEdit*>(status.GetDlgItem(IDC_STATUS_DISPLAY));
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(display, nullptr);
        const QColor alarm = ProductPictures::AlarmColour();
        // The table's highlights hold the state cells as well as the alarm cells, so they are
        // sorted out by the exact alarm colour.
        auto alarmCells = [&] {
            std::vector<std::string> texts;
            for (const QTextEdit::ExtraSelection& s : display->extraSelections()) {
                if (s.format.background().color() == alarm) {
                    texts.push_back(s.cursor.selectedText().toStdString());
                }
            }
            return texts;
        };
        status.Tick();
        ASSERT_TRUE(status.ShownAlarms().empty()) << "the simulator is healthy under the defaults";
        EXPECT_TRUE(alarmCells().empty());
        Click(status, IDC_ALARMS);
        CAlarmListDlg* list = status.AlarmsWindow();
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(list->isVisible());
        EXPECT_EQ(list->Summary(), "No value has been out of range.");

        for (const Case& c : cases) {
            // Back to the defaults before each case, or the limit tightened in the case before
            // would go on raising its own alarms.
            session.Limits() = AlarmLimits{};
            c.tighten(session.Limits());
            status.Tick();
            const std::vector<Alarm> alarms = status.ShownAlarms();
            ASSERT_FALSE(alarms.empty()) << c.what;
            bool bInstrument = false;
            for (const Alarm& a : alarms) {
                EXPECT_EQ(c.quantities.count(a.quantity), 1u) << c.what << ": " << CAlarmLimits::Name(a);
                // Channel number 0 stands for the instrument as a whole; the channels count from
                // 1. The drawing code counts from 0, hence the nChannel - 1 below, which becomes
                // -1 for the instrument's frame.
                bInstrument = bInstrument || a.nChannel == 0;
            }
            // One cell per alarm, each the value's own characters, the text itself unchanged.
            const std::vector<std::string> cells = alarmCells();
            // The heat sink temperature is not in the table, so its alarm has no cell to colour
            // and shows only in the picture and in the list.
            EXPECT_EQ(cells.size(), c.bCells ? alarms.size() : 0u) << c.what;
            for (const std::string& cell : cells) {
                ASSERT_FALSE(cell.empty()) << c.what;
                EXPECT_NE(cell.front(), ' ') << c.what;
                EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(cell.back())) || cell.back() == 'V' ||
                            cell.back() == 'C')
                    << c.what << ": " << cell;
            }
            EXPECT_EQ(status.GetDlgItemText(IDC_STATUS_DISPLAY), dlg.DisplayText()) << c.what;

            // The marks, against the same picture without them.
            const QImage shown = picture->pixmap().toImage();
            const QImage plain = ProductPictures::DrawArraySide(
                                     shown.size(), ChannelLightMap::FromTable(dlg.DisplayText(), false))
                                     .toImage();
            for (const Alarm& a : alarms) {
                EXPECT_TRUE(
                    MarkedNear(shown, plain, ProductPictures::SideAlarmPoint(shown.size(), a.nChannel - 1)))
                    << c.what << " channel " << a.nChannel;
            }
            EXPECT_EQ(bInstrument, !CAlarmLimits::Info(*c.quantities.begin()).bPerChannel) << c.what;

            // Listed once per quantity and channel, first raised at this tick.
            status.Tick();
            // After the second tick the value has been out of range twice in a row, and the entry
            // must still count one alarm. Only a return to normal followed by a new breach would
            // raise it again.
            const CAlarmList& listed = session.Alarms();
            for (const Alarm& a : alarms) {
                const AlarmEntry* entry = listed.Find(a.quantity, a.nChannel);
                ASSERT_NE(entry, nullptr) << c.what;
                EXPECT_TRUE(entry->bActive) << c.what;
                EXPECT_EQ(entry->nCount, 1u) << c.what << ": still out of range is not raised again";
                EXPECT_LE(entry->nFirstMs, entry->nLastMs) << c.what;
            }
            // The first number covers the alarms of this case only, the second all entries so far,
            // because those of earlier cases stay in the list when they are back in range.
            EXPECT_EQ(list->Summary(), std::to_string(alarms.size()) + " out of range now, " +
                                           std::to_string(listed.Entries().size()) + " in the list.")
                << c.what;
            EXPECT_EQ(list->Table().rowCount(), static_cast<int>(listed.Entries().size())) << c.what;
        }

        // Back in range: nothing coloured, the list keeps the entries as past ones until cleared.
        session.Limits() = AlarmLimits{};
        status.Tick();
        EXPECT_TRUE(alarmCells().empty());
        const QTableWidget& table = list->Table();
        ASSERT_GT(table.rowCount(), 0);
        for (int r = 0; r < table.rowCount(); ++r) {
            EXPECT_EQ(table.item(r, CAlarmListDlg::kNow)->text().toStdString(), "back in range") << r;
            EXPECT_EQ(table.item(r, CAlarmListDlg::kCount)->text().toStdString(), "1") << r;
            EXPECT_FALSE(table.item(r, CAlarmListDlg::kFirst)->text().isEmpty()) << r;
            EXPECT_FALSE(table.item(r, CAlarmListDlg::kLast)->text().isEmpty()) << r;
        }
        auto* clear = list->findChild<QPushButton*>("clear");
        ASSERT_NE(clear, nullptr);
        QTest::mouseClick(clear, Qt::LeftButton);
        // `table` refers to the window's own table, so the cleared list is seen without fetching
        // it again.
        EXPECT_EQ(table.rowCount(), 0);
        list->close();
    });
}

// The switches window: the switch labels, each switch's read-back state, and the high
// voltage switched on only once the operator has confirmed it. The cases run in order on one
// instrument, whose TEC starts off (it refuses HV then) and whose HV starts off.
TEST_F(PagesTest, SwitchesWindowShowsTheReadBackAndAsksBeforeTheHighVoltageGoesOn) {
    // One click on a switch's button. nAnswer is prepared even where no question may come: the
    // Cancel given for TEC on would stop the command if the window asked after all.
    struct Case {
        const char* what;
        bool bLinkLost; // the instrument is unplugged first
        std::size_t nIndex;
        int nAnswer;         // the answer to a question
        bool bAsked;         // the HV question was put
        const char* sent;    // what reached the instrument; empty: nothing
        const char* hvse;    // the instrument's HVSE after
        std::string message; // the window's line (its start for a refusal)
    };
    // The order carries the story: HV is refused while the TEC is off, then the TEC is switched
    // on, and the same request succeeds. The case with the lost link comes last, as the instrument
    // stays unplugged from then on.
    const std::vector<Case> cases = {
        {"HV on, cancelled", false, 0, Platform::IDCANCEL, true, "", "OFF", CSwitchCommand::kHvOnCancelled},
        {"HV on, confirmed, uncooled: refused", false, 0, Platform::IDOK, true, "HVSE=ON;", "OFF",
         "HVSE=ON was refused: ACK: "},
        {"TEC on: not asked", false, 1, Platform::IDCANCEL, false, "TECE=ON;", "OFF", "TECE=ON: done."},
        {"HV on, confirmed", false, 0, Platform::IDOK, true, "HVSE=ON;", "ON", "HVSE=ON: done."},
        {"HV off: not asked", false, 0, Platform::IDCANCEL, false, "HVSE=OFF;", "OFF", "HVSE=OFF: done."},
        {"HV on with the link lost: not sent", true, 0, Platform::IDOK, false, "", "OFF",
         "Nothing was sent: the link to the instrument is lost ("},
    };
    Run([&] {
        status.Tick();
        Click(status, IDC_SWITCHES);
        CSwitchesDlg* window = status.SwitchesWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(window->isVisible());
        // In the order of kSwitchNames, the order in which the window numbers its buttons: index 0
        // is HV and index 1 is TEC.
        const char* labels[] = {"HV", "TEC", "BOOT Power", "FAN", "Preamp Power", "Dummy Load"};
        // Compares each row with the instrument's real value, in text and in colour. After a
        // refused or cancelled command, the window must show the unchanged state and not the one
        // that was asked for.
        auto expectShown = [&](const char* what) {
            for (std::size_t i = 0; i < kSwitchCount; ++i) {
                const std::string name(CConfigText::kSwitchNames[i]);
                const bool bOn = pSim->Model().ConfigValue(name) == "ON";
                EXPECT_EQ(window->StateLabel(i)->text().toStdString(), bOn ? "ON" : "OFF")
                    << what << " " << name;
                EXPECT_EQ(window->StateLabel(i)->palette().color(QPalette::Window),
                          ToQColor(bOn ? CQMD416Page::kSwitchOnColour : CQMD416Page::kSwitchOffColour))
                    << what << " " << name;
            }
        };
        for (std::size_t i = 0; i < kSwitchCount; ++i) {
            // The label beside the switch's name.
            const QList<QLabel*> texts = window->findChildren<QLabel*>();
            EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](QLabel* l) {
                return l->text() == labels[i];
            })) << labels[i];
        }
        expectShown("opened");

        for (const Case& c : cases) {
            if (c.bLinkLost) {
                pSim->SetUnplugged(0, true);
                // The poll has to find the loss first. After that the window knows of it and
                // refuses before the HV question is even put.
                status.Tick();
            }
            // Takes the boxes of this case alone and answers them with its own choice; it is gone
            // again at the end of the round.
            CBoxRecorder asked(c.nAnswer);
            const std::size_t nWrites = Writes(*pSim).size();
            QTest::mouseClick(window->ToggleButton(c.nIndex), Qt::LeftButton);
            EXPECT_EQ(asked.Texts(), c.bAsked ? std::vector<std::string>{CSwitchCommand::kHvOnQuestion}
                                              : std::vector<std::string>{})
                << c.what;
            const std::vector<SentRequest> writes = Writes(*pSim);
            if (*c.sent == '\0') {
                EXPECT_EQ(writes.size(), nWrites) << c.what;
            } else {
                ASSERT_EQ(writes.size(), nWrites + 1) << c.what;
                EXPECT_EQ(writes.back().data, c.sent) << c.what;
                EXPECT_EQ(writes.back().command, "TEXT CONFIGURATION") << c.what;
            }
            EXPECT_EQ(pSim->Model().ConfigValue("HVSE"), c.hvse) << c.what;
            EXPECT_EQ(window->Message().rfind(c.message, 0), 0u) << c.what << ": " << window->Message();
            // The window takes its states from the readback that a tick processes, so they are
            // compared only after one.
            status.Tick();
            expectShown(c.what);
        }
        window->close();
    });
}

// Write Configuration shows what the file would change before anything is sent.
TEST_F(PagesTest, WriteConfigurationDiffShowsChangedSameAndNotReadable) {
    WriteFile(dir / "plan.cfg", "[QMD416 Configuration]\r\nhvs1=-300\r\nQQQQ=5\r\nTEC4=230\r\n");
    chosenPath = (dir / "plan.cfg").string();
    diffChoice = ConfigDiffChoice::Cancel;
    // Makes the instrument's value equal to the file's, for the row that has to read "same". HVS1
    // differs from its -130, and QQQQ is a name for which the instrument gives no value.
    pSim->Model().ApplyConfigText("TEC4=230;");
    Run([&] {
        const std::size_t nWrites = Writes(*pSim).size();
        Click(status, 1040);
        ASSERT_EQ(diffRequests.size(), 1u);
        EXPECT_EQ(Writes(*pSim).size(), nWrites) << "cancelled: nothing sent";
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(status.GetDlgItemText(IDC_STATUS_LINE), "") << "as with the chooser cancelled";
        EXPECT_EQ(pSim->Model().ConfigValue("HVS1"), "-130");

        // The table the operator sees: file value beside the readback, and the state.
        const CConfigDiffDlg shown(diffRequests[0]);
        // The request caught by the hook is put into a dialog that is never shown, which allows
        // the rows to be checked without running it.
        const QTableWidget& table = shown.Table();
        const std::vector<std::vector<std::string>> expected = {
            {"HVS1", "-300", "-130", "changed"},
            {"QQQQ", "5", "-", "not readable"},
            {"TEC4", "230", "230", "same"},
        };
        ASSERT_EQ(table.rowCount(), static_cast<int>(expected.size()));
        for (int r = 0; r < table.rowCount(); ++r) {
            for (int col = 0; col < 4; ++col) {
                EXPECT_EQ(table.item(r, col)->text().toStdString(),
                          expected[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)])
                    << r << "," << col;
            }
        }
        // Changed rows stand out from the same ones.
        EXPECT_NE(table.item(0, 0)->background().color(), table.item(2, 0)->background().color());
        EXPECT_NE(table.item(1, 0)->background().color(), table.item(2, 0)->background().color());
        EXPECT_EQ(shown.findChild<QLabel*>("summary")->text().toStdString(),
                  "What plan.cfg would change: 3 settings: 1 changed, 1 the same, 1 not readable");
        // The default is preselected: Send, which does not keep the settings.
        auto* send = shown.findChild<QPushButton*>(CConfigDiffDlg::kSendName);
        ASSERT_NE(send, nullptr);
        // The choice that Enter would make should be the one that a restart undoes.
        EXPECT_TRUE(send->isDefault());
        EXPECT_FALSE(shown.findChild<QPushButton*>(CConfigDiffDlg::kSendAndKeepName)->isDefault());

        // The real dialog, run as the page runs it: its buttons give the choices.
        CConfigDiffDlg::SetHook({});
        for (const char* button : {CConfigDiffDlg::kCancelName, CConfigDiffDlg::kSendAndKeepName}) {
            boxes.clear();
            const std::size_t nBefore = Writes(*pSim).size();
            // Queued before the click, because the click does not return while the dialog is open.
            // The timer then fires inside the dialog's own loop and presses the button there.
            QTimer::singleShot(0, [button] {
                auto* modal = dynamic_cast<CConfigDiffDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(modal, nullptr);
                EXPECT_EQ(modal->Table().rowCount(), 3);
                QTest::mouseClick(modal->findChild<QPushButton*>(button), Qt::LeftButton);
            });
            Click(status, 1040);
            const std::vector<SentRequest> writes = Writes(*pSim);
            // A string_view compares the characters; two plain pointers would be compared by
            // address.
            if (std::string_view(button) == CConfigDiffDlg::kCancelName) {
                EXPECT_EQ(writes.size(), nBefore);
                EXPECT_TRUE(boxes.empty());
            } else {
                ASSERT_EQ(writes.size(), nBefore + 1);
                EXPECT_EQ(writes.back().command, "TEXT CONFIGURATION");
            }
        }
    });
}

// After Write Configuration the operator is told what came of it: sent and acknowledged (kept
// or not), refused with the instrument's words, unanswered, or why nothing was sent at all; the
// status line shows the file's path only when it was sent.
TEST_F(PagesTest, WriteConfigurationSaysWhatCameOfIt) {
    // The files cover the possible outcomes: accepted, refused by the instrument, empty, without
    // the right section, and not readable as a whole. The last two presses use fan.cfg again, with
    // no reply and with no link.
    WriteFile(dir / "fan.cfg", "[QMD416 Configuration]\r\nFANE=OFF\r\nPAVE=OFF\r\n");
    WriteFile(dir / "hv.cfg", "[QMD416 Configuration]\r\nHVS1=-5000\r\n");
    WriteFile(dir / "empty.cfg", "");
    WriteFile(dir / "other.cfg", "[Other]\r\nFANE=OFF\r\n");
    // The length of 35 keeps the NUL in the middle: 24 characters of heading, 5 of "FANE=", the
    // NUL and 5 more.
    WriteFile(dir / "nul.cfg", std::string("[QMD416 Configuration]\r\nFANE=\0OFF\r\n", 35));
    const std::string path = dir.string() + "/";
    // `before` changes the instrument before the press, `atDiff` after the readback for the diff.
    // A missing reply set up in `before` would hit that readback instead of the write.
    struct Case {
        const char* file;
        ConfigDiffChoice choice;
        std::function<void()> before; // before the press
        std::function<void()> atDiff; // while the diff is shown
        bool bDiff;                   // the diff was shown
        const char* sent;             // the command that went; empty: none
        std::string box;              // the result (its start where the instrument's words follow)
    };
    const std::vector<Case> cases = {
        {"fan.cfg",
         ConfigDiffChoice::Send,
         {},
         {},
         true,
         "TEXT CONFIGURATION NOSAVE",
         "2 commands sent and acknowledged (TEXT CONFIGURATION NOSAVE: not kept after a restart)."},
        {"fan.cfg",
         ConfigDiffChoice::SendAndKeep,
         {},
         {},
         true,
         "TEXT CONFIGURATION",
         "2 commands sent and acknowledged (TEXT CONFIGURATION: kept after a restart)."},
        {"hv.cfg",
         ConfigDiffChoice::Send,
         {},
         {},
         true,
         "TEXT CONFIGURATION NOSAVE",
         "The instrument refused the configuration: ACK: "},
        {"fan.cfg",
         ConfigDiffChoice::Send,
         {},
         [&] { pSim->ReplaceNextReply(0, {}); },
         true,
         "TEXT CONFIGURATION NOSAVE",
         "The configuration was sent, but the instrument did not acknowledge it within 1 s."},
        {"empty.cfg",
         ConfigDiffChoice::Send,
         {},
         {},
         false,
         "",
         "Nothing was sent: " + path + "empty.cfg is empty."},
        {"other.cfg",
         ConfigDiffChoice::Send,
         {},
         {},
         false,
         "",
         "Nothing was sent: " + path + "other.cfg has no commands in a [QMD416 Configuration] section."},
        {"nul.cfg",
         ConfigDiffChoice::Send,
         {},
         {},
         false,
         "",
         path + "nul.cfg line 2 holds a NUL byte\r\nNothing was sent."},
        {"fan.cfg",
         ConfigDiffChoice::Send,
         [&] {
             pSim->SetUnplugged(0, true);
             // The tick lets the page notice the loss, so it can refuse before it reads anything
             // back or shows the diff. This case stays last, since the instrument is not plugged
             // back in.
             status.Tick();
         },
         {},
         false,
         "",
         "Nothing was sent: the link to the instrument is lost ("},
    };
    Run([&] {
        status.Tick();
        for (const Case& c : cases) {
            if (c.before) {
                c.before();
            }
            chosenPath = path + c.file;
            diffChoice = c.choice;
            onDiff = c.atDiff;
            diffRequests.clear();
            boxes.clear();
            // Cleared for every case, so that a path left over from a file sent earlier cannot be
            // taken for this one's.
            status.SetDlgItemText(IDC_STATUS_LINE, "");
            const std::size_t nWrites = Writes(*pSim).size();
            Click(status, 1040);
            EXPECT_EQ(diffRequests.size(), c.bDiff ? 1u : 0u) << c.file;
            // The status line names the file only when something of it went to the instrument.
            EXPECT_EQ(status.GetDlgItemText(IDC_STATUS_LINE), *c.sent == '\0' ? "" : chosenPath) << c.file;
            // A refused or unanswered write counts as sent: it reached the instrument, and the
            // status line names its file.
            const std::vector<SentRequest> writes = Writes(*pSim);
            if (*c.sent == '\0') {
                EXPECT_EQ(writes.size(), nWrites) << c.file;
            } else {
                ASSERT_EQ(writes.size(), nWrites + 1) << c.file;
                EXPECT_EQ(writes.back().command, c.sent) << c.file;
            }
            // One press gives exactly one box, whatever the outcome, so the operator neither
            // misses a result nor has to close two.
            ASSERT_EQ(boxes.size(), 1u) << c.file;
            EXPECT_EQ(boxes[0].rfind(c.box, 0), 0u) << c.file << ": " << boxes[0];
        }
    });
}
