#pragma once
// Drives the fleet window from a small script, for the demo and the README picture. One step a
// line ('#' starts a comment); every wait is bounded by its own time-out:
//   print TEXT            write TEXT to standard output
//   rows                  write each instrument's name, link state and problem
//   sleep MS              let the fleet run for MS milliseconds
//   wait-live N MS        until N instruments' links are live
//   open ROW VIEW         open instrument ROW's (from 0) status, trends, alarms or switches
//   shot FILE             save a picture of the fleet window as PNG
//   shot-window FILE      save a picture of the status window opened last
//   finish                close the fleet window and end

#include <chrono>
#include <string>
#include <vector>

class CFleetWindow;
class CFleetStatusWindow;

class CFleetDemo {
public:
    bool Load(const std::string& path, std::string& strError);
    bool LoadText(const std::string& text, std::string& strError);
    // Runs the steps from the event loop; a failed step goes to standard error and ends the run.
    void Start(CFleetWindow& window);
    bool Failed() const { return m_bFailed; }

private:
    struct Step {
        std::string strCommand;
        std::string strArgs;
        int nLine = 0;
    };
    void RunNext();
    bool RunStep(const Step& step, std::string& strError);
    void End(bool bFailed);

    std::vector<Step> m_steps;
    std::size_t m_nNext = 0;
    std::chrono::steady_clock::time_point m_stepStart;
    bool m_bStepStarted = false;
    bool m_bFailed = false;
    bool m_bEnded = false;
    CFleetWindow* m_pWindow = nullptr;
    CFleetStatusWindow* m_pLastOpened = nullptr;
};
