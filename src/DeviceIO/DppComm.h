#pragma once
// The serial transport: one RS232 port, one reader thread.
//
// The reader thread waits with poll() on the port and on two eventfds (stop, write). It performs
// the port's reads and the writes that the UI thread queues, and hands the bytes of each read to
// the receiver on the thread that opened the port, waiting until the receiver has taken them: no
// received byte is ever shared between threads and the reader never reads ahead of the receiver.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <termios.h>
#include <thread>

#include "DeviceIO/ComPortNames.h"
#include "Platform/MessageBox.h"

class IRxReceiver;
class QObject;
class QEventLoop;

// Event mask bit: a character was received. The only event the reader acts on.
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
    // Must be called on the thread that is to receive the bytes (the UI thread).
    // Only a terminal is opened (CComPortNames::OpenTerminal); GetOpenError says why an open failed.
    bool OpenPort(IRxReceiver* pNotify, int nPort, int nBaudRate, char chParity, int nDataBits, int nStopBits,
                  std::uint32_t dwEventMask, int nSendBufferSize);
    // The same for a device path (the terminal client's --serial PATH); the port number stays 0.
    bool OpenDevice(IRxReceiver* pNotify, const std::string& path, int nBaudRate, char chParity,
                    int nDataBits, int nStopBits, std::uint32_t dwEventMask, int nSendBufferSize);
    // The alias folder COMn names resolve in (CCommSettings::ConfigureComm sets it).
    void SetPortFolder(std::string folder) { m_strPortFolder = std::move(folder); }
    const std::string& PortFolder() const { return m_strPortFolder; }
    bool StartReader();
    // Stops the reader and closes the port; always true.
    bool ClosePort();
    // The next read goes to this receiver.
    void SetNotifyWindow(IRxReceiver* pNotify);

    // Copies the bytes into the send buffer and wakes the reader to write them; returns at once and
    // reports no outcome. A count above the send buffer sends nothing.
    void QueueWrite(const std::uint8_t* pBytes, int nCount);
    // Queues one frame; its length comes from its own length field. Always true.
    bool SendPacket(std::span<const std::uint8_t> packet);

    // Errors of the set-up steps, the reader and the writes: kept as the last error and handed to
    // the handler, on the thread where they happened (the reader's, for a lost device). The
    // program shows them as the "DppComm Error" box; without a handler they are only kept.
    void SetErrorHandler(Platform::ErrorHandler handler) { m_onError = std::move(handler); }
    Platform::ErrorReport LastError() const;

    // A port that vanishes (the device removed, the pseudo-terminal closed, the alias target gone)
    // is closed at once and reopened by the reader every kReopenIntervalMs from then on, by the
    // same COMn name (resolved again, so an alias may point elsewhere now) or the same path. The
    // handler hears of both on the receiving thread: false when the port went, true when it is
    // open again. Set before the port opens.
    static constexpr int kReopenIntervalMs = 2000;
    using TransportHandler = std::function<void(bool bPresent)>;
    void SetTransportHandler(TransportHandler handler) { m_onTransport = std::move(handler); }
    // Whether the first loss of an open also goes to the error handler (the "DppComm Error" box
    // of the program); later losses of the same open never do. The terminal client says it in
    // its own words instead.
    void SetReportLoss(bool bReport) { m_bReportLoss = bReport; }
    // True from a loss until the port is open again (or closed by the owner).
    bool IsPortLost() const { return m_bPortLost; }
    // "COMn", or the path the port was opened by.
    const std::string& PortName() const { return m_strPortName; }
    // The system error of the last loss (0 before any).
    int LossError() const { return m_nLossError; }

    int GetPortNumber() const { return m_nPortNumber; }
    // Why the last open failed; PortOpenError::None after a successful one.
    PortOpenError GetOpenError() const { return m_openError; }
    bool IsReaderStarted() const { return m_bReaderStarted; }
    // True only while ClosePort or a reopen stops the reader.
    bool IsStopping() const { return g_bCommStopping; }
    // False before an open, after ClosePort and once the device has gone away.
    bool IsPortOpen() const { return m_hDppComm.load() >= 0; }

private:
    struct HandOver;

    bool Open(IRxReceiver* pNotify, const std::string& path, int nPort, int nBaudRate, char chParity,
              int nDataBits, int nStopBits, std::uint32_t dwEventMask, int nSendBufferSize);
    void ReaderThread();
    void ReadAvailable();
    void WriteQueued();
    void HandOverBytes(const std::uint8_t* pBytes, int nCount);
    void OnHandOver(const std::shared_ptr<HandOver>& pHandOver);
    void PortLost(const char* pszCall, int nError);
    bool TryReopen();
    void OnTransportChange(bool bPresent, unsigned nGeneration);
    void DeliverPendingLoss();
    Platform::ErrorReport BuildCommError(const char* pszCall, int nError, const std::string& strMore) const;
    void StopReader();
    void CloseHandles();
    void Purge();
    bool WaitWritable(int nTimeoutMs);
    void ReportCommError(const char* pszCall, int nError, const std::string& strMore = {});

    // Once module-wide, these three keep their long-standing names: the stopping flag written by
    // the UI thread and polled by the reader between steps, the count of queued bytes, and the
    // lock over it and the send buffer (the UI thread fills them, the reader takes them).
    std::atomic<bool> g_bCommStopping{false};
    int g_nCommBytesToSend = 0; // guarded by g_csCommSend
    std::mutex g_csCommSend;

    std::unique_ptr<std::thread> m_pReaderThread;
    std::mutex m_csComm; // every read, write and purge on the port, and the open sequence
    std::atomic<bool> m_bReaderAlive{false};
    int m_hStopEvent = -1;
    std::atomic<int> m_hDppComm{-1};
    int m_hWriteEvent = -1;
    pollfd m_waitHandles[3] = {}; // stop, port, write
    CommTimeouts m_timeouts;
    termios m_commState = {};
    IRxReceiver* m_pNotifyWnd = nullptr; // read and written on the receiving thread only
    std::unique_ptr<std::uint8_t[]> m_pSendBuffer;
    std::unique_ptr<std::uint8_t[]> m_pWriteBuffer; // the reader's copy of the queued bytes
    std::uint32_t m_dwEventMask = 0;
    int m_nSendBufferSize = 0;
    int m_nPortNumber = 0;
    std::string m_strPortFolder;
    Platform::ErrorHandler m_onError; // set before the port opens
    mutable std::mutex m_csError;
    Platform::ErrorReport m_lastError; // guarded by m_csError
    std::string m_strPortName;         // "COMn", or the device path that OpenDevice opened
    PortOpenError m_openError = PortOpenError::None;
    bool m_bReaderStarted = false;
    std::atomic<bool> m_bPortLost{false};

    // Recovery. Written by Open before the reader starts, then read by the reader only.
    std::string m_strReopenPath; // the path of OpenDevice
    std::string m_strReopenFolder;
    int m_nReopenPort = 0;
    bool m_bLineSettings = false; // m_commState holds the line settings to apply again
    bool m_bLossReported = false; // reader only, reset by Open
    std::chrono::steady_clock::time_point m_nextReopen;
    std::atomic<int> m_nLossError{0};
    TransportHandler m_onTransport; // set before the port opens
    bool m_bReportLoss = true;
    std::optional<Platform::ErrorReport> m_pendingLoss; // guarded by m_csError
    unsigned m_nGeneration = 0; // counts opens and closes (receiving thread), so late notices are dropped

    // Hand-over to the receiving thread and the close handshake.
    QObject* m_pContext = nullptr; // lives on the receiving thread
    std::mutex m_csHandOver;
    std::condition_variable m_cvHandOver;
    bool m_bStopHandOver = false;       // guarded by m_csHandOver
    QEventLoop* m_pCloseLoop = nullptr; // guarded by m_csHandOver
};
