// The program as a desktop citizen, offscreen: what assistive technology is told about the
// controls (names, roles, the lamps and table cells drawn by hand), the keyboard's Tab order on
// every page, a focus that shows on every stop, the windows' minimum sizes against small screens,
// the system palette in the windows beside the wizard, and the translation.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "App/Accessibility.h"
#include "App/AdvancedPage.h"
#include "App/AlarmListDlg.h"
#include "App/ConnectPage.h"
#include "App/FleetStatusWindow.h"
#include "App/FleetWindow.h"
#include "App/QMD416Dlg.h"
#include "App/QMD416Page.h"
#include "App/ResourceIds.h"
#include "App/Resources.h"
#include "App/SwitchesDlg.h"
#include "App/Translations.h"
#include "App/TrendsWindow.h"
#include "App/UiTexts.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "InstrumentModel.h"
#include "Platform/Text.h"
#include "Protocol/SwitchStates.h"
#include "Status/AlarmList.h"
#include "Status/LinkHealth.h"
#include "Wizard/Dialog.h"
#include "Wizard/DialogBuilder.h"
#include "Wizard/DialogTemplate.h"
#include "support/BoxRecorder.h"
#include "support/EventWait.h"
#include "support/NetworkEnvironment.h"
#include "support/ProgramRun.h"
#include "support/SimProcess.h"
#include "support/TempFolder.h"

namespace {

using qmd416test::WaitFor;

// The status page with its poll delivered by the test.
class CTickedStatusPage : public CQMD416Page {
public:
    void Tick() { OnTimer(kPollTimer); }
};

// The program's three pages in its main dialog, on one simulated USB instrument.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppResources::Register();
        Accessibility::InstallFactory();
        ResetConnectState();
        std::string strError;
        ASSERT_TRUE(qmd416test::ApplyEnvironmentNetwork(settings, strError)) << strError;
        settings.ConfigureSocket(session.Socket());
        settings.m_strPortFolder = m_ports.Path();
        settings.m_nCurrentInterface = INTERFACE_USB;
        dlg.AddPage(&connect, IDD_CONNECT_PAGE);
        dlg.AddPage(&status, IDD_STATUS_PAGE);
        dlg.AddPage(&advanced, IDD_ADVANCED_PAGE);
    }

    // Runs the wizard and calls `body` inside its loop.
    void Run(const std::function<void()>& body) {
        QTimer::singleShot(0, [&] {
            body();
            if (dlg.IsWindow()) {
                dlg.EndDialog(-99);
            }
        });
        dlg.DoModal();
    }
    // Connected over USB and on the status page, with a status shown.
    void ShowStatusPage() {
        if (dlg.GetActiveIndex() != 0) {
            dlg.SetActivePageByIndex(0);
        }
        qobject_cast<QAbstractButton*>(connect.GetDlgItem(IDC_RADIO_USB))->click();
        ASSERT_TRUE(WaitFor([&] { return connect.IsDlgItemVisible(IDC_CONNECT); }));
        qobject_cast<QAbstractButton*>(connect.GetDlgItem(IDC_CONNECT))->click();
        ASSERT_TRUE(WaitFor([&] { return dlg.GetActiveIndex() == 1; }));
        ASSERT_TRUE(WaitFor([&] {
            return status.GetDlgItemText(IDC_STATUS_DISPLAY).find("DeviceType") != std::string::npos;
        }));
    }

    // The control id of a widget of the page (or of the frame), -1 for one without.
    static int IdOf(const CDialog& page, const QWidget* w) {
        for (int id = 1; id < 6000; ++id) {
            if (page.GetDlgItem(id) == w) {
                return id;
            }
        }
        return -1;
    }

    // The fleet window with one simulated USB instrument, live.
    std::unique_ptr<CFleetWindow> MakeFleet(bool bUsbOwnThread = true) {
        auto fleet =
            std::make_unique<CFleetWindow>(settings, [] { return std::make_unique<CSimUsbBackend>(1); });
        fleet->SetUsbOnOwnThreads(bUsbOwnThread);
        FleetEntry entry;
        entry.strName = "Bench";
        entry.transport = ::Transport::Usb;
        entry.nUsbDevice = 1;
        fleet->Add(entry);
        EXPECT_TRUE(WaitFor([&] { return fleet->Member(0).Snapshot().bHasStatus; }));
        return fleet;
    }

    CBoxRecorder boxes;
    CTempFolder m_ports{"qmd416-desktop-ports"};
    CInstrumentSession session{std::make_unique<CSimUsbBackend>(1)};
    CCommSettings& settings = session.Settings();
    CQMD416Dlg dlg{session};
    CConnectPage connect;
    CTickedStatusPage status;
    CAdvancedPage advanced;
};

// The stops Tab goes through, from the page's first, until it comes round (at most 60).
std::vector<int> TabStops(const CDialog& page) {
    std::vector<int> stops;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 60 && first != nullptr; ++i) {
        QWidget* focus = QApplication::focusWidget();
        int id = -1;
        for (int n = 1; n < 6000 && focus != nullptr; ++n) {
            if (page.GetDlgItem(n) == focus) {
                id = n;
                break;
            }
        }
        stops.push_back(id);
        QTest::keyClick(focus, Qt::Key_Tab);
        if (QApplication::focusWidget() == first) {
            break;
        }
    }
    return stops;
}

// Tab walks each page in its reading order, from the page's first control (not from one of a page
// that was hidden); the advanced page keeps the order its template gives.
TEST_F(DesktopTest, TabGoesThroughEveryPageInOrder) {
    struct Case {
        int nPage;
        std::vector<int> stops;
    };
    const Case cases[] = {
        {0,
         {IDC_RADIO_RS232, IDC_COUNT_DEVICES, IDC_FIND_USB, IDC_CLOSE_DEVICE, IDC_USB_RESULT,
          IDC_TYPE_IN_ADDRESS, IDC_CONNECT, IDC_DO_NOT_CONNECT}},
        {1,
         {IDC_SWITCHES, IDC_ALARMS, IDC_STATUS_REPORT, IDC_WRITE_CONFIGURATION_FILE, IDC_CHANGE_CONNECTION,
          IDC_STATUS_DISPLAY, IDC_REPORT_FOLDER, IDC_TRENDS, IDC_EXIT}},
        {2,
         {IDC_WRITE_CONFIGURATION, IDC_BOOT_MODE, IDC_READ_CONFIGURATION, IDC_VIEW_STATUS, IDC_ADVANCED_DONE,
          IDC_ADVANCED_DISPLAY, IDC_DATA_BLOCK, IDC_DATA_READ, IDC_DATA_WRITE, IDC_DATA_CLEAR,
          IDC_SELECT_FILE, IDC_TEMPORARY, IDC_SAVE_PACKETS, IDC_SINGLE_LINE}},
    };
    Run([&] {
        dlg.GetWindow()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.GetWindow()));
        for (const Case& c : cases) {
            if (c.nPage == 1) {
                ShowStatusPage();
            } else {
                dlg.SetActivePageByIndex(c.nPage);
            }
            EXPECT_EQ(TabStops(*dlg.GetActivePage()), c.stops) << "page " << c.nPage;
        }
    });
}

// The widgets Tab goes through in the active window, from its focus widget round to it (at most 60).
std::vector<QWidget*> TabChain() {
    std::vector<QWidget*> chain;
    QWidget* first = QApplication::focusWidget();
    for (int i = 0; i < 60 && first != nullptr; ++i) {
        QWidget* focus = QApplication::focusWidget();
        chain.push_back(focus);
        QTest::keyClick(focus, Qt::Key_Tab);
        if (QApplication::focusWidget() == first) {
            break;
        }
    }
    return chain;
}

// Whether `w` looks different with the focus than with the focus on `other`.
bool FocusShows(QWidget* w, QWidget* other) {
    other->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    const QImage without = w->grab().toImage();
    w->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    return w->grab().toImage() != without;
}

// Each Tab stop looks different with the focus than without it.
TEST_F(DesktopTest, EveryTabStopShowsItsFocus) {
    Run([&] {
        dlg.GetWindow()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.GetWindow()));
        for (int nPage = 0; nPage < 3; ++nPage) {
            if (nPage == 1) {
                ShowStatusPage();
            } else {
                dlg.SetActivePageByIndex(nPage);
            }
            CDialog& page = *dlg.GetActivePage();
            const std::vector<int> stops = TabStops(page);
            ASSERT_GT(stops.size(), 2u);
            for (const int id : stops) {
                QWidget* w = page.GetDlgItem(id);
                ASSERT_NE(w, nullptr) << id;
                // The focus elsewhere, then on it; the caret and the mouse play no part.
                page.GetDlgItem(stops[id == stops[0] ? 1 : 0])->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
                const QImage without = w->grab().toImage();
                w->setFocus(Qt::TabFocusReason);
                QApplication::processEvents();
                const QImage with = w->grab().toImage();
                EXPECT_NE(with, without) << "page " << nPage << ", control " << id << " ("
                                         << w->metaObject()->className() << ") shows no focus";
            }
        }
    });
}

// The same in the windows beside the wizard, each shown by itself.
TEST_F(DesktopTest, EveryTabStopInTheWindowsShowsItsFocus) {
    CAlarmList alarms;
    CSwitchStates states; // read back: the switches' buttons are enabled
    CTrendsWindow trends(session);
    CSwitchesDlg switches(
        {"HV", "TEC", "BOOT Power", "FAN", "Preamp Power", "Dummy Load"},
        [&] { return static_cast<const CSwitchStates*>(&states); }, [](std::size_t) {});
    CAlarmListDlg list([&] { return &alarms; });
    const std::unique_ptr<CFleetWindow> fleet = MakeFleet();
    for (QWidget* window : std::initializer_list<QWidget*>{&trends, &switches, &list, fleet.get()}) {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << window->windowTitle().toStdString();
        if (!window->isAncestorOf(QApplication::focusWidget())) {
            QWidget* first = window->nextInFocusChain();
            while (first != window &&
                   !(first->isVisible() && first->isEnabled() && (first->focusPolicy() & Qt::TabFocus))) {
                first = first->nextInFocusChain();
            }
            first->setFocus(Qt::TabFocusReason);
        }
        const std::vector<QWidget*> chain = TabChain();
        ASSERT_GT(chain.size(), 1u) << window->windowTitle().toStdString();
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_TRUE(window->isAncestorOf(chain[i]));
            EXPECT_TRUE(FocusShows(chain[i], chain[(i + 1) % chain.size()]))
                << window->windowTitle().toStdString() << ": a " << chain[i]->metaObject()->className()
                << " shows no focus";
        }
        window->close();
    }
}

QAccessibleInterface* Accessible(QWidget* w) {
    return w != nullptr ? QAccessible::queryAccessibleInterface(w) : nullptr;
}

// Every control that takes the focus has a name; the fields without a caption have one of their
// own; the captions themselves are the templates' own.
TEST_F(DesktopTest, ControlsHaveNamesBesideTheirCaptions) {
    struct Case {
        int nPage;
        int nControl;
        const char* name;
        QAccessible::Role role;
    };
    const Case cases[] = {
        {0, IDC_ADDRESS_1, "IP address, first number", QAccessible::EditableText},
        {0, IDC_ADDRESS_4, "IP address, fourth number", QAccessible::EditableText},
        {0, IDC_UDP_PORT, "UDP port", QAccessible::EditableText},
        {0, IDC_DEVICE_SPIN, "Select Device", QAccessible::SpinBox},
        {0, IDC_RADIO_USB, "USB", QAccessible::RadioButton},
        {0, IDC_RESULT_CAPTION_2, "IP 2", QAccessible::StaticText},
        {1, IDC_PICTURE_FRONT, "Detector head, seven windows", QAccessible::Graphic},
        {1, IDC_PICTURE_SIDE, "Channel lamps", QAccessible::Graphic},
        {1, IDC_STATUS_DISPLAY, "QMD416 Status", QAccessible::Table},
        {1, IDC_EXIT, "Exit", QAccessible::Button},
        {1, IDC_WRITE_CONFIGURATION_FILE, "Write Configuration", QAccessible::Button},
        {2, IDC_ADVANCED_DONE, "Advanced Operations Done", QAccessible::Button},
        {2, IDC_DATA_BLOCK, "Data Block", QAccessible::EditableText},
    };
    Run([&] {
        ShowStatusPage();
        dlg.SetActivePageByIndex(2); // made when first shown
        CDialog* pages[] = {&connect, &status, &advanced};
        for (const Case& c : cases) {
            QAccessibleInterface* pIface = Accessible(pages[c.nPage]->GetDlgItem(c.nControl));
            ASSERT_NE(pIface, nullptr) << c.nControl;
            EXPECT_EQ(pIface->text(QAccessible::Name).toStdString(), c.name) << c.nControl;
            EXPECT_EQ(pIface->role(), c.role) << c.nControl;
        }
        // The captions stay as the templates have them.
        EXPECT_EQ(advanced.GetDlgItemText(IDC_ADVANCED_DONE), "Advanced\nOperations\nDone");
        EXPECT_EQ(status.GetDlgItemText(IDC_WRITE_CONFIGURATION_FILE), "Write Configuration");
        for (CDialog* page : pages) {
            for (QWidget* w : page->GetWindow()->findChildren<QWidget*>()) {
                if ((w->focusPolicy() & Qt::TabFocus) && w->parentWidget() == page->GetWindow()) {
                    EXPECT_FALSE(Accessible(w)->text(QAccessible::Name).isEmpty())
                        << w->metaObject()->className() << " " << w->geometry().x() << ","
                        << w->geometry().y();
                }
            }
        }
    });
}

// The lamps and the table's cells are told as text: each lamp its channel's state as the table
// names it, each cell its row, column and value.
TEST_F(DesktopTest, LampsAndTableCellsReadAsText) {
    CInstrumentModel& model = static_cast<CSimUsbBackend&>(session.Usb().Backend()).Model();
    model.SetChannelFault(2, true);
    model.SetChannelDisabled(5, true);
    Run([&] {
        ShowStatusPage();
        status.SetPageTimer(CQMD416Page::kPollTimer, false);
        status.Tick();
        ASSERT_NE(status.GetDlgItemText(IDC_STATUS_DISPLAY).find("FAULT"), std::string::npos);
        QAccessibleInterface* pLamps = Accessible(status.GetDlgItem(IDC_PICTURE_SIDE));
        ASSERT_NE(pLamps, nullptr);
        ASSERT_EQ(pLamps->childCount(), 7);
        EXPECT_EQ(pLamps->child(2)->text(QAccessible::Name).toStdString(), "Channel 3: FAULT");
        EXPECT_EQ(pLamps->child(5)->text(QAccessible::Name).toStdString(), "Channel 6: DISABLED");
        EXPECT_EQ(pLamps->indexOfChild(pLamps->child(4)), 4);
        EXPECT_EQ(pLamps->child(4)->parent(), pLamps);
        // Each lamp's place is inside the picture, and the places differ.
        const QRect picture(status.GetDlgItem(IDC_PICTURE_SIDE)->mapToGlobal(QPoint(0, 0)),
                            status.GetDlgItem(IDC_PICTURE_SIDE)->size());
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(picture.contains(pLamps->child(i)->rect())) << i;
            EXPECT_NE(pLamps->child(i)->rect(), pLamps->child((i + 1) % 7)->rect()) << i;
        }

        QAccessibleInterface* pTable = Accessible(status.GetDlgItem(IDC_STATUS_DISPLAY));
        std::vector<std::string> cells;
        for (int i = 0; i < pTable->childCount(); ++i) {
            EXPECT_EQ(pTable->child(i)->role(), QAccessible::Cell);
            cells.push_back(pTable->child(i)->text(QAccessible::Name).toStdString());
        }
        const auto has = [&](const std::string& cell) {
            return std::find(cells.begin(), cells.end(), cell) != cells.end();
        };
        EXPECT_TRUE(has("Channel 3 Status: FAULT"));
        EXPECT_TRUE(has("Channel 6 Status: DISABLED"));
        EXPECT_EQ(std::count_if(cells.begin(), cells.end(),
                                [](const std::string& c) { return c.rfind("Channel 7 ", 0) == 0; }),
                  4);
        EXPECT_TRUE(std::any_of(cells.begin(), cells.end(),
                                [](const std::string& c) { return c.rfind("Board Temp: ", 0) == 0; }));
        EXPECT_EQ(pTable->text(QAccessible::Value),
                  qobject_cast<QPlainTextEdit*>(status.GetDlgItem(IDC_STATUS_DISPLAY))->toPlainText());

        // The link lost: every lamp is dark, and says so.
        static_cast<CSimUsbBackend&>(session.Usb().Backend()).SetUnplugged(0, true);
        status.Tick();
        ASSERT_TRUE(WaitFor([&] { return session.Health().State() == LinkState::Lost; }));
        status.Tick();
        EXPECT_EQ(pLamps->child(2)->text(QAccessible::Name).toStdString(), "Channel 3: no state");
    });
}

// The fleet's table reads as the status page does: each row's link state, and its lamps cell the
// seven channels' states as the table names them; every control that takes the focus has a name.
TEST_F(DesktopTest, FleetRowsReadAsText) {
    const std::unique_ptr<CFleetWindow> fleet = MakeFleet(false); // the model is changed from here
    CInstrumentModel& model =
        static_cast<CSimUsbBackend&>(fleet->Member(0).Session().Usb().Backend()).Model();
    model.SetChannelFault(2, true);
    fleet->show();
    QAccessibleInterface* pWindow = Accessible(fleet.get());
    ASSERT_NE(pWindow, nullptr);
    EXPECT_EQ(pWindow->role(), QAccessible::Window);
    EXPECT_EQ(pWindow->text(QAccessible::Name).toStdString(), "QMD416 Fleet");
    QAccessibleInterface* pTable = Accessible(&fleet->Table());
    ASSERT_NE(pTable, nullptr);
    ASSERT_NE(pTable->tableInterface(), nullptr);
    EXPECT_EQ(pTable->text(QAccessible::Name).toStdString(), "Instruments");
    const auto cell = [&](int nColumn) {
        QAccessibleInterface* pCell = pTable->tableInterface()->cellAt(0, nColumn);
        return pCell != nullptr ? pCell->text(QAccessible::Name).toStdString() : std::string("(none)");
    };
    ASSERT_TRUE(WaitFor([&] { return cell(CFleetWindow::ColLamps).find("FAULT") != std::string::npos; }))
        << cell(CFleetWindow::ColLamps);
    const std::string lamps = cell(CFleetWindow::ColLamps);
    EXPECT_EQ(lamps.rfind("Channel 1: ", 0), 0u) << lamps;
    EXPECT_NE(lamps.find("; Channel 3: FAULT; "), std::string::npos) << lamps;
    EXPECT_NE(lamps.find("Channel 7: "), std::string::npos) << lamps;
    EXPECT_EQ(cell(CFleetWindow::ColLink), "live");
    EXPECT_EQ(cell(CFleetWindow::ColName), "Bench");
    for (QWidget* w : fleet->findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(fleet.get())) {
            EXPECT_FALSE(Accessible(w)->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
        }
    }
    // Unplugged, the lamps go dark and say so.
    static_cast<CSimUsbBackend&>(fleet->Member(0).Session().Usb().Backend()).SetUnplugged(0, true);
    EXPECT_TRUE(WaitFor([&] {
        return cell(CFleetWindow::ColLamps).find("Channel 3: no state") != std::string::npos;
    })) << cell(CFleetWindow::ColLamps);
}

// The windows beside the wizard, opened from the status page as the operator opens them.
std::vector<std::pair<const char*, QWidget*>> OpenWindows(CQMD416Page& status) {
    for (const int id : {IDC_TRENDS, IDC_SWITCHES, IDC_ALARMS}) {
        qobject_cast<QAbstractButton*>(status.GetDlgItem(id))->click();
    }
    return {{"trends", static_cast<QWidget*>(status.TrendsWindow())},
            {"switches", static_cast<QWidget*>(status.SwitchesWindow())},
            {"alarms", static_cast<QWidget*>(status.AlarmsWindow())}};
}

// Escape closes each window beside the wizard, wherever its focus is; the wizard stays.
TEST_F(DesktopTest, EscapeClosesTheWindowsBesideTheWizard) {
    Run([&] {
        ShowStatusPage();
        for (const auto& [name, window] : OpenWindows(status)) {
            ASSERT_NE(window, nullptr) << name;
            window->show();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << name;
            QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window;
            QTest::keyClick(focus, Qt::Key_Escape);
            EXPECT_FALSE(window->isVisible()) << name;
            EXPECT_TRUE(dlg.GetWindow()->isVisible()) << name;
        }
        // The same windows of a fleet instrument; the fleet window and the instrument's stay.
        const std::unique_ptr<CFleetWindow> fleet = MakeFleet();
        fleet->show();
        CFleetStatusWindow* pFleetStatus = fleet->Open(0, CFleetWindow::View::Status);
        ASSERT_NE(pFleetStatus, nullptr);
        for (const auto& [name, window] : OpenWindows(pFleetStatus->StatusPage())) {
            ASSERT_NE(window, nullptr) << name;
            window->show();
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window)) << name;
            QWidget* focus = window->focusWidget() != nullptr ? window->focusWidget() : window;
            QTest::keyClick(focus, Qt::Key_Escape);
            EXPECT_FALSE(window->isVisible()) << "fleet " << name;
            EXPECT_TRUE(pFleetStatus->IsOpen()) << name;
        }
        QTest::keyClick(fleet.get(), Qt::Key_Escape);
        EXPECT_TRUE(fleet->isVisible());
    });
}

// Every window's smallest size, and the size it opens at, fit a 1280 x 1024 screen at scale 2 and
// a 1024 x 768 one at scale 1 (QT_SCALE_FACTOR decides which this run checks). The windows' frames
// are the window manager's and not counted: the wizard's own size is fixed in dialog units.
TEST_F(DesktopTest, EveryWindowFitsASmallScreen) {
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (qEnvironmentVariable("QT_SCALE_FACTOR") == QLatin1String("2")) {
        ASSERT_EQ(scale, 2.0) << "the run at scale 2 must be one";
    }
    const QSize screen = scale >= 2.0 ? QSize(1280, 1024) : QSize(1024, 768);
    const QSize budget(static_cast<int>(screen.width() / scale), static_cast<int>(screen.height() / scale));
    std::printf("scale %.1f: windows must fit %dx%d\n", scale, budget.width(), budget.height());
    Run([&] {
        ShowStatusPage();
        std::vector<std::pair<const char*, QWidget*>> windows = OpenWindows(status);
        windows.push_back({"wizard", dlg.GetWindow()});
        const std::unique_ptr<CFleetWindow> fleet = MakeFleet();
        windows.push_back({"fleet", fleet.get()});
        CFleetStatusWindow* pFleetStatus = fleet->Open(0, CFleetWindow::View::Trends);
        ASSERT_NE(pFleetStatus, nullptr);
        windows.push_back({"fleet status", pFleetStatus->Dialog().GetWindow()});
        windows.push_back({"fleet trends", pFleetStatus->StatusPage().TrendsWindow()});
        for (const auto& [name, window] : windows) {
            ASSERT_NE(window, nullptr) << name;
            const QSize smallest = window->minimumSizeHint().expandedTo(window->minimumSize());
            std::printf("%s: minimum %dx%d, opens at %dx%d\n", name, smallest.width(), smallest.height(),
                        window->width(), window->height());
            EXPECT_LE(smallest.width(), budget.width()) << name;
            EXPECT_LE(smallest.height(), budget.height()) << name;
            EXPECT_LE(window->width(), budget.width()) << name;
            EXPECT_LE(window->height(), budget.height()) << name;
        }
    });
}

// The share of a window's pixels that are (nearly) white.
double WhiteShare(QWidget* window) {
    const QImage image = window->grab().toImage();
    int nWhite = 0;
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            nWhite += c.red() > 235 && c.green() > 235 && c.blue() > 235;
        }
    }
    return static_cast<double>(nWhite) / ((image.width() / 2 + 1) * (image.height() / 2 + 1));
}

// Under a dark palette the windows beside the wizard and the status page are dark: what stays
// white is only what the program's colours say (the result boxes, text on the state colours).
TEST_F(DesktopTest, DarkPaletteGivesDarkWindows) {
    const QPalette previous = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Mid, QColor(90, 90, 90));
    QApplication::setPalette(dark);
    Run([&] {
        ShowStatusPage();
        std::vector<std::pair<const char*, QWidget*>> windows = OpenWindows(status);
        const std::unique_ptr<CFleetWindow> fleet = MakeFleet();
        windows.push_back({"fleet", fleet.get()});
        for (const auto& [name, window] : windows) {
            window->resize(window->sizeHint().boundedTo(QSize(900, 700)));
            window->show();
            QApplication::processEvents();
            const double share = WhiteShare(window);
            std::printf("%s: %.3f white\n", name, share);
            EXPECT_LT(share, 0.02) << name;
        }
        const double page = WhiteShare(status.GetWindow());
        std::printf("status page: %.3f white\n", page);
        EXPECT_LT(page, 0.02);
    });
    QApplication::setPalette(previous);
}

// The text a control shows, as one line (a multi-line button's breaks are its layout's).
std::string Shown(const QWidget* w) {
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        text = button->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(w)) {
        text = group->title();
    }
    return text.simplified().toStdString();
}

// What the template's caption would show untranslated, as one line.
std::string Caption(const ControlTemplate& c) {
    QString text = Platform::FromAnsi(c.strText);
    if (!(c.nStyle & Ctl::NoPrefix)) {
        text.remove(QRegularExpression(QStringLiteral("&(?=.)")));
    }
    return text.simplified().toStdString();
}

// The captions of the three pages and the main dialog, shown as `check` says, with the controls
// made from them; `check` gets the template control, the widget and the page.
void ForEachCaption(CDialog& frame, std::initializer_list<CDialog*> pages,
                    const std::function<void(const ControlTemplate&, QWidget*, int)>& check) {
    const std::pair<int, CDialog*> all[] = {{IDD_QMD416_DIALOG, &frame},
                                            {IDD_CONNECT_PAGE, pages.begin()[0]},
                                            {IDD_STATUS_PAGE, pages.begin()[1]},
                                            {IDD_ADVANCED_PAGE, pages.begin()[2]}};
    for (const auto& [nTemplate, page] : all) {
        for (const ControlTemplate& c : Resources::FindTemplate(nTemplate)->controls) {
            QWidget* w = c.nID > 0 ? page->GetDlgItem(c.nID) : nullptr;
            const bool bCaption = c.kind != ControlKind::Edit && c.kind != ControlKind::ComboBox &&
                                  c.kind != ControlKind::Picture && c.kind != ControlKind::Spin &&
                                  c.kind != ControlKind::ListBox;
            if (w != nullptr && bCaption && !c.strText.empty()) {
                check(c, w, nTemplate);
            }
        }
    }
}

// Without a translation the windows show the templates' texts exactly; with the German one every
// caption is German (the ones written the same in German aside), while what the program reads
// back stays English.
TEST_F(DesktopTest, EnglishIsAsWrittenAndGermanIsComplete) {
    // Names, units and words that German writes the same.
    const std::set<std::string> same = {"QMD416",     "USB",        "Ethernet",
                                        "FOUND",      "HV",         "TEC",
                                        "FAN",        "Port",       "IDC_SERIAL_NUMBER",
                                        "-",          "0",          "1",
                                        "ms",         "Comm Port",  "Status",
                                        "Advanced",   "Dummy Load", "Preamp Power",
                                        "BOOT Power", "Default",    "Finish",
                                        "I P 1",      "I P 2",      "I P 3",
                                        "I P 4"};
    for (const char* language : {"en", "de"}) {
        ASSERT_EQ(Translations::Install(language), language);
        CInstrumentSession oneSession{std::make_unique<CSimUsbBackend>(1)};
        oneSession.Settings().m_strPortFolder = m_ports.Path();
        CQMD416Dlg frame{oneSession};
        CConnectPage page0;
        CTickedStatusPage page1;
        CAdvancedPage page2;
        frame.AddPage(&page0, IDD_CONNECT_PAGE);
        frame.AddPage(&page1, IDD_STATUS_PAGE);
        frame.AddPage(&page2, IDD_ADVANCED_PAGE);
        int nGerman = 0;
        QTimer::singleShot(0, [&] {
            frame.SetActivePageByIndex(1);
            frame.SetActivePageByIndex(2);
            ForEachCaption(
                frame, {&page0, &page1, &page2}, [&](const ControlTemplate& c, QWidget* w, int nTemplate) {
                    const std::string english = Caption(c);
                    if (c.nID == IDC_CONNECTION_STATUS || c.nID == IDC_SERIAL_NUMBER ||
                        c.nID == IDC_COMM_PORT || c.nID == IDC_DEVICE_COUNT ||
                        (nTemplate == IDD_QMD416_DIALOG && c.strText == "-")) {
                        return; // filled in by the program as it runs
                    }
                    const QString listed =
                        Platform::FromAnsi(c.strText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                    EXPECT_TRUE(std::any_of(UiTexts::All().begin(), UiTexts::All().end(),
                                            [&](const UiTexts::UiText& t) {
                                                return std::string(t.context) ==
                                                           CDialogBuilder::kTextContext &&
                                                       QString::fromUtf8(t.text) == listed;
                                            }) ||
                                same.count(english))
                        << "\"" << english << "\" is not in UiTexts";
                    if (std::string(language) == "en") {
                        EXPECT_EQ(Shown(w), english) << nTemplate << "/" << c.nID;
                    } else if (!same.count(english)) {
                        EXPECT_NE(Shown(w), english)
                            << "no German for \"" << english << "\" (" << nTemplate << "/" << c.nID << ")";
                        ++nGerman;
                    }
                });
            // What the program reads back stays English.
            EXPECT_EQ(frame.GetWindowText(), "QMD416 Advanced Features");
            EXPECT_EQ(page1.GetDlgItemText(IDC_EXIT), "Exit");
            EXPECT_EQ(page0.GetDlgItemText(IDC_CONNECT), "Connect");
            if (std::string(language) == "de") {
                EXPECT_EQ(frame.GetWindow()->windowTitle().toStdString(),
                          "QMD416 \u2013 erweiterte Funktionen");
                EXPECT_EQ(qobject_cast<QAbstractButton*>(page1.GetDlgItem(IDC_EXIT))->text().toStdString(),
                          "Beenden");
                EXPECT_EQ(Accessible(page0.GetDlgItem(IDC_UDP_PORT))->text(QAccessible::Name).toStdString(),
                          "UDP-Port");
            }
            frame.EndDialog(-99);
        });
        frame.DoModal();
        if (std::string(language) == "de") {
            EXPECT_GT(nGerman, 40);
        }
        // The fleet window's buttons and columns, as written and in German.
        const std::vector<std::string> fleetEnglish = {
            "&Find",         "&Add...",        "&Remove",      "Re&name...", "&Status",
            "&Trends",       "A&larms",        "S&witches",    "Name",       "Interface",
            "Address",       "Link",           "Channels 1-7", "Alarms",     "Serial No.",
            "Board \u00b0C", "Detector max K", "Current mA",   "HV1 V"};
        CFleetWindow fleetWindow(oneSession.Settings(), {});
        std::vector<std::string> fleetShown;
        for (const QPushButton* pButton : fleetWindow.findChildren<QPushButton*>()) {
            fleetShown.push_back(pButton->text().toStdString());
        }
        for (int c = 0; c < fleetWindow.Table().columnCount(); ++c) {
            fleetShown.push_back(fleetWindow.Table().horizontalHeaderItem(c)->text().toStdString());
        }
        ASSERT_EQ(fleetShown.size(), fleetEnglish.size());
        for (std::size_t i = 0; i < fleetShown.size(); ++i) {
            if (std::string(language) == "en") {
                EXPECT_EQ(fleetShown[i], fleetEnglish[i]);
            } else if (fleetEnglish[i] != "Name" && fleetEnglish[i] != "HV1 V") {
                EXPECT_NE(fleetShown[i], fleetEnglish[i]) << "no German for \"" << fleetEnglish[i] << "\"";
            }
        }
        EXPECT_EQ(fleetWindow.windowTitle().toStdString(),
                  std::string(language) == "de" ? "QMD416-Ger\u00e4teliste" : "QMD416 Fleet");
    }
    Translations::Install("en");
}

// The language follows the locale's list when no option names one: the first it speaks.
TEST(TranslationsTest, LanguageFromTheOptionOrTheLocale) {
    struct Case {
        const char* option;
        QStringList locale;
        const char* expected;
    };
    const Case cases[] = {
        {"", {"de-DE", "en-US"}, "de"},
        {"", {"fr-FR", "de"}, "de"},
        {"", {"en-GB", "de-DE"}, "en"},
        {"", {"fr-FR", "it-IT"}, "en"},
        {"de_AT.UTF-8", {"en"}, "de"},
        {"en", {"de-DE"}, "en"},
        {"de", {}, "de"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Translations::Install(c.option, c.locale), c.expected)
            << c.option << " " << c.locale.join(',').toStdString();
    }
    Translations::Install("en");
    EXPECT_TRUE(Translations::IsKnown("de_DE"));
    EXPECT_FALSE(Translations::IsKnown("fr"));
    // A language the program does not speak is a bad option: one line, exit 2, before any window.
    for (const auto& [language, code] : {std::pair{"fr", 2}, std::pair{"", 2}, std::pair{"de", 0}}) {
        const qmd416test::ProgramRun run =
            qmd416test::RunProgram(qmd416test::ProgramPath(), {"--language", language, "--version"});
        EXPECT_EQ(run.code, code) << language << ": " << run.err;
        if (code == 2) {
            EXPECT_EQ(
                run.err.rfind("qmd416: Invalid value \"" + std::string(language) + "\" for --language", 0),
                0u)
                << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
}

} // namespace
