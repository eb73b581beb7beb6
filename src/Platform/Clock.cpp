#include "Platform/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

namespace Platform {

namespace {

std::mutex g_clockMutex;
std::function<std::uint32_t()> g_tickSource;

std::uint32_t SystemTicks() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool CanRunEventLoop() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    QThread* thread = QThread::currentThread();
    return thread == app->thread() || thread->eventDispatcher() != nullptr;
}

} // namespace

std::uint32_t TickCount() {
    std::function<std::uint32_t()> source;
    {
        const std::lock_guard<std::mutex> lock(g_clockMutex);
        source = g_tickSource;
    }
    return source ? source() : SystemTicks();
}

void SetTickSource(std::function<std::uint32_t()> source) {
    const std::lock_guard<std::mutex> lock(g_clockMutex);
    g_tickSource = std::move(source);
}

void PumpWait(std::uint32_t milliseconds) {
    const std::uint32_t start = TickCount();
    const bool bEventLoop = CanRunEventLoop();
    for (;;) {
        // Unsigned difference: a wrap of the 32-bit clock between the readings does not matter.
        const std::uint32_t elapsed = TickCount() - start;
        if (elapsed >= milliseconds) {
            return;
        }
        const std::uint32_t remaining = milliseconds - elapsed;
        if (!bEventLoop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(remaining));
            continue;
        }
        // Sleep in a local event loop until the remaining time is up; timers, socket notifications
        // and clicks (re-entry included) are handled meanwhile. A fresh loop each round, because a
        // quitting application ends every running loop.
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(std::min<std::uint32_t>(remaining, 1u << 30)));
        loop.exec();
        if (timer.isActive()) {
            // The loop was ended early (the application is quitting and ends every loop at once):
            // keep handling events but without spinning.
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(remaining, 10)));
        }
    }
}

} // namespace Platform
