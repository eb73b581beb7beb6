#pragma once
// The program's main window: the wizard frame over the program's one instrument session (the
// transports and the link: requests, reassembly, dispatch, results). It offers the pages the
// session's operations; the four status-line fields at the bottom of the frame show the traffic.

#include <QIcon>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/InstrumentSession.h"
#include "Wizard/WizardDialog.h"

constexpr int IDM_ABOUTBOX = 0x0010;

class CQMD416Dlg : public CWizardDialog, public IStatusLine {
    // First, so that the result references below bind to the session's link.
    CInstrumentSession& m_session;
    CDeviceLink& m_link;

public:
    // The session defaults to the program's one (AppObjects::Session).
    explicit CQMD416Dlg(CDialog* pParent = nullptr);
    explicit CQMD416Dlg(CInstrumentSession& session, CDialog* pParent = nullptr);

    CInstrumentSession& Session() { return m_session; }
    CDeviceLink& Link() { return m_link; }
    CCommSettings& Settings() { return m_session.Settings(); }
    // The transports this dialog's link sends on (the connection page opens and searches on them).
    CDppComm& Comm() { return m_session.Comm(); }
    CDppSocket& Socket() { return m_session.Socket(); }
    CUsbDevice& Usb() { return m_session.Usb(); }

    // Operations for the pages.
    std::string ShowCommandName(int nCommand) { return m_link.ShowCommandName(nCommand); }
    void SendCommand(int nCommand) { m_link.SendCommand(nCommand); }
    void SendCommandData(int nCommand, std::span<const std::uint8_t> data) {
        m_link.SendCommandData(nCommand, data);
    }
    void SendCommandText(int nCommand, std::string_view text) { m_link.SendCommandText(nCommand, text); }
    ConfigWriteResult WriteConfigurationText(int nCommand, std::string_view text) {
        return m_link.WriteConfigurationText(nCommand, text);
    }
    const ConfigWriteResult& LastConfigWrite() const { return m_link.m_lastConfigWrite; }
    void RequestMiscData() { m_link.RequestMiscData(); }
    void WriteMiscData() { m_link.WriteMiscData(); }
    void RequestReadback() { m_link.RequestReadback(); }
    void AdvancedOperation(int nOperation, bool bUseText, std::string_view text) {
        m_link.AdvancedOperation(nOperation, bUseText, text);
    }
    bool WriteStatusReport(std::string* pPath = nullptr) { return m_link.WriteStatusReport(pPath); }
    // The program's folder, and from it (Platform/Folders.h) where the next status report goes and
    // where the configuration file chooser opens.
    const std::string& ProgramFolder() const { return m_link.m_strProgramFolder; }
    std::string ReportFolder() const;
    std::string ConfigurationFolder() const;
    // The text of the default configuration file, as the link sends it.
    std::string DefaultConfigurationText() const;

    // The system-menu command handler; IDM_ABOUTBOX shows the About box.
    void OnSysCommand(int nID);
    // Runs the About box modally (with the status summary once a status arrived).
    void ShowAbout();

    // IStatusLine
    void SetStatusField(int nControlId, const std::string& strText) override;
    int GetActiveIndex() const override { return CWizardDialog::GetActiveIndex(); }

    QIcon m_hIcon;
    // The link's results under the names the pages use.
    std::string& m_strMiscData;
    std::string& m_strLastCommand;
    DppStatus& m_ProcessorStatus;
    bool& m_bMiscDataRequested;
    std::string& m_strDisplayText;
    bool& m_bSavePackets;
    bool& m_bSingleLinePerByte;

protected:
    bool OnInitDialog() override;

private:
    void AddAboutEntry();
};
