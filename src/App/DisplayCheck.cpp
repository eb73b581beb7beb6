/*
 * Decides whether a display can be opened and words the message when it cannot. MissingDisplay
 * judges by environment variables alone, before anything is opened; CStartGuard covers the opening
 * itself by installing HoldMessage as Qt's message handler. HoldMessage queues messages in g_held
 * under g_mutex until Release puts the old handler back and replays them, while a fatal one ends
 * the process. The handler and queue are globals, so only one guard may exist at a time.
 */
#include "App/DisplayCheck.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace DisplayCheck {

namespace {

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};

std::mutex g_mutex;
std::vector<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

// Qt aborts the process once a fatal message's handler returns, so that branch must not return;
// _Exit also skips static destructors, and the held messages are dropped. The category is copied
// because the context's pointers need not outlive the call.
void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qmd416: %s\n", FailedDisplay(ProcessEnvironment).c_str());
        std::fflush(stderr);
        std::_Exit(2);
    }
    const std::lock_guard lock(g_mutex);
    g_held.push_back({type, context.category != nullptr ? context.category : "", text});
}

// The plugin names of QT_QPA_PLATFORM ("vnc:size=800x600;xcb" gives vnc and xcb).
std::vector<std::string> Platforms(const std::string& value) {
    std::vector<std::string> names;
    std::istringstream in(value);
    for (std::string item; std::getline(in, item, ';');) {
        item = item.substr(0, item.find(':'));
        const auto first = item.find_first_not_of(" \t");
        if (first != std::string::npos) {
            names.push_back(item.substr(first, item.find_last_not_of(" \t") - first + 1));
        }
    }
    return names;
}

} // namespace

std::string ProcessEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// One usable platform is enough: with xcb;wayland and only WAYLAND_DISPLAY set, xcb notes the X11
// need and wayland then returns empty.
std::string MissingDisplay(const Environment& env) {
    const bool bX11 = !env("DISPLAY").empty();
    const bool bWayland = !env("WAYLAND_DISPLAY").empty();
    std::vector<std::string> platforms = Platforms(env("QT_QPA_PLATFORM"));
    if (platforms.empty()) {
        platforms = {"wayland", "xcb"};
    }
    bool bWantsX11 = false;
    bool bWantsWayland = false;
    for (const std::string& name : platforms) {
        if (name == "xcb") {
            if (bX11) {
                return {};
            }
            bWantsX11 = true;
        } else if (name.rfind("wayland", 0) == 0) {
            if (bWayland) {
                return {};
            }
            bWantsWayland = true;
        } else {
            return {}; // offscreen, vnc, eglfs and the like bring their own display
        }
    }
    if (bWantsX11 && bWantsWayland) {
        return "no display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    return bWantsX11 ? "no display: DISPLAY is not set" : "no display: WAYLAND_DISPLAY is not set";
}

// With wayland as the sole platform and both variables set, the Wayland display is named;
// otherwise a set DISPLAY goes first.
std::string FailedDisplay(const Environment& env) {
    const std::vector<std::string> platforms = Platforms(env("QT_QPA_PLATFORM"));
    const bool bOnlyWayland = platforms.size() == 1 && platforms[0].rfind("wayland", 0) == 0;
    if (!env("DISPLAY").empty() && !bOnlyWayland) {
        return "cannot open the display " + env("DISPLAY");
    }
    if (!env("WAYLAND_DISPLAY").empty() && (platforms.empty() || bOnlyWayland)) {
        return "cannot open the Wayland display " + env("WAYLAND_DISPLAY");
    }
    return "cannot start the display platform " + env("QT_QPA_PLATFORM");
}

CStartGuard::CStartGuard() {
    g_previous = qInstallMessageHandler(HoldMessage);
}

CStartGuard::~CStartGuard() {
    Release();
}

void CStartGuard::Release() {
    if (!m_bActive) {
        return;
    }
    m_bActive = false;
    // The old handler must be back before the replay, or qt_message_output would feed the messages
    // into g_held again. Swapping the queue out keeps the lock from being held while they are
    // written.
    qInstallMessageHandler(g_previous);
    std::vector<HeldMessage> held;
    {
        const std::lock_guard lock(g_mutex);
        held.swap(g_held);
    }
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(nullptr, 0, nullptr,
                                         m.category.empty() ? nullptr : m.category.c_str());
        qt_message_output(m.type, context, m.text);
    }
}

} // namespace DisplayCheck
