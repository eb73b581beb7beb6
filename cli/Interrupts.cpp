/*
 * Turns SIGINT and SIGTERM into a callback on the event loop by way of a pipe. The handler reaches
 * the pipe only through a global descriptor, so the constructor publishes that before it installs
 * the handlers. A notifier then drains the pipe and runs the callback outside signal context.
 */
#include "Interrupts.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<int> g_hWriteEnd{-1};

void OnSignal(int) {
    const int fd = g_hWriteEnd.load();
    if (fd < 0) {
        return;
    }
    // write may be called in a signal handler; errno is restored because the signal may land
    // between a failed call and its check.
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

CInterrupts::CInterrupts(std::function<void()> onInterrupt) {
    if (::pipe2(m_hPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_hPipe[0] = m_hPipe[1] = -1;
        return;
    }
    m_pNotifier = std::make_unique<QSocketNotifier>(m_hPipe[0], QSocketNotifier::Read);
    QObject::connect(m_pNotifier.get(), &QSocketNotifier::activated,
                     [fd = m_hPipe[0], onInterrupt = std::move(onInterrupt)] {
                         char buffer[16];
                         // The non-blocking read fails once the pipe is empty, which ends the
                         // loop.
                         while (::read(fd, buffer, sizeof buffer) > 0) {
                         }
                         onInterrupt();
                     });
    g_hWriteEnd.store(m_hPipe[1]);
    SetHandler(OnSignal);
}

CInterrupts::~CInterrupts() {
    if (m_pNotifier == nullptr) {
        return;
    }
    // Default actions come back first, so later signals no longer reach the pipe closed below.
    SetHandler(SIG_DFL);
    g_hWriteEnd.store(-1);
    m_pNotifier.reset();
    ::close(m_hPipe[0]);
    ::close(m_hPipe[1]);
}
