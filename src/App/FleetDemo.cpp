/*
 * Runs a text script against the fleet window, one step per timer call, so that events are still
 * handled between steps. LoadText checks only the command names; RunStep reads and checks the
 * arguments when the step's turn comes. RunNext repeats a step until RunStep returns true and ends
 * the run as soon as strError is filled. End is reached by a failure, by finish or by running out
 * of steps, and stops the application's event loop. open remembers its window in m_pLastOpened,
 * which shot-window depends on.
 */
#include "App/FleetDemo.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <sstream>

#include "App/DemoScript.h"
#include "App/FleetStatusWindow.h"
#include "App/FleetWindow.h"

namespace {

constexpr int kStepPollMs = 50;

} // namespace

bool CFleetDemo::Load(const std::string& path, std::string& strError) {
    std::string text;
    return CDemoScript::ReadScript(path, text, strError) && LoadText(text, strError);
}

bool CFleetDemo::LoadText(const std::string& text, std::string& strError) {
    // RunStep takes whatever it has no branch for as finish, so a name added here needs its own
    // branch there.
    static const char* const kCommands[] = {"print", "rows", "sleep",       "wait-live",
                                            "open",  "shot", "shot-window", "finish"};
    m_steps.clear();
    std::istringstream lines(text);
    std::string line;
    int nLine = 0;
    while (std::getline(lines, line)) {
        ++nLine;
        // sleep 500 # settle becomes sleep 500, but a line starting with print keeps its #, so
        // print Run #2 is written whole.
        if (const std::size_t hash = line.find('#');
            hash != std::string::npos && line.rfind("print", 0) != 0) {
            line.erase(hash);
        }
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) {
            continue;
        }
        line = line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        // Splits at the first space: wait-live 3 5000 becomes the command wait-live and the
        // arguments 3 5000.
        const std::size_t space = line.find(' ');
        Step step{line.substr(0, space), space == std::string::npos ? "" : line.substr(space + 1), nLine};
        bool bKnown = false;
        for (const char* command : kCommands) {
            bKnown = bKnown || step.strCommand == command;
        }
        if (!bKnown) {
            strError = "line " + std::to_string(nLine) + ": unknown step \"" + step.strCommand + "\"";
            return false;
        }
        m_steps.push_back(std::move(step));
    }
    return true;
}

// With the window as context object, pending timers are dropped when it is destroyed, so RunNext
// doesn't meet a dead m_pWindow. m_bEnded is not reset, so an object serves one run.
void CFleetDemo::Start(CFleetWindow& window) {
    m_pWindow = &window;
    m_nNext = 0;
    QTimer::singleShot(0, &window, [this] { RunNext(); });
}

void CFleetDemo::RunNext() {
    // finish returns false, so RunNext still queues one more try after End; this test turns it
    // away.
    if (m_bEnded) {
        return;
    }
    if (m_nNext >= m_steps.size()) {
        End(false);
        return;
    }
    const Step& step = m_steps[m_nNext];
    if (!m_bStepStarted) {
        m_bStepStarted = true;
        m_stepStart = std::chrono::steady_clock::now();
    }
    std::string strError;
    const bool bDone = RunStep(step, strError);
    if (!strError.empty()) {
        std::fprintf(stderr, "qmd416: demo script line %d: %s\n", step.nLine, strError.c_str());
        End(true);
        return;
    }
    if (bDone) {
        m_bStepStarted = false;
        ++m_nNext;
    }
    QTimer::singleShot(bDone ? 0 : kStepPollMs, m_pWindow, [this] { RunNext(); });
}

bool CFleetDemo::RunStep(const Step& step, std::string& strError) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_stepStart)
            .count();
    std::istringstream args(step.strArgs);
    const std::string& c = step.strCommand;
    if (c == "print") {
        std::printf("%s\n", step.strArgs.c_str());
        std::fflush(stdout);
        return true;
    }
    if (c == "rows") {
        for (int i = 0; i < m_pWindow->Count(); ++i) {
            const FleetSnapshot& snap = m_pWindow->Member(i).Snapshot();
            // The explicit std::string gives %s a terminated text and lives until printf returns.
            // The comma appears only when there is a problem to follow it.
            std::printf("%s: %s%s%s\n", m_pWindow->Member(i).Entry().strName.c_str(),
                        std::string(CLinkHealth::StateName(snap.state)).c_str(),
                        snap.strProblem.empty() ? "" : ", ", snap.strProblem.c_str());
        }
        std::fflush(stdout);
        return true;
    }
    if (c == "sleep") {
        int nMs = 0;
        if (!CDemoScript::ToNumber(step.strArgs, nMs)) {
            strError = "sleep needs milliseconds";
            return false;
        }
        return elapsed >= nMs;
    }
    if (c == "wait-live") {
        std::string count;
        std::string ms;
        args >> count >> ms;
        int nCount = 0;
        int nMs = 0;
        if (!CDemoScript::ToNumber(count, nCount) || !CDemoScript::ToNumber(ms, nMs)) {
            strError = "wait-live needs a count and milliseconds";
            return false;
        }
        int nLive = 0;
        for (int i = 0; i < m_pWindow->Count(); ++i) {
            nLive += m_pWindow->Member(i).Snapshot().state == LinkState::Live ? 1 : 0;
        }
        // Tested before the time-out, so a count reached at the last poll still passes. With two
        // live at 5000 ms, wait-live 3 5000 fails and reports only 2 instruments live.
        if (nLive >= nCount) {
            return true;
        }
        if (elapsed >= nMs) {
            strError = "only " + std::to_string(nLive) + " instruments live after " + ms + " ms";
        }
        return false;
    }
    if (c == "open") {
        std::string row;
        std::string view;
        args >> row >> view;
        int nRow = 0;
        if (!CDemoScript::ToNumber(row, nRow)) {
            strError = "open needs a row";
            return false;
        }
        CFleetWindow::View which = CFleetWindow::View::Status;
        if (view == "trends") {
            which = CFleetWindow::View::Trends;
        } else if (view == "alarms") {
            which = CFleetWindow::View::Alarms;
        } else if (view == "switches") {
            which = CFleetWindow::View::Switches;
        } else if (!view.empty() && view != "status") {
            strError = "open: no view \"" + view + "\"";
            return false;
        }
        // Open decides whether the row exists; ToNumber only made sure it is a number. A null
        // result fails the step although true is returned, because RunNext looks at strError
        // first.
        m_pLastOpened = m_pWindow->Open(nRow, which);
        if (m_pLastOpened == nullptr) {
            strError = "open: no instrument " + row;
        }
        return true;
    }
    if (c == "shot") {
        CDemoScript::SavePicture(m_pWindow, step.strArgs, strError);
        return true;
    }
    if (c == "shot-window") {
        if (m_pLastOpened == nullptr || !m_pLastOpened->IsOpen()) {
            strError = "shot-window: no status window is open";
            return false;
        }
        CDemoScript::SavePicture(m_pLastOpened->Dialog().GetWindow(), step.strArgs, strError);
        return true;
    }
    // finish
    End(false);
    return false;
}

void CFleetDemo::End(bool bFailed) {
    m_bFailed = m_bFailed || bFailed;
    m_bEnded = true;
    // Queued, so the current step unwinds first. The exit code is 0 for a failed run too; Failed()
    // tells the two apart.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); }); // quit() would ask the windows first
}
