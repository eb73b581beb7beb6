/*
 * Turns a text script into checked steps and runs them against the live wizard, one per timer
 * call, so that the dialog keeps handling events between steps. LoadText checks each line against
 * the kForms table, so RunStep can index a step's arguments without testing them again. RunNext
 * calls RunStep for the current step: true moves on to the next one, false tries the same one
 * again later, and a filled strError ends the run through Fail, whatever was returned. Loading
 * must succeed before Start, and both the script object and the dialog must outlive the timers,
 * which hold bare pointers to them.
 */
#include "App/DemoScript.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "App/QMD416Dlg.h"
#include "App/TrendsWindow.h"
#include "Platform/FileChooser.h"
#include "Platform/Folders.h"
#include "Status/QMD416Status.h"
#include "Wizard/DialogBuilder.h"

namespace {

constexpr int kPollMs = 50;

struct StepForm {
    const char* name;
    int nFixedArgs;     // arguments before the optional free text
    bool bText;         // a free text follows
    bool bTextOptional; // it may be left out
};

// LoadText reads nFixedArgs numbers first and the text last, so wait-file MS FILE gives args[0] as
// the time and args[1] as the file. A name added here also needs a branch in RunStep, which
// otherwise falls through and counts the step as done.
const StepForm kForms[] = {
    {"print", 0, true, false},         {"click", 1, false, false},      {"set", 1, true, true},
    {"select", 1, true, false},        {"page", 1, false, false},       {"wait-page", 2, false, false},
    {"wait-visible", 2, false, false}, {"wait-text", 2, true, true},    {"sleep", 1, false, false},
    {"shot", 0, true, false},          {"report", 1, false, false},     {"finish", 0, false, false},
    {"cancel", 0, false, false},       {"choose", 0, true, false},      {"click-open", 1, false, false},
    {"wait-window", 1, false, false},  {"shot-window", 0, true, false}, {"window-click", 0, true, false},
    {"zoom-trends", 1, false, false},  {"wait-file", 1, true, false},   {"palette", 0, true, false},
};

// The window shown modally over the wizard's, if any.
QWidget* ModalWindow(const CQMD416Dlg& dlg) {
    // The wizard itself may be the active modal widget, so it is excluded; otherwise wait-window
    // would be met before anything opened.
    QWidget* pModal = QApplication::activeModalWidget();
    return pModal != nullptr && pModal != dlg.GetWindow() ? pModal : nullptr;
}

// The one window open beside the wizard without holding it (the trends window); null when there
// is none or more than one.
QWidget* OtherWindow(const CQMD416Dlg& dlg) {
    QWidget* pFound = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != dlg.GetWindow() && w->isVisible() && w->isWindow() && !w->isModal() &&
            !w->windowTitle().isEmpty()) {
            if (pFound != nullptr) {
                return nullptr;
            }
            pFound = w;
        }
    }
    return pFound;
}

// Relies on LoadText having passed the argument through ToNumber already; a text that is no number
// would come out as 0.
int Arg(const std::vector<std::string>& args, std::size_t i) {
    int value = 0;
    CDemoScript::ToNumber(args.at(i), value);
    return value;
}

bool IsReportName(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.rfind("QMD416StatusReport_", 0) == 0 && path.extension() == ".txt";
}

} // namespace

bool CDemoScript::ReadScript(const std::string& path, std::string& text, std::string& strError) {
    std::ifstream in(path);
    if (!in) {
        strError = "Cannot read the demo script " + path;
        return false;
    }
    std::stringstream contents;
    contents << in.rdbuf();
    text = contents.str();
    return true;
}

// grab draws the widget itself, so windows lying over it don't appear in the picture. The flush
// lets a program reading the output through a pipe use the file right away.
bool CDemoScript::SavePicture(QWidget* pWindow, const std::string& path, std::string& strError) {
    if (pWindow == nullptr || !pWindow->grab().save(QString::fromStdString(path), "PNG")) {
        strError = "cannot write " + path;
        return false;
    }
    std::printf("screenshot: %s\n", std::filesystem::absolute(path).c_str());
    std::fflush(stdout);
    return true;
}

// Digits only, so signs and blanks are refused. Nine digits at most keep the value at or below
// 999999999, which fits a 32-bit int, so stoi cannot overflow; on false, value is left as it was.
bool CDemoScript::ToNumber(const std::string& text, int& value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    value = std::stoi(text);
    return true;
}

bool CDemoScript::Load(const std::string& path, std::string& strError) {
    std::string text;
    return ReadScript(path, text, strError) && LoadText(text, strError);
}

// Replaces the steps loaded before. On a bad line it stops with the earlier steps already stored,
// so Start belongs only after a true result.
bool CDemoScript::LoadText(const std::string& text, std::string& strError) {
    m_steps.clear();
    std::istringstream lines(text);
    std::string line;
    int nLine = 0;
    while (std::getline(lines, line)) {
        ++nLine;
        // Only a # that is the first non-blank character makes a comment; print Run #2 keeps its
        // text whole.
        if (const std::size_t hash = line.find('#');
            hash != std::string::npos && line.find_first_not_of(" \t") == hash) {
            continue;
        }
        std::istringstream words(line);
        Step step;
        step.nLine = nLine;
        if (!(words >> step.strCommand)) {
            continue;
        }
        const StepForm* form = nullptr;
        for (const StepForm& f : kForms) {
            if (step.strCommand == f.name) {
                form = &f;
            }
        }
        auto bad = [&](const std::string& why) {
            strError = "Demo script line " + std::to_string(nLine) + ": " + why;
            return false;
        };
        if (form == nullptr) {
            return bad("unknown step \"" + step.strCommand + "\"");
        }
        for (int i = 0; i < form->nFixedArgs; ++i) {
            std::string word;
            int value = 0;
            if (!(words >> word) || !CDemoScript::ToNumber(word, value)) {
                return bad(step.strCommand + " needs a number as argument " + std::to_string(i + 1));
            }
            step.args.push_back(word);
        }
        // An optional text left out is still stored, as an empty string: wait-text 1001 5000 gives
        // the arguments 1001, 5000 and an empty one, so RunStep may read args[2] either way.
        if (form->bText) {
            std::string rest;
            std::getline(words >> std::ws, rest);
            if (rest.empty() && !form->bTextOptional) {
                return bad(step.strCommand + " needs a text");
            }
            step.args.push_back(rest);
        }
        m_steps.push_back(std::move(step));
    }
    return true;
}

// The first step is posted, so it runs only once an event loop does. The system clock is kept
// beside the steady one because report compares it with file times.
void CDemoScript::Start(CQMD416Dlg& dlg) {
    m_pDlg = &dlg;
    m_nNext = 0;
    m_bStepStarted = false;
    m_scriptStart = std::chrono::system_clock::now();
    QTimer::singleShot(0, [this] { RunNext(); });
}

QWidget* CDemoScript::Control(int nID) const {
    CWizardPage* pPage = m_pDlg->GetActivePage();
    return pPage != nullptr ? pPage->GetDlgItem(nID) : nullptr;
}

// Closes the wizard by the same command as the cancel step. The flag is set first, so code that
// runs during the cancel already sees Failed() true.
void CDemoScript::Fail(const std::string& strError) {
    m_bFailed = true;
    std::fprintf(stderr, "qmd416: demo script stopped: %s\n", strError.c_str());
    m_pDlg->OnCommand(CDialog::IDCANCEL);
}

void CDemoScript::RunNext() {
    // The wizard may have been closed while a timer was pending. Running out of steps just stops
    // the script and leaves the wizard open.
    if (m_pDlg == nullptr || !m_pDlg->IsWindow() || m_nNext >= m_steps.size()) {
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
        Fail("line " + std::to_string(step.nLine) + ": " + strError);
        return;
    }
    if (bDone) {
        ++m_nNext;
        m_bStepStarted = false;
        if (step.strCommand == "finish" || step.strCommand == "cancel") {
            return;
        }
        QTimer::singleShot(0, [this] { RunNext(); });
    } else {
        // A sleep wakes once at its end, so that it does not add to what the program is measured
        // doing meanwhile.
        int nDelay = kPollMs;
        if (step.strCommand == "sleep") {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - m_stepStart)
                                     .count();
            // sleep 3000 tried after 2 ms waits another 2998. The clock is read again after
            // RunStep, so the rest can be 0 or negative by now, and max keeps the timer at 1 ms or
            // more.
            nDelay = std::max(1, Arg(step.args, 0) - static_cast<int>(elapsed));
        }
        QTimer::singleShot(nDelay, [this] { RunNext(); });
    }
}

bool CDemoScript::RunStep(const Step& step, std::string& strError) {
    const std::string& c = step.strCommand;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_stepStart)
            .count();
    // Always returns false, so a wait can return it directly and is tried again until strError is
    // set. Callers test their condition first, so one that already holds passes even with a limit
    // of 0.
    auto timedOut = [&](int nLimit, const std::string& what) {
        if (elapsed > nLimit) {
            strError = what + " did not happen within " + std::to_string(nLimit) + " ms";
        }
        return false;
    };
    // A missing control fills strError, which fails the step at once, even in a wait. A script
    // therefore needs wait-page before it waits for a control of a later page.
    auto control = [&](int nID) {
        QWidget* w = Control(nID);
        if (w == nullptr) {
            strError = "the page shown has no control " + std::to_string(nID);
        }
        return w;
    };

    if (c == "print") {
        std::printf("%s\n", step.args[0].c_str());
        std::fflush(stdout);
    } else if (c == "click" || c == "click-open") {
        auto* button = qobject_cast<QAbstractButton*>(control(Arg(step.args, 0)));
        if (button == nullptr) {
            if (strError.empty()) {
                strError = "control " + step.args[0] + " is not a button";
            }
            return false;
        }
        // click() on a disabled button does nothing, so without this test the script would go on
        // as though it had worked.
        if (!button->isEnabled() || !button->isVisible()) {
            strError = "button " + step.args[0] + " cannot be clicked now";
            return false;
        }
        // click returns only when the button's handlers have, so a modal window opened by them
        // holds up the script until it closes. click-open posts the click ahead of the next step's
        // timer, which then fires inside that window's loop.
        if (c == "click") {
            button->click();
        } else {
            // The window it opens runs its own loop; the next steps run inside it.
            QTimer::singleShot(0, button, &QAbstractButton::click);
        }
    } else if (c == "set") {
        auto* edit = qobject_cast<QLineEdit*>(control(Arg(step.args, 0)));
        if (edit == nullptr) {
            if (strError.empty()) {
                strError = "control " + step.args[0] + " is not an edit";
            }
            return false;
        }
        edit->setText(QString::fromStdString(step.args[1]));
    } else if (c == "select") {
        auto* combo = qobject_cast<QComboBox*>(control(Arg(step.args, 0)));
        const int index = combo != nullptr ? combo->findText(QString::fromStdString(step.args[1])) : -1;
        if (index < 0) {
            if (strError.empty()) {
                strError = "list " + step.args[0] + " has no entry " + step.args[1];
            }
            return false;
        }
        combo->setCurrentIndex(index);
    } else if (c == "page") {
        if (!m_pDlg->SetActivePageByIndex(Arg(step.args, 0))) {
            strError = "there is no page " + step.args[0];
        }
        return strError.empty();
    } else if (c == "wait-page") {
        if (m_pDlg->GetActiveIndex() != Arg(step.args, 0)) {
            return timedOut(Arg(step.args, 1), "page " + step.args[0]);
        }
    } else if (c == "wait-visible") {
        const QWidget* w = control(Arg(step.args, 0));
        if (w == nullptr || !w->isVisible()) {
            return timedOut(Arg(step.args, 1), "control " + step.args[0] + " showing");
        }
    } else if (c == "wait-text") {
        const QWidget* w = control(Arg(step.args, 0));
        if (w == nullptr) {
            return false;
        }
        const std::string text = CDialogBuilder::GetControlText(w);
        const std::string& want = step.args[2];
        // An empty want is met by any non-empty text; otherwise it may stand anywhere in the
        // control's text, so OK matches Link OK.
        if (want.empty() ? text.empty() : text.find(want) == std::string::npos) {
            return timedOut(Arg(step.args, 1), "text in control " + step.args[0]);
        }
    } else if (c == "sleep") {
        return elapsed >= Arg(step.args, 0);
    } else if (c == "wait-file") {
        std::error_code error;
        if (!std::filesystem::exists(step.args[1], error)) {
            return timedOut(Arg(step.args, 0), "file " + step.args[1]);
        }
    } else if (c == "shot") {
        return CDemoScript::SavePicture(m_pDlg->GetWindow(), step.args[0], strError);
    } else if (c == "choose") {
        // The closure owns a copy of the path, since the chooser opens after this step has ended.
        // Clearing the hook is posted, so that the hook isn't replaced while it is still running.
        Platform::SetFileChooserHook(
            [path = step.args[0]](const Platform::FileChooserRequest&, std::string& chosen) {
                chosen = path;
                // Once: the chooser is itself again after this answer.
                QTimer::singleShot(0, [] { Platform::SetFileChooserHook({}); });
                return true;
            });
    } else if (c == "wait-window") {
        if (ModalWindow(*m_pDlg) == nullptr) {
            return timedOut(Arg(step.args, 0), "a window");
        }
    } else if (c == "shot-window" || c == "window-click") {
        QWidget* window = ModalWindow(*m_pDlg);
        if (window == nullptr && c == "shot-window") {
            window = OtherWindow(*m_pDlg);
        }
        if (window == nullptr) {
            strError = "no window is shown over the wizard";
            return false;
        }
        if (c == "shot-window") {
            return CDemoScript::SavePicture(window, step.args[0], strError);
        }
        auto* button = window->findChild<QAbstractButton*>(QString::fromStdString(step.args[0]));
        if (button == nullptr) {
            strError = "the window has no button " + step.args[0];
            return false;
        }
        // The click may close the window whose event loop is running this step, so it waits until
        // RunNext has returned. With the button as context, the click is dropped if the button is
        // destroyed first.
        QTimer::singleShot(0, button, &QAbstractButton::click);
    } else if (c == "palette") {
        if (step.args[0] != "dark") {
            strError = "palette takes dark";
            return false;
        }
        // What a desktop with a dark colour scheme hands the program.
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(45, 45, 48));
        dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
        dark.setColor(QPalette::Base, QColor(30, 30, 30));
        dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        dark.setColor(QPalette::Text, QColor(230, 230, 230));
        dark.setColor(QPalette::Button, QColor(60, 60, 64));
        dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        dark.setColor(QPalette::Light, QColor(90, 90, 94));
        dark.setColor(QPalette::Midlight, QColor(75, 75, 78));
        dark.setColor(QPalette::Mid, QColor(90, 90, 90));
        dark.setColor(QPalette::Dark, QColor(20, 20, 22));
        dark.setColor(QPalette::Shadow, QColor(0, 0, 0));
        dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
        // setColor without a group sets all groups, so these Disabled colours must come after the
        // general ones or they would be overwritten.
        dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(130, 130, 130));
        dark.setColor(QPalette::Disabled, QPalette::Text, QColor(130, 130, 130));
        dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(130, 130, 130));
        QApplication::setPalette(dark);
    } else if (c == "zoom-trends") {
        auto* pTrends = qobject_cast<CTrendsWindow*>(OtherWindow(*m_pDlg));
        if (pTrends == nullptr || Arg(step.args, 0) == 0) {
            strError = "no trends window to zoom";
            return false;
        }
        const std::int64_t end = pTrends->ShownRange().second;
        // The right edge stays where it is: 60 seconds shows end - 60000 to end. 1000LL makes the
        // product 64-bit, as nine-digit seconds would overflow an int.
        pTrends->ZoomTo(end - 1000LL * Arg(step.args, 0), end);
    } else if (c == "report") {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_pDlg->ReportFolder(), ec)) {
            if (!IsReportName(entry.path())) {
                continue;
            }
            const auto written = std::chrono::file_clock::to_sys(entry.last_write_time(ec));
            // The second of slack admits files whose time stamps are coarser than the clock: with
            // a start at 10.4 s, a file stamped 10 s still counts, while one from 9.3 s is passed
            // over.
            if (!ec && written >= m_scriptStart - std::chrono::seconds(1)) {
                std::printf("status report: %s\n", entry.path().c_str());
                std::fflush(stdout);
                return true;
            }
        }
        return timedOut(Arg(step.args, 0), "a status report");
    } else if (c == "finish") {
        m_pDlg->Finish();
    } else if (c == "cancel") {
        m_pDlg->OnCommand(CDialog::IDCANCEL);
    }
    return true;
}
