#pragma once
// SIGINT and SIGTERM on the event loop: the handler writes one byte into a pipe that a notifier
// reads, so that a wait or a watch ends at once and in order. One at a time in a process; the
// handlers are the default ones again when it goes.

#include <QSocketNotifier>
#include <functional>
#include <memory>

class CInterrupts {
public:
    // `onInterrupt` runs on the thread that made this object, once per signal that came.
    explicit CInterrupts(std::function<void()> onInterrupt);
    ~CInterrupts();
    CInterrupts(const CInterrupts&) = delete;
    CInterrupts& operator=(const CInterrupts&) = delete;

    // False when no pipe could be made: the signals keep their default action.
    bool Catching() const { return m_pNotifier != nullptr; }

private:
    int m_hPipe[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> m_pNotifier;
};
