// The connection page driven through its real controls: discovery and "Connect" over Ethernet
// (broadcast and typed-in address), serial (a pty behind a COMn alias) and USB (the simulated
// backend), with the hand-over of the receive stream to the main dialog's link.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "App/ConnectPage.h"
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
#include "Platform/Clipboard.h"
#include "Platform/MessageBox.h"
#include "Protocol/CommandCatalogue.h"
#include "UiTestSupport.h"
#include "Wizard/DialogTemplate.h"
#include "support/LinkRig.h"
#include "support/NetworkEnvironment.h"
#include "support/SimProcess.h"
#include "support/StandInPage.h"

namespace {

constexpr int kNextPageTemplate = 9237;

// Stands in for the status page: the two lines "Connect" writes.
class CNextPage : public CWizardPage {
public:
    CNextPage() : CWizardPage(kNextPageTemplate) {
        DialogTemplate t = qmd416test::ChildPageTemplate(kNextPageTemplate);
        t.controls = {
            {IDC_SERIAL_NUMBER, ControlKind::Static, "IDC_SERIAL_NUMBER", 139, 29, 134, 10, 0},
            {IDC_COMM_PORT, ControlKind::Static, "Comm Port", 316, 254, 81, 10, 0},
        };
        Resources::RegisterTemplate(t);
    }
};

class ConnectPageTest : public ::testing::Test, public qmd416test::CSessionParts {
protected:
    void SetUp() override {
        AppResources::Register();
        ResetConnectState();
        UseProfileFolder(m_profile.Path());
        std::string strError;
        ASSERT_TRUE(qmd416test::ApplyEnvironmentNetwork(settings, strError)) << strError;
        ASSERT_EQ(FormatIpv4(settings.m_dwBroadcastAddress), "127.255.255.255");
        settings.ConfigureSocket(socket);
        settings.m_strPortFolder = m_ports.Path();
    }
    void TearDown() override { comm.ClosePort(); }

    void UseSimUsb(int nDevices) { usb.SetBackend(std::make_unique<CSimUsbBackend>(nDevices)); }
    void PointAt(const CSimProcess& sim) {
        ASSERT_TRUE(sim.Ready());
        settings.m_nNetFinderPort = static_cast<std::uint16_t>(sim.NetFinderPort());
        settings.m_nDevicePort = static_cast<std::uint16_t>(sim.UdpPort());
    }

    // Runs the wizard with the page and the stand-in status page and calls `body` inside it.
    // Returns the modal result: -99 when the wizard was still open at the body's end.
    int Run(const std::function<void()>& body) {
        m_dlg.AddPage(&m_page, 236);
        m_dlg.AddPage(&m_next, kNextPageTemplate);
        return RunModal(m_dlg, body);
    }

    QAbstractButton* Button(int nID) { return qobject_cast<QAbstractButton*>(m_page.GetDlgItem(nID)); }
    void Click(int nID) {
        QAbstractButton* button = Button(nID);
        ASSERT_NE(button, nullptr) << nID;
        ASSERT_TRUE(button->isEnabled() && button->isVisible()) << nID;
        button->click();
    }
    bool Visible(int nID) const { return m_page.IsDlgItemVisible(nID); }
    void SetAddress(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        const std::string parts[4] = {a, b, c, d};
        for (int i = 0; i < 4; ++i) {
            qobject_cast<QLineEdit*>(m_page.GetDlgItem(IDC_ADDRESS_1 + i))
                ->setText(QString::fromStdString(parts[i]));
        }
    }
    int Found() const { return m_page.EthernetList().m_nLastIndex + 1; }
    std::string NextText(int nID) const { return m_next.GetDlgItemText(nID); }
    int ProfileInt(const char* key) const {
        QSettings profile(QSettings::IniFormat, QSettings::UserScope, "Halvex", "QMD416");
        return profile.value(QString("RQ3_Communication/") + key, -1).toInt();
    }
    // A status request on the link comes back through the transport the page handed over.
    bool LinkReceivesStatus() {
        m_dlg.Link().g_bArrayStatusValid = false;
        m_dlg.SendCommand(CMD_SEND_STATUS);
        return WaitFor([this] { return m_dlg.Link().g_bArrayStatusValid; });
    }

    CTempFolder m_profile{"qmd416-connect-profile"};
    CTempFolder m_ports{"qmd416-connect-ports"};
    CQMD416Dlg m_dlg{session};
    CConnectPage m_page;
    CNextPage m_next;
};

TEST_F(ConnectPageTest, BroadcastListsFiveDevicesShowsFourAndConnects) {
    CSimProcess sim({"--instruments", "5", "--port", "0", "--netfinder-port", "0", "--no-serial"});
    PointAt(sim);
    settings.m_nCurrentInterface = INTERFACE_RS232;
    Run([&] {
        // The address fields start at the instrument address the program was given.
        EXPECT_EQ(m_page.ReadAddressFields(), "127.0.0.1");
        // A click on a box whose "Select IP" button is hidden does nothing.
        QTest::mouseClick(m_page.GetDlgItem(IDC_RESULT_1 + 1), Qt::LeftButton);
        EXPECT_EQ(m_page.ReadAddressFields(), "127.0.0.1");

        Click(IDC_RADIO_ETHERNET);
        EXPECT_EQ(settings.m_nCurrentInterface, INTERFACE_ETHERNET);
        ASSERT_TRUE(WaitFor([&] { return Found() == 5; }));
        WaitFor([] { return false; }, 150);
        EXPECT_EQ(Found(), 5);
        for (int i = 0; i < CConnectPage::kResultBoxes; ++i) {
            EXPECT_TRUE(Visible(IDC_SELECT_IP_1 + i)) << i;
            const std::string text = m_page.GetDlgItemText(IDC_RESULT_1 + i);
            EXPECT_EQ(text, m_page.EthernetList().m_entries[static_cast<std::size_t>(i)].m_strDisplay);
            EXPECT_EQ(m_page.ResultLabel(i).GetBkColor(), RGB(0, 128, 0)) << i;
        }
        // The fifth device is listed but has no box; none of the boxes shows it.
        const std::string fifth = m_page.EthernetList().m_entries[4].m_strName;
        for (int i = 0; i < CConnectPage::kResultBoxes; ++i) {
            EXPECT_EQ(m_page.GetDlgItemText(IDC_RESULT_1 + i).find(fifth), std::string::npos);
        }
        EXPECT_TRUE(Visible(IDC_FOUND_ETHERNET));
        EXPECT_EQ(m_page.GetDlgItemText(IDC_MATCHED_ADDRESS), "127.0.0.1");
        ASSERT_TRUE(Visible(IDC_CONNECT));

        Click(IDC_COPY_TO_CLIPBOARD);
        const std::string clip = Platform::GetClipboardText();
        EXPECT_EQ(clip.rfind("Ethernet NetFinder\r\n\r\n", 0), 0u) << clip;
        EXPECT_NE(clip.find("Halvex QMD416 - S/N 1234"), std::string::npos);

        Click(IDC_CONNECT);
        EXPECT_EQ(m_dlg.GetActiveIndex(), 1);
        EXPECT_EQ(NextText(IDC_SERIAL_NUMBER), "1234");
        EXPECT_EQ(NextText(IDC_COMM_PORT), "IP 127.0.0.1");
        EXPECT_EQ(socket.NotifyWindow(), &m_dlg.Link());
        EXPECT_TRUE(LinkReceivesStatus());
    });
    EXPECT_EQ(ProfileInt("CurrentInterface"), 2);
    EXPECT_EQ(static_cast<std::uint32_t>(ProfileInt("SockAddr")), Ipv4FromBytes(127, 0, 0, 1));
    EXPECT_EQ(boxes.Count(), 0u) << boxes.Texts().front();
    // The page is gone: the socket no longer calls into it.
    EXPECT_EQ(socket.NotifyWindow(), nullptr);
}

TEST_F(ConnectPageTest, TypedInAddressAsksThatInstrumentOnly) {
    CSimProcess sim({"--address", "127.0.0.7", "--port", "0", "--netfinder-port", "0", "--no-serial",
                     "--serial-number", "4711"});
    PointAt(sim);
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    Run([&] {
        Click(IDC_TYPE_IN_ADDRESS);
        EXPECT_TRUE(m_page.IsTypedInAddress());
        // A malformed address is refused with a message, and nothing is asked.
        SetAddress("127", "0", "0", "");
        Click(IDC_FIND_ETHERNET);
        ASSERT_EQ(boxes.Count(), 1u);
        EXPECT_EQ(boxes.Texts()[0], "Invalid IP address: 127.0.0.");
        // So is an address that reaches every listener: only the search broadcasts.
        SetAddress("127", "255", "255", "255");
        Click(IDC_FIND_ETHERNET);
        ASSERT_EQ(boxes.Count(), 2u);
        EXPECT_EQ(boxes.Texts()[1], "Invalid IP address: 127.255.255.255 is not an instrument address (the "
                                    "discovery broadcast address)");
        EXPECT_FALSE(WaitFor([&] { return Found() > 0; }, 300)) << "nothing was asked";

        SetAddress("127", "0", "0", "7");
        Click(IDC_FIND_ETHERNET);
        EXPECT_FALSE(m_page.IsBroadcastSearch());
        ASSERT_TRUE(WaitFor([&] { return Found() == 1; }));
        EXPECT_EQ(m_page.SelectIpAddress(0), Ipv4FromBytes(127, 0, 0, 7));
        EXPECT_TRUE(Visible(IDC_FOUND_ETHERNET));
        EXPECT_NE(m_page.GetDlgItemText(IDC_RESULT_1).find("IP Address: 127.0.0.7\r\n"), std::string::npos);
        ASSERT_TRUE(Visible(IDC_CONNECT));
        Click(IDC_CONNECT);
        EXPECT_EQ(m_dlg.GetActiveIndex(), 1);
        EXPECT_EQ(NextText(IDC_SERIAL_NUMBER), "4711");
        EXPECT_EQ(NextText(IDC_COMM_PORT), "IP 127.0.0.7");
        EXPECT_EQ(socket.m_dwRemoteAddress, Ipv4FromBytes(127, 0, 0, 7));
        EXPECT_EQ(socket.m_nRemotePort, sim.UdpPort());
        EXPECT_TRUE(LinkReceivesStatus());
    });
}

TEST_F(ConnectPageTest, SelectIpTakesAFoundAddressAndSearchesAgain) {
    CSimProcess sim({"--instruments", "3", "--port", "0", "--netfinder-port", "0", "--no-serial"});
    PointAt(sim);
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    Run([&] {
        Click(IDC_FIND_ETHERNET);
        ASSERT_TRUE(WaitFor([&] { return Found() == 3; }));
        // The boxes are in arrival order; pick the one of 127.0.0.3 by clicking it.
        int box = -1;
        for (int i = 0; i < 3; ++i) {
            if (m_page.SelectIpAddress(i) == Ipv4FromBytes(127, 0, 0, 3)) {
                box = i;
            }
        }
        ASSERT_GE(box, 0);
        QTest::mouseClick(m_page.GetDlgItem(IDC_RESULT_1 + box), Qt::LeftButton);
        EXPECT_EQ(m_page.ReadAddressFields(), "127.0.0.3");
        ASSERT_TRUE(WaitFor([&] { return Found() == 3 && Visible(IDC_FOUND_ETHERNET); }));
        EXPECT_EQ(m_page.GetDlgItemText(IDC_MATCHED_ADDRESS), "127.0.0.3");
        EXPECT_EQ(settings.m_strIpAddress, "127.0.0.3");
    });
}

TEST_F(ConnectPageTest, SerialFindsTheInstrumentBehindAComAliasAndConnects) {
    CSimProcess sim({"--no-udp", "--no-netfinder", "--link", (m_ports.Path() / "COM7").string()});
    ASSERT_TRUE(sim.Ready());
    settings.m_nCurrentInterface = INTERFACE_RS232;
    Run([&] {
        auto* combo = qobject_cast<QComboBox*>(m_page.GetDlgItem(IDC_PORT_LIST));
        const int index = combo->findText("COM7");
        ASSERT_GE(index, 0);
        combo->setCurrentIndex(index);
        EXPECT_FALSE(m_page.IsDlgItemEnabled(IDC_FIND_SERIAL));
        Click(IDC_OPEN_PORT);
        EXPECT_FALSE(combo->isEnabled());
        ASSERT_TRUE(WaitFor([&] { return Visible(IDC_FOUND_SERIAL); }));
        const std::string text = m_page.GetDlgItemText(IDC_SERIAL_RESULT);
        EXPECT_EQ(text.rfind("Halvex QMD416 - S/N 1234\r\nConnection: RS232 - COM7\r\n", 0), 0u) << text;
        ASSERT_TRUE(Visible(IDC_CONNECT));
        Click(IDC_CONNECT);
        EXPECT_EQ(m_dlg.GetActiveIndex(), 1);
        EXPECT_EQ(NextText(IDC_COMM_PORT), "RS232 - COM7");
        EXPECT_TRUE(LinkReceivesStatus());
    });
    EXPECT_EQ(ProfileInt("ComPort"), 7);
    EXPECT_EQ(ProfileInt("CurrentInterface"), 0);
    // Destroying the page closed the port.
    EXPECT_FALSE(comm.IsReaderStarted());
}

// A pty that the test holds itself: what the page writes to "COM9" can be read back unanswered.
TEST_F(ConnectPageTest, ConnectWithoutAFoundDeviceSearchesAgain) {
    const int hMaster = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(hMaster, 0);
    ASSERT_EQ(::grantpt(hMaster), 0);
    ASSERT_EQ(::unlockpt(hMaster), 0);
    std::filesystem::create_symlink(::ptsname(hMaster), m_ports.Path() / "COM9");
    auto readRequests = [&] {
        std::string bytes;
        pollfd p{hMaster, POLLIN, 0};
        while (::poll(&p, 1, 300) > 0) {
            char buffer[256];
            const ssize_t n = ::read(hMaster, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(n));
        }
        return bytes;
    };
    const std::string request(reinterpret_cast<const char*>(kNetFinderPacketRequest.data()), 8);

    settings.m_nCurrentInterface = INTERFACE_RS232;
    settings.m_nComPort = 9;
    UseSimUsb(0);
    Run([&] {
        Click(IDC_OPEN_PORT);
        EXPECT_EQ(readRequests(), request);
        m_page.OnCommand(IDC_CONNECT); // the hidden button's command
        // The page queues the request twice; the transport keeps one queued write, so a second
        // one queued before the first has left replaces it.
        const std::string again = readRequests();
        EXPECT_TRUE(again == request || again == request + request) << again.size();
        EXPECT_EQ(m_dlg.GetActiveIndex(), 0);
        EXPECT_FALSE(Visible(IDC_FOUND_SERIAL));

        // Ethernet: a new broadcast with a new id.
        Click(IDC_RADIO_ETHERNET);
        const int firstId = m_page.EthernetList().m_nRequestId;
        m_page.OnCommand(IDC_CONNECT);
        EXPECT_NE(m_page.EthernetList().m_nRequestId, firstId);
        EXPECT_EQ(m_dlg.GetActiveIndex(), 0);

        // USB without a device: the devices are counted again.
        Click(IDC_RADIO_USB);
        EXPECT_EQ(m_page.GetDlgItemText(IDC_CONNECTION_STATUS), "Device not connected");
        // Two devices appear, but the first cannot be opened.
        auto backend = std::make_unique<CSimUsbBackend>(2);
        backend->SetAccessDenied(0, true);
        usb.SetBackend(std::move(backend));
        m_page.OnCommand(IDC_CONNECT);
        EXPECT_EQ(m_page.GetDlgItemText(IDC_DEVICE_COUNT), "2");
        EXPECT_EQ(m_dlg.GetActiveIndex(), 0);
    });
    ::close(hMaster);
}

TEST_F(ConnectPageTest, UsbCountsDevicesAndTheSpinWraps) {
    UseSimUsb(3);
    settings.m_nCurrentInterface = INTERFACE_USB; // the page searches at once
    Run([&] {
        auto* spin = qobject_cast<QSpinBox*>(m_page.GetDlgItem(IDC_DEVICE_SPIN));
        EXPECT_EQ(m_page.GetDlgItemText(IDC_DEVICE_COUNT), "3");
        EXPECT_TRUE(spin->isEnabled());
        EXPECT_TRUE(Visible(IDC_FOUND_USB));
        EXPECT_EQ(m_page.GetDlgItemText(IDC_CONNECTION_STATUS), "QMD416");

        struct Step {
            bool bUp;
            const char* expected;
        };
        const Step steps[] = {{false, "3"}, {true, "1"}, {true, "2"}, {true, "3"}, {true, "1"}};
        for (const Step& s : steps) {
            if (s.bUp) {
                spin->stepUp();
            } else {
                spin->stepDown();
            }
            EXPECT_EQ(m_page.GetDlgItemText(IDC_SELECTED_DEVICE), s.expected);
            const std::string text = m_page.GetDlgItemText(IDC_USB_RESULT);
            EXPECT_NE(text.find(std::string("Connection: USB Device ") + s.expected + " of 3\r\n"),
                      std::string::npos)
                << text;
            EXPECT_EQ(usb.m_nSelectedDevice, std::atoi(s.expected));
        }
        // Device 1 of the simulated bus has the first serial number.
        ASSERT_TRUE(Visible(IDC_CONNECT));
        Click(IDC_CONNECT);
        EXPECT_EQ(m_dlg.GetActiveIndex(), 1);
        EXPECT_EQ(NextText(IDC_COMM_PORT), "USB - WinUSB");
        EXPECT_EQ(NextText(IDC_SERIAL_NUMBER), "1234");
        EXPECT_TRUE(LinkReceivesStatus());
    });
    EXPECT_EQ(ProfileInt("CurrentInterface"), 1);
}

TEST_F(ConnectPageTest, OneUsbDeviceDisablesTheSpin) {
    UseSimUsb(1);
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    settings.m_nNetFinderPort = 9; // discard port on loopback: the Ethernet search gets no answer
    Run([&] {
        Click(IDC_RADIO_USB);
        auto* spin = qobject_cast<QSpinBox*>(m_page.GetDlgItem(IDC_DEVICE_SPIN));
        EXPECT_EQ(m_page.GetDlgItemText(IDC_DEVICE_COUNT), "1");
        EXPECT_FALSE(spin->isEnabled());
        EXPECT_EQ(m_page.GetDlgItemText(IDC_SELECTED_DEVICE), "1");
        // The network group is disabled and its boxes hidden while USB is chosen.
        EXPECT_FALSE(m_page.IsDlgItemEnabled(IDC_FIND_ETHERNET));
        EXPECT_FALSE(Visible(IDC_RESULT_1));
        EXPECT_FALSE(Visible(IDC_SERIAL_RESULT));
        EXPECT_TRUE(Visible(IDC_USB_RESULT));
    });
}

TEST_F(ConnectPageTest, StoredPortAndInterfaceAreTakenAtStart) {
    // COM17 is preselected when it exists; a stored 18 leaves the first entry; an interface above
    // 2 means Ethernet. The ports are pseudo-terminals: only terminals are listed.
    std::vector<int> masters;
    for (const int n : {3, 17, 18}) {
        const int hMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(hMaster, 0);
        masters.push_back(hMaster);
        ASSERT_EQ(::grantpt(hMaster), 0);
        ASSERT_EQ(::unlockpt(hMaster), 0);
        std::filesystem::create_symlink(::ptsname(hMaster), m_ports.Path() / ("COM" + std::to_string(n)));
    }
    struct Case {
        int nStored;
        const char* expected; // null: the first entry
    };
    for (const Case& c : {Case{17, "COM17"}, Case{18, nullptr}}) {
        ResetConnectState();
        CQMD416Dlg dlg{session};
        CConnectPage page;
        settings.m_nComPort = c.nStored;
        settings.m_nCurrentInterface = 5;
        dlg.AddPage(&page, 236);
        RunModal(dlg, [&] {
            auto* combo = qobject_cast<QComboBox*>(page.GetDlgItem(IDC_PORT_LIST));
            ASSERT_NE(combo, nullptr);
            ASSERT_GE(combo->count(), 3);
            EXPECT_EQ(combo->currentText(), c.expected != nullptr ? QString(c.expected) : combo->itemText(0))
                << c.nStored;
            EXPECT_GE(combo->findText("COM3"), 0);
            EXPECT_EQ(settings.m_nCurrentInterface, INTERFACE_ETHERNET);
            EXPECT_EQ(page.IsDlgButtonChecked(IDC_RADIO_ETHERNET), 1);
            EXPECT_EQ(dlg.GetWindowText(), "Select QMD416 Communications Port");
        });
    }
    for (const int hMaster : masters) {
        ::close(hMaster);
    }
}

// An instrument found on USB must not let "Connect" go on after a switch to another interface: it
// went to the status page with no instrument and saved the new interface.
TEST_F(ConnectPageTest, InterfaceChangeForgetsTheFoundInstrument) {
    UseSimUsb(1);
    settings.m_nCurrentInterface = INTERFACE_USB; // the page finds the device at once
    settings.m_nNetFinderPort = 9;                // discard port on loopback: no Ethernet answer
    Run([&] {
        ASSERT_TRUE(Visible(IDC_CONNECT));
        for (const int nRadio : {IDC_RADIO_RS232, IDC_RADIO_ETHERNET}) {
            Click(IDC_RADIO_USB);
            ASSERT_TRUE(g_bDeviceFound);
            Click(nRadio);
            EXPECT_FALSE(g_bDeviceFound) << nRadio;
            EXPECT_FALSE(Visible(IDC_CONNECT)) << nRadio;
            m_page.OnCommand(IDC_CONNECT); // the hidden button's command
            EXPECT_EQ(m_dlg.GetActiveIndex(), 0) << nRadio;
        }
        EXPECT_EQ(ProfileInt("CurrentInterface"), -1) << "nothing saved without a connection";
        // Back on USB the device is found again and "Connect" saves USB.
        Click(IDC_RADIO_USB);
        ASSERT_TRUE(Visible(IDC_CONNECT));
        Click(IDC_CONNECT);
        EXPECT_EQ(m_dlg.GetActiveIndex(), 1);
    });
    EXPECT_EQ(ProfileInt("CurrentInterface"), 1);
}

// A typed-in search that gets no answer, or is refused, leaves nothing for "Connect" to go on with.
TEST_F(ConnectPageTest, FailedTypedInSearchDropsThePreviousMatch) {
    CSimProcess sim({"--address", "127.0.0.7", "--port", "0", "--netfinder-port", "0", "--no-serial"});
    PointAt(sim);
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    Run([&] {
        Click(IDC_TYPE_IN_ADDRESS);
        struct Case {
            const char* name;
            std::array<const char*, 4> address;
        };
        const Case cases[] = {
            {"nobody there", {"127", "0", "0", "9"}},
            {"malformed", {"127", "0", "0", ""}},
        };
        for (const Case& c : cases) {
            SetAddress("127", "0", "0", "7");
            Click(IDC_FIND_ETHERNET);
            ASSERT_TRUE(WaitFor([&] { return Visible(IDC_CONNECT); })) << c.name;
            ASSERT_TRUE(g_bDeviceFound);

            SetAddress(c.address[0], c.address[1], c.address[2], c.address[3]);
            Click(IDC_FIND_ETHERNET);
            EXPECT_FALSE(WaitFor([&] { return Found() > 0; }, 300)) << c.name;
            EXPECT_FALSE(g_bDeviceFound) << c.name;
            EXPECT_FALSE(Visible(IDC_CONNECT)) << c.name;
            EXPECT_FALSE(Visible(IDC_FOUND_ETHERNET)) << c.name;
            m_page.OnCommand(IDC_CONNECT);
            EXPECT_EQ(m_dlg.GetActiveIndex(), 0) << c.name;
        }
    });
    EXPECT_EQ(ProfileInt("CurrentInterface"), -1);
}

// Enter does nothing in the page's fields and on its radio buttons (it ended the program as
// "Cancelled Wizard"); on a focused push button it still presses that button.
TEST_F(ConnectPageTest, EnterInAFieldOrOnARadioButtonDoesNothing) {
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    settings.m_nNetFinderPort = 9; // discard port on loopback: the searches get no answer
    const int result = Run([&] {
        const int fields[] = {IDC_ADDRESS_1,   IDC_ADDRESS_1 + 3,   IDC_UDP_PORT, IDC_RADIO_ETHERNET,
                              IDC_RADIO_RS232, IDC_TYPE_IN_ADDRESS, IDC_PORT_LIST};
        for (const int nID : fields) {
            if (nID == IDC_RADIO_RS232) {
                QTest::mouseClick(m_page.GetDlgItem(nID), Qt::LeftButton);
            }
            QWidget* control = m_page.GetDlgItem(nID);
            control->setFocus();
            const std::string before = m_page.ReadAddressFields();
            QTest::keyClick(control, Qt::Key_Return);
            QTest::keyClick(control, Qt::Key_Enter);
            ASSERT_TRUE(m_dlg.IsWindow()) << nID;
            EXPECT_EQ(m_dlg.GetActiveIndex(), 0) << nID;
            EXPECT_EQ(m_page.ReadAddressFields(), before) << nID;
        }
        Click(IDC_RADIO_ETHERNET);
        const int nRequestId = m_page.EthernetList().m_nRequestId;
        QWidget* find = m_page.GetDlgItem(IDC_FIND_ETHERNET);
        find->setFocus();
        QTest::keyClick(find, Qt::Key_Return);
        EXPECT_NE(m_page.EthernetList().m_nRequestId, nRequestId) << "Enter pressed the focused button";
        EXPECT_TRUE(m_dlg.IsWindow());
    });
    EXPECT_EQ(result, -99) << "the wizard ended by itself";
    EXPECT_TRUE(boxes.empty()) << boxes.front();
}

// A USB device whose record names no device is not an identified instrument: the one found before
// on another device number must not let "Connect" go on with it.
TEST_F(ConnectPageTest, UsbDeviceWithoutIdentityDropsThePreviousMatch) {
    UseSimUsb(2);
    static_cast<CSimUsbBackend&>(usb.Backend()).Model(1).Identity().strName = "Halvex QMD416";
    settings.m_nCurrentInterface = INTERFACE_USB; // the page finds device 1 at once
    Run([&] {
        ASSERT_TRUE(g_bDeviceFound);
        ASSERT_TRUE(Visible(IDC_CONNECT));
        qobject_cast<QSpinBox*>(m_page.GetDlgItem(IDC_DEVICE_SPIN))->stepUp();
        ASSERT_EQ(m_page.GetDlgItemText(IDC_SELECTED_DEVICE), "2");
        EXPECT_EQ(m_page.GetDlgItemText(IDC_USB_RESULT).rfind("Halvex QMD416\r\n", 0), 0u);
        EXPECT_FALSE(g_bDeviceFound);
        EXPECT_FALSE(Visible(IDC_CONNECT));
        m_page.OnCommand(IDC_CONNECT); // the hidden button's command
        EXPECT_EQ(m_dlg.GetActiveIndex(), 0);
    });
    EXPECT_EQ(ProfileInt("CurrentInterface"), -1);
}

// "Change Connection" on the status page brings the operator back here: the searches answer this
// page again and "Connect" waits for a new identification; connecting again brings live status.
TEST_F(ConnectPageTest, BackFromTheStatusPageSearchesAndConnectsAgain) {
    CSimProcess sim({"--port", "0", "--netfinder-port", "0", "--no-serial"});
    PointAt(sim);
    settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    CQMD416Page status;
    m_dlg.AddPage(&m_page, IDD_CONNECT_PAGE);
    m_dlg.AddPage(&status, IDD_STATUS_PAGE);
    RunModal(m_dlg, [&] {
        for (int round = 1; round <= 2; ++round) {
            Click(IDC_FIND_ETHERNET);
            ASSERT_TRUE(WaitFor([&] { return Visible(IDC_CONNECT); })) << round;
            Click(IDC_CONNECT);
            ASSERT_EQ(m_dlg.GetActiveIndex(), 1) << round;
            EXPECT_EQ(socket.NotifyWindow(), &m_dlg.Link());
            ASSERT_TRUE(WaitFor([&] { return session.Health().State() == LinkState::Live; })) << round;

            QTest::mouseClick(status.GetDlgItem(IDC_CHANGE_CONNECTION), Qt::LeftButton);
            ASSERT_EQ(m_dlg.GetActiveIndex(), 0) << round;
            EXPECT_EQ(m_dlg.GetWindowText(), "Select QMD416 Communications Port");
            EXPECT_EQ(socket.NotifyWindow(), &m_page) << round;
            EXPECT_FALSE(g_bDeviceFound) << round;
            EXPECT_FALSE(Visible(IDC_CONNECT)) << round;
            EXPECT_FALSE(Visible(IDC_FOUND_ETHERNET)) << round;
            // The hidden button's command searches rather than connecting on the old match.
            m_page.OnCommand(IDC_CONNECT);
            EXPECT_EQ(m_dlg.GetActiveIndex(), 0) << round;
        }
    });
    EXPECT_EQ(boxes.Count(), 0u);
}

} // namespace
