#pragma once
// The display the program needs, checked before and while QApplication opens it: without one Qt
// would abort with a hint about reinstalling. Here it is one line and exit 2, as a bad option is.

#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

namespace DisplayCheck {

// Reads an environment variable; an empty text stands for one that is not set.
using Environment = std::function<std::string(const char* name)>;
std::string ProcessEnvironment(const char* name);

// Empty when some platform the program may start on (QT_QPA_PLATFORM, or X11 and Wayland when it is
// not set) has what it needs; else the reason, e.g. "no display: DISPLAY is not set".
std::string MissingDisplay(const Environment& env);

// What to say when the platform did not start although its variables are set.
std::string FailedDisplay(const Environment& env);

// For its lifetime Qt's messages are held back; a fatal one (the platform could not start) prints
// "qmd416: " + FailedDisplay and ends the process with exit 2. Release hands the held messages on
// as they came.
class CStartGuard {
public:
    CStartGuard();
    ~CStartGuard();
    CStartGuard(const CStartGuard&) = delete;
    CStartGuard& operator=(const CStartGuard&) = delete;
    void Release();

private:
    bool m_bActive = true;
};

} // namespace DisplayCheck
