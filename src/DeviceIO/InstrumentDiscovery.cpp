/*
 * Searches the network, serial ports, USB and the caller's open session side by side and merges
 * the outcomes into one DiscoveryResult. Start builds a State, sets the parts going and counts
 * them in nPending; a part ends through partDone, and the last one queues Complete, which gathers
 * the results and calls the caller back. The network search and the probes run on the caller's
 * event loop, while USB has its own thread and its own result until that thread is joined. The
 * parts refer into State, so it has to outlive them.
 */
#include "DeviceIO/InstrumentDiscovery.h"

#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/CommSettings.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/RxReceiver.h"
#include "DeviceIO/UsbBackend.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/NetFinderSerialReceiver.h"

namespace {

// The search on the network: its own socket, each datagram handed to the finder.
class CNetworkSearch final : public IRxReceiver {
public:
    // The request and the result are kept by reference, so both must outlive this object; State
    // holds all three.
    CNetworkSearch(const CCommSettings& settings, const DiscoveryRequest& request, DiscoveryResult& result,
                   std::function<void()> done)
        : m_request(request), m_result(result), m_done(std::move(done)) {
        // Only the network settings are taken over. A port in the request wins over the configured
        // one: with 10001 configured, a request port of 0 gives 10001 and one of 10002 gives
        // 10002.
        CCommSettings& own = m_session.Settings();
        own.m_dwBroadcastAddress = settings.m_dwBroadcastAddress;
        own.m_nNetFinderPort = settings.m_nNetFinderPort;
        own.m_dwDeviceAddress = settings.m_dwDeviceAddress;
        own.m_nDevicePort = request.nPort != 0 ? request.nPort : settings.m_nDevicePort;
        // Socket failures are collected instead of shown; Attempt takes its text from the last of
        // them.
        m_session.Socket().SetErrorHandler(
            [this](const Platform::ErrorReport& report) { m_result.networkReports.push_back(report); });
        m_timer.setSingleShot(true);
        // A coarse timer may end a wait up to 5 % early or late.
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { OnTimeout(); });
    }
    ~CNetworkSearch() { m_session.Socket().Close(); }
    CNetworkSearch(const CNetworkSearch&) = delete;
    CNetworkSearch& operator=(const CNetworkSearch&) = delete;

    // Can end the search before it returns, with m_done called from inside; the extra count that
    // CInstrumentDiscovery::Start holds in nPending allows for that.
    void Start() {
        CDppSocket& socket = m_session.Socket();
        if (!socket.OpenSocket(this)) {
            Fail(DiscoveryFailure::CannotOpen, "cannot open a UDP socket");
            return;
        }
        const CCommSettings& settings = m_session.Settings();
        settings.ConfigureSocket(socket);
        // Done after ConfigureSocket, so that the requested address stands whatever destination
        // that call has set.
        if (Directed()) {
            socket.SetDestination(m_request.dwAddress, settings.m_nDevicePort);
        }
        Attempt();
    }
    // Ends like a time-out without retries: the answers collected so far are still reported.
    void Cancel() { Finish(); }

    int OnRxByte(std::uint8_t, int) override { return 0; }
    int OnRxDatagram() override {
        if (m_bDone) {
            return 0;
        }
        // A datagram the finder turns down does not count as an answer, so the retries go on.
        if (m_finder.OnDatagram() < 0) {
            ++m_result.nIgnoredDatagrams;
            return 0;
        }
        ++m_nAccepted;
        // A broadcast collects every answer within the time-out; a directed request needs one.
        if (Directed()) {
            Finish();
        }
        return 0;
    }

private:
    bool Directed() const { return m_request.network == DiscoveryRequest::Network::Directed; }

    void Attempt() {
        ++m_nAttempts;
        const bool bSent =
            Directed() ? m_finder.StartDirected(m_request.dwAddress) : m_finder.StartBroadcast();
        if (!bSent) {
            // Empty when the socket has reported nothing.
            const std::string text =
                m_result.networkReports.empty() ? std::string() : m_result.networkReports.back().text;
            Fail(DiscoveryFailure::NotSent, text);
            return;
        }
        // Each attempt gets the full time-out again.
        m_timer.start(m_request.timing.nTimeoutMs);
    }

    void OnTimeout() {
        // With nRetries 2 the request goes out three times: after the third time-out m_nAttempts
        // is 3 and the search finishes. With 0 it goes out once. A broadcast that brought even one
        // answer is not repeated.
        if (m_nAccepted == 0 && m_nAttempts <= m_request.timing.nRetries) {
            Attempt();
            return;
        }
        Finish();
    }

    // Goes to End without passing the finder's list on; nothing is lost by it, as Attempt only
    // runs while no answer has been accepted.
    void Fail(DiscoveryFailure failure, std::string text) {
        DiscoveryProblem problem;
        problem.how = ::Transport::Udp;
        problem.failure = failure;
        problem.strText = std::move(text);
        m_result.problems.push_back(std::move(problem));
        End();
    }

    void Finish() {
        if (m_bDone) {
            return;
        }
        const CNetFinderList& list = m_finder.EthernetList();
        // m_nLastIndex is the index of the last entry, not a count: 1 means two entries, and a
        // negative value an empty list.
        for (int i = 0; i <= list.m_nLastIndex; ++i) {
            const CNetFinderEntry& entry = list.m_entries[static_cast<std::size_t>(i)];
            FoundInstrument found;
            found.how = ::Transport::Udp;
            found.match = m_finder.IdentifyEthernetEntry(i);
            found.entry = entry;
            found.strConnection = std::string(InterfaceStateText(entry.m_nInterfaceState));
            found.dwAddress = entry.m_dwAddress;
            m_result.found.push_back(std::move(found));
        }
        if (list.m_nLastIndex < 0) {
            DiscoveryProblem problem;
            problem.how = ::Transport::Udp;
            problem.strText =
                std::string("no instrument answered ") +
                (Directed() ? "at " + FormatIpv4(m_request.dwAddress)
                            : "the broadcast to " + FormatIpv4(m_session.Settings().m_dwBroadcastAddress));
            m_result.problems.push_back(std::move(problem));
        }
        End();
    }

    void End() {
        if (m_bDone) {
            return;
        }
        // Set before anything else, so that a later time-out, datagram or Cancel finds the search
        // over and m_done is called once. This may run inside the socket's own notification, which
        // Close allows for. The object itself survives m_done, because Complete is queued.
        m_bDone = true;
        m_timer.stop();
        m_session.Socket().Close();
        m_done();
    }

    const DiscoveryRequest& m_request;
    DiscoveryResult& m_result;
    std::function<void()> m_done;
    // Declared before m_finder, which is built from its parts.
    CInstrumentSession m_session;
    CDeviceFinder m_finder{m_session.Settings(), m_session.Comm(), m_session.Socket(), m_session.Usb()};
    QTimer m_timer;
    int m_nAttempts = 0;
    int m_nAccepted = 0;
    bool m_bDone = false;
};

// One session (a serial port of its own, or the caller's open one) asked for its record through
// its exchange.
struct LocalProbe {
    // Set for a serial port opened by the search and empty for the caller's session, which
    // pSession then points to without owning it.
    std::unique_ptr<CInstrumentSession> pOwn;
    CInstrumentSession* pSession = nullptr;
    ::Transport how = ::Transport::Serial;
    int nSerialPort = 0;
    std::string strSerialPath;
    std::string strConnection;
    std::uint64_t nRequest = 0;
    // nRequest means something only once bAsked is set; bEnded then tells whether there is still a
    // request to cancel.
    bool bAsked = false;
    bool bEnded = false;
    // What the accepted reply said.
    bool bRefused = false;
    std::string strAck;
    CNetFinderList list;
    // Empty until the exchange has reported the end of the request.
    std::optional<ExchangeResult> end;
};

// The callbacks keep references to the probe and its session. Probes are held by pointer in State,
// so their addresses stay the same while the vector grows.
ExchangeRequest RecordRequest(LocalProbe& probe) {
    ExchangeRequest request;
    CInstrumentSession& session = *probe.pSession;
    request.send = [&session] { session.Link().SendCommand(CMD_SEND_NETFINDER_PACKET); };
    request.accept = [&probe](PacketKind kind, const RxPacket& packet) {
        if (kind == PK_ACK) {
            // An OK acknowledge answers no discovery request.
            if (packet.pid2 == 0) {
                return false;
            }
            // A refusal is accepted as the reply, so the request ends here instead of running into
            // its time-out; TakeProbe turns it into a problem.
            probe.bRefused = true;
            probe.strAck = CReplyMatch::AckText(packet);
            return true;
        }
        if (kind != PK_NETFINDER) {
            return false;
        }
        probe.bRefused = false;
        DecodeLocalNetFinderRecord(probe.list, std::span<const std::uint8_t>(packet.data, packet.len),
                                   probe.strConnection);
        return true;
    };
    return request;
}

// Sorts one probe into the result, as a problem or as an instrument. The order of the tests
// matters: bRefused and the list say something only once the exchange was answered.
void TakeProbe(const LocalProbe& probe, DiscoveryResult& result) {
    DiscoveryProblem problem;
    problem.how = probe.how;
    problem.nSerialPort = probe.nSerialPort;
    problem.strSerialPath = probe.strSerialPath;
    if (!probe.end) {
        return; // it could not be opened: the problem is in already
    }
    if (!probe.end->Answered()) {
        problem.failure = DiscoveryFailure::NoAnswer;
        problem.strText = probe.end->strError;
        result.problems.push_back(std::move(problem));
        return;
    }
    if (probe.bRefused) {
        problem.failure = DiscoveryFailure::Refused;
        problem.strText = "the instrument refused: " + probe.strAck;
        result.problems.push_back(std::move(problem));
        return;
    }
    FoundInstrument found;
    found.how = probe.how;
    // The decoded record is the probe's first entry; it is copied before IdentifyDevice, which
    // reads the copy.
    found.entry = probe.list.m_entries[0];
    found.match = IdentifyDevice(found.entry, probe.how);
    found.strConnection = probe.strConnection;
    found.nSerialPort = probe.nSerialPort;
    found.strSerialPath = probe.strSerialPath;
    result.found.push_back(std::move(found));
}

// Every USB device present asked in turn, on the calling thread (the caller puts it on one of its
// own); each device is closed again before the next.
void SearchUsb(const DiscoveryRequest& request, const std::atomic<bool>& bStop, DiscoveryResult& result) {
    // Built here so that the session belongs to the thread that uses it. The request's usbBackend
    // and skipUsb are called on this thread too, so they must not rely on the caller's.
    CInstrumentSession session(request.usbBackend ? request.usbBackend() : nullptr);
    CDeviceFinder finder(session.Settings(), session.Comm(), session.Socket(), session.Usb());
    const int nCount = finder.CountUsb();
    // The stop flag is looked at between devices only, so a cancelled search still finishes the
    // device it is asking.
    for (int i = 0; i < nCount && !bStop; ++i) {
        // Callers count devices from 1 and the finder from 0: i = 0 is device 1 in skipUsb, in the
        // texts and in nUsbDevice.
        if (request.skipUsb && request.skipUsb(i + 1)) {
            continue;
        }
        finder.CloseUsb();
        const UsbSearch search = finder.FindUsb(i);
        DiscoveryProblem problem;
        problem.how = ::Transport::Usb;
        problem.nUsbDevice = i + 1;
        if (!search.bConnected) {
            problem.failure = DiscoveryFailure::CannotOpen;
            problem.strText = "cannot connect to USB device " + std::to_string(i + 1);
            result.problems.push_back(std::move(problem));
        } else if (!search.bAnswered) {
            problem.strText = "USB device " + std::to_string(i + 1) + " did not answer";
            result.problems.push_back(std::move(problem));
        } else if (search.match.bFound) {
            // A device that answered without being matched leaves neither an instrument nor a
            // problem.
            FoundInstrument found;
            found.how = ::Transport::Usb;
            found.entry = finder.UsbList().m_entries[0];
            found.match = search.match;
            found.strConnection = UsbConnectionText(i + 1, nCount);
            found.nUsbDevice = i + 1;
            result.found.push_back(std::move(found));
        }
    }
    finder.CloseUsb();
}

} // namespace

// Gives the first problem of that transport, in the order in which Complete merged them, or null.
// The pointer leads into the vector and lasts only until that changes.
const DiscoveryProblem* DiscoveryResult::Problem(::Transport how) const {
    for (const DiscoveryProblem& problem : problems) {
        if (problem.how == how) {
            return &problem;
        }
    }
    return nullptr;
}

// All that one search owns. m_pState holds it while the search runs; the callbacks only have weak
// pointers or references into it.
struct CInstrumentDiscovery::State {
    explicit State(const DiscoveryRequest& r) : request(r) {}
    ~State() {
        bStopUsb = true;
        // A search given up on leaves no request behind in a session that outlives it.
        for (const auto& pProbe : probes) {
            if (pProbe->bAsked && !pProbe->bEnded) {
                // Marked before the cancel, so that an end reported from inside Cancel returns at
                // once and does not count as a finished part.
                pProbe->bEnded = true;
                pProbe->pSession->Exchange().Cancel(pProbe->nRequest);
            }
        }
        // The thread writes usbResult and reads request, so it must be over before the members go.
        if (usbSearch && usbSearch->joinable()) {
            usbSearch->join();
        }
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    DiscoveryRequest request;
    Done done;
    DiscoveryResult result;
    DiscoveryResult usbResult;    // written by the USB thread until it ends
    DiscoveryResult openFailures; // serial ports that did not open
    std::atomic<bool> bStopUsb{false};
    bool bCancelled = false;
    // Changed on the caller's side only: the USB thread queues its partDone instead of calling it,
    // so the count needs no lock.
    int nPending = 0;
    std::optional<std::thread> usbSearch;
    // Declared after request and result, which it refers to, and therefore destroyed before them.
    std::unique_ptr<CNetworkSearch> pNetwork;
    std::vector<std::unique_ptr<LocalProbe>> probes;
};

CInstrumentDiscovery::CInstrumentDiscovery(const CCommSettings& settings) : m_settings(settings) {}

CInstrumentDiscovery::~CInstrumentDiscovery() = default;

DiscoveryResult CInstrumentDiscovery::Run(const DiscoveryRequest& request) {
    return WaitForCompletion<DiscoveryResult>([&](const Done& done) { Start(request, done); });
}

void CInstrumentDiscovery::Start(const DiscoveryRequest& request, Done done) {
    // One search at a time: a second Start is answered at once, from inside this call, with an
    // empty result marked cancelled, and the running search is left alone.
    if (m_pState) {
        DiscoveryResult refused;
        refused.bCancelled = true;
        done(refused);
        return;
    }
    m_pState = std::make_shared<State>(request);
    State& state = *m_pState;
    state.done = std::move(done);
    // The callbacks do not keep the search alive. Once State is gone the lock fails, and `this` is
    // not touched.
    const std::weak_ptr<State> weak = m_pState;
    // One part more ends; the last one completes the search from the event loop, where nothing of
    // it is still on the stack.
    const auto partDone = [this, weak] {
        const std::shared_ptr<State> pState = weak.lock();
        if (pState && --pState->nPending == 0) {
            QTimer::singleShot(0, [this, weak] {
                if (const std::shared_ptr<State> pEnding = weak.lock()) {
                    Complete();
                }
            });
        }
    };
    // Everything counts as pending until all has started, so that nothing completes half-started.
    ++state.nPending;

    // USB first: its transfers take the longest, and run beside everything else.
    if (state.request.bUsb) {
        ++state.nPending;
        // The plain reference to state holds because both Complete and the destructor of State
        // join the thread first.
        state.usbSearch.emplace([this, &state, partDone] {
            SearchUsb(state.request, state.bStopUsb, state.usbResult);
            // The thread's last step, when usbResult is completely written; partDone then runs on
            // the thread m_waker lives on.
            QMetaObject::invokeMethod(&m_waker, partDone, Qt::QueuedConnection);
        });
    }

    if (state.request.network != DiscoveryRequest::Network::None) {
        ++state.nPending;
        state.pNetwork = std::make_unique<CNetworkSearch>(m_settings, state.request, state.result, partDone);
    }

    // A numbered port, or one named by its device path (nPort 0).
    const auto openSerial = [this, &state](int nPort, const std::string& path) {
        auto pProbe = std::make_unique<LocalProbe>();
        // A session for each port, so that several ports can be asked at the same time without
        // sharing an exchange.
        pProbe->pOwn = std::make_unique<CInstrumentSession>();
        CInstrumentSession& session = *pProbe->pOwn;
        // The folder and the baud rate go in before ConfigureComm, which passes settings on to the
        // port.
        session.Settings().m_strPortFolder = m_settings.m_strPortFolder;
        session.Settings().m_nBaudRate = m_settings.m_nBaudRate;
        session.Settings().ConfigureComm(session.Comm());
        // A port that fails is reported in the result, not as a box.
        session.Comm().SetErrorHandler([](const Platform::ErrorReport&) {});
        session.Comm().SetReportLoss(false);
        pProbe->pSession = &session;
        pProbe->how = ::Transport::Serial;
        pProbe->nSerialPort = nPort;
        pProbe->strSerialPath = nPort != 0 ? std::string() : path;
        pProbe->strConnection = "RS232 - " + (nPort != 0 ? CComPortNames::PortName(nPort) : path);
        InstrumentTarget target;
        target.transport = ::Transport::Serial;
        target.nSerialPort = nPort;
        target.strSerialPath = pProbe->strSerialPath;
        std::string error;
        if (!session.Open(target, error)) {
            // The probe is dropped along with its session and is never counted in nPending. Its
            // problem is kept apart so that Complete can add it after those of the ports that did
            // open.
            DiscoveryProblem problem;
            problem.how = ::Transport::Serial;
            problem.nSerialPort = nPort;
            problem.strSerialPath = pProbe->strSerialPath;
            problem.failure = DiscoveryFailure::CannotOpen;
            problem.strText = error;
            state.openFailures.problems.push_back(std::move(problem));
            return;
        }
        state.probes.push_back(std::move(pProbe));
    };
    for (const int nPort : state.request.serialPorts) {
        openSerial(nPort, std::string());
    }
    for (const std::string& path : state.request.serialPaths) {
        // An empty path names no port; it is reported as one that cannot be opened.
        openSerial(0, path);
    }
    if (state.request.pOpen != nullptr) {
        auto pProbe = std::make_unique<LocalProbe>();
        // The caller's session has to outlive the search, since cancelling or destroying the
        // search reaches into it.
        pProbe->pSession = state.request.pOpen;
        pProbe->how = state.request.pOpen->SelectedTransport().value_or(::Transport::Serial);
        pProbe->strConnection = state.request.strOpenConnection;
        state.probes.push_back(std::move(pProbe));
    }

    // Everything is under way before the first reply can be served.
    if (state.pNetwork) {
        state.pNetwork->Start();
    }
    for (const auto& pProbe : state.probes) {
        // Raised before the request is made, so that an end reported from inside Request has its
        // count to take back.
        ++state.nPending;
        LocalProbe& probe = *pProbe;
        probe.bAsked = true;
        probe.nRequest = probe.pSession->Exchange().Request(RecordRequest(probe), state.request.timing,
                                                            [&probe, partDone](const ExchangeResult& end) {
                                                                // An end counts once; a second one would bring
                                                                // nPending to 0 while another part still runs.
                                                                if (probe.bEnded) {
                                                                    return;
                                                                }
                                                                probe.bEnded = true;
                                                                probe.end = end;
                                                                partDone();
                                                            });
    }
    // A Cancel made before Start is carried out only now, so that the parts exist and end in their
    // usual way. The flag is used up, and the next Start is not affected.
    if (m_bCancelFirst) {
        m_bCancelFirst = false;
        Cancel();
    }
    // Gives back the extra count. With USB, the network and two probes nPending rises to 5, and
    // the fifth partDone queues Complete. If nothing was asked for, it goes from 1 to 0 here and
    // an empty result follows.
    partDone(); // all has started
}

void CInstrumentDiscovery::Complete() {
    // Moved out first, so that the caller's handler may start the next search. The local pointer
    // keeps the state alive to the end of this function.
    const std::shared_ptr<State> pState = std::move(m_pState);
    State& state = *pState;
    if (state.usbSearch) {
        // The thread queued its notice as its last step, so there is next to nothing to wait for.
        // After the join usbResult belongs to this thread.
        state.usbSearch->join();
        state.usbSearch.reset();
    }
    state.pNetwork.reset();
    DiscoveryResult& result = state.result;
    // The network's entries are in the result already; the probes, the ports that did not open and
    // USB follow in that order, which decides what Problem returns for a transport.
    for (const auto& pProbe : state.probes) {
        TakeProbe(*pProbe, result);
    }
    for (DiscoveryProblem& problem : state.openFailures.problems) {
        result.problems.push_back(std::move(problem));
    }
    for (FoundInstrument& found : state.usbResult.found) {
        result.found.push_back(std::move(found));
    }
    for (DiscoveryProblem& problem : state.usbResult.problems) {
        result.problems.push_back(std::move(problem));
    }
    result.bCancelled = state.bCancelled;
    // The sessions of the ports close before the caller hears of the end (it may open them).
    state.probes.clear();
    // The handler and the result are taken into locals, and no member is used after the call, so
    // the handler may also destroy this object.
    const Done done = std::move(state.done);
    const DiscoveryResult ended = std::move(result);
    done(ended);
}

// Asks the parts to stop but does not complete the search itself: they still end through partDone,
// and Complete then delivers what was found, marked as cancelled.
void CInstrumentDiscovery::Cancel() {
    if (!m_pState) {
        // Without a running search the wish is kept for the next Start.
        m_bCancelFirst = true;
        return;
    }
    State& state = *m_pState;
    if (state.bCancelled) {
        return;
    }
    state.bCancelled = true;
    state.bStopUsb = true;
    if (state.pNetwork) {
        state.pNetwork->Cancel();
    }
    for (const auto& pProbe : state.probes) {
        // Unlike in the destructor of State, bEnded is left alone here, so that an end reported by
        // the exchange is still counted.
        if (pProbe->bAsked && !pProbe->bEnded) {
            pProbe->pSession->Exchange().Cancel(pProbe->nRequest);
        }
    }
}
