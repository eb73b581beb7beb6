/*
 * Runs the wizard page on which the operator picks serial, USB or Ethernet, looks for an
 * instrument there and goes on to the next page. Searches go out through a CDeviceFinder. USB
 * hands its result back from the call, while serial bytes and UDP datagrams come in through
 * OnRxByte and OnRxDatagram. The outcome is kept in g_bDeviceFound and g_strSerialNumber, and
 * OnConnect moves on only while the first is true. OnInitDialog has to run before the button
 * handlers, which use the transports and the finder it binds without testing them.
 */
#include "App/ConnectPage.h"

#include <QComboBox>
#include <QSpinBox>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "App/Accessibility.h"
#include "App/AppObjects.h"
#include "App/ConnectPageTemplate.h"
#include "App/QMD416Dlg.h"
#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceFinder.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/UsbDevice.h"
#include "Platform/Clipboard.h"
#include "Platform/MessageBox.h"
#include "Protocol/Ipv4Address.h"
#include "Wizard/DialogBuilder.h"
#include "Wizard/WizardDialog.h"

bool g_bDeviceFound = false;
std::string g_strSerialNumber;

// Unlike SetFoundDevice(nullptr), this also empties the serial number.
void ResetConnectState() {
    g_bDeviceFound = false;
    g_strSerialNumber.clear();
}

namespace {

constexpr int kDefaultInterval = 1000;
constexpr int kAddressFieldChars = 9;
constexpr int kResultFontPixels = 10;
constexpr int kResultMinFontPixels = 8;

const RgbColour kWhite{255, 255, 255};

COLORREF ToColorRef(const RgbColour& c) {
    return RGB(c.r, c.g, c.b);
}

// For short formats with one int: the buffer holds 31 characters and snprintf cuts off the rest.
// "RS232 - COM%d" with 17 needs 13.
std::string Format(const char* format, int a) {
    char text[32];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

} // namespace

CConnectPage::CConnectPage() : CWizardPage(IDD_CONNECT_PAGE) {
    ConnectPageResources::Register();
}

CConnectPage::~CConnectPage() {
    // Done here and not left to the base class: once this destructor has ended, a virtual call no
    // longer reaches this class's overrides such as OnDestroy.
    DestroyWindow();
}

// The page uses the transports of the main dialog it sits in (tests give it their own), else the
// process-wide ones.
void CConnectPage::BindTransports() {
    // The cast gives null for any other parent and for none, so m_pMainDlg also tells the rest of
    // the page whether there is a main dialog to work with.
    m_pMainDlg = dynamic_cast<CQMD416Dlg*>(GetParent());
    if (m_pMainDlg != nullptr) {
        m_pSettings = &m_pMainDlg->Settings();
        m_pComm = &m_pMainDlg->Comm();
        m_pSocket = &m_pMainDlg->Socket();
        m_pUsb = &m_pMainDlg->Usb();
    } else {
        m_pSettings = &AppObjects::CommSettings();
        m_pComm = &AppObjects::Comm();
        m_pSocket = &AppObjects::Socket();
        m_pUsb = &AppObjects::Usb();
    }
    // Built last, because it works on the four objects chosen above.
    m_pFinder = std::make_unique<CDeviceFinder>(*m_pSettings, *m_pComm, *m_pSocket, *m_pUsb);
}

namespace {
// Lets the list getters return a reference while there is no finder yet.
const CNetFinderList s_emptyList;
} // namespace

const CNetFinderList& CConnectPage::EthernetList() const {
    return m_pFinder ? m_pFinder->EthernetList() : s_emptyList;
}

const CNetFinderList& CConnectPage::SerialList() const {
    return m_pFinder ? m_pFinder->SerialList() : s_emptyList;
}

const CNetFinderList& CConnectPage::UsbList() const {
    return m_pFinder ? m_pFinder->UsbList() : s_emptyList;
}

bool CConnectPage::IsBroadcastSearch() const {
    return m_pFinder && m_pFinder->IsBroadcastSearch();
}

// The flag follows each call, but the serial number changes only with a match. After a call with
// null the old number is still there, so it counts only while the flag is true.
void CConnectPage::SetFoundDevice(const DeviceMatch* pMatch) {
    g_bDeviceFound = pMatch != nullptr && pMatch->bFound;
    if (pMatch != nullptr) {
        g_strSerialNumber = pMatch->strSerialNumber;
    }
}

void CConnectPage::ShowMatch(const DeviceMatch& match) {
    // A record without " - S/N" says nothing about the device: "Connect" stays as it was.
    if (match.bHasSerialMark) {
        ShowConnect(match.bIsQmd416);
    }
    // Done for a record without the mark as well, so the found flag always reflects the latest
    // record.
    SetFoundDevice(&match);
}

// The order matters: the transports are bound before the port list and the settings are read, and
// the controls are enabled for the interface only after each of them has its starting value.
bool CConnectPage::OnInitDialog() {
    CWizardPage::OnInitDialog();
    Accessibility::DescribeControls(*this, IDD_CONNECT_PAGE);
    BindTransports();
    for (int i = 0; i < kResultBoxes; ++i) {
        // Seven lines of a device record fit a box in a slightly smaller face.
        m_resultLabels[static_cast<std::size_t>(i)].SubclassDlgItem(IDC_RESULT_1 + i, this);
        m_resultLabels[static_cast<std::size_t>(i)].SetFontSize(kResultFontPixels);
    }
    m_lblFoundSerial.SubclassDlgItem(IDC_FOUND_SERIAL, this);
    m_lblFoundUsb.SubclassDlgItem(IDC_FOUND_USB, this);
    m_lblFoundEthernet.SubclassDlgItem(IDC_FOUND_ETHERNET, this);
    if (auto* spin = qobject_cast<QSpinBox*>(GetDlgItem(IDC_DEVICE_SPIN))) {
        spin->setWrapping(true);
        // Without tracking, the signal waits until typing is finished, so typing 12 does not first
        // search for device 1.
        spin->setKeyboardTracking(false);
        QObject::connect(spin, &QSpinBox::valueChanged, spin,
                         [this](int nValue) { OnSpinValueChanged(nValue); });
    }

    EnumerateComPorts();

    CCommSettings& settings = *m_pSettings;
    // A value out of range becomes the default and not the nearest limit: 499 and 20001 both turn
    // into 1000.
    if (settings.m_nRequestInterval < 500 || settings.m_nRequestInterval > 20000) {
        settings.m_nRequestInterval = kDefaultInterval;
    }
    SetDlgItemText(IDC_INTERVAL, Format("%d", settings.m_nRequestInterval));
    // Cleared after the text is written: if writing it reports a change, OnIntervalChanged has
    // just set this flag.
    m_bIntervalChanged = false;

    CheckDlgButton(IDC_TYPE_IN_ADDRESS, m_bTypedInAddress ? 1 : 0);

    SetFoundDevice(nullptr);
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->Link().g_bArrayStatusValid = false;
    }
    ShowConnect(false);

    // The finder's choice, the spin control and the two number fields all start together, at
    // device 1 with none counted.
    m_pFinder->ResetUsbChoice();
    SetDlgItemText(IDC_DEVICE_COUNT, "0");
    SetSpin(1, 1, 1);
    SetDlgItemText(IDC_SELECTED_DEVICE, "1");

    // The address fields start at the instrument address the program was given, so that a run
    // pointed at a test instrument never asks the default network address.
    const std::uint32_t typed = settings.m_dwDeviceAddress != CCommSettings::kDefaultDeviceAddress
                                    ? settings.m_dwDeviceAddress
                                    : CCommSettings::kDefaultTypedAddress;
    const auto bytes = Ipv4Bytes(typed);
    for (int i = 0; i < 4; ++i) {
        SetDlgItemText(IDC_ADDRESS_1 + i, Format("%d", bytes[static_cast<std::size_t>(i)]));
    }
    SetDlgItemText(IDC_UDP_PORT, Format("%d", settings.m_nDevicePort));

    // The old results go first, then the page becomes the socket's notify window, so that its
    // answers start on an empty list.
    m_pFinder->ClearEthernetSearch();
    m_pSocket->OpenSocket(this);

    EnableDlgItem(IDC_FIND_SERIAL, false);
    EnableDlgItem(IDC_PORT_LIST, true);
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_PORT_LIST)); combo && combo->count() > 0) {
        combo->setCurrentIndex(0);
    }
    // Only a stored port from 1 to 17 is looked up. For another number, or a port that is not in
    // the list, the first entry is chosen.
    if (settings.m_nComPort >= 1 && settings.m_nComPort <= 17) {
        SelectComPort(settings.m_nComPort);
    }

    for (CLabel* mark : {&m_lblFoundSerial, &m_lblFoundUsb, &m_lblFoundEthernet}) {
        StyleFoundMark(*mark);
    }
    ShowDlgItem(IDC_FOUND_SERIAL, false);
    ShowDlgItem(IDC_FOUND_USB, m_pUsb->IsConnected());

    // The radio button is found by adding the interface number to IDC_RADIO_RS232, so a number
    // past the last interface is brought down to Ethernet before it can point at another control.
    if (settings.m_nCurrentInterface > INTERFACE_ETHERNET) {
        settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    }
    CheckDlgButton(IDC_RADIO_RS232 + settings.m_nCurrentInterface, 1);
    EnableForInterface(settings.m_nCurrentInterface);

    // For USB the page counts and searches at once; for the other two it waits for the operator.
    if (settings.m_nCurrentInterface == INTERFACE_USB) {
        OnCountDevices();
        OnFindDeviceUsb();
    }
    return true;
}

void CConnectPage::OnSetActive() {
    if (m_pParent != nullptr) {
        m_pParent->SetTitle("Select QMD416 Communications Port");
    }
    // On a first visit nothing was handed over and the state set by OnInitDialog stands.
    if (!m_bHandedOver) {
        return;
    }
    // Back from the status page: the searches answer this page again, and "Connect" waits for a
    // new identification on the interface chosen now, as at the start.
    m_bHandedOver = false;
    if (m_pComm->IsReaderStarted()) {
        m_pComm->SetNotifyWindow(this);
    }
    m_pSocket->SetNotifyWindow(this);
    SetFoundDevice(nullptr);
    if (m_pMainDlg != nullptr) {
        m_pMainDlg->Link().g_bArrayStatusValid = false;
    }
    ShowConnect(false);
    ShowDlgItem(IDC_FOUND_SERIAL, false);
    ShowDlgItem(IDC_FOUND_ETHERNET, false);
}

void CConnectPage::OnDestroy() {
    // The null tests cover a page that is destroyed before BindTransports has run.
    if (m_pComm != nullptr && m_pComm->IsReaderStarted()) {
        m_pComm->ClosePort();
    }
    // The socket outlives the page and the frame: nothing may call into them once they are gone.
    if (m_pSocket != nullptr) {
        m_pSocket->ClearNotifyWindow();
    }
}

// Returns true when the message is dealt with here. The result boxes and the interval field come
// before the BN_CLICKED test, because they report STN_CLICKED and EN_CHANGE, which that test would
// turn away.
bool CConnectPage::OnCommand(int nID, int nCode) {
    if (nID >= IDC_RESULT_1 && nID < IDC_RESULT_1 + kResultBoxes) {
        if (nCode == STN_CLICKED) {
            // The handlers count boxes from 1: the control IDC_RESULT_1 + 2 is box 3.
            OnResultLabelClicked(nID - IDC_RESULT_1 + 1);
        }
        return true;
    }
    if (nID == IDC_INTERVAL) {
        if (nCode == EN_CHANGE) {
            OnIntervalChanged();
        }
        return true;
    }
    if (nCode != BN_CLICKED) {
        return false;
    }
    if (nID >= IDC_SELECT_IP_1 && nID < IDC_SELECT_IP_1 + kResultBoxes) {
        OnSelectIp(nID - IDC_SELECT_IP_1 + 1);
        return true;
    }
    switch (nID) {
    case IDC_RADIO_RS232:
        OnRadioRs232();
        return true;
    case IDC_RADIO_USB:
        OnRadioUsb();
        return true;
    case IDC_RADIO_ETHERNET:
        OnRadioEthernet();
        return true;
    case IDC_OPEN_PORT:
        OnOpenPort();
        return true;
    case IDC_CLOSE_PORT:
        OnClosePort();
        return true;
    case IDC_FIND_SERIAL:
        OnFindDeviceSerial();
        return true;
    case IDC_COUNT_DEVICES:
        OnCountDevices();
        return true;
    case IDC_FIND_USB:
        OnFindDeviceUsb();
        return true;
    case IDC_CLOSE_DEVICE:
        OnCloseDevice();
        return true;
    case IDC_FIND_ETHERNET:
        OnFindDeviceEthernet();
        return true;
    case IDC_TYPE_IN_ADDRESS:
        OnTypeInIpAddress();
        return true;
    case IDC_COPY_TO_CLIPBOARD:
        OnCopyToClipboard();
        return true;
    case IDC_DEFAULT_INTERVAL:
        OnDefaultInterval();
        return true;
    case IDC_CONNECT:
        OnConnect();
        return true;
    case IDC_DO_NOT_CONNECT:
        if (m_pParent != nullptr) {
            m_pParent->Finish();
        }
        return true;
    case CDialog::IDOK:
        OnOK();
        return true;
    default:
        return CWizardPage::OnCommand(nID, nCode);
    }
}

void CConnectPage::StyleFoundMark(CLabel& mark) {
    mark.SetFontName("Arial").SetFontSize(14).SetFontBold(true);
    mark.SetTextColor(RGB(119, 136, 153)).SetBkColor(RGB(176, 196, 222));
}

void CConnectPage::SetFoundLook(CLabel& mark, bool bNormal) {
    if (bNormal) {
        mark.ShowNormalLook();
    } else {
        mark.ShowDisabledLook();
    }
}

// Sets the controls of all three interfaces, so it can be called from any earlier state. It only
// changes what is enabled and shown; choosing the interface and searching are left to the callers.
void CConnectPage::EnableForInterface(int nInterface) {
    const bool bSerial = nInterface == INTERFACE_RS232;
    for (const int id : std::initializer_list<int>{IDC_OPEN_PORT, IDC_CLOSE_PORT, IDC_FIND_SERIAL,
                                                   IDC_PORT_LIST, IDC_SERIAL_RESULT}) {
        EnableDlgItem(id, bSerial);
    }
    ShowDlgItem(IDC_SERIAL_RESULT, bSerial);
    // Must follow the loop above, which has just enabled both controls: with the reader running
    // "Find" is on and the port list is locked, without it the other way round.
    if (bSerial) {
        const bool bStarted = m_pComm->IsReaderStarted();
        EnableDlgItem(IDC_FIND_SERIAL, bStarted);
        EnableDlgItem(IDC_PORT_LIST, !bStarted);
    }
    SetFoundLook(m_lblFoundSerial, bSerial);

    const bool bUsb = nInterface == INTERFACE_USB;
    for (const int id : std::initializer_list<int>{IDC_FIND_USB, IDC_USB_RESULT, IDC_COUNT_DEVICES,
                                                   IDC_DEVICE_COUNT, IDC_SELECT_DEVICE_LABEL, IDC_DEVICE_SPIN,
                                                   IDC_SELECTED_DEVICE, IDC_CLOSE_DEVICE}) {
        EnableDlgItem(id, bUsb);
    }
    ShowDlgItem(IDC_USB_RESULT, bUsb);
    SetFoundLook(m_lblFoundUsb, bUsb);

    const bool bEthernet = nInterface == INTERFACE_ETHERNET;
    for (const int id : std::initializer_list<int>{IDC_FIND_ETHERNET, IDC_ADDRESS_1, IDC_ADDRESS_1 + 1,
                                                   IDC_ADDRESS_1 + 2, IDC_ADDRESS_1 + 3, IDC_UDP_PORT,
                                                   IDC_IP_LABEL, IDC_PORT_LABEL, IDC_MATCHED_ADDRESS}) {
        EnableDlgItem(id, bEthernet);
    }
    for (int i = 0; i < kResultBoxes; ++i) {
        EnableDlgItem(IDC_RESULT_1 + i, bEthernet);
        EnableDlgItem(IDC_RESULT_CAPTION_1 + i, bEthernet);
        // The ids of the boxes and captions run on from the first one, while the select buttons
        // are looked up in a table. They are only enabled or disabled here; RefreshEthernetResults
        // shows them when there is an entry to select.
        EnableDlgItem(m_selectIpIds[static_cast<std::size_t>(i)], bEthernet);
        ShowDlgItem(IDC_RESULT_1 + i, bEthernet);
        ShowDlgItem(IDC_RESULT_CAPTION_1 + i, bEthernet);
        SetFoundLook(m_resultLabels[static_cast<std::size_t>(i)], bEthernet);
    }
    ShowDlgItem(IDC_COPY_TO_CLIPBOARD, bEthernet);
    SetFoundLook(m_lblFoundEthernet, bEthernet);

    // The radio buttons stay enabled, or the operator could not change to another interface.
    for (const int id : std::initializer_list<int>{IDC_RADIO_RS232, IDC_RADIO_USB, IDC_RADIO_ETHERNET}) {
        EnableDlgItem(id, true);
    }
}

// ---- Serial ----

void CConnectPage::EnumerateComPorts() {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_PORT_LIST));
    if (combo == nullptr) {
        return;
    }
    // Emptied first so that a second call does not list the ports twice.
    combo->clear();
    for (const int n : CComPortNames::EnumeratePorts(m_pSettings->m_strPortFolder)) {
        combo->addItem(QString::fromStdString(CComPortNames::PortName(n)));
    }
}

std::string CConnectPage::SelectedPortText() const {
    return GetDlgItemText(IDC_PORT_LIST);
}

int CConnectPage::GetSelectedPortNumber() const {
    const std::string text = SelectedPortText();
    // Skips the three letters of the port name: "COM12" gives 12. A text of three characters or
    // fewer, as with an empty list, gives 0.
    return text.size() > 3 ? std::atoi(text.c_str() + 3) : 0;
}

void CConnectPage::SelectComPort(int nPort) {
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_PORT_LIST));
    if (combo == nullptr) {
        return;
    }
    const int index =
        combo->findText(QString::fromStdString(CComPortNames::PortName(nPort)), Qt::MatchExactly);
    if (index >= 0) {
        combo->setCurrentIndex(index);
    } else if (combo->count() > 0) {
        combo->setCurrentIndex(0);
    }
}

void CConnectPage::OnRadioRs232() {
    if (SelectInterface(INTERFACE_RS232)) {
        // The port may still be open, but only a new "Find Device" says who answers on it now.
        ShowDlgItem(IDC_FOUND_SERIAL, false);
    }
    EnableForInterface(INTERFACE_RS232);
}

// An instrument found on one interface says nothing about another: without this, "Connect" went
// on with no instrument and saved the new interface in the profile.
bool CConnectPage::SelectInterface(int nInterface) {
    // Compared before the setting is overwritten. Choosing the interface that is already set
    // returns false and leaves the found instrument alone.
    const bool bChanged = m_pSettings->m_nCurrentInterface != nInterface;
    m_pSettings->m_nCurrentInterface = nInterface;
    if (bChanged) {
        SetFoundDevice(nullptr);
        ShowConnect(false);
    }
    return bChanged;
}

void CConnectPage::OnOpenPort() {
    if (m_pComm->IsReaderStarted()) {
        return;
    }
    const int nPort = GetSelectedPortNumber();
    // The settings are passed on before the port is opened, so that they hold for this opening.
    m_pSettings->ConfigureComm(*m_pComm);
    // Opens at 115200 baud with no parity, 8 data bits and 1 stop bit, with this page as the one
    // to notify. On failure the method stops here, with the port list still usable and the stored
    // port unchanged.
    if (!m_pComm->OpenPort(this, nPort, 115200, 'N', 8, 1, EV_RXCHAR, 1024)) {
        return;
    }
    EnableDlgItem(IDC_PORT_LIST, false);
    // The reader has to run before the search below, because it delivers the answer. The list
    // stays locked until the port is closed, so the name shown, which OnRxByte passes to the
    // finder, is that of the open port.
    m_pComm->StartReader();
    EnableDlgItem(IDC_FIND_SERIAL, true);
    m_pSettings->m_nComPort = nPort;
    OnFindDeviceSerial();
}

void CConnectPage::OnClosePort() {
    if (!m_pComm->IsReaderStarted()) {
        return;
    }
    // "Find" goes off before the port is closed, since a request needs an open one.
    EnableDlgItem(IDC_FIND_SERIAL, false);
    m_pComm->ClosePort();
    EnableDlgItem(IDC_PORT_LIST, true);
    ShowDlgItem(IDC_FOUND_SERIAL, false);
    SetFoundDevice(nullptr);
    SetDlgItemText(IDC_SERIAL_RESULT, "");
}

void CConnectPage::OnFindDeviceSerial() {
    ShowDlgItem(IDC_FOUND_SERIAL, false);
    // Forgets the last match before asking, so that an instrument that stays silent counts as not
    // found.
    SetFoundDevice(nullptr);
    SendSerialNetFinderRequest();
}

// Only sends the request; the answer comes in through OnRxByte. OnConnect calls this directly and
// not OnFindDeviceSerial, which would drop the match it is about to use.
void CConnectPage::SendSerialNetFinderRequest() {
    ++m_nSerialRequests;
    m_pFinder->FindSerial();
}

int CConnectPage::OnRxByte(std::uint8_t byte, int count) {
    if (!m_pFinder) {
        return 0;
    }
    // The finder is given each byte in turn, and as long as it returns no match nothing on the
    // page changes.
    if (const auto match = m_pFinder->OnSerialByte(byte, count, "RS232 - " + SelectedPortText())) {
        SetDlgItemText(IDC_SERIAL_RESULT, match->strDisplay);
        ShowDlgItem(IDC_FOUND_SERIAL, true);
        ShowMatch(*match);
    }
    return 0;
}

// ---- USB ----

void CConnectPage::OnRadioUsb() {
    SelectInterface(INTERFACE_USB);
    EnableForInterface(INTERFACE_USB);
    // Counting comes before searching, because it may set the selected device back to 1 and the
    // search uses that selection.
    OnCountDevices();
    OnFindDeviceUsb();
}

// Keeps its own copy of the range and position, since OnSpinValueChanged needs the position before
// the step and the control only reports the new one.
void CConnectPage::SetSpin(int nLower, int nUpper, int nPos) {
    m_nSpinLower = nLower;
    m_nSpinUpper = nUpper;
    m_nSpinPos = nPos;
    if (auto* spin = qobject_cast<QSpinBox*>(GetDlgItem(IDC_DEVICE_SPIN))) {
        // setRange and setValue can emit valueChanged; the flag keeps such a change made by the
        // program from being taken for the operator's and starting a search.
        m_bSettingSpin = true;
        spin->setRange(nLower, nUpper);
        spin->setValue(nPos);
        m_bSettingSpin = false;
    }
}

// The spin control wraps by itself; the step it took is worked out from the position it left, so
// that the page's own wrapping rule decides the device number.
void CConnectPage::OnSpinValueChanged(int nValue) {
    if (m_bSettingSpin) {
        return;
    }
    const int nOld = m_nSpinPos;
    int nDelta = nValue - nOld;
    // With a range of 1 to 3, going from 3 to 1 is a difference of -2 but counts as one step up,
    // and going from 1 to 3 counts as one step down. With a single device there is nothing to
    // wrap.
    if (m_nSpinUpper > m_nSpinLower) {
        if (nOld == m_nSpinUpper && nValue == m_nSpinLower) {
            nDelta = 1;
        } else if (nOld == m_nSpinLower && nValue == m_nSpinUpper) {
            nDelta = -1;
        }
    }
    OnSelectDeviceSpin(nOld, nDelta);
}

void CConnectPage::OnSelectDeviceSpin(int nPos, int nDelta) {
    // Device numbers start at 1. With another range the spin control is put back to the position
    // kept here, which undoes the step.
    if (m_nSpinLower != 1 || m_nSpinUpper <= 0) {
        SetSpin(m_nSpinLower, m_nSpinUpper, m_nSpinPos);
        return;
    }
    int nNew = 1;
    if (m_nSpinUpper != 1) {
        // The step counts only if the field shows the position it started from; otherwise the
        // field is brought to that position and the step is dropped. With a range of 1 to 3,
        // position 3 and a step of 1 give 4, which is past the end and wraps to 1.
        if (std::atoi(GetDlgItemText(IDC_SELECTED_DEVICE).c_str()) == nPos) {
            nNew = nPos + nDelta;
            if (nNew > m_nSpinUpper) {
                nNew = m_nSpinLower;
            } else if (nNew < m_nSpinLower) {
                nNew = m_nSpinUpper;
            }
        } else {
            nNew = nPos;
        }
    }
    SetDlgItemText(IDC_SELECTED_DEVICE, Format("%d", nNew));
    SetSpin(m_nSpinLower, m_nSpinUpper, nNew);
    // Has to come before the search, which connects to the selected device.
    m_pFinder->SelectUsb(nNew);
    if (nNew > 0) {
        OnFindDeviceUsb();
    }
}

void CConnectPage::OnCountDevices() {
    const int nCount = m_pFinder->CountUsb();
    // The selected device may be gone since the last count. With device 4 selected and 3 counted,
    // the selection returns to 1 and the range below becomes 1 to 3.
    if (m_pUsb->m_nSelectedDevice > nCount) {
        m_pFinder->SelectUsb(1);
        SetSpin(m_nSpinLower, m_nSpinUpper, 1);
        SetDlgItemText(IDC_SELECTED_DEVICE, "1");
    }
    // With no device or a single one there is nothing to choose, so the page is fixed at device 1
    // and the spin control is off.
    if (nCount < 2) {
        m_pFinder->SelectUsb(1);
        SetSpin(1, 1, 1);
        SetDlgItemText(IDC_SELECTED_DEVICE, "1");
        EnableDlgItem(IDC_DEVICE_SPIN, false);
    } else {
        SetSpin(1, nCount, std::min(m_nSpinPos, nCount));
        EnableDlgItem(IDC_DEVICE_SPIN, true);
    }
    SetDlgItemText(IDC_DEVICE_COUNT, Format("%d", nCount));
}

void CConnectPage::OnCloseDevice() {
    m_pFinder->CloseUsb();
    SetDlgItemText(IDC_USB_RESULT, "Device Connection Closed");
    ShowDlgItem(IDC_FOUND_USB, false);
}

void CConnectPage::OnFindDeviceUsb() {
    ShowConnect(false);
    // An open device is closed first, so the search starts afresh with the one selected now.
    OnCloseDevice();
    // Like a search on the other interfaces, this one starts with nothing found: a device that
    // does not answer, or whose record names no device, must not leave "Connect" going on with
    // the one found before.
    SetFoundDevice(nullptr);

    // The selection counts from 1 and the finder's index from 0: device 2 is index 1.
    const UsbSearch search = m_pFinder->FindUsb(m_pUsb->m_nSelectedDevice - 1);
    if (search.nConnectResult != CUsbDevice::kAlreadyConnected) {
        SetDlgItemText(IDC_USB_RESULT, CUsbDevice::ConnectResultText(search.nConnectResult));
        if (search.nConnectResult == CUsbDevice::kConnected) {
            m_pSettings->m_nCurrentInterface = INTERFACE_USB;
        }
    }
    if (!search.bConnected) {
        ShowConnect(false);
        ShowDlgItem(IDC_FOUND_USB, false);
        SetDlgItemText(IDC_CONNECTION_STATUS, "Device not connected");
        return;
    }
    ShowDlgItem(IDC_FOUND_USB, true);
    // Connected but silent: the mark shows the connection, yet g_bDeviceFound stays false from the
    // reset above, so OnConnect does not go on.
    if (!search.bAnswered) {
        return;
    }
    const DeviceMatch& match = search.match;
    SetDlgItemText(IDC_USB_RESULT, match.strDisplay);
    if (match.bHasSerialMark) {
        SetDlgItemText(IDC_CONNECTION_STATUS, match.bIsQmd416 ? std::string("QMD416") : match.strDeviceName);
    }
    ShowMatch(match);
}

// ---- Ethernet ----

void CConnectPage::OnRadioEthernet() {
    SelectInterface(INTERFACE_ETHERNET);
    EnableForInterface(INTERFACE_ETHERNET);
    OnFindDeviceEthernet();
}

std::string CConnectPage::ReadAddressFields() const {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            text += '.';
        }
        text += GetDlgItemText(IDC_ADDRESS_1 + i).substr(0, kAddressFieldChars);
    }
    return text;
}

int CConnectPage::ReadPortField() const {
    const std::string text = GetDlgItemText(IDC_UDP_PORT);
    const long nPort = std::strtol(text.c_str(), nullptr, 10);
    // An empty field or plain letters read as 0 and give the default port, as does 70000. The
    // upper limit also lets RefreshEthernetResults narrow the result to 16 bits without loss.
    return nPort > 0 && nPort <= 65535 ? static_cast<int>(nPort) : kDevicePort;
}

void CConnectPage::ClearResultLabels() {
    for (CLabel& label : m_resultLabels) {
        label.SetBkColor(ToColorRef(kWhite));
        label.SetTextColor(CLabel::ReadableTextColor(ToColorRef(kWhite)));
        label.SetText("");
    }
}

void CConnectPage::OnFindDeviceEthernet() {
    // The previous match stands only until this search: if nobody answers, "Connect" must not
    // go on with it.
    SetFoundDevice(nullptr);
    ShowConnect(false);
    // The select buttons go away and their addresses become 0, so none can still pick a device
    // from the search before.
    for (int i = 0; i < kResultBoxes; ++i) {
        ShowDlgItem(m_selectIpIds[static_cast<std::size_t>(i)], false);
        m_selectIpAddress[static_cast<std::size_t>(i)] = 0;
    }
    ShowDlgItem(IDC_FOUND_ETHERNET, false);
    ShowDlgItem(IDC_MATCHED_ADDRESS, false);
    m_pFinder->ClearEthernetSearch();
    ClearResultLabels();

    // Without a typed-in address the search is a broadcast, and the address fields serve only to
    // pick the instrument out of the answers. For both kinds the answers come in through
    // OnRxDatagram.
    if (!m_bTypedInAddress) {
        m_pFinder->StartBroadcast();
        return;
    }
    const std::string text = ReadAddressFields();
    std::uint32_t address = 0;
    // A malformed address must not turn into some other destination (such as the broadcast one).
    if (!ParseIpv4(text, address)) {
        Platform::MessageBox("Invalid IP address: " + text, "QMD416",
                             Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    // Only discovery broadcasts: a broadcast or multicast address would make every listener the
    // instrument.
    if (std::string reason; !m_pSettings->CheckInstrumentAddress(address, reason)) {
        Platform::MessageBox("Invalid IP address: " + reason, "QMD416",
                             Platform::MB_OK | Platform::MB_ICONWARNING);
        return;
    }
    m_pFinder->StartDirected(address);
}

int CConnectPage::OnRxDatagram() {
    if (!m_pFinder) {
        return 0;
    }
    // A negative result leaves the boxes as they are; any other redraws them all from the list.
    if (m_pFinder->OnDatagram() >= 0) {
        RefreshEthernetResults();
    }
    return 0;
}

void CConnectPage::RefreshEthernetResults() {
    ClearResultLabels();
    ShowDlgItem(IDC_FOUND_ETHERNET, false);
    std::uint32_t typed = 0;
    // A record may claim any address: only one host's can become the instrument's.
    if (std::string reason;
        !ParseIpv4(ReadAddressFields(), typed) || !m_pSettings->CheckInstrumentAddress(typed, reason)) {
        // 0 stands for "no usable address" and matches no entry, so the boxes are still filled but
        // none becomes the instrument.
        typed = 0;
    }
    const CNetFinderList& list = m_pFinder->EthernetList();
    // m_nLastIndex is itself a valid index, hence the <=. A list longer than the number of boxes
    // is shown only as far as they go.
    for (int i = 0; i <= list.m_nLastIndex && i < kResultBoxes; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        const CNetFinderEntry& entry = list.m_entries[slot];
        ShowDlgItem(m_selectIpIds[slot], true);
        // In typed-in mode an answer counts for the address that was asked, whatever address its
        // record gives.
        m_selectIpAddress[slot] = m_bTypedInAddress ? typed : entry.m_dwAddress;
        if (typed != 0 && typed == m_selectIpAddress[slot]) {
            ShowDlgItem(IDC_FOUND_ETHERNET, true);
            // The address goes into the settings here, and OnConnect later builds the connection
            // text from it.
            m_pSettings->m_dwSockAddr = typed;
            m_pSettings->m_strIpAddress = FormatIpv4(typed);
            SetDlgItemText(IDC_MATCHED_ADDRESS, m_pSettings->m_strIpAddress);
            ShowDlgItem(IDC_MATCHED_ADDRESS, true);
            m_pFinder->UseNetworkInstrument(typed, static_cast<std::uint16_t>(ReadPortField()));
            ShowMatch(m_pFinder->IdentifyEthernetEntry(i));
        }
        // Long uptimes and connection states wrap onto more lines than the box has at its usual
        // size: the whole record stays readable in a smaller face instead of losing its last line.
        m_resultLabels[slot].SetBkColor(ToColorRef(entry.m_colour));
        m_resultLabels[slot].SetTextColor(CLabel::ReadableTextColor(ToColorRef(entry.m_colour)));
        m_resultLabels[slot].SetTextToFit(entry.m_strDisplay, kResultFontPixels, kResultMinFontPixels);
    }
}

void CConnectPage::OnSelectIp(int nButton) {
    if (nButton < 1 || nButton > kResultBoxes) {
        return;
    }
    // Copying the address into the fields and searching again is what makes a box the instrument,
    // because the answer is then compared with the fields. In typed-in mode the first button
    // leaves the fields as they are, since they already hold the address asked.
    if (nButton != 1 || !m_bTypedInAddress) {
        const auto bytes = Ipv4Bytes(m_selectIpAddress[static_cast<std::size_t>(nButton - 1)]);
        for (int i = 0; i < 4; ++i) {
            SetDlgItemText(IDC_ADDRESS_1 + i, Format("%d", bytes[static_cast<std::size_t>(i)]));
        }
    }
    if (IsDlgItemEnabled(IDC_FIND_ETHERNET)) {
        OnFindDeviceEthernet();
    }
}

void CConnectPage::OnResultLabelClicked(int nBox) {
    if (nBox < 1 || nBox > kResultBoxes) {
        return;
    }
    const int id = m_selectIpIds[static_cast<std::size_t>(nBox - 1)];
    // A click on a box counts only when its select button could be pressed too, so a box without a
    // record does nothing.
    if (IsDlgItemEnabled(id) && IsDlgItemVisible(id)) {
        OnSelectIp(nBox);
    }
}

void CConnectPage::OnTypeInIpAddress() {
    m_bTypedInAddress = IsDlgButtonChecked(IDC_TYPE_IN_ADDRESS) != 0;
}

void CConnectPage::OnCopyToClipboard() {
    std::string text = "Ethernet NetFinder\r\n\r\n";
    for (int i = 0; i < kResultBoxes; ++i) {
        // Read from the boxes themselves, so the clipboard gets what is on the screen; an empty
        // box adds an empty line.
        text += GetDlgItemText(IDC_RESULT_1 + i) + "\r\n";
    }
    text += "\r\n";
    Platform::SetClipboardText(text);
}

// ---- Request interval ----

void CConnectPage::OnIntervalChanged() {
    m_bIntervalChanged = true;
}

void CConnectPage::OnDefaultInterval() {
    SetDlgItemText(IDC_INTERVAL, "1000");
    m_pSettings->m_nRequestInterval = kDefaultInterval;
    m_bIntervalChanged = false;
}

// ---- Connect ----

void CConnectPage::OnConnect() {
    CCommSettings& settings = *m_pSettings;
    const int nInterface = settings.m_nCurrentInterface;
    // Serial asks once more (twice when nothing was found), USB searches again; without an
    // identified instrument the page stays where it is.
    switch (nInterface) {
    case INTERFACE_RS232:
        SendSerialNetFinderRequest();
        if (!g_bDeviceFound) {
            SendSerialNetFinderRequest();
        }
        break;
    case INTERFACE_USB:
        OnFindDeviceUsb();
        if (!g_bDeviceFound) {
            OnCountDevices();
        }
        break;
    case INTERFACE_ETHERNET:
        if (!g_bDeviceFound) {
            OnFindDeviceEthernet();
        }
        break;
    default:
        return;
    }
    // Leaves before anything is saved, so an interface on which no instrument was found does not
    // reach the profile from here.
    if (!g_bDeviceFound) {
        return;
    }
    settings.SaveSettings();
    // USB has no notify window to hand over, so it goes straight to the next page.
    if (nInterface == INTERFACE_USB) {
        MoveToNextPage("USB - WinUSB");
        return;
    }
    // The serial or UDP stream goes to the main dialog's link from now on.
    if (m_pMainDlg != nullptr) {
        if (nInterface == INTERFACE_RS232) {
            m_pComm->SetNotifyWindow(&m_pMainDlg->Link());
        } else {
            m_pSocket->SetNotifyWindow(&m_pMainDlg->Link());
        }
    }
    MoveToNextPage(nInterface == INTERFACE_RS232 ? Format("RS232 - COM%d", settings.m_nComPort)
                                                 : "IP " + settings.m_strIpAddress);
    m_pFinder->ResetSerialReply();
}

void CConnectPage::MoveToNextPage(const std::string& strConnection) {
    if (m_pParent == nullptr) {
        return;
    }
    const int nNext = m_pParent->GetPageIndex(this) + 1;
    // Set before the switch, so that OnSetActive knows, when the operator comes back, that it has
    // to take the streams over again.
    m_bHandedOver = true;
    m_pParent->SetActivePageByIndex(nNext);
    // The texts are written after the switch, because they need the next page's window. If there
    // is no such page or window, they are left out.
    if (CWizardPage* pNext = m_pParent->GetPage(nNext); pNext != nullptr && pNext->IsWindow()) {
        pNext->SetDlgItemText(IDC_SERIAL_NUMBER, g_strSerialNumber);
        pNext->SetDlgItemText(IDC_COMM_PORT, strConnection);
    }
}
