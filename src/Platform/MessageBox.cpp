#include "Platform/MessageBox.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

namespace Platform {

namespace {

std::mutex g_hookMutex;
MessageBoxHook g_messageBoxHook;
// The widget box, installed by a program with a UI; without it boxes go to standard error.
std::atomic<MessageBoxPresenter> g_presenter{nullptr};

std::atomic<int> g_nBoxesRunning{0};
std::mutex g_observerMutex;
std::map<int, BoxObserver> g_boxObservers;
int g_nNextObserver = 1;

void NotifyBoxObservers() {
    const std::lock_guard<std::mutex> lock(g_observerMutex);
    for (const auto& [nId, observer] : g_boxObservers) {
        observer();
    }
}

// Counts a box shown on the UI thread for as long as it is up.
class CBoxRunning {
public:
    CBoxRunning() {
        const QCoreApplication* app = QCoreApplication::instance();
        m_bCounted = app != nullptr && QThread::currentThread() == app->thread();
        if (m_bCounted) {
            ++g_nBoxesRunning;
            NotifyBoxObservers();
        }
    }
    ~CBoxRunning() {
        if (m_bCounted) {
            --g_nBoxesRunning;
            NotifyBoxObservers();
        }
    }
    CBoxRunning(const CBoxRunning&) = delete;
    CBoxRunning& operator=(const CBoxRunning&) = delete;

private:
    bool m_bCounted = false;
};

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

// Runs on the UI thread (or the caller's thread when there is no UI).
int Present(const MessageBoxRequest& request) {
    const CBoxRunning running;
    if (const MessageBoxHook hook = CurrentHook()) {
        return hook(request);
    }
    const MessageBoxPresenter presenter = g_presenter.load();
    if (presenter == nullptr || QCoreApplication::instance() == nullptr) {
        return ToStderr(request);
    }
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

bool IsBoxRunning() {
    return g_nBoxesRunning.load() > 0;
}

int AddBoxObserver(BoxObserver observer) {
    const std::lock_guard<std::mutex> lock(g_observerMutex);
    const int nId = g_nNextObserver++;
    g_boxObservers.emplace(nId, std::move(observer));
    return nId;
}

void RemoveBoxObserver(int nId) {
    const std::lock_guard<std::mutex> lock(g_observerMutex);
    g_boxObservers.erase(nId);
}

MessageBoxHook SetMessageBoxHook(MessageBoxHook hook) {
    const std::lock_guard<std::mutex> lock(g_hookMutex);
    MessageBoxHook previous = std::move(g_messageBoxHook);
    g_messageBoxHook = std::move(hook);
    return previous;
}

} // namespace Platform
