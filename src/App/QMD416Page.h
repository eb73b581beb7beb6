#pragma once
// The status page: polls the instrument's status once a second and shows it, writes the status
// report and a configuration file, and carries the six switch labels (hidden in this layout, but
// they still show and toggle the supplies). It reaches the instrument only through the main
// dialog's operations.

#include <QFont>
#include <QPalette>
#include <QPointer>
#include <array>
#include <string>
#include <vector>

#include "App/AlarmListDlg.h"
#include "App/SwitchesDlg.h"
#include "Controls/Label.h"
#include "Controls/SXButton.h"
#include "Protocol/ConfigText.h"
#include "Status/AlarmCells.h"
#include "Status/AlarmLimits.h"
#include "Status/ChannelLights.h"
#include "Status/LinkHealth.h"
#include "Wizard/WizardPage.h"

class CQMD416Dlg;
class CTrendsWindow;

class CQMD416Page : public CWizardPage {
public:
    static constexpr int kPollTimer = 20;
    static constexpr int kPollInterval = 1000;
    // Ticks a switch command may hold off polling before it is taken as finished.
    static constexpr int kMaxBusyTicks = 3;
    static constexpr COLORREF kSwitchOnColour = RGB(0, 100, 0);
    static constexpr COLORREF kSwitchOffColour = RGB(255, 0, 0);
    // The link banner: amber while replies are missing, red once the link is lost.
    static constexpr COLORREF kBannerMissingColour = RGB(255, 176, 0);
    static constexpr COLORREF kBannerLostColour = RGB(200, 30, 30);
    // Values kept from the last good reply are drawn in this colour while the link is not live.
    static constexpr COLORREF kNotCurrentTextColour = RGB(140, 140, 140);

    CQMD416Page();

    // Starts or stops timer 10, 20 or 30; other ids are ignored.
    void SetPageTimer(int nID, bool bOn);
    bool IsPageTimerRunning(int nID) const;
    // Colours switch label 1050 to 1055 for its state and redraws it at once.
    void SetSwitchLabel(int nID, bool bOn);
    void UpdateSwitchLabels();
    // The switch states of the main dialog's instrument; none outside a main dialog.
    CSwitchStates* SwitchStates() const;
    // Sends "name=OFF;" for a switch that is on, "name=ON;" otherwise, then reads it back.
    void SendSwitchToggle(const std::string& strName, bool bCurrentState);
    // The switches window's button: SendSwitchToggle for switch `nIndex`, once the operator has
    // confirmed it when it would switch the high voltage on.
    void ToggleSwitch(std::size_t nIndex);

    // The windows beyond the page's standard layout, once opened (null before).
    CSwitchesDlg* SwitchesWindow() const { return m_pSwitchesDlg; }
    CAlarmListDlg* AlarmsWindow() const { return m_pAlarmsDlg; }
    // The alarms of the status the display shows, as its cells and the side picture mark them.
    const std::vector<Alarm>& ShownAlarms() const { return m_shownAlarms; }

    const CLabel& SwitchLabel(std::size_t nIndex) const { return m_lblSwitch.at(nIndex); }
    const CLabel& LinkBanner() const { return m_lblBanner; }
    // The trends window once "Trends" opened it; it closes with the page.
    CTrendsWindow* TrendsWindow() const;
    // Path of the last status report this page wrote or tried to write.
    const std::string& LastReportPath() const { return m_strLastReportPath; }

    bool OnCommand(int nID, int nCode = 0) override;
    void OnSetActive() override;

    bool m_bCommandBusy = false;
    int m_nBusyTicks = 0;
    bool m_bInTimer = false;
    bool m_bReportRequested = false;

protected:
    bool OnInitDialog() override;
    void OnOK() override {}
    void OnTimer(int nIDEvent) override;

private:
    struct PageTimer {
        int nID = 0;
        int nHandle = 0; // 0 while not started
        bool bRunning = false;
        int nInterval = 0;
    };

    void OnExit();
    void OnAdvanced();
    void OnStatusReport();
    void OnWriteConfiguration();
    void OnReportFolder();
    void OnChangeConnection();
    void OnTrends();
    void OnSwitches();
    void OnAlarms();
    // After the file is read: the diff, the operator's choice, the write and its result. True when
    // some of the text went to the instrument; false when the operator cancelled or nothing could
    // be sent.
    bool ReviewAndSend(const std::string& path, const std::string& text);
    void ShowAccessibleStates(const std::string& text, bool bDark);
    std::vector<Alarm> AlarmsOfHeldStatus() const;
    // Why a command would not reach the instrument: "Nothing was sent: the link ... is lost (...)";
    // empty while the link is not lost.
    std::string LostLinkText() const;
    void OnSwitchDoubleClick(int nIndex);
    void WriteReport();
    void ShowDisplayText(const std::string& text);
    void ShowPictures();
    // Shows what the link's state says about the shown values: the banner, the display's text
    // colour, the state cells' colours and the side picture's lamps (dark unless the values came
    // from a reply of this connection that is live or only just stale).
    void ShowLinkState();
    // Colours the state cells of the shown table and lights the side picture's lamps to match.
    void ShowStateColours(const std::string& text, bool bCurrent, bool bDark);
    LinkState ShownLinkState() const;
    PageTimer* FindTimer(int nID);
    bool IsShownPage() const;

    std::array<CLabel, kSwitchCount> m_lblSwitch;
    CSXButton m_btnExit;
    CQMD416Dlg* m_pMainDlg = nullptr;
    QFont m_TitleFont;
    std::array<PageTimer, 3> m_Timers{};
    QFont m_DisplayFont;
    std::string m_strLastReportPath;
    ChannelLights m_lights{}; // as the side picture shows them
    AlarmMarks m_marks{};
    std::vector<Alarm> m_shownAlarms;
    QPointer<CSwitchesDlg> m_pSwitchesDlg;
    QPointer<CAlarmListDlg> m_pAlarmsDlg;
    CLabel m_lblBanner;
    QPalette m_displayPalette; // the display box's own colours, for a live link
    // What the display's decoration was last drawn for.
    std::string m_strDecoratedText;
    LinkState m_decoratedState = LinkState::Live;
    bool m_bDecorated = false;
    QPointer<CTrendsWindow> m_pTrends;
};
