#pragma once
// The serial transport: one RS232 port, served by the event loop of the thread that opened it (the
// UI thread).
//
// A notifier on the port descriptor drives the reads: each activation reads once and hands the
// bytes straight to the receiver, which reassembles them byte by byte. Nothing is read ahead of the
// receiver, kept in a queue or shared with another thread. While the receiver is still busy with a
// read (a box or another nested event loop inside it), the port is not read: the bytes wait in the
// driver. A box shown from outside the receiver does not pause the reads. A write purges the port and goes
// out at once without blocking; the rest of a partial write follows when the port can take it, within the
// write time-outs.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <termios.h>

#include "DeviceIO/ComPortNames.h"
#include "Platform/MessageBox.h"

class IRxReceiver;
class QObject;
class QSocketNotifier;
class QThread;
class QTimer;

// Event mask bit: a character was received. The only event the transport reads on.
constexpr std::uint32_t EV_RXCHAR = 0x0001;

// Port time-outs in milliseconds.
struct CommTimeouts {
    std::uint32_t nReadIntervalTimeout = 0;
    std::uint32_t nReadTotalTimeoutMultiplier = 0;
    std::uint32_t nReadTotalTimeoutConstant = 0;
    std::uint32_t nWriteTotalTimeoutMultiplier = 0;
    std::uint32_t nWriteTotalTimeoutConstant = 0;
};

class CDppComm {
public:
    CDppComm();
    CDppComm(const CDppComm&) = delete;
    CDppComm& operator=(const CDppComm&) = delete;
    virtual ~CDppComm();

    // Opens COMn exclusively and sets it up (time-outs, event mask, line settings with RTS held on),
    // then purges both directions. False, with port number 0 and no message, when the port does not
    // open; true once it is open, even if a set-up step failed (that step is reported in a box).
    // Must be called on the thread that is to receive the bytes (the UI thread); every other call
    // is made there too.
    // Only a terminal is opened (CComPortNames::OpenTerminal); GetOpenError says why an open failed.
    bool OpenPort(IRxReceiver* pNotify, int nPort, int nBaudRate, char chParity, int nDataBits, int nStopBits,
                  std::uint32_t dwEventMask, int nSendBufferSize);
    // The same for a device path (the terminal client's --serial PATH); the port number stays 0.
    bool OpenDevice(IRxReceiver* pNotify, const std::string& path, int nBaudRate, char chParity,
                    int nDataBits, int nStopBits, std::uint32_t dwEventMask, int nSendBufferSize);
    // Hands the port's notifiers and timers to `pThread` (nullptr: to no thread, from where any
    // thread may take them), open or not; called on the thread they live on, which then no
    // longer reads the port.
    void MoveToThread(QThread* pThread);
    // The alias folder COMn names resolve in (CCommSettings::ConfigureComm sets it).
    void SetPortFolder(std::string folder) { m_strPortFolder = std::move(folder); }
    const std::string& PortFolder() const { return m_strPortFolder; }
    // Starts reading the port (after a purge); true.
    bool StartReader();
    // Stops reading and closes the port; always true.
    bool ClosePort();
    // The next read goes to this receiver.
    void SetNotifyWindow(IRxReceiver* pNotify);

    // Purges the port and writes the bytes; returns at once and reports no outcome. A count above
    // the send buffer sends nothing.
    void QueueWrite(const std::uint8_t* pBytes, int nCount);
    // Queues one frame; its length comes from its own length field. Always true.
    bool SendPacket(std::span<const std::uint8_t> packet);

    // Errors of the set-up steps, the reads and the writes: kept as the last error and handed to
    // the handler on the receiving thread (those of reads and writes from its event loop, never
    // from inside QueueWrite). The program shows them as the "DppComm Error" box; without a
    // handler they are only kept.
    void SetErrorHandler(Platform::ErrorHandler handler) { m_onError = std::move(handler); }
    Platform::ErrorReport LastError() const { return m_lastError; }

    // A port that vanishes (the device removed, the pseudo-terminal closed, the alias target gone)
    // is closed at once and reopened every kReopenIntervalMs from then on, by the same COMn name
    // (resolved again, so an alias may point elsewhere now) or the same path. The handler hears of
    // both from the event loop: false when the port went, true when it is open again. Set before
    // the port opens.
    static constexpr int kReopenIntervalMs = 2000;
    using TransportHandler = std::function<void(bool bPresent)>;
    void SetTransportHandler(TransportHandler handler) { m_onTransport = std::move(handler); }
    // Whether the first loss of an open also goes to the error handler (the "DppComm Error" box
    // of the program); later losses of the same open never do. The terminal client says it in
    // its own words instead.
    void SetReportLoss(bool bReport) { m_bReportLoss = bReport; }
    // True from a loss until the port is open again.
    bool IsPortLost() const { return m_bPortLost; }
    // The reopening the timer makes every kReopenIntervalMs, made now if one is due, for an owner
    // whose thread runs the port's events only while it calls (the timer then never comes round).
    void ReopenIfDue();
    // "COMn", or the path the port was opened by.
    const std::string& PortName() const { return m_strPortName; }
    // The system error of the last loss (0 before any).
    int LossError() const { return m_nLossError; }

    int GetPortNumber() const { return m_nPortNumber; }
    // Why the last open failed; PortOpenError::None after a successful one.
    PortOpenError GetOpenError() const { return m_openError; }
    bool IsReaderStarted() const { return m_bReaderStarted; }
    // True only while ClosePort runs.
    bool IsStopping() const { return g_bCommStopping; }
    // False before an open, after ClosePort and once the device has gone away.
    bool IsPortOpen() const { return m_hDppComm >= 0; }

private:
    bool Open(IRxReceiver* pNotify, const std::string& path, int nPort, int nBaudRate, char chParity,
              int nDataBits, int nStopBits, std::uint32_t dwEventMask, int nSendBufferSize);
    void MakeEventObjects();
    void AttachPort(int fd);
    void ClosePortHandle();
    void UpdateReadNotifier();
    void ReadAvailable();
    void WriteQueued();
    void WriteMore();
    void StopWriting();
    void PortLost(const char* pszCall, int nError);
    void TryReopen();
    void Post(std::function<void()> notice);
    void DeliverPendingLoss();
    Platform::ErrorReport BuildCommError(const char* pszCall, int nError, const std::string& strMore) const;
    void Purge();
    void ReportCommError(const char* pszCall, int nError, const std::string& strMore = {});

    // The long-standing names: the stopping flag, set while ClosePort runs, and the count of
    // queued bytes in the send buffer.
    bool g_bCommStopping = false;
    int g_nCommBytesToSend = 0;

    int m_hDppComm = -1;
    CommTimeouts m_timeouts;
    termios m_commState = {};
    // The terminal's settings as the open found them, given back when the port is closed (a
    // terminal in use, /dev/tty included, is left as it was).
    termios m_foundState = {};
    bool m_bFoundState = false;
    IRxReceiver* m_pNotifyWnd = nullptr;
    std::unique_ptr<std::uint8_t[]> m_pSendBuffer;
    std::uint32_t m_dwEventMask = 0;
    int m_nSendBufferSize = 0;
    int m_nPortNumber = 0;
    bool m_bReaderStarted = false;
    std::string m_strPortFolder;
    Platform::ErrorHandler m_onError; // set before the port opens
    Platform::ErrorReport m_lastError;
    std::string m_strPortName; // "COMn", or the device path that OpenDevice opened
    PortOpenError m_openError = PortOpenError::None;

    // The event loop's side. The context owns the notifiers and timers and lives on the receiving
    // thread; queued notices go through it.
    std::unique_ptr<QObject> m_pContext;
    QSocketNotifier* m_pReadNotifier = nullptr;
    QSocketNotifier* m_pWriteNotifier = nullptr; // only while a partial write waits for room
    QTimer* m_pWriteTimer = nullptr;             // the time-out budget of that write
    QTimer* m_pReopenTimer = nullptr;            // only while the port is lost
    bool m_bDelivering = false;                  // the receiver has the bytes of the last read
    int m_nBytesWritten = 0;                     // of the queued bytes
    std::array<std::uint8_t, 4096> m_readBuffer{};

    // Recovery, set up by each open.
    std::string m_strReopenPath; // the path of OpenDevice
    std::string m_strReopenFolder;
    int m_nReopenPort = 0;
    bool m_bLineSettings = false; // m_commState holds the line settings to apply again
    bool m_bLossReported = false;
    bool m_bPortLost = false;
    std::chrono::steady_clock::time_point m_lastReopenTry; // the loss, then each reopening tried
    int m_nLossError = 0;
    TransportHandler m_onTransport; // set before the port opens
    bool m_bReportLoss = true;
    std::optional<Platform::ErrorReport> m_pendingLoss;
    unsigned m_nGeneration = 0; // counts opens and closes, so that late notices are dropped
};
