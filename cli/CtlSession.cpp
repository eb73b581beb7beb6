#include "CtlSession.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/SimUsbBackend.h"

namespace {

int g_hInterruptPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_hInterruptPipe[1], &byte, 1);
    errno = saved;
}

std::string SecondsText(int milliseconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", milliseconds / 1000.0);
    return text;
}

// Why a device node did not open, for the message (OpenPort itself says nothing).
std::string OpenFailureReason(PortOpenError error, const std::string& path) {
    switch (error) {
    case PortOpenError::NoDevice:
        return path.empty() ? "no device is mapped to that name" : "no such device";
    case PortOpenError::NoPermission:
        return "no permission";
    case PortOpenError::Busy:
        return "in use by another program";
    default:
        return "it could not be opened";
    }
}

} // namespace

CCtlSession::CCtlSession(const CtlOptions& options)
    : m_options(options), m_link(m_settings, m_comm, m_socket, m_usb) {
    ResetLinkState();
    m_link.ResetResults();
    m_settings.m_nCurrentInterface = 0xFF; // nothing is sent before a transport is open
    m_link.m_bSavePackets = options.bCapture;
}

CCtlSession::~CCtlSession() {
    m_link.m_onPacket = nullptr;
    if (m_bSerialOpen) {
        m_comm.ClosePort();
    }
    m_socket.Close();
    m_usb.CloseDevice();
    if (m_pInterruptNotifier != nullptr) {
        delete m_pInterruptNotifier;
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
    }
}

bool CCtlSession::ApplySettings(std::string& strError) {
    return m_settings.ApplyNetworkOptions(m_options.networkArgs, strError);
}

bool CCtlSession::Open(std::string& strError) {
    switch (m_options.transport) {
    case CtlTransport::Udp:
        return OpenUdp(strError);
    case CtlTransport::Serial:
        return OpenSerial(strError);
    case CtlTransport::Usb:
        return OpenUsb(strError);
    case CtlTransport::None:
        break;
    }
    strError = "no transport chosen";
    return false;
}

bool CCtlSession::OpenUdp(std::string& strError) {
    if (!m_socket.OpenSocket(&m_link)) {
        strError = "cannot open a UDP socket";
        return false;
    }
    m_settings.ConfigureSocket(m_socket);
    m_socket.m_dwRemoteAddress = m_options.dwUdpAddress;
    if (m_options.nUdpPort != 0) {
        m_socket.m_nRemotePort = m_options.nUdpPort;
        m_settings.m_nDevicePort = m_options.nUdpPort;
    }
    m_settings.m_nCurrentInterface = INTERFACE_ETHERNET;
    return true;
}

bool CCtlSession::OpenSerial(std::string& strError) {
    const int nPort = m_options.nSerialPort;
    const std::string path = nPort != 0 ? CComPortNames::ResolvePort(nPort) : m_options.strSerialPath;
    // A device path opens as a COMn name would (same checks, locking and line set-up), and is named
    // by that path in every message.
    const bool bOpen =
        nPort != 0 ? m_comm.OpenPort(&m_link, nPort, m_settings.m_nBaudRate, 'N', 8, 1, EV_RXCHAR, 4096)
                   : m_comm.OpenDevice(&m_link, path, m_settings.m_nBaudRate, 'N', 8, 1, EV_RXCHAR, 4096);
    const std::string name = nPort != 0 ? CComPortNames::PortName(nPort) + " (" + path + ")" : path;
    if (!bOpen) {
        if (m_comm.GetOpenError() == PortOpenError::NotATerminal) {
            strError = "not a serial port: " + path +
                       (nPort != 0 ? " (" + CComPortNames::PortName(nPort) + ")" : "");
            m_nOpenFailureCode = CTL_EXIT_USAGE;
        } else {
            strError =
                "cannot open the serial port " + name + ": " + OpenFailureReason(m_comm.GetOpenError(), path);
        }
        return false;
    }
    m_bSerialOpen = true;
    if (!m_comm.StartReader()) {
        strError = "cannot start reading the serial port " + name;
        return false;
    }
    m_settings.m_nCurrentInterface = INTERFACE_RS232;
    return true;
}

bool CCtlSession::OpenUsb(std::string& strError) {
    if (m_options.bUsbSim) {
        m_usb.SetBackend(std::make_unique<CSimUsbBackend>(m_options.nUsbSimDevices));
    }
    const int nCount = m_usb.CountUsbDevices();
    if (nCount <= 0) {
        strError = "no USB instrument found";
        return false;
    }
    if (m_options.nUsbDevice > nCount) {
        strError = "USB device " + std::to_string(m_options.nUsbDevice) + " is not present (" +
                   std::to_string(nCount) + " found)";
        return false;
    }
    const int result = m_usb.ConnectDevice(m_options.nUsbDevice - 1);
    if (result == CUsbDevice::kConnectFailed) {
        strError = "cannot connect to USB device " + std::to_string(m_options.nUsbDevice);
        switch (m_usb.LastError()) {
        case USB_ERROR_ACCESS:
            strError += ": no permission (is the udev rule installed?)";
            break;
        case USB_ERROR_BUSY:
            strError += ": in use by another program";
            break;
        default:
            break;
        }
        return false;
    }
    m_usb.m_nSelectedDevice = m_options.nUsbDevice;
    m_usb.m_nDeviceCount = nCount;
    m_settings.m_nCurrentInterface = INTERFACE_USB;
    return true;
}

std::string CCtlSession::LocalConnectionText() const {
    if (m_options.transport == CtlTransport::Usb) {
        char text[64];
        std::snprintf(text, sizeof text, "USB Device %d of %d", m_usb.m_nSelectedDevice,
                      m_usb.m_nDeviceCount);
        return text;
    }
    return "RS232 - " + (m_options.nSerialPort != 0 ? CComPortNames::PortName(m_options.nSerialPort)
                                                    : m_options.strSerialPath);
}

bool CCtlSession::WaitFor(int milliseconds, const std::function<bool()>& done) {
    if (done && done()) {
        return true;
    }
    if (m_bInterrupted) {
        return false;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(milliseconds);
    QEventLoop* pOuter = m_pLoop;
    m_pLoop = &loop;
    // Re-checked after every wake-up: a reply handled in the loop quits it through m_pLoop.
    while (timer.isActive() && !m_bInterrupted && !(done && done())) {
        loop.exec();
    }
    m_pLoop = pOuter;
    return done && done();
}

bool CCtlSession::Exchange(const std::function<void()>& send,
                           const std::function<bool(PacketKind, const RxPacket&)>& accept,
                           std::string& strError) {
    bool bTaken = false;
    bool bUnreadable = false;
    m_link.m_onPacket = [&](PacketKind kind, const RxPacket& packet) {
        if (bTaken) {
            return;
        }
        if (kind == PK_ERROR) {
            bUnreadable = true;
        } else if (accept(kind, packet)) {
            bTaken = true;
        }
        if (bTaken && m_pLoop != nullptr) {
            m_pLoop->quit();
        }
    };
    const int nAttempts = m_options.nRetries + 1;
    for (int attempt = 0; attempt < nAttempts && !bTaken && !m_bInterrupted; ++attempt) {
        send();
        // USB answers inside the send, after its own pipe time-out: nothing more to wait for.
        if (m_settings.m_nCurrentInterface != INTERFACE_USB) {
            WaitFor(m_options.nTimeoutMs, [&] { return bTaken; });
        }
    }
    m_link.m_onPacket = nullptr;
    if (!m_link.m_strCaptureMessage.empty()) {
        std::fprintf(stderr, "qmd416ctl: %s", m_link.m_strCaptureMessage.c_str());
        m_link.m_strCaptureMessage.clear();
        m_bCaptureFailed = true;
    }
    if (bTaken) {
        return true;
    }
    if (m_bInterrupted) {
        strError = "interrupted";
        return false;
    }
    strError = "no reply from the instrument";
    if (m_settings.m_nCurrentInterface != INTERFACE_USB) {
        strError += " within " + SecondsText(m_options.nTimeoutMs);
    }
    strError += nAttempts == 1 ? "" : " (" + std::to_string(nAttempts) + " attempts)";
    if (bUnreadable) {
        strError += "; replies came but failed their checks (Receive Error)";
    }
    return false;
}

void CCtlSession::CatchInterrupts() {
    if (m_pInterruptNotifier != nullptr) {
        return;
    }
    if (g_hInterruptPipe[0] < 0 && ::pipe2(g_hInterruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    m_pInterruptNotifier = new QSocketNotifier(g_hInterruptPipe[0], QSocketNotifier::Read);
    QObject::connect(m_pInterruptNotifier, &QSocketNotifier::activated, [this] { OnInterrupt(); });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

void CCtlSession::OnInterrupt() {
    char buffer[16];
    while (::read(g_hInterruptPipe[0], buffer, sizeof buffer) > 0) {
    }
    m_bInterrupted = true;
    if (m_pLoop != nullptr) {
        m_pLoop->quit();
    }
}
