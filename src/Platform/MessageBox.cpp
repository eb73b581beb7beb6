#include "Platform/MessageBox.h"

#include "Platform/Text.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <mutex>

namespace Platform {

namespace {

std::mutex g_hookMutex;
MessageBoxHook g_messageBoxHook;

MessageBoxHook CurrentHook() {
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_messageBoxHook;
}

// The answer Enter would give: the first button.
int DefaultAnswer(unsigned type) {
    return (type & 0xFu) == MB_YESNO ? IDYES : IDOK;
}

int ToStderr(const MessageBoxRequest& request) {
    static std::mutex s_stderrMutex;
    const std::lock_guard<std::mutex> lock(s_stderrMutex);
    std::string text = request.text;
    std::erase(text, '\r');
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), text.c_str());
    std::fflush(stderr);
    return DefaultAnswer(request.type);
}

int ShowBox(const MessageBoxRequest& request) {
    QMessageBox box;
    box.setWindowTitle(FromAnsi(request.caption));
    box.setText(FromAnsiLines(request.text));
    switch (request.type & 0xF0u) {
    case MB_ICONSTOP:
        box.setIcon(QMessageBox::Critical);
        break;
    case MB_ICONQUESTION:
        box.setIcon(QMessageBox::Question);
        break;
    case MB_ICONWARNING:
        box.setIcon(QMessageBox::Warning);
        break;
    case MB_ICONINFORMATION:
        box.setIcon(QMessageBox::Information);
        break;
    default:
        break;
    }
    switch (request.type & 0xFu) {
    case MB_OKCANCEL:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case MB_YESNO:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Ok);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Cancel:
        return IDCANCEL;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    case QMessageBox::Ok:
        return IDOK;
    default:
        // Closed without a button (only possible for Yes/No): treat as the safe answer.
        return (request.type & 0xFu) == MB_YESNO ? IDNO : IDCANCEL;
    }
}

// Runs on the UI thread (or the caller's thread when there is no UI).
int Present(const MessageBoxRequest& request) {
    if (const MessageBoxHook hook = CurrentHook()) {
        return hook(request);
    }
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        return ToStderr(request);
    }
    return ShowBox(request);
}

} // namespace

int MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    const MessageBoxRequest request{text, caption, type};
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        return Present(request);
    }
    // Widgets live on the UI thread only; the raising thread waits for the operator's answer.
    int result = DefaultAnswer(type);
    const bool bInvoked = QMetaObject::invokeMethod(
        app, [&result, &request] { result = Present(request); }, Qt::BlockingQueuedConnection);
    if (!bInvoked) {
        return ToStderr(request);
    }
    return result;
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    MessageBoxHook previous = std::move(g_messageBoxHook);
    g_messageBoxHook = std::move(hook);
    return previous;
}

} // namespace Platform
