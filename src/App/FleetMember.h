#pragma once
// One instrument of the fleet: its own session, polled once a second with the link watched, and
// what the fleet's list shows of it. A USB instrument's session runs on a thread of its own,
// whose transfers (with their pause between write and read) never hold up the window; the list
// hears of each poll by a queued call. Serial and network sessions run on the window's thread,
// where their replies arrive without blocking anything.
//
// A window that shows the session itself (the status page and the windows it opens) needs it on
// the window's thread: Attach brings it there and stops the fleet's own poll, the page polling in
// its place; Detach hands it back.

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "App/FleetList.h"
#include "App/LinkLog.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/InstrumentSession.h"
#include "Status/AlarmCells.h"
#include "Status/ChannelLights.h"
#include "Status/LinkHealth.h"

class IUsbBackend;

// What the list shows of one instrument, taken on the session's thread after each poll.
struct FleetSnapshot {
    bool bOpen = false;
    std::string strProblem; // why it is not open, or what the link's banner says; empty when live
    LinkState state = LinkState::Connecting;
    ChannelLights lights{};  // all dark without a status of this link, and while it is lost
    std::size_t nAlarms = 0; // alarms active in the newest status
    bool bHasStatus = false;
    std::uint32_t nSerialNumber = 0;
    std::int16_t nBoardTemp = 0;   // degrees C
    float fMaxDetectorTemp = 0.0f; // K, the warmest of the seven detectors
    std::int16_t nCurrent = 0;     // mA
    std::int16_t nHv1Setting = 0;  // V
    std::uint64_t nPolls = 0;      // polls the fleet made
    std::string strTable;          // the newest status as the status page's table shows it
    AlarmMarks marks;              // the channels in alarm in it
};

class CFleetMember : public QObject {
    Q_OBJECT

public:
    using UsbBackendFactory = std::function<std::unique_ptr<IUsbBackend>()>;

    // `settings` gives the network settings, the serial alias folder and the baud rate;
    // `usbBackend` makes the USB access for a USB entry (the libusb one when empty).
    // `bUsbOwnThread` false keeps a USB session on the window's thread (what the threads save
    // is measured against that).
    CFleetMember(FleetEntry entry, const CCommSettings& settings, const UsbBackendFactory& usbBackend,
                 bool bUsbOwnThread = true, QObject* pParent = nullptr);
    ~CFleetMember() override;
    CFleetMember(const CFleetMember&) = delete;
    CFleetMember& operator=(const CFleetMember&) = delete;

    const FleetEntry& Entry() const { return m_entry; }
    void Rename(const std::string& strName) { m_entry.strName = strName; }
    // Opens the instrument and starts the once-a-second poll.
    void Start();
    const FleetSnapshot& Snapshot() const { return m_snapshot; }
    // True when the session runs on a thread of its own now.
    bool OnWorkerThread() const { return m_pThread != nullptr && !m_bAttached; }
    QThread* SessionThread() const;

    // The session, for the window's thread while attached (or when it never leaves that thread).
    CInstrumentSession& Session() { return *m_pSession; }
    bool IsAttached() const { return m_bAttached; }
    void Attach();
    void Detach();
    // The fleet's own handling of transport failures (the row's problem, no box), again after a
    // window that showed them as boxes.
    void TakeBackErrors();
    // Runs `work` on the session's thread and waits for it (tests that act on the instrument).
    void RunOnSessionThread(const std::function<void(CInstrumentSession&)>& work);

    static constexpr int kPollPeriodMs = 1000;

signals:
    // A new snapshot is in Snapshot() (on the window's thread).
    void Changed();

private:
    // On the session's thread.
    void StartOnSessionThread();
    void PollOnce();
    void Publish();
    FleetSnapshot Take() const;

    FleetEntry m_entry;
    std::unique_ptr<CInstrumentSession> m_pSession;
    QThread* m_pThread = nullptr;        // USB only
    QObject* m_pThreadContext = nullptr; // lives on m_pThread: calls made there
    QTimer* m_pPollTimer = nullptr;      // a child of the session: it moves with it
    bool m_bAttached = false;
    bool m_bUsbOwnThread = true;
    bool m_bPollBusy = false;   // session thread
    bool m_bOpen = false;       // session thread
    std::string m_strOpenError; // session thread
    std::uint64_t m_nPolls = 0; // session thread
    FleetSnapshot m_snapshot;   // window thread
    CLinkLog m_linkLog;         // window thread
};
