#pragma once
// The advanced page: direct access to the operations below the status page — the raw status text,
// configuration readback and writes, the boot settings, the instrument's 512-byte misc data block
// and the packet capture options. Each operation sends one request through the main dialog, waits
// briefly so that the reply can arrive, and shows what it brought.

#include <QFont>
#include <string>

#include "Wizard/WizardPage.h"

class CQMD416Dlg;

class CAdvancedPage : public CWizardPage {
public:
    static constexpr int kTimer = 40;
    static constexpr int kReplyWaitMs = 200;
    static constexpr std::size_t kMinFileTextLength = 6;

    CAdvancedPage();

    bool OnCommand(int nID, int nCode = 0) override;
    void OnSetActive() override;
    bool OnKillActive() override;

    bool IsTimerRunning() const { return m_bTimerRunning; }

protected:
    bool OnInitDialog() override;
    void OnOK() override {}
    void OnTimer(int /*nIDEvent*/) override {}

private:
    void OnViewStatus();
    void OnReadConfiguration();
    void OnWriteConfiguration();
    void OnBootModeStatus();
    void OnClearStandaloneMode();
    void OnReadDataBlock();
    void OnWriteDataBlock();
    void OnClearDataBlock();
    void OnSavePackets();
    void OnSingleLinePerByte();
    void OnDone();

    enum FileChoice { FILE_NONE, FILE_CHOSEN, FILE_REFUSED };
    // With "Select Read/Write File" checked, asks for a configuration file: FILE_CHOSEN with its text
    // when one was chosen, FILE_REFUSED (after telling the operator why) when it cannot be read
    // whole, FILE_NONE otherwise. `pPath` receives the chosen path.
    FileChoice ReadChosenFile(std::string& text, std::string* pPath = nullptr);
    void ShowDisplay(const std::string& text);
    // Shows why the last exchange's capture file could not be written, if it could not.
    void ReportCaptureFailure();

    CQMD416Dlg* m_pMainDlg = nullptr;
    int m_nTimer = 0;
    bool m_bTimerRunning = false;
    int m_nTimerInterval = 500;
    QFont m_DisplayFont;
};
