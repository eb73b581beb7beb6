/*
 * Keeps one instrument open and polled, and turns each poll into a snapshot for the window's
 * thread. Start moves a USB session to its own thread when that is asked for and queues the
 * opening there; from then on a timer drives PollOnce, whose result goes through Take and Publish
 * to m_snapshot by a queued call. m_bAttached decides who polls and which thread may touch the
 * session. The destructor has to end the session on the thread it lives on before that thread is
 * stopped.
 */
#include "App/FleetMember.h"

#include <QMetaObject>
#include <algorithm>
#include <chrono>

#include "DeviceIO/UsbBackend.h"
#include "Platform/Text.h"
#include "Status/AlarmLimits.h"
#include "Status/QMD416Status.h"

namespace {

// The poll's budget stays inside its period, so that no poll is still waiting at the next tick.
constexpr int kPollTimeoutMs = 500;
// With a period of 1000 ms this leaves 100 ms between the deadline and the next tick.
constexpr int kPollBudgetMs = 900;
// An instrument that could not be opened is tried again every this many ticks.
constexpr std::uint64_t kReopenTicks = 5;

} // namespace

CFleetMember::CFleetMember(FleetEntry entry, const CCommSettings& settings,
                           const UsbBackendFactory& usbBackend, bool bUsbOwnThread, QObject* pParent)
    : QObject(pParent), m_entry(std::move(entry)), m_bUsbOwnThread(bUsbOwnThread) {
    std::unique_ptr<IUsbBackend> backend;
    if (m_entry.transport == ::Transport::Usb && usbBackend) {
        backend = usbBackend();
    }
    m_pSession = std::make_unique<CInstrumentSession>(std::move(backend));
    CCommSettings& own = m_pSession->Settings();
    own.m_strPortFolder = settings.m_strPortFolder;
    own.m_nBaudRate = settings.m_nBaudRate;
    own.m_dwBroadcastAddress = settings.m_dwBroadcastAddress;
    own.m_nNetFinderPort = settings.m_nNetFinderPort;
    own.m_dwDeviceAddress = settings.m_dwDeviceAddress;
    own.m_nDevicePort = settings.m_nDevicePort;
    own.ConfigureComm(m_pSession->Comm()); // COMn names resolve in the alias folder
    TakeBackErrors();
    m_pPollTimer = new QTimer(m_pSession.get());
    m_pPollTimer->setTimerType(Qt::PreciseTimer);
    // With the timer itself as context, the call runs on the thread the timer lives on, not on
    // this object's.
    connect(m_pPollTimer, &QTimer::timeout, m_pPollTimer, [this] { PollOnce(); });
    connect(m_pSession.get(), &CInstrumentSession::LinkStateChanged, m_pSession.get(), [this] { Publish(); });
    connect(m_pSession.get(), &CInstrumentSession::PollRecorded, m_pSession.get(), [this] {
        // While a page polls in the fleet's place, its polls are what the list follows.
        if (m_bAttached) {
            Publish();
        }
    });
}

CFleetMember::~CFleetMember() {
    if (m_pThread != nullptr && !m_bAttached) {
        // The session's timers and notifiers belong to its thread: it goes there.
        QMetaObject::invokeMethod(
            m_pThreadContext,
            [this] {
                m_pSession->StopLinkWatch();
                m_pSession->Close();
                m_pSession.reset();
            },
            Qt::BlockingQueuedConnection);
    } else if (m_pSession) {
        // While attached, the session is already on the window's thread and is closed here, though
        // its own thread still has to be ended below.
        m_pSession->StopLinkWatch();
        m_pSession->Close();
        m_pSession.reset();
    }
    if (m_pThread != nullptr) {
        m_pThread->quit();
        m_pThread->wait();
        delete m_pThreadContext;
        delete m_pThread;
    }
}

QThread* CFleetMember::SessionThread() const {
    return m_pSession ? m_pSession->thread() : nullptr;
}

void CFleetMember::Start() {
    if (m_entry.transport == ::Transport::Usb && m_bUsbOwnThread && m_pThread == nullptr) {
        m_pThread = new QThread;
        m_pThread->setObjectName(QString::fromStdString("fleet USB " + m_entry.strName));
        m_pSession->moveToThread(m_pThread);
        // Blocking calls go to this object rather than to the session, which Attach can move away
        // and the destructor deletes during such a call.
        m_pThreadContext = new QObject;
        m_pThreadContext->moveToThread(m_pThread);
        m_pThread->start();
    }
    QMetaObject::invokeMethod(
        m_pSession.get(), [this] { StartOnSessionThread(); }, Qt::QueuedConnection);
}

void CFleetMember::StartOnSessionThread() {
    InstrumentTarget target;
    std::string strError;
    // Open is not tried on an entry that ToTarget refused; strError holds the reason of whichever
    // failed.
    m_bOpen = FleetList::ToTarget(m_entry, target, strError) && m_pSession->Open(target, strError);
    m_strOpenError = m_bOpen ? std::string() : strError;
    m_pSession->SetLinkTiming(kPollPeriodMs, 0);
    if (m_bOpen) {
        m_pSession->StartLinkWatch();
    }
    // Started even when the open failed, since the ticks are what bring about the next attempt.
    m_pPollTimer->start(kPollPeriodMs);
    PollOnce();
    Publish();
}

void CFleetMember::PollOnce() {
    if (m_bAttached) {
        return;
    }
    if (!m_bOpen) {
        // After a failed start the count is 1, and the next attempt comes at 5.
        // StartOnSessionThread calls back into this method; if the open failed again, that makes
        // the count 6, no multiple of 5, and the nesting ends there.
        if (++m_nPolls % kReopenTicks == 0) {
            StartOnSessionThread();
        }
        return;
    }
    if (m_bPollBusy) {
        return;
    }
    m_bPollBusy = true;
    ExchangeTiming timing;
    timing.nRetries = 0;
    timing.nTimeoutMs = kPollTimeoutMs;
    timing.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollBudgetMs);
    m_pSession->Poll(timing, [this](const PollOutcome&) {
        m_bPollBusy = false;
        ++m_nPolls;
        Publish();
    });
}

FleetSnapshot CFleetMember::Take() const {
    const CInstrumentSession& session = *m_pSession;
    FleetSnapshot snap;
    snap.bOpen = m_bOpen;
    snap.nPolls = m_nPolls;
    snap.state = session.IsLinkWatched() || m_bOpen ? session.Health().State() : LinkState::Connecting;
    snap.strProblem = m_bOpen ? session.LinkBannerText() : m_strOpenError;
    // An open link without a banner can still have an error from the transport's handler; it is
    // shown until the link is live.
    if (m_bOpen && snap.strProblem.empty() && !m_strOpenError.empty() && snap.state != LinkState::Live) {
        snap.strProblem = m_strOpenError;
    }
    // Without a complete, valid status the values keep their defaults and bHasStatus stays false,
    // which leaves the row's value cells blank.
    const bool bStatus = session.StatusValid() && !session.Link().StatusIncomplete();
    if (bStatus) {
        const ArrayStatus& status = session.Status();
        snap.bHasStatus = true;
        snap.nSerialNumber = status.SerialNumber;
        snap.nBoardTemp = status.BoardTemp;
        snap.nCurrent = status.CurrentMonitor;
        snap.nHv1Setting = status.Hv1Setting;
        snap.fMaxDetectorTemp =
            *std::max_element(status.DetectorTemp, status.DetectorTemp + ArrayStatusLayout::kChannels);
        snap.strTable = CQMD416Status::FormatStatusTable(status);
        snap.lights = ChannelLightMap::FromTable(snap.strTable, snap.state == LinkState::Lost);
        const auto alarms = CAlarmLimits::Evaluate(status, session.Limits());
        snap.nAlarms = alarms.size();
        snap.marks = AlarmCellMap::Marks(alarms);
    }
    return snap;
}

void CFleetMember::Publish() {
    // Take runs on the calling thread and the queued call carries its result by value, so
    // m_snapshot and m_linkLog are written on this object's thread.
    FleetSnapshot snap = Take();
    QMetaObject::invokeMethod(
        this,
        [this, snap = std::move(snap)] {
            m_linkLog.Report(m_entry.strName, snap.state, Platform::FromAnsi(snap.strProblem).toStdString());
            m_snapshot = snap;
            emit Changed();
        },
        Qt::QueuedConnection);
}

// Sixteen instruments must not each put up a box: a transport's failure is the row's problem.
void CFleetMember::TakeBackErrors() {
    auto onError = [this](const Platform::ErrorReport& error) { m_strOpenError = error.text; };
    m_pSession->Comm().SetErrorHandler(onError);
    m_pSession->Socket().SetErrorHandler(onError);
}

void CFleetMember::Attach() {
    if (m_bAttached) {
        return;
    }
    if (m_pThread != nullptr) {
        QThread* pWindowThread = thread();
        CInstrumentSession* pSession = m_pSession.get();
        QMetaObject::invokeMethod(
            m_pThreadContext,
            [this, pSession, pWindowThread] {
                // A QObject can only be pushed away by the thread it lives on, hence the blocking
                // call. PollOnce reads the flag on that thread, so it is set there and no tick can
                // come in between.
                m_bAttached = true;
                pSession->moveToThread(pWindowThread);
            },
            Qt::BlockingQueuedConnection);
    }
    m_bAttached = true;
}

void CFleetMember::Detach() {
    if (!m_bAttached) {
        return;
    }
    m_bAttached = false;
    if (m_pThread != nullptr) {
        m_pSession->moveToThread(m_pThread);
    }
    Publish();
}

void CFleetMember::RunOnSessionThread(const std::function<void(CInstrumentSession&)>& work) {
    CInstrumentSession* pSession = m_pSession.get();
    // A blocking queued call to the caller's own thread would wait for itself for ever, so the
    // work is run directly. In the other case it can be captured by reference, because the caller
    // waits for it.
    if (pSession->thread() == QThread::currentThread()) {
        work(*pSession);
        return;
    }
    QMetaObject::invokeMethod(
        m_pThreadContext, [&work, pSession] { work(*pSession); }, Qt::BlockingQueuedConnection);
}
