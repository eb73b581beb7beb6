#include "DeviceIO/DppComm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/RxReceiver.h"
#include "Platform/MessageBox.h"
#include "Protocol/Packet.h"

namespace {

constexpr std::uint32_t kPortTimeoutMs = 1000;
constexpr int kReadChunk = 4096;
constexpr auto kCloseQuietWait = std::chrono::milliseconds(50);
constexpr int kCloseLoopTickMs = 100;

constexpr std::size_t kStop = 0;
constexpr std::size_t kPort = 1;
constexpr std::size_t kWrite = 2;

bool SignalEvent(int fd) {
    const std::uint64_t one = 1;
    return fd >= 0 && ::write(fd, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
}

void ResetEvent(int fd) {
    std::uint64_t value = 0;
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::read(fd, &value, sizeof value); // EAGAIN when not signalled
    }
}

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

speed_t BaudConstant(int nBaud) {
    switch (nBaud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 921600:
        return B921600;
    default:
        return B0;
    }
}

// Line settings from baud rate, parity, data and stop bits into `state`; false when one is not
// a setting a serial line can take.
bool BuildLineSettings(termios& state, int nBaud, char chParity, int nDataBits, int nStopBits) {
    const speed_t speed = BaudConstant(nBaud);
    if (speed == B0 || nDataBits < 5 || nDataBits > 8 || (nStopBits != 1 && nStopBits != 2)) {
        return false;
    }
    tcflag_t parity = 0;
    switch (chParity) {
    case 'N':
    case 'n':
        break;
    case 'E':
    case 'e':
        parity = PARENB;
        break;
    case 'O':
    case 'o':
        parity = PARENB | PARODD;
        break;
    default:
        return false;
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    termios raw = state;
    cfmakeraw(&raw);
    raw.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    raw.c_cflag |= CLOCAL | CREAD | kSizes[nDataBits - 5] | parity | (nStopBits == 2 ? CSTOPB : 0);
    raw.c_iflag &= ~(IXON | IXOFF | IXANY);
    raw.c_cc[VMIN] = state.c_cc[VMIN];
    raw.c_cc[VTIME] = state.c_cc[VTIME];
    cfsetispeed(&raw, speed);
    cfsetospeed(&raw, speed);
    state = raw;
    return true;
}

} // namespace

// One read on its way to the receiver. The receiving thread sets bDone; the reader sets bCancelled
// when it stops waiting, after which the bytes are no longer delivered.
struct CDppComm::HandOver {
    std::uint8_t bytes[kReadChunk];
    int nCount = 0;
    bool bDone = false;
    bool bCancelled = false;
};

CDppComm::CDppComm() = default;

CDppComm::~CDppComm() {
    if (m_bReaderStarted || m_pReaderThread) {
        g_bCommStopping = true;
        StopReader();
    }
    CloseHandles();
    m_pSendBuffer.reset();
    m_pWriteBuffer.reset();
    m_bReaderStarted = false;
    g_bCommStopping = false;
    delete m_pContext;
}

bool CDppComm::OpenPort(IRxReceiver* pNotify, int nPort, int nBaudRate, char chParity, int nDataBits,
                        int nStopBits, std::uint32_t dwEventMask, int nSendBufferSize) {
    return Open(pNotify, CComPortNames::ResolvePort(nPort, m_strPortFolder), nPort, nBaudRate, chParity,
                nDataBits, nStopBits, dwEventMask, nSendBufferSize);
}

bool CDppComm::OpenDevice(IRxReceiver* pNotify, const std::string& path, int nBaudRate, char chParity,
                          int nDataBits, int nStopBits, std::uint32_t dwEventMask, int nSendBufferSize) {
    return Open(pNotify, path, 0, nBaudRate, chParity, nDataBits, nStopBits, dwEventMask, nSendBufferSize);
}

bool CDppComm::Open(IRxReceiver* pNotify, const std::string& path, int nPort, int nBaudRate, char chParity,
                    int nDataBits, int nStopBits, std::uint32_t dwEventMask, int nSendBufferSize) {
    m_openError = PortOpenError::None;
    if (m_bReaderAlive || m_pReaderThread) {
        g_bCommStopping = true;
        StopReader();
        g_bCommStopping = false;
    }
    // A loss of the previous open is still told, and its late notices no longer count.
    DeliverPendingLoss();
    ++m_nGeneration;
    m_bLossReported = false;
    m_bLineSettings = false;
    m_nReopenPort = nPort;
    m_strReopenPath = nPort > 0 ? std::string() : path;
    m_strReopenFolder = m_strPortFolder;

    // Fresh events for every open; the wait list follows them.
    CloseFd(m_hStopEvent);
    CloseFd(m_hWriteEvent);
    m_hStopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_hWriteEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_hStopEvent < 0 || m_hWriteEvent < 0) {
        ReportCommError("eventfd()", errno);
        CloseFd(m_hStopEvent);
        CloseFd(m_hWriteEvent);
        m_nPortNumber = 0;
        m_openError = PortOpenError::Failed;
        return false;
    }
    {
        std::lock_guard lock(m_csHandOver);
        m_bStopHandOver = false;
    }
    if (m_pContext == nullptr || m_pContext->thread() != QThread::currentThread()) {
        delete m_pContext;
        m_pContext = new QObject;
    }

    m_pNotifyWnd = pNotify;
    nSendBufferSize = std::max(nSendBufferSize, 0);
    {
        std::lock_guard lock(g_csCommSend);
        m_pSendBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(nSendBufferSize) + 1);
        m_pWriteBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(nSendBufferSize) + 1);
        m_nSendBufferSize = nSendBufferSize;
        g_nCommBytesToSend = 0;
    }
    m_dwEventMask = dwEventMask;

    std::lock_guard lock(m_csComm);
    if (int fd = m_hDppComm.exchange(-1); fd >= 0) {
        ::close(fd);
    }
    m_bPortLost = false;

    const int fd = CComPortNames::OpenTerminal(path, &m_openError);
    if (fd < 0) {
        m_nPortNumber = 0;
        return false;
    }
    // No sharing: another program holding the port (flock) or the tty's own exclusive mode refuses it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        m_nPortNumber = 0;
        m_openError = PortOpenError::Busy;
        return false;
    }
    m_hDppComm = fd;
    m_nPortNumber = nPort;
    m_strPortName = nPort > 0 ? CComPortNames::PortName(nPort) : path;
    m_timeouts = {kPortTimeoutMs, kPortTimeoutMs, kPortTimeoutMs, kPortTimeoutMs, kPortTimeoutMs};

    [&] {
        // Reads never block (the reader polls), so the read interval only shapes VTIME; the write
        // time-outs bound each queued write.
        termios timeouts{};
        if (tcgetattr(fd, &timeouts) != 0) {
            ReportCommError("SetCommTimeouts()", errno);
            return;
        }
        timeouts.c_cc[VMIN] = 0;
        timeouts.c_cc[VTIME] =
            static_cast<cc_t>(std::min<std::uint32_t>(m_timeouts.nReadIntervalTimeout / 100, 255));
        if (tcsetattr(fd, TCSANOW, &timeouts) != 0) {
            ReportCommError("SetCommTimeouts()", errno);
            return;
        }
        // SetCommMask: the mask is kept and read by the reader; nothing to tell the driver.
        if (tcgetattr(fd, &m_commState) != 0) {
            ReportCommError("GetCommState()", errno);
            return;
        }
        // RTS held on, no RTS/CTS handshake.
        m_commState.c_cflag &= ~CRTSCTS;
        if (!BuildLineSettings(m_commState, nBaudRate, chParity, nDataBits, nStopBits)) {
            ReportCommError("BuildCommDCB()", EINVAL);
            return;
        }
        if (tcsetattr(fd, TCSANOW, &m_commState) != 0) {
            ReportCommError("SetCommState()", errno);
            return;
        }
        m_bLineSettings = true;
        // A pseudo-terminal has no modem lines; the request is refused there and does not matter.
        const int lines = TIOCM_RTS | TIOCM_DTR;
        ::ioctl(fd, TIOCMBIS, &lines);
    }();

    Purge();
    return true;
}

bool CDppComm::StartReader() {
    if (m_pReaderThread) {
        return m_bReaderStarted;
    }
    m_waitHandles[kStop] = {m_hStopEvent, POLLIN, 0};
    m_waitHandles[kPort] = {-1, POLLIN, 0};
    m_waitHandles[kWrite] = {m_hWriteEvent, POLLIN, 0};
    // The start purge happens here rather than on the new thread, so that it cannot land after bytes
    // that arrive once StartReader has returned.
    {
        std::lock_guard lock(m_csComm);
        Purge();
    }
    m_bReaderAlive = true; // set before the thread runs, so a close right after the start waits for it
    try {
        m_pReaderThread = std::make_unique<std::thread>(&CDppComm::ReaderThread, this);
        m_bReaderStarted = true;
    } catch (const std::system_error&) {
        m_bReaderAlive = false;
        m_bReaderStarted = false;
    }
    return m_bReaderStarted;
}

void CDppComm::ReaderThread() {
    m_bReaderAlive = true;
    for (;;) {
        const int fd = m_hDppComm.load();
        // A lost port is tried again on a fixed period; the wait between tries costs nothing.
        int nTimeoutMs = -1;
        if (fd < 0 && m_bPortLost) {
            auto now = std::chrono::steady_clock::now();
            if (now >= m_nextReopen) {
                if (TryReopen()) {
                    continue;
                }
                now = std::chrono::steady_clock::now();
                m_nextReopen = now + std::chrono::milliseconds(kReopenIntervalMs);
            }
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_nextReopen - now).count();
            nTimeoutMs = static_cast<int>(std::clamp<long long>(left, 1, kReopenIntervalMs));
        }
        // The port takes part in the wait only while it is open and received characters are asked for.
        m_waitHandles[kPort].fd = (fd >= 0 && (m_dwEventMask & EV_RXCHAR) != 0) ? fd : -1;
        for (pollfd& p : m_waitHandles) {
            p.revents = 0;
        }
        const int n = ::poll(m_waitHandles, 3, nTimeoutMs);
        if (n == 0) {
            continue; // time to try the lost port again
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Only a broken wait list gets here; there is nothing left to wait on.
            ReportCommError("poll()", errno);
            break;
        }
        if (m_waitHandles[kStop].revents != 0) {
            std::lock_guard lock(m_csComm);
            Purge();
            m_dwEventMask = 0;
            break;
        }
        // A queued request goes out before bytes still waiting are read: its purge discards them, so
        // a new request never meets the rest of an earlier exchange.
        if (m_waitHandles[kWrite].revents != 0) {
            WriteQueued();
            continue;
        }
        const short portEvents = m_waitHandles[kPort].revents;
        if ((portEvents & POLLIN) != 0) {
            ReadAvailable();
        } else if ((portEvents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            PortLost("ReadFile()", (portEvents & POLLNVAL) != 0 ? EBADF : EIO);
        }
    }
    std::lock_guard lock(m_csHandOver);
    m_bReaderAlive = false;
    if (m_pCloseLoop != nullptr) {
        QMetaObject::invokeMethod(m_pCloseLoop, &QEventLoop::quit, Qt::QueuedConnection);
    }
    m_cvHandOver.notify_all();
}

void CDppComm::ReadAvailable() {
    if (g_bCommStopping) {
        return;
    }
    auto pHandOver = std::make_shared<HandOver>();
    ssize_t n = 0;
    int nError = 0;
    {
        std::lock_guard lock(m_csComm);
        const int fd = m_hDppComm.load();
        if (fd < 0) {
            return;
        }
        n = ::read(fd, pHandOver->bytes, sizeof pHandOver->bytes);
        nError = errno;
    }
    if (n > 0) {
        if (g_bCommStopping) {
            return;
        }
        pHandOver->nCount = static_cast<int>(n);
        std::unique_lock lock(m_csHandOver);
        if (m_bStopHandOver) {
            return;
        }
        QMetaObject::invokeMethod(
            m_pContext, [this, pHandOver] { OnHandOver(pHandOver); }, Qt::QueuedConnection);
        m_cvHandOver.wait(lock, [&] { return pHandOver->bDone || m_bStopHandOver; });
        pHandOver->bCancelled = !pHandOver->bDone;
        return;
    }
    if (n < 0 && (nError == EAGAIN || nError == EINTR)) {
        return;
    }
    // End of file or a read error on a port that poll() called readable: the device is gone (a
    // pseudo-terminal's other side closed, an adapter unplugged). Waiting on it again would spin.
    PortLost("ReadFile()", n == 0 ? EIO : nError);
}

void CDppComm::OnHandOver(const std::shared_ptr<HandOver>& pHandOver) {
    bool bDeliver = false;
    {
        std::lock_guard lock(m_csHandOver);
        bDeliver = !pHandOver->bCancelled && !m_bStopHandOver && !g_bCommStopping;
    }
    if (bDeliver && m_pNotifyWnd != nullptr) {
        m_pNotifyWnd->OnRxBytes(std::span<const std::uint8_t>(pHandOver->bytes, pHandOver->nCount));
    }
    std::lock_guard lock(m_csHandOver);
    pHandOver->bDone = true;
    m_cvHandOver.notify_all();
}

void CDppComm::WriteQueued() {
    ResetEvent(m_hWriteEvent);
    if (g_bCommStopping) {
        return;
    }
    int nCount = 0;
    {
        std::lock_guard lock(g_csCommSend);
        nCount = std::min(g_nCommBytesToSend, m_nSendBufferSize);
        std::memcpy(m_pWriteBuffer.get(), m_pSendBuffer.get(), static_cast<std::size_t>(nCount));
    }
    std::unique_lock lock(m_csComm);
    const int fd = m_hDppComm.load();
    if (fd < 0) {
        return;
    }
    Purge();
    const auto budget = std::chrono::milliseconds(
        std::min<std::uint64_t>(std::uint64_t{m_timeouts.nWriteTotalTimeoutMultiplier} * nCount +
                                    m_timeouts.nWriteTotalTimeoutConstant,
                                std::uint64_t{24} * 3600 * 1000));
    const auto deadline = std::chrono::steady_clock::now() + budget;
    int nDone = 0;
    while (nDone < nCount) {
        const ssize_t n = ::write(fd, m_pWriteBuffer.get() + nDone, static_cast<std::size_t>(nCount - nDone));
        if (n > 0) {
            nDone += static_cast<int>(n);
            continue;
        }
        const int nError = n < 0 ? errno : EIO;
        if (nError == EINTR) {
            continue;
        }
        if (nError != EAGAIN) {
            lock.unlock();
            if (nError == EIO || nError == ENXIO || nError == ENODEV || nError == EBADF) {
                PortLost("WriteFile()", nError);
            } else {
                ReportCommError("WriteFile()", nError);
            }
            return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Like a write time-out, the rest is dropped silently; a stop ends the wait at once.
        if (left.count() <= 0 ||
            !WaitWritable(static_cast<int>(std::min<long long>(left.count(), 1 << 30)))) {
            return;
        }
    }
}

bool CDppComm::WaitWritable(int nTimeoutMs) {
    pollfd fds[2] = {{m_hDppComm.load(), POLLOUT, 0}, {m_hStopEvent, POLLIN, 0}};
    const int n = ::poll(fds, 2, nTimeoutMs);
    if (n < 0) {
        return errno == EINTR;
    }
    return n > 0 && fds[1].revents == 0;
}

void CDppComm::PortLost(const char* pszCall, int nError) {
    {
        std::lock_guard lock(m_csComm);
        if (int fd = m_hDppComm.exchange(-1); fd >= 0) {
            ::close(fd);
        }
        m_bPortLost = true;
    }
    m_nLossError = nError;
    m_nextReopen = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReopenIntervalMs);
    // The reader does not wait for the message: it must be free to reopen the port while the
    // operator still reads it. Only the first loss of an open is told; one that comes back and
    // goes again shows in the link's state, not in another box.
    Platform::ErrorReport error = BuildCommError(
        pszCall, nError, "\n" + m_strPortName + " is no longer available and has been closed.");
    {
        std::lock_guard lock(m_csError);
        m_lastError = error;
        if (!m_bLossReported && m_bReportLoss) {
            m_pendingLoss = std::move(error);
        }
    }
    m_bLossReported = true;
    const unsigned nGeneration = m_nGeneration;
    QMetaObject::invokeMethod(
        m_pContext, [this, nGeneration] { OnTransportChange(false, nGeneration); }, Qt::QueuedConnection);
}

bool CDppComm::TryReopen() {
    const std::string path =
        m_nReopenPort > 0 ? CComPortNames::ResolvePort(m_nReopenPort, m_strReopenFolder) : m_strReopenPath;
    const int fd = CComPortNames::OpenTerminal(path);
    if (fd < 0) {
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0 ||
        (m_bLineSettings && tcsetattr(fd, TCSANOW, &m_commState) != 0)) {
        ::close(fd);
        return false;
    }
    const int lines = TIOCM_RTS | TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &lines);
    {
        std::lock_guard lock(m_csComm);
        m_hDppComm = fd;
        m_bPortLost = false;
        Purge();
    }
    const unsigned nGeneration = m_nGeneration;
    QMetaObject::invokeMethod(
        m_pContext, [this, nGeneration] { OnTransportChange(true, nGeneration); }, Qt::QueuedConnection);
    return true;
}

void CDppComm::OnTransportChange(bool bPresent, unsigned nGeneration) {
    if (nGeneration != m_nGeneration) {
        return; // the owner has closed or reopened the port since
    }
    // The owner's state first: a box shown below keeps this call open until it is answered.
    if (m_onTransport) {
        m_onTransport(bPresent);
    }
    if (!bPresent) {
        DeliverPendingLoss();
    }
}

void CDppComm::DeliverPendingLoss() {
    std::optional<Platform::ErrorReport> error;
    {
        std::lock_guard lock(m_csError);
        error.swap(m_pendingLoss);
    }
    if (error && m_onError) {
        m_onError(*error);
    }
}

void CDppComm::Purge() {
    const int fd = m_hDppComm.load();
    if (fd >= 0) {
        tcflush(fd, TCIOFLUSH);
    }
}

void CDppComm::StopReader() {
    SignalEvent(m_hStopEvent);
    std::unique_lock lock(m_csHandOver);
    m_bStopHandOver = true;
    m_cvHandOver.notify_all();
    // Normally the reader ends within microseconds. If it does not, it is waiting for this thread
    // (a message box it raised is shown here), so this thread keeps serving its events meanwhile;
    // operator input still goes to the box, the rest of the UI stays quiet.
    if (!m_cvHandOver.wait_for(lock, kCloseQuietWait, [&] { return !m_bReaderAlive; })) {
        const bool bCanPump = QCoreApplication::instance() != nullptr && m_pContext != nullptr &&
                              m_pContext->thread() == QThread::currentThread();
        while (m_bReaderAlive) {
            if (!bCanPump) {
                m_cvHandOver.wait_for(lock, std::chrono::milliseconds(kCloseLoopTickMs),
                                      [&] { return !m_bReaderAlive; });
                continue;
            }
            QEventLoop loop;
            m_pCloseLoop = &loop;
            lock.unlock();
            QTimer::singleShot(kCloseLoopTickMs, &loop, &QEventLoop::quit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            lock.lock();
            m_pCloseLoop = nullptr;
        }
    }
    lock.unlock();
    if (m_pReaderThread) {
        m_pReaderThread->join();
        m_pReaderThread.reset();
    }
}

void CDppComm::CloseHandles() {
    CloseFd(m_hStopEvent);
    CloseFd(m_hWriteEvent);
    std::lock_guard lock(m_csComm);
    if (int fd = m_hDppComm.exchange(-1); fd >= 0) {
        ::close(fd);
    }
}

bool CDppComm::ClosePort() {
    g_bCommStopping = true;
    StopReader();
    CloseHandles();
    ++m_nGeneration;
    // A loss the reader met just before is still told.
    DeliverPendingLoss();
    m_bReaderStarted = false;
    g_bCommStopping = false;
    return true;
}

void CDppComm::SetNotifyWindow(IRxReceiver* pNotify) {
    m_pNotifyWnd = pNotify;
}

void CDppComm::QueueWrite(const std::uint8_t* pBytes, int nCount) {
    if (g_bCommStopping) {
        return;
    }
    if (m_hDppComm.load() < 0) {
        // After the device went away the operator has been told; later requests just go nowhere.
        if (!m_bPortLost) {
            qCritical("CDppComm::QueueWrite: assertion failed: m_hDppComm != 0 (no open port)");
        }
        return;
    }
    if (nCount < 0 || nCount > m_nSendBufferSize || (nCount > 0 && pBytes == nullptr)) {
        return;
    }
    {
        std::lock_guard lock(g_csCommSend);
        g_nCommBytesToSend = nCount;
        if (nCount > 0) {
            std::memcpy(m_pSendBuffer.get(), pBytes, static_cast<std::size_t>(nCount));
        }
    }
    SignalEvent(m_hWriteEvent);
}

bool CDppComm::SendPacket(std::span<const std::uint8_t> packet) {
    if (packet.size() < 6) {
        return true;
    }
    const std::size_t nTotal = FrameTotalLength(packet.data());
    // A length field that runs past the caller's buffer would send bytes that are not the frame.
    if (nTotal <= packet.size()) {
        QueueWrite(packet.data(), static_cast<int>(nTotal));
    }
    return true;
}

void CDppComm::ReportCommError(const char* pszCall, int nError, const std::string& strMore) {
    const Platform::ErrorReport error = BuildCommError(pszCall, nError, strMore);
    {
        std::lock_guard lock(m_csError);
        m_lastError = error;
    }
    if (m_onError) {
        m_onError(error);
    }
}

Platform::ErrorReport CDppComm::BuildCommError(const char* pszCall, int nError,
                                               const std::string& strMore) const {
    char buffer[256];
    // The GNU form: may return a static text instead of filling the buffer; safe on any thread.
    const std::string strSystem = std::string(strerror_r(nError, buffer, sizeof buffer)) + strMore;
    const int nSize = std::snprintf(nullptr, 0, "DppComm %s Error: \n%s\n", pszCall, strSystem.c_str());
    std::string text(static_cast<std::size_t>(std::max(nSize, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), "DppComm %s Error: \n%s\n", pszCall, strSystem.c_str());
    text.resize(static_cast<std::size_t>(std::max(nSize, 0)));
    return {std::move(text), "DppComm Error", Platform::MB_OK | Platform::MB_ICONSTOP, nError};
}

Platform::ErrorReport CDppComm::LastError() const {
    std::lock_guard lock(m_csError);
    return m_lastError;
}
