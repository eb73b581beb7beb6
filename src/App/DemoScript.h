#pragma once
// Drives the running wizard from a small script, for the demo and the README screenshots: clicks
// real controls of the page shown, waits for texts, takes screenshots and reports the status report
// written. Steps run from the event loop; every wait is bounded by its own time-out.
//
// One step per line ('#' starts a comment; ids are control ids of the page shown):
//   print TEXT                   write TEXT to standard output
//   click ID                     click the button (or radio button, check box) ID
//   set ID TEXT                  put TEXT into the edit ID
//   select ID TEXT               choose the entry TEXT of the list ID
//   page INDEX                   show the page at INDEX
//   wait-page INDEX MS           until the page at INDEX is shown
//   wait-visible ID MS           until control ID is visible
//   wait-text ID MS [TEXT]       until control ID holds TEXT (any text when TEXT is left out)
//   sleep MS                     let the program run for MS milliseconds
//   shot FILE                    save a picture of the window as PNG
//   report MS                    until a new status report file appears next to the program; prints it
//   choose FILE                  the next file chooser answers FILE (once)
//   click-open ID                click the button ID from the event loop and go on while the window
//                                it opens runs
//   wait-window MS               until a window is shown modally over the wizard
//   shot-window FILE             save a picture of that window as PNG; without one, of the one
//                                window open beside the wizard (the trends window)
//   window-click NAME            click the button named NAME (its object name) in that window
//   zoom-trends SECONDS          zoom the open trends window to its last SECONDS
//   wait-file MS FILE            until FILE exists (another program says that it may go on)
//   palette dark                 give the program a dark palette, as a dark desktop would
//   finish | cancel              end the wizard with Finish or Cancel

#include <chrono>
#include <string>
#include <vector>

class CQMD416Dlg;
class QWidget;

class CDemoScript {
public:
    // False with `strError` when the file cannot be read or a line is not a step.
    bool Load(const std::string& path, std::string& strError);
    bool LoadText(const std::string& text, std::string& strError);

    // Shared with the fleet window's script: the script file's text, a window's picture (its path
    // printed as "screenshot: PATH"), a step's whole-number argument.
    static bool ReadScript(const std::string& path, std::string& text, std::string& strError);
    static bool SavePicture(QWidget* pWindow, const std::string& path, std::string& strError);
    static bool ToNumber(const std::string& text, int& value);

    // Starts the steps on the event loop once the wizard runs. On a failed step the reason goes to
    // standard error and the wizard is cancelled.
    void Start(CQMD416Dlg& dlg);

    bool Failed() const { return m_bFailed; }

private:
    struct Step {
        std::string strCommand;
        std::vector<std::string>
            args; // the last argument of print, set, select, wait-text and shot may hold spaces
        int nLine = 0;
    };

    void RunNext();
    // True when the step is done; false to try it again a little later.
    bool RunStep(const Step& step, std::string& strError);
    QWidget* Control(int nID) const;
    void Fail(const std::string& strError);

    std::vector<Step> m_steps;
    std::size_t m_nNext = 0;
    std::chrono::steady_clock::time_point m_stepStart;
    std::chrono::system_clock::time_point m_scriptStart;
    bool m_bStepStarted = false;
    bool m_bFailed = false;
    CQMD416Dlg* m_pDlg = nullptr;
};
