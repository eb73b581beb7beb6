#include "Platform/MessageBox.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "Log/Log.h"
#include "Platform/Text.h"

namespace Platform {

namespace {

std::mutex g_hookMutex;
MessageBoxHook g_messageBoxHook;
// The widget box, installed by a program with a UI; without it boxes go to standard error.
std::atomic<MessageBoxPresenter> g_presenter{nullptr};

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

// A box in a window is also one diagnostic line, so that the log tells what the operator was told:
// an error box as an error, a warning as a warning, any other as information.
void LogBox(const MessageBoxRequest& request) {
    const unsigned icon = request.type & 0xF0u;
    const Log::Level level = icon == MB_ICONSTOP      ? Log::Level::Error
                             : icon == MB_ICONWARNING ? Log::Level::Warning
                                                      : Log::Level::Info;
    if (Log::Enabled(level)) {
        Log::Write(level, FromAnsi(request.caption).toStdString() + ": " +
                              FromAnsiLines(request.text).toStdString());
    }
}

// Runs on the UI thread (or the caller's thread when there is no UI).
int Present(const MessageBoxRequest& request) {
    if (const MessageBoxHook hook = CurrentHook()) {
        return hook(request);
    }
    const MessageBoxPresenter presenter = g_presenter.load();
    if (presenter == nullptr || QCoreApplication::instance() == nullptr) {
        return ToStderr(request);
    }
    LogBox(request);
    return presenter(request);
}

} // namespace

int MessageBox(const std::string& text, const std::string& caption, unsigned type) {
    const MessageBoxRequest request{text, caption, type};
    // A program with widgets (a QApplication, named here without linking the widgets) shows boxes
    // on its UI thread only.
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && !app->inherits("QApplication")) {
        app = nullptr;
    }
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

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    g_presenter.store(presenter);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    MessageBoxHook previous = std::move(g_messageBoxHook);
    g_messageBoxHook = std::move(hook);
    return previous;
}

} // namespace Platform
