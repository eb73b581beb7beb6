#pragma once
// The bounded wait of the tests that run a Qt event loop: replies, timers and clicks are handled
// while it waits, and it gives up when the time is over.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

namespace qmd416test {

// Processes events until `done` holds (true) or `milliseconds` have passed (false).
template <typename Pred> bool WaitFor(Pred done, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

} // namespace qmd416test
