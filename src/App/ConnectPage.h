#pragma once
// The first page of the wizard: the operator picks the interface (RS232, USB or Ethernet), finds
// the instrument on it and connects. Until "Connect" the page is the receiver of the serial and UDP
// transports; at "Connect" it saves the settings, hands the receive stream to the main dialog's
// link and moves the wizard to the status page.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "App/ResourceIds.h"
#include "Controls/Label.h"
#include "DeviceIO/RxReceiver.h"
#include "Protocol/NetFinderList.h"
#include "Wizard/WizardPage.h"

class CCommSettings;
class CDppComm;
class CDppSocket;
class CDeviceFinder;
struct DeviceMatch;
class CQMD416Dlg;
class CUsbDevice;

// An instrument was identified on the current interface; "Connect" proceeds only when set.
extern bool g_bDeviceFound;
// Serial-number text of the identified instrument, handed to the status page at "Connect".
extern std::string g_strSerialNumber;
// Start values of the two, for tests.
void ResetConnectState();

class CConnectPage : public CWizardPage, public IRxReceiver {
public:
    static constexpr int kResultBoxes = 4;

    CConnectPage();
    ~CConnectPage() override;

    bool OnCommand(int nID, int nCode = 0) override;
    void OnSetActive() override;

    // IRxReceiver: discovery replies while the page is the transports' receiver.
    int OnRxByte(std::uint8_t byte, int count) override;
    int OnRxDatagram() override;

    void EnableForInterface(int nInterface);
    void EnumerateComPorts();
    int GetSelectedPortNumber() const;
    void SelectComPort(int nPort);
    void ClearResultLabels();
    // The four address fields joined by dots.
    std::string ReadAddressFields() const;

    void OnRadioRs232();
    void OnRadioUsb();
    void OnRadioEthernet();
    void OnOpenPort();
    void OnClosePort();
    void OnFindDeviceSerial();
    void OnCountDevices();
    // A step of the device spin from `nPos` by `nDelta`, as the spin notifies it.
    void OnSelectDeviceSpin(int nPos, int nDelta);
    void OnCloseDevice();
    void OnFindDeviceUsb();
    void OnFindDeviceEthernet();
    void OnSelectIp(int nButton);
    void OnResultLabelClicked(int nBox);
    void OnTypeInIpAddress();
    void OnCopyToClipboard();
    void OnIntervalChanged();
    void OnDefaultInterval();
    void OnConnect();

    // State the page shows, for the program's other parts and for tests.
    const CNetFinderList& EthernetList() const;
    const CNetFinderList& SerialList() const;
    const CNetFinderList& UsbList() const;
    std::uint32_t SelectIpAddress(int nIndex) const {
        return m_selectIpAddress.at(static_cast<std::size_t>(nIndex));
    }
    CLabel& ResultLabel(int nIndex) { return m_resultLabels.at(static_cast<std::size_t>(nIndex)); }
    bool IsBroadcastSearch() const;
    bool IsIntervalChanged() const { return m_bIntervalChanged; }
    bool IsTypedInAddress() const { return m_bTypedInAddress; }
    int SerialRequestCount() const { return m_nSerialRequests; }

protected:
    bool OnInitDialog() override;
    void OnOK() override {}
    void OnDestroy() override;

private:
    void BindTransports();
    void StyleFoundMark(CLabel& mark);
    void SetFoundLook(CLabel& mark, bool bNormal);
    void ShowConnect(bool bShow) { ShowDlgItem(IDC_CONNECT, bShow); }
    // Makes `nInterface` the current one; true when it was another before.
    bool SelectInterface(int nInterface);
    void SendSerialNetFinderRequest();
    // The one place that records whether an instrument was identified on the current interface
    // (and its serial number): `pMatch` is what the last search found, null when it found nothing
    // (the serial number then stays).
    void SetFoundDevice(const DeviceMatch* pMatch);
    // "Connect" follows what a record says, and the identification is recorded.
    void ShowMatch(const DeviceMatch& match);
    void RefreshEthernetResults();
    void SetSpin(int nLower, int nUpper, int nPos);
    void OnSpinValueChanged(int nValue);
    std::string SelectedPortText() const;
    void MoveToNextPage(const std::string& strConnection);
    int ReadPortField() const;

    CQMD416Dlg* m_pMainDlg = nullptr;
    CCommSettings* m_pSettings = nullptr;
    CDppComm* m_pComm = nullptr;
    CDppSocket* m_pSocket = nullptr;
    CUsbDevice* m_pUsb = nullptr;
    std::unique_ptr<CDeviceFinder> m_pFinder; // the searches and their device lists

    std::array<CLabel, kResultBoxes> m_resultLabels;
    CLabel m_lblFoundSerial;
    CLabel m_lblFoundUsb;
    CLabel m_lblFoundEthernet;
    bool m_bTypedInAddress = false;
    std::array<int, kResultBoxes> m_selectIpIds = {IDC_SELECT_IP_1, IDC_SELECT_IP_2, IDC_SELECT_IP_3,
                                                   IDC_SELECT_IP_4};
    std::array<std::uint32_t, kResultBoxes> m_selectIpAddress = {};
    bool m_bIntervalChanged = false;
    // The device spin's range and the position it last showed.
    int m_nSpinLower = 1;
    int m_nSpinUpper = 1;
    int m_nSpinPos = 1;
    bool m_bSettingSpin = false;
    int m_nSerialRequests = 0;
    // "Connect" handed the transports' receive stream to the link; the page takes it back when
    // the operator returns to it from the status page.
    bool m_bHandedOver = false;
};
