#pragma once
// The program's main window: the wizard frame with the instrument's shared state. It owns the link
// (requests, reassembly, dispatch) and offers the pages its operations; the four status-line
// fields at the bottom of the frame show the traffic.

#include <QIcon>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "App/ResourceIds.h"
#include "DeviceIO/DeviceLink.h"
#include "Wizard/WizardDialog.h"

class CQMD416Dlg : public CWizardDialog, public IStatusLine {
    // First, so that the result references below bind to a constructed link.
    CCommSettings& m_settings;
    CDppComm& m_comm;
    CDppSocket& m_socket;
    CUsbDevice& m_usb;
    CDeviceLink m_link;

public:
    // The transports default to the process-wide objects.
    explicit CQMD416Dlg(CDialog* pParent = nullptr);
    CQMD416Dlg(CCommSettings& settings, CDppComm& comm, CDppSocket& socket, CUsbDevice& usb,
               CDialog* pParent = nullptr);

    CDeviceLink& Link() { return m_link; }
    CCommSettings& Settings() { return m_settings; }
    // The transports this dialog's link sends on (the connection page opens and searches on them).
    CDppComm& Comm() { return m_comm; }
    CDppSocket& Socket() { return m_socket; }
    CUsbDevice& Usb() { return m_usb; }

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
    void AdvancedOperation(::AdvancedOperation operation, bool bUseText, std::string_view text) {
        m_link.AdvancedOperation(operation, bUseText, text);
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
    void SetStatusField(StatusField field, const std::string& strText) override;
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
