#pragma once
// The program's main window: the wizard frame over the program's one instrument session (the
// transports and the link: requests, reassembly, dispatch, results). It offers the pages the
// session's operations; the four status-line fields at the bottom of the frame show the traffic.

#include <QIcon>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "App/LinkLog.h"
#include "App/ResourceIds.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/InstrumentSession.h"
#include "Wizard/WizardDialog.h"

class CQMD416Dlg : public CWizardDialog, public IStatusLine {
    // First: the dialog's operations below work on the session's link.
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
    // The status page's poll: "SEND STATUS", counted by the session's link health.
    void PollStatus() { m_session.PollStatus(); }
    void SendCommandData(int nCommand, std::span<const std::uint8_t> data) {
        m_link.SendCommandData(nCommand, data);
    }
    void SendCommandText(int nCommand, std::string_view text) { m_link.SendCommandText(nCommand, text); }
    ConfigWriteResult WriteConfigurationText(int nCommand, std::string_view text) {
        return m_link.WriteConfigurationText(nCommand, text);
    }
    const ConfigWriteResult& LastConfigWrite() const { return m_link.m_lastConfigWrite; }
    // Asks for the 512-byte misc data block; its reply fills MiscData().
    void ReadMiscData() {
        m_link.m_bMiscDataRequested = true;
        m_link.RequestMiscData();
    }
    // Sends `block` as the misc data block.
    void WriteMiscData(std::string block) {
        m_link.m_strMiscData = std::move(block);
        m_link.m_bMiscDataRequested = true;
        m_link.WriteMiscData();
    }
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

    // IStatusLine. While the link is not live the reply field never says that a current status
    // was received: kStaleStatusText or kLostLinkText stand in its place.
    void SetStatusField(StatusField field, const std::string& strText) override;
    static constexpr const char* kReceivedStatusText = "Received QMD416 Status";
    static constexpr const char* kStaleStatusText = "QMD416 Status Stale";
    static constexpr const char* kLostLinkText = "QMD416 Link Lost";
    int GetActiveIndex() const override { return CWizardDialog::GetActiveIndex(); }

    // The link's results, as the pages show them.
    const std::string& DisplayText() const { return m_link.m_strDisplayText; }
    const std::string& LastCommand() const { return m_link.m_strLastCommand; }
    const DppStatus& ProcessorStatus() const { return m_link.m_ProcessorStatus; }
    const std::string& MiscData() const { return m_link.m_strMiscData; }
    bool MiscDataRequested() const { return m_link.m_bMiscDataRequested; }
    // Packet capture: every reply saved to a file, and one line per byte in it.
    void SetSavePackets(bool bSave) { m_link.m_bSavePackets = bSave; }
    bool SavePackets() const { return m_link.m_bSavePackets; }
    void SetSingleLinePerByte(bool bSingle) { m_link.m_bSingleLinePerByte = bSingle; }
    bool SingleLinePerByte() const { return m_link.m_bSingleLinePerByte; }

    QIcon m_hIcon;

protected:
    bool OnInitDialog() override;

private:
    void AddAboutEntry();
    // The reply field's text for a status reply in the link's present state.
    std::string ReceivedStatusText() const;
    void OnLinkStateChanged();

    CLinkLog m_linkLog;
};
