#pragma once
// Modal message boxes. Safe to call from any thread: a box raised off the UI thread is shown on it
// and the caller waits for the answer. Texts are Windows-1252 byte strings.
//
// The dispatcher is QtCore only: the box itself is a presenter that a program with widgets installs
// (MessageBoxWidgets.h); without one the request goes to standard error.
// Test seam: SetMessageBoxHook replaces the box with a function that records the request and
// returns an answer at once.

#include <functional>
#include <string>

namespace Platform {

enum MessageBoxType : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40,
};

enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

struct MessageBoxRequest {
    std::string text;
    std::string caption;
    unsigned type = MB_OK;
};

// Shows the box and returns the button pressed (IDOK for a plain box).
int MessageBox(const std::string& text, const std::string& caption = "QMD416", unsigned type = MB_OK);

// Shows one box on the UI thread and returns the button pressed.
using MessageBoxPresenter = int (*)(const MessageBoxRequest&);
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

// An error a transport or the link reported as a value: the program shows it with MessageBox
// (ShowErrorBox), the terminal client prints it.
struct ErrorReport {
    std::string text;
    std::string caption = "QMD416";
    unsigned type = MB_OK;
    int code = 0; // the system error number behind it, when there is one
};
using ErrorHandler = std::function<void(const ErrorReport&)>;
inline void ShowErrorBox(const ErrorReport& error) {
    MessageBox(error.text, error.caption, error.type);
}

using MessageBoxHook = std::function<int(const MessageBoxRequest&)>;
// Installs (or, with an empty function, removes) the hook; returns the previous one.
MessageBoxHook SetMessageBoxHook(MessageBoxHook hook);

} // namespace Platform
