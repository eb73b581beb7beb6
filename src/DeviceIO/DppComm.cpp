#include "DeviceIO/DppComm.h"

#include <QObject>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/PortNotifier.h"
#include "DeviceIO/RxReceiver.h"
#include "Platform/MessageBox.h"
#include "Protocol/Packet.h"

namespace {

constexpr std::uint32_t kPortTimeoutMs = 1000;
constexpr std::uint64_t kLongestWriteMs = std::uint64_t{24} * 3600 * 1000;

bool IsLossError(int nError) {
    return nError == EIO || nError == ENXIO || nError == ENODEV || nError == EBADF;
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

CDppComm::CDppComm() = default;

CDppComm::~CDppComm() {
    ClosePortHandle();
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
    MakeEventObjects();
    ClosePortHandle();
    m_bReaderStarted = false;
    // A loss of the previous open is still told, and its late notices no longer count.
    DeliverPendingLoss();
    ++m_nGeneration;
    m_bLossReported = false;
    m_bLineSettings = false;
    m_bPortLost = false;
    m_nReopenPort = nPort;
    m_strReopenPath = nPort > 0 ? std::string() : path;
    m_strReopenFolder = m_strPortFolder;

    m_pNotifyWnd = pNotify;
    nSendBufferSize = std::max(nSendBufferSize, 0);
    m_pSendBuffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(nSendBufferSize) + 1);
    m_nSendBufferSize = nSendBufferSize;
    g_nCommBytesToSend = 0;
    m_dwEventMask = dwEventMask;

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
    m_bFoundState = tcgetattr(fd, &m_foundState) == 0;
    AttachPort(fd);
    m_nPortNumber = nPort;
    m_strPortName = nPort > 0 ? CComPortNames::PortName(nPort) : path;
    m_timeouts = {kPortTimeoutMs, kPortTimeoutMs, kPortTimeoutMs, kPortTimeoutMs, kPortTimeoutMs};

    [&] {
        // Reads never block (the descriptor is non-blocking and read only when the notifier says
        // so), so the read interval only shapes VTIME; the write time-outs bound each queued write.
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
        // SetCommMask: the mask is kept and decides whether the port is read; nothing to tell the driver.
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

// The notifiers and timers live on the thread that opens the port; a port opened on another thread
// later gets new ones there.
void CDppComm::MakeEventObjects() {
    if (m_pContext != nullptr && m_pContext->thread() == QThread::currentThread()) {
        return;
    }
    ClosePortHandle();
    m_pContext = std::make_unique<QObject>();
    m_pReadNotifier = new CPortNotifier(
        QSocketNotifier::Read, [this] { ReadAvailable(); }, m_pContext.get());
    m_pReadNotifier->setEnabled(false);
    m_pWriteNotifier = new CPortNotifier(
        QSocketNotifier::Write, [this] { WriteMore(); }, m_pContext.get());
    m_pWriteNotifier->setEnabled(false);
    m_pWriteTimer = new QTimer(m_pContext.get());
    m_pWriteTimer->setSingleShot(true);
    // Like a write time-out: the rest of the write is dropped silently.
    QObject::connect(m_pWriteTimer, &QTimer::timeout, m_pContext.get(), [this] { StopWriting(); });
    m_pReopenTimer = new QTimer(m_pContext.get());
    m_pReopenTimer->setInterval(kReopenIntervalMs);
    QObject::connect(m_pReopenTimer, &QTimer::timeout, m_pContext.get(), [this] { TryReopen(); });
}

void CDppComm::MoveToThread(QThread* pThread) {
    if (m_pContext != nullptr) {
        m_pContext->moveToThread(pThread);
    }
}

void CDppComm::AttachPort(int fd) {
    m_hDppComm = fd;
    m_pReadNotifier->setSocket(fd); // disabled until UpdateReadNotifier says otherwise
    m_pWriteNotifier->setSocket(fd);
    UpdateReadNotifier();
}

// Stops every use of the port and closes it; the reopen timer stops too.
void CDppComm::ClosePortHandle() {
    if (m_pContext != nullptr) {
        StopWriting();
        m_pReadNotifier->setEnabled(false);
        m_pReopenTimer->stop();
    }
    if (m_hDppComm >= 0) {
        if (m_bFoundState) {
            tcsetattr(m_hDppComm, TCSANOW, &m_foundState);
        }
        ::close(m_hDppComm);
        m_hDppComm = -1;
    }
    m_bFoundState = false;
}

void CDppComm::UpdateReadNotifier() {
    if (m_pReadNotifier == nullptr) {
        return;
    }
    // Only the receiver's own nested loops (a box or a wait inside OnRxBytes) hold the reads: a
    // box shown from elsewhere, such as the loss box, must not keep a reopened port's replies out.
    const bool bRead =
        m_bReaderStarted && m_hDppComm >= 0 && (m_dwEventMask & EV_RXCHAR) != 0 && !m_bDelivering;
    if (m_pReadNotifier->isEnabled() != bRead) {
        m_pReadNotifier->setEnabled(bRead);
    }
}

bool CDppComm::StartReader() {
    MakeEventObjects();
    // Bytes that came before the start are not part of any exchange.
    Purge();
    m_bReaderStarted = true;
    UpdateReadNotifier();
    return true;
}

void CDppComm::ReadAvailable() {
    if (m_bDelivering) {
        // Activated from a nested event loop inside the receiver: the bytes wait until it returns.
        UpdateReadNotifier();
        return;
    }
    const ssize_t n = ::read(m_hDppComm, m_readBuffer.data(), m_readBuffer.size());
    if (n > 0) {
        if (m_pNotifyWnd != nullptr) {
            m_bDelivering = true;
            m_pNotifyWnd->OnRxBytes(
                std::span<const std::uint8_t>(m_readBuffer.data(), static_cast<std::size_t>(n)));
            m_bDelivering = false;
            UpdateReadNotifier(); // the receiver may have closed the port, or a nested loop paused it
        }
        return;
    }
    const int nError = n < 0 ? errno : EIO;
    if (nError == EAGAIN || nError == EINTR) {
        return; // a purge took the bytes, or the notice was stale
    }
    // End of file or a read error on a port that was called readable: the device is gone (a
    // pseudo-terminal's other side closed, an adapter unplugged). Waiting on it again would spin.
    PortLost("ReadFile()", nError);
}

// A new request: the purge discards received bytes not read yet and output not sent yet, so it
// never meets the rest of an earlier exchange.
void CDppComm::WriteQueued() {
    StopWriting();
    Purge();
    m_nBytesWritten = 0;
    WriteMore();
}

void CDppComm::WriteMore() {
    while (m_nBytesWritten < g_nCommBytesToSend) {
        const ssize_t n = ::write(m_hDppComm, m_pSendBuffer.get() + m_nBytesWritten,
                                  static_cast<std::size_t>(g_nCommBytesToSend - m_nBytesWritten));
        if (n > 0) {
            m_nBytesWritten += static_cast<int>(n);
            continue;
        }
        const int nError = n < 0 ? errno : EIO;
        if (nError == EINTR) {
            continue;
        }
        if (nError == EAGAIN) {
            // The rest goes when the port has room, within the write time-outs of the whole count.
            if (!m_pWriteNotifier->isEnabled()) {
                const std::uint64_t budget = std::min<std::uint64_t>(
                    std::uint64_t{m_timeouts.nWriteTotalTimeoutMultiplier} * g_nCommBytesToSend +
                        m_timeouts.nWriteTotalTimeoutConstant,
                    kLongestWriteMs);
                m_pWriteTimer->start(static_cast<int>(budget));
                m_pWriteNotifier->setEnabled(true);
            }
            return;
        }
        StopWriting();
        if (IsLossError(nError)) {
            PortLost("WriteFile()", nError);
        } else {
            // Told from the event loop: QueueWrite reports nothing to its caller.
            const unsigned nGeneration = m_nGeneration;
            Post([this, nError, nGeneration] {
                if (nGeneration == m_nGeneration) {
                    ReportCommError("WriteFile()", nError);
                }
            });
        }
        return;
    }
    StopWriting();
}

void CDppComm::StopWriting() {
    if (m_pWriteNotifier != nullptr && m_pWriteNotifier->isEnabled()) {
        m_pWriteNotifier->setEnabled(false);
        m_pWriteTimer->stop();
    }
}

void CDppComm::PortLost(const char* pszCall, int nError) {
    ClosePortHandle();
    m_bPortLost = true;
    m_nLossError = nError;
    m_lastReopenTry = std::chrono::steady_clock::now();
    m_pReopenTimer->start();
    // Only the first loss of an open is told; one that comes back and goes again shows in the
    // link's state, not in another box.
    Platform::ErrorReport error = BuildCommError(
        pszCall, nError, "\n" + m_strPortName + " is no longer available and has been closed.");
    m_lastError = error;
    if (!m_bLossReported && m_bReportLoss) {
        m_pendingLoss = std::move(error);
    }
    m_bLossReported = true;
    // Told from the event loop, so that the owner's state and the box never come from inside a
    // read or a write.
    const unsigned nGeneration = m_nGeneration;
    Post([this, nGeneration] {
        if (nGeneration != m_nGeneration) {
            return; // the owner has closed or reopened the port since
        }
        // The owner's state first: the box below keeps this call open until it is answered.
        if (m_onTransport) {
            m_onTransport(false);
        }
        DeliverPendingLoss();
    });
}

void CDppComm::ReopenIfDue() {
    if (m_bPortLost &&
        std::chrono::steady_clock::now() - m_lastReopenTry >= std::chrono::milliseconds(kReopenIntervalMs)) {
        TryReopen();
    }
}

void CDppComm::TryReopen() {
    m_lastReopenTry = std::chrono::steady_clock::now();
    const std::string path =
        m_nReopenPort > 0 ? CComPortNames::ResolvePort(m_nReopenPort, m_strReopenFolder) : m_strReopenPath;
    const int fd = CComPortNames::OpenTerminal(path);
    if (fd < 0) {
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        ::close(fd);
        return;
    }
    termios found{};
    const bool bFound = tcgetattr(fd, &found) == 0;
    if (m_bLineSettings && tcsetattr(fd, TCSANOW, &m_commState) != 0) {
        if (bFound) {
            tcsetattr(fd, TCSANOW, &found);
        }
        ::close(fd);
        return;
    }
    m_foundState = found;
    m_bFoundState = bFound;
    const int lines = TIOCM_RTS | TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &lines);
    m_pReopenTimer->stop();
    m_bPortLost = false;
    AttachPort(fd);
    Purge();
    if (m_onTransport) {
        m_onTransport(true);
    }
}

void CDppComm::Post(std::function<void()> notice) {
    QMetaObject::invokeMethod(m_pContext.get(), std::move(notice), Qt::QueuedConnection);
}

void CDppComm::DeliverPendingLoss() {
    std::optional<Platform::ErrorReport> error;
    error.swap(m_pendingLoss);
    if (error && m_onError) {
        m_onError(*error);
    }
}

void CDppComm::Purge() {
    if (m_hDppComm >= 0) {
        tcflush(m_hDppComm, TCIOFLUSH);
    }
}

bool CDppComm::ClosePort() {
    g_bCommStopping = true;
    ClosePortHandle();
    ++m_nGeneration;
    // A loss met just before is still told.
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
    if (m_hDppComm < 0) {
        // After the device went away the operator has been told; later requests just go nowhere.
        if (!m_bPortLost) {
            qCritical("CDppComm::QueueWrite: assertion failed: m_hDppComm != 0 (no open port)");
        }
        return;
    }
    if (nCount < 0 || nCount > m_nSendBufferSize || (nCount > 0 && pBytes == nullptr)) {
        return;
    }
    g_nCommBytesToSend = nCount;
    if (nCount > 0) {
        std::memcpy(m_pSendBuffer.get(), pBytes, static_cast<std::size_t>(nCount));
    }
    WriteQueued();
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
    m_lastError = BuildCommError(pszCall, nError, strMore);
    if (m_onError) {
        m_onError(m_lastError);
    }
}

Platform::ErrorReport CDppComm::BuildCommError(const char* pszCall, int nError,
                                               const std::string& strMore) const {
    char buffer[256];
    // The GNU form: may return a static text instead of filling the buffer.
    const std::string strSystem = std::string(strerror_r(nError, buffer, sizeof buffer)) + strMore;
    const int nSize = std::snprintf(nullptr, 0, "DppComm %s Error: \n%s\n", pszCall, strSystem.c_str());
    std::string text(static_cast<std::size_t>(std::max(nSize, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), "DppComm %s Error: \n%s\n", pszCall, strSystem.c_str());
    text.resize(static_cast<std::size_t>(std::max(nSize, 0)));
    return {std::move(text), "DppComm Error", Platform::MB_OK | Platform::MB_ICONSTOP, nError};
}
