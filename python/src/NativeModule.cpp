// qmd416._native: the instrument session for Python. Each Session owns one CInstrumentSession,
// run by the thread that calls (one call at a time) in an event loop of that thread's, without
// the GIL; the loop looks for Ctrl-C (a Python signal) in short slices, so that it cancels the
// request under way, and every wait ends by its deadline. The package qmd416 (python/qmd416)
// builds the typed records and the iterators on top of this.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/DeviceFinder.h"
#include "DeviceIO/InstrumentDiscovery.h"
#include "DeviceIO/InstrumentOperations.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/SimUsbBackend.h"
#include "DeviceIO/UsbDevice.h"
#include "Files/AlarmProfile.h"
#include "Files/ConfigFile.h"
#include "Files/ProgramFolder.h"
#include "Platform/Folders.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/ConfigDiff.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Ipv4Address.h"
#include "Protocol/NetFinderEntry.h"
#include "Protocol/SwitchCommand.h"
#include "Status/AlarmLimits.h"
#include "Status/LinkHealth.h"
#include "Status/StatusRecordFormat.h"
#include "Status/TerminalText.h"

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

namespace {

// ---- exceptions ----

struct ErrorTypes {
    py::handle error, refused, noReply, linkLost, badInput, notConfirmed;
};
ErrorTypes g_errors;

py::handle NewError(py::module_& m, const char* name, py::handle bases, const char* doc) {
    const std::string full = std::string("qmd416.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(full.c_str(), doc, bases.ptr(), nullptr);
    if (type == nullptr) {
        throw py::error_already_set();
    }
    m.attr(name) = py::handle(type);
    return type; // kept for the life of the process, like the module
}

[[noreturn]] void Raise(py::handle type, const std::string& text, const py::dict& extra = py::dict()) {
    py::object error = type(CTerminalText::ToUtf8(text));
    error.attr("text") = CTerminalText::ToUtf8(text);
    for (auto item : extra) {
        error.attr(item.first) = item.second;
    }
    PyErr_SetObject(type.ptr(), error.ptr());
    throw py::error_already_set();
}

// ---- the Qt application: one per process, made here only when the host has none ----

void EnsureApplication() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance() != nullptr) {
            return;
        }
        // On a thread that lives as long as the process, whichever Python thread came first;
        // nothing runs in its loop, the sessions have their own threads.
        std::promise<void> made;
        std::thread([&made] {
            static int argc = 1;
            static char arg0[] = "qmd416";
            static char* argv[] = {arg0, nullptr};
            new QCoreApplication(argc, argv);
            made.set_value();
            for (;;) {
                std::this_thread::sleep_for(std::chrono::hours(24));
            }
        }).detach();
        made.get_future().wait();
    });
}

// ---- values handed back to Python ----

// A dict key made once for the process (interned), by the address of its literal.
PyObject* InternedKey(const char* key) {
    static std::unordered_map<const char*, PyObject*> keys;
    PyObject*& made = keys[key];
    if (made == nullptr) {
        made = PyUnicode_InternFromString(key);
        if (made == nullptr) {
            throw py::error_already_set();
        }
    }
    return made;
}

// The operator's text as str; most texts are ASCII already and need no conversion.
py::str Utf8(const std::string& text) {
    unsigned char high = 0;
    for (const char c : text) { // no early exit: the loop runs many bytes at a time
        high |= static_cast<unsigned char>(c);
    }
    if (high >= 0x80) {
        return py::str(CTerminalText::ToUtf8(text));
    }
    // ASCII: copied into the string as it is, without a decoder.
    PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (made == nullptr) {
        throw py::error_already_set();
    }
    std::memcpy(PyUnicode_1BYTE_DATA(made), text.data(), text.size());
    return py::reinterpret_steal<py::str>(made);
}

// A field's value as the client's JSON holds it, as a Python value: numbers as int or float,
// texts as str, JSON's null as None, one list per channel for per-channel fields.
py::object TypedValue(const std::string& v, bool bText) {
    if (bText) {
        return Utf8(v);
    }
    if (v == "null") {
        return py::none();
    }
    if (v == "true" || v == "false") {
        return py::bool_(v == "true");
    }
    const char* const end = v.data() + v.size();
    PyObject* made = nullptr;
    if (v.find_first_of(".eE") != std::string::npos) {
        double d = 0;
        if (std::from_chars(v.data(), end, d).ec != std::errc()) {
            d = std::strtod(v.c_str(), nullptr);
        }
        made = PyFloat_FromDouble(d);
    } else {
        long long n = 0;
        if (std::from_chars(v.data(), end, n).ec != std::errc()) {
            n = std::strtoll(v.c_str(), nullptr, 10);
        }
        made = PyLong_FromLongLong(n);
    }
    if (made == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(made);
}

// One list, its items put in place without the accessors' reference counting.
py::list ListOf(const std::vector<std::string>& values, bool bText) {
    py::list out(values.size());
    Py_ssize_t j = 0;
    for (const std::string& v : values) {
        PyList_SET_ITEM(out.ptr(), j++, TypedValue(v, bText).release().ptr());
    }
    return out;
}

py::list TypedValues(const std::vector<RecordField>& fields) {
    py::list out(fields.size());
    Py_ssize_t i = 0;
    for (const RecordField& f : fields) {
        py::object value = f.bList ? ListOf(f.values, f.bText) : TypedValue(f.values.front(), f.bText);
        PyList_SET_ITEM(out.ptr(), i++, value.release().ptr());
    }
    return out;
}

// A record as {name: value}, with the values of TypedValues.
py::dict RecordDict(const std::vector<RecordField>& fields) {
    py::dict out;
    const py::list values = TypedValues(fields);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out[py::str(fields[i].strName)] = values[i];
    }
    return out;
}

const char* EndName(ExchangeEnd end) {
    switch (end) {
    case ExchangeEnd::Answered:
        return "answered";
    case ExchangeEnd::NoReply:
        return "no_reply";
    case ExchangeEnd::NotSent:
        return "not_sent";
    case ExchangeEnd::Lost:
        return "lost";
    case ExchangeEnd::PortRefused:
        return "port_refused";
    case ExchangeEnd::Cancelled:
        return "cancelled";
    }
    return "no_reply";
}

std::int64_t WallMs(std::chrono::system_clock::time_point when) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::int64_t WallNowMs() {
    return WallMs(std::chrono::system_clock::now());
}

// Everything one poll gave, copied on the session's thread.
struct PollSnapshot {
    PollOutcome outcome;
    bool bArray = false;
    bool bShown = false; // a whole array status or processor status to show
    std::vector<RecordField> fields;
    std::vector<RecordField> alarms;
    std::string strJson;    // the record as qmd416ctl status --json writes it
    std::string strDisplay; // the status text as the program shows it
    std::int64_t nTimeMs = 0;
    std::string strLink;
    std::string strLastReply;
    bool bWatched = false;
    bool bLost = false;
    std::string strLostText;
    std::string strTimestamp;
};

// How qmd416.records.Status is made of a poll (records.from_poll, by position): the scalars
// before the channels, the channels (Channel(number, *its per-channel values)), the scalars
// after them, then the alarms, the JSON record and the display text. Given once by the package.
class CStatusLayout {
public:
    void Set(py::object status, py::object channel, std::vector<std::size_t> before,
             std::vector<std::size_t> perChannel, std::vector<std::size_t> after) {
        // Kept for the life of the process, like the module.
        m_status = status.release().ptr();
        m_channel = channel.release().ptr();
        m_before = std::move(before);
        m_perChannel = std::move(perChannel);
        m_after = std::move(after);
        m_nMaxIndex = 0;
        for (const auto* list : {&m_before, &m_perChannel, &m_after}) {
            for (const std::size_t i : *list) {
                m_nMaxIndex = std::max(m_nMaxIndex, i);
            }
        }
    }

    // Whether these fields are the ones the layout was given for (else the dict goes back).
    bool Fits(const std::vector<RecordField>& fields) const {
        if (m_status == nullptr || m_nMaxIndex >= fields.size()) {
            return false;
        }
        for (const std::size_t i : m_perChannel) {
            if (!fields[i].bList || fields[i].values.size() != ArrayStatusLayout::kChannels) {
                return false;
            }
        }
        for (const auto* list : {&m_before, &m_after}) {
            for (const std::size_t i : *list) {
                if (fields[i].bList || fields[i].values.empty()) {
                    return false;
                }
            }
        }
        return true;
    }

    py::object Make(const PollSnapshot& snap) const {
        const std::vector<RecordField>& fields = snap.fields;
        std::vector<py::object> keep; // owns every argument until the calls are made
        keep.reserve(m_before.size() + m_after.size() + 16);
        std::vector<PyObject*> args;
        const auto arg = [&](py::object value) {
            args.push_back(value.ptr());
            keep.push_back(std::move(value));
        };
        py::tuple channels(ArrayStatusLayout::kChannels);
        for (std::size_t ch = 0; ch < ArrayStatusLayout::kChannels; ++ch) {
            args.clear();
            arg(py::int_(ch + 1));
            for (const std::size_t i : m_perChannel) {
                arg(TypedValue(fields[i].values[ch], fields[i].bText));
            }
            PyTuple_SET_ITEM(channels.ptr(), static_cast<Py_ssize_t>(ch), Call(m_channel, args));
        }
        args.clear();
        arg(py::float_(static_cast<double>(snap.nTimeMs) / 1000.0));
        arg(py::str(snap.strTimestamp));
        arg(py::str(snap.strLink));
        arg(snap.strLastReply.empty() ? py::object(py::none()) : py::object(py::str(snap.strLastReply)));
        for (const std::size_t i : m_before) {
            arg(TypedValue(fields[i].values.front(), fields[i].bText));
        }
        arg(channels);
        for (const std::size_t i : m_after) {
            arg(TypedValue(fields[i].values.front(), fields[i].bText));
        }
        py::tuple alarms(snap.alarms.empty() ? 0 : snap.alarms.front().values.size());
        if (!snap.alarms.empty()) {
            Py_ssize_t j = 0;
            for (const std::string& name : snap.alarms.front().values) {
                PyTuple_SET_ITEM(alarms.ptr(), j++, Utf8(name).release().ptr());
            }
        }
        arg(alarms);
        arg(Utf8(snap.strJson));
        arg(py::bytes(snap.strDisplay));
        return py::reinterpret_steal<py::object>(Call(m_status, args));
    }

private:
    static PyObject* Call(PyObject* type, const std::vector<PyObject*>& args) {
        PyObject* made = PyObject_Vectorcall(type, args.data(), args.size(), nullptr);
        if (made == nullptr) {
            throw py::error_already_set();
        }
        return made;
    }

    PyObject* m_status = nullptr;
    PyObject* m_channel = nullptr;
    std::vector<std::size_t> m_before, m_perChannel, m_after;
    std::size_t m_nMaxIndex = 0;
};
CStatusLayout g_statusLayout;

struct Timing {
    int nRetries = 2;
    int nTimeoutMs = 1000;
    double dDeadlineS = 0; // seconds from now the whole call may take; 0: from the time-out and retries

    ExchangeTiming ForExchange(Clock::time_point start) const {
        ExchangeTiming timing;
        timing.nRetries = nRetries;
        timing.nTimeoutMs = nTimeoutMs;
        timing.deadline = start + Budget();
        return timing;
    }
    Clock::duration Budget() const {
        if (dDeadlineS > 0) {
            return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(dDeadlineS));
        }
        return std::chrono::milliseconds(static_cast<long long>(nTimeoutMs) * (nRetries + 1) + 50);
    }
};

// ---- one session, run on the thread that calls ----

// The programs' network options as words ("--broadcast", "127.255.255.255" or "--broadcast=..."),
// each taken by the one value parser the programs use.
bool NetworkOptionsFromWords(const std::vector<std::string>& words, NetworkOptions& options,
                             std::string& error) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string name = words[i];
        std::string value;
        if (const std::size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < words.size()) {
            value = words[++i];
        } else {
            error = "Missing value for " + name;
            return false;
        }
        if (name != CCommSettings::kOptBroadcast && name != CCommSettings::kOptNetFinderPort &&
            name != CCommSettings::kOptDeviceAddress && name != CCommSettings::kOptDevicePort) {
            error = "\"" + name +
                    "\" is not a network option (--broadcast, --netfinder-port, --device-address, "
                    "--device-port)";
            return false;
        }
        if (!options.Set(name, value, error)) {
            return false;
        }
    }
    return true;
}

// A call's event loop, with a tick of its own (a timer of the loop's, not a QTimer made and
// connected for every call).
class CCallLoop final : public QEventLoop {
public:
    CCallLoop() = default;
    ~CCallLoop() override {
        if (m_nTimer != 0) {
            killTimer(m_nTimer);
        }
    }
    CCallLoop(const CCallLoop&) = delete;
    CCallLoop& operator=(const CCallLoop&) = delete;
    void Every(std::chrono::milliseconds period, std::function<void()> tick) {
        m_tick = std::move(tick);
        m_nTimer = startTimer(period);
    }

protected:
    void timerEvent(QTimerEvent* pEvent) override {
        if (pEvent->timerId() == m_nTimer && m_tick) {
            m_tick();
        }
    }

private:
    int m_nTimer = 0;
    std::function<void()> m_tick;
};

// How often a call that waits looks for Ctrl-C and its limit.
constexpr auto kCheckEvery = std::chrono::milliseconds(20);
// How long a cancelled request is given to end before its call returns anyway.
constexpr auto kCancelGrace = std::chrono::seconds(2);

// One CInstrumentSession, run by whichever thread calls, one call at a time: a call takes the
// object's lock, takes the session onto its own thread (a Python thread has an adopted QThread,
// whose event loop runs the exchange), runs it there without the GIL and leaves it on no thread,
// from where the next caller, on any thread, takes it again. A request is then one wake (the
// reply's), as in the terminal client, not three (to a session thread, the reply, back). Between
// calls nothing runs: replies that come late wait in the socket and are taken (and dropped by the
// exchange) when the next call starts.
class CSessionHost {
public:
    CSessionHost(int nUsbSim, const std::vector<std::string>& networkArgs) {
        EnsureApplication();
        std::string error;
        const bool bMade = Blocking<bool>([&, nUsbSim](auto done) {
            std::unique_ptr<IUsbBackend> backend;
            if (nUsbSim > 0) {
                backend = std::make_unique<CSimUsbBackend>(nUsbSim);
            }
            m_session = std::make_unique<CInstrumentSession>(std::move(backend));
            CInstrumentSession& s = *m_session;
            CDeviceLink& link = s.Link();
            link.ResetResults();
            s.Settings().m_nCurrentInterface = 0xFF;
            s.Settings().m_strPortFolder = CComPortNames::DefaultAliasFolder(std::getenv);
            s.Settings().ConfigureComm(s.Comm());
            link.m_strProgramFolder = ProgramFolder();
            link.m_reportFolder = [this] {
                return Platform::ReportFolder(m_session->Link().m_strProgramFolder);
            };
            link.m_captureFolder = [this] {
                return Platform::CaptureFolder(m_session->Link().m_strProgramFolder);
            };
            // Nobody is there to press a button: a transport's failure is kept for the next error.
            const auto keep = [this](const Platform::ErrorReport& report) {
                std::lock_guard lock(m_notesMutex);
                m_notes.push_back(CTerminalText::ToUtf8Lines(report.text));
            };
            s.Comm().SetErrorHandler(keep);
            s.Socket().SetErrorHandler(keep);
            s.Comm().SetReportLoss(false);
            s.SetTransportObserver([this](bool bPresent) {
                std::lock_guard lock(m_notesMutex);
                m_notes.push_back(m_session->TransportName() + (bPresent ? " is back" : " went away"));
            });
            // Alarms are judged by the profile's limits, as the terminal client judges them.
            std::vector<std::string> problems;
            s.Limits() = CAlarmProfile::Load(Platform::ProfilePath(), problems);
            for (const std::string& problem : problems) {
                m_notes.push_back(problem);
            }
            NetworkOptions options;
            done(NetworkOptionsFromWords(networkArgs, options, error) &&
                 options.TakeEnvironment(std::getenv, error) && s.Settings().ApplyNetwork(options, error));
        });
        if (!bMade) {
            Shutdown();
            Raise(g_errors.badInput, error);
        }
    }

    ~CSessionHost() { Shutdown(); }
    CSessionHost(const CSessionHost&) = delete;
    CSessionHost& operator=(const CSessionHost&) = delete;

    // The session is closed and deleted on the thread that lets go of it.
    void Shutdown() {
        py::gil_scoped_release nogil;
        Lease lease(*this, std::unique_lock(m_callMutex));
        if (m_session) {
            m_session->SetTransportObserver(nullptr);
            m_session->Close();
            m_session.reset();
        }
    }

    CInstrumentSession& Session() { return *m_session; }

    // Runs `start` on this thread and its event loop until it hands its result to `done`, or
    // until `limit`; Ctrl-C or the limit cancel the session's request (and call `cancel`, for work
    // of the call's own beside the session) and raise.
    template <typename R>
    R Call(std::function<void(std::function<void(R)>)> start, Clock::time_point limit,
           const std::function<void()>& cancel = {}) {
        // Shared with `done`, which a cancelled request may still call during a later call.
        struct Pending {
            std::optional<R> value;
            QEventLoop* pLoop = nullptr;
        };
        auto pending = std::make_shared<Pending>();
        PyObject* pType = nullptr;
        PyObject* pValue = nullptr;
        PyObject* pTrace = nullptr;
        bool bTimedOut = false;
        std::unique_lock lock = Acquire(limit);
        {
            py::gil_scoped_release nogil;
            Lease lease(*this, std::move(lock));
            CCallLoop loop;
            pending->pLoop = &loop;
            Running running(*this, loop);
            start([pending](R value) {
                if (!pending->value) {
                    pending->value = std::move(value);
                    if (pending->pLoop != nullptr) {
                        pending->pLoop->quit();
                    }
                }
            });
            if (!pending->value) {
                bool bCancelled = false;
                Clock::time_point giveUp{};
                loop.Every(kCheckEvery, [&] {
                    const Clock::time_point now = Clock::now();
                    if (bCancelled) {
                        if (now >= giveUp) {
                            loop.quit();
                        }
                        return;
                    }
                    bool bSignal = false;
                    {
                        py::gil_scoped_acquire gil;
                        if (PyErr_CheckSignals() != 0) {
                            PyErr_Fetch(&pType, &pValue, &pTrace);
                            bSignal = true;
                        }
                    }
                    if (bSignal || now >= limit) {
                        bTimedOut = !bSignal;
                        bCancelled = true;
                        giveUp = now + kCancelGrace;
                        m_session->Exchange().Cancel();
                        if (cancel) {
                            cancel();
                        }
                    }
                });
                while (!pending->value && !(bCancelled && Clock::now() >= giveUp)) {
                    loop.exec();
                }
            }
            pending->pLoop = nullptr;
        }
        if (pType != nullptr) {
            PyErr_Restore(pType, pValue, pTrace);
            throw py::error_already_set();
        }
        if (bTimedOut || !pending->value) {
            Raise(g_errors.noReply, "no answer within the call's time-out");
        }
        return std::move(*pending->value);
    }

    // A call without an instrument request (opening, closing, reading what the session holds):
    // `start` hands its result to `done` before it returns.
    template <typename R> R Blocking(std::function<void(std::function<void(R)>)> start) {
        std::optional<R> value;
        std::unique_lock lock = Acquire(std::nullopt);
        {
            py::gil_scoped_release nogil;
            Lease lease(*this, std::move(lock));
            start([&value](R r) { value = std::move(r); });
        }
        if (!value) {
            Raise(g_errors.error, "the session did not complete the call");
        }
        return std::move(*value);
    }

    // Ends the request under way, from any thread; nothing when no call waits.
    void Cancel() {
        std::lock_guard lock(m_runMutex);
        if (m_pRunning != nullptr) {
            QMetaObject::invokeMethod(
                m_pRunning,
                [this] {
                    if (m_session) {
                        m_session->Exchange().Cancel();
                    }
                },
                Qt::QueuedConnection);
        }
    }

    // The transport failures seen since the last call.
    std::vector<std::string> TakeNotes() {
        std::lock_guard lock(m_notesMutex);
        return std::exchange(m_notes, {});
    }

private:
    // The object's lock for one call, with the GIL held: awaited without it while another thread's
    // call runs, in slices in which Ctrl-C and `limit` end the wait. A call made from inside a
    // call on the same thread (a signal handler's) is refused instead of waiting for itself.
    std::unique_lock<std::timed_mutex> Acquire(std::optional<Clock::time_point> limit) {
        if (m_holder.load() == std::this_thread::get_id()) {
            Raise(g_errors.error, "a call to this instrument is under way on this thread");
        }
        std::unique_lock lock(m_callMutex, std::defer_lock);
        if (lock.try_lock()) {
            return lock;
        }
        for (;;) {
            bool bLocked = false;
            {
                py::gil_scoped_release nogil;
                bLocked = lock.try_lock_for(kCheckEvery);
            }
            if (bLocked) {
                return lock;
            }
            if (PyErr_CheckSignals() != 0) {
                throw py::error_already_set();
            }
            if (limit && Clock::now() >= *limit) {
                Raise(g_errors.noReply,
                      "another call to the instrument did not end within this call's time-out");
            }
        }
    }

    // The waiting call's event loop, for Cancel from other threads, while it runs.
    class Running {
    public:
        Running(CSessionHost& host, QObject& loop) : m_host(host) {
            std::lock_guard lock(m_host.m_runMutex);
            m_host.m_pRunning = &loop;
        }
        ~Running() {
            std::lock_guard lock(m_host.m_runMutex);
            m_host.m_pRunning = nullptr;
        }
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        CSessionHost& m_host;
    };

    // The session on the calling thread for one call, under the object's lock: taken there (with
    // what was posted to it meanwhile, such as its notifiers' re-enabling and its timers), and on
    // no thread again after.
    class Lease {
    public:
        Lease(CSessionHost& host, std::unique_lock<std::timed_mutex> lock)
            : m_host(host), m_lock(std::move(lock)) {
            m_host.m_holder.store(std::this_thread::get_id());
            QThread* pHere = QThread::currentThread();
            // A thread Qt did not start gets its event dispatcher with its first event loop; the
            // session's notifiers and timers need it before they arrive.
            if (pHere->eventDispatcher() == nullptr) {
                QEventLoop made;
            }
            if (m_host.m_session && m_host.m_session->thread() != pHere) {
                m_host.m_session->MoveToThread(pHere);
                QCoreApplication::sendPostedEvents();
            }
            // What the session's timers would have done since the last call, in which nothing ran.
            if (m_host.m_session) {
                m_host.m_session->CatchUp();
            }
        }
        ~Lease() {
            if (m_host.m_session) {
                m_host.m_session->MoveToThread(nullptr);
            }
            m_host.m_holder.store(std::thread::id());
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;

    private:
        CSessionHost& m_host;
        std::unique_lock<std::timed_mutex> m_lock;
    };

    std::timed_mutex m_callMutex;            // one call at a time, from any thread
    std::atomic<std::thread::id> m_holder{}; // the thread whose call holds it
    std::unique_ptr<CInstrumentSession> m_session;
    std::mutex m_runMutex;         // guards m_pRunning
    QObject* m_pRunning = nullptr; // the waiting call's event loop, on the calling thread
    std::mutex m_notesMutex;
    std::vector<std::string> m_notes;
};
struct Found {
    std::vector<std::vector<RecordField>> records;
    std::string strError;
};

std::uint32_t ParseAddress(const std::string& text) {
    std::uint32_t address = 0;
    if (!ParseIpv4(text, address)) {
        Raise(g_errors.badInput, "\"" + text + "\" is not an IPv4 address");
    }
    return address;
}

class CPySession {
public:
    CPySession(int nUsbSim, const std::vector<std::string>& networkArgs)
        : m_worker(nUsbSim, networkArgs), m_nUsbSim(nUsbSim) {}

    void Open(const std::string& transport, const std::string& address, int nPort, int nSerial,
              const std::string& serialPath, int nUsb, bool bLoopbackOnly) {
        InstrumentTarget target;
        const std::optional<Transport> kind = TransportFromWord(transport);
        if (!kind) {
            Raise(g_errors.badInput, "unknown transport \"" + transport + "\" (serial, usb or udp)");
        }
        target.transport = *kind;
        if (*kind == Transport::Udp) {
            target.dwAddress = ParseAddress(address);
            if (nPort < 0 || nPort > 65535) {
                Raise(g_errors.badInput, "port " + std::to_string(nPort) + " is not a UDP port");
            }
            target.nPort = static_cast<std::uint16_t>(nPort);
            target.bLoopbackOnly = bLoopbackOnly;
        }
        target.nSerialPort = nSerial;
        target.strSerialPath = serialPath;
        target.nUsbDevice = nUsb;
        std::string error;
        OpenFailure failure = OpenFailure::None;
        const bool bOpen = m_worker.Blocking<bool>([&](auto done) {
            const bool b = m_worker.Session().Open(target, error);
            failure = m_worker.Session().LastOpenFailure();
            m_name = m_worker.Session().TransportName();
            done(b);
        });
        m_worker.TakeNotes();
        if (!bOpen) {
            Raise(failure == OpenFailure::BadInput ? g_errors.badInput : g_errors.linkLost, error);
        }
    }

    void Close() {
        m_worker.Blocking<bool>([&](auto done) {
            m_worker.Session().StopLinkWatch();
            m_worker.Session().Close();
            done(true);
        });
    }

    std::string Name() const { return m_name; }

    // With `bRecord`, a whole array status comes back as the package's typed record itself (made
    // here, as records.from_poll makes it, once the package has given its layout); any other end
    // of the poll as the dict below.
    py::object Poll(const Timing& timing, bool bRecord) {
        const Clock::time_point start = Clock::now();
        const ExchangeTiming exchange = timing.ForExchange(start);
        PollSnapshot snap = m_worker.Call<PollSnapshot>(
            [this, exchange](std::function<void(PollSnapshot)> done) {
                CInstrumentSession& s = m_worker.Session();
                s.Poll(exchange, [this, done](const PollOutcome& outcome) { done(Snapshot(outcome)); });
            },
            start + timing.Budget() + std::chrono::seconds(1));
        if (bRecord && snap.bShown && snap.bArray && g_statusLayout.Fits(snap.fields)) {
            m_worker.TakeNotes(); // a good reply: nothing to tell
            return g_statusLayout.Make(snap);
        }
        // Made on every poll: the keys are made once, the values without a detour.
        PyObject* out = PyDict_New();
        py::dict result = py::reinterpret_steal<py::dict>(out);
        const auto put = [out](const char* key, py::object value) {
            if (PyDict_SetItem(out, InternedKey(key), value.ptr()) != 0) {
                throw py::error_already_set();
            }
        };
        const ExchangeResult& ended = snap.outcome.exchange;
        put("good", py::bool_(snap.outcome.bGood));
        put("shown", py::bool_(snap.bShown));
        put("end", py::str(EndName(ended.end)));
        put("problem", Utf8(snap.outcome.strProblem));
        put("error", Utf8(ended.strError));
        put("refused", py::bool_(ended.Answered() && ended.answer.Refused()));
        put("ack", Utf8(ended.answer.strAck));
        put("kind", py::str(snap.bArray ? "array_status" : "processor_status"));
        put("values", TypedValues(snap.fields));
        put("alarms", snap.alarms.empty() ? py::list() : py::list(TypedValues(snap.alarms)[0]));
        put("json", Utf8(snap.strJson));
        put("display", py::bytes(snap.strDisplay)); // made text when asked for (display_text)
        put("time_ms", py::int_(snap.nTimeMs));
        put("time_text", py::str(snap.strTimestamp));
        put("link", py::str(snap.strLink));
        put("last_reply", py::str(snap.strLastReply));
        put("watched", py::bool_(snap.bWatched));
        put("lost", py::bool_(snap.bLost));
        put("lost_text", Utf8(snap.strLostText));
        std::vector<std::string> notes = m_worker.TakeNotes();
        put("notes", notes.empty() ? py::list() : py::list(py::cast(notes)));
        return result;
    }

    void StartWatch(double periodS) {
        m_worker.Blocking<bool>([&](auto done) {
            CInstrumentSession& s = m_worker.Session();
            s.SetLinkTiming(static_cast<std::uint32_t>(periodS * 1000.0 + 0.5), 0);
            s.StartLinkWatch();
            m_lastReply.clear();
            done(true);
        });
    }

    void StopWatch() {
        m_worker.Blocking<bool>([&](auto done) {
            m_worker.Session().StopLinkWatch();
            done(true);
        });
    }

    std::tuple<std::string, std::string, bool, std::string> Link() {
        std::tuple<std::string, std::string, bool, std::string> out;
        m_worker.Blocking<bool>([&](auto done) {
            CInstrumentSession& s = m_worker.Session();
            std::get<0>(out) =
                s.IsLinkWatched() ? std::string(CLinkHealth::StateName(s.Health().State())) : std::string();
            std::get<1>(out) = CTerminalText::ToUtf8(s.LinkBannerText());
            std::get<2>(out) = s.TransportLost();
            std::get<3>(out) = CTerminalText::ToUtf8(s.LostText());
            done(true);
        });
        return out;
    }

    // ---- operations: each ends in an OperationResult, raised as an exception unless good ----

    py::dict
    Operation(const Timing& timing,
              std::function<void(CInstrumentOperations&, const ExchangeTiming&, CInstrumentOperations::Done)>
                  start) {
        const Clock::time_point begin = Clock::now();
        const ExchangeTiming exchange = timing.ForExchange(begin);
        const OperationResult result = m_worker.Call<OperationResult>(
            [this, exchange, start = std::move(start)](std::function<void(OperationResult)> done) {
                auto operations = std::make_shared<CInstrumentOperations>(m_worker.Session());
                start(*operations, exchange, [operations, done](const OperationResult& r) { done(r); });
            },
            begin + timing.Budget() + std::chrono::seconds(1));
        return ResultOrRaise(result);
    }

    py::dict ResultOrRaise(const OperationResult& r) {
        py::dict out;
        out["text"] = CTerminalText::ToUtf8(r.strText);
        out["data"] = CTerminalText::ToUtf8(r.strData);
        out["applied"] = r.nApplied;
        out["of"] = r.nOf;
        py::list notes;
        for (const std::string& note : r.notes) {
            notes.append(CTerminalText::ToUtf8(note));
        }
        out["notes"] = notes;
        if (r.bOk) {
            return out;
        }
        py::dict extra;
        extra["applied"] = r.nApplied;
        extra["of"] = r.nOf;
        extra["data"] = CTerminalText::ToUtf8(r.strData);
        extra["partly_applied"] =
            r.PartlyApplied() ? CTerminalText::ToUtf8(r.PartlyAppliedText()) : std::string();
        std::string text = r.strText;
        if (r.PartlyApplied()) {
            text += "; " + r.PartlyAppliedText();
        }
        switch (r.failure) {
        case OperationFailure::BadInput:
            Raise(g_errors.badInput, text, extra);
        case OperationFailure::Refused: {
            // "the instrument refused: ACK: ...": the acknowledge's text is kept apart as well.
            const std::string prefix = "the instrument refused: ";
            const std::size_t at = r.strText.find(prefix);
            extra["ack"] = CTerminalText::ToUtf8(
                at == std::string::npos ? r.strText : r.strText.substr(at + prefix.size()));
            Raise(g_errors.refused, text, extra);
        }
        case OperationFailure::NotConfirmed:
            Raise(g_errors.notConfirmed, text, extra);
        case OperationFailure::NotWritten: {
            Raise(g_errors.error, text, extra);
        }
        case OperationFailure::NotReady:
        case OperationFailure::NoAnswer:
        case OperationFailure::None:
            break;
        }
        bool bLost = false;
        m_worker.Blocking<bool>([&](auto done) { done(bLost = m_worker.Session().TransportLost()); });
        Raise(bLost ? g_errors.linkLost : g_errors.noReply, text, extra);
    }

    py::dict Write(const std::string& text, bool bKeep, const Timing& timing) {
        return Operation(timing,
                         [text, bKeep](CInstrumentOperations& ops, const ExchangeTiming& t, auto done) {
                             ops.WriteConfiguration(text, bKeep, t, std::move(done));
                         });
    }

    py::dict ReadSettings(const std::string& names, const Timing& timing) {
        return Operation(timing, [names](CInstrumentOperations& ops, const ExchangeTiming& t, auto done) {
            ops.ReadSettings(names, t, std::move(done));
        });
    }

    py::dict Readback(const std::string& request, const Timing& timing) {
        return Operation(timing, [request](CInstrumentOperations& ops, const ExchangeTiming& t, auto done) {
            ops.Readback(request, t, std::move(done));
        });
    }

    py::dict Switch(const std::string& name, bool bOn, const Timing& timing) {
        return Operation(timing, [name, bOn](CInstrumentOperations& ops, const ExchangeTiming& t, auto done) {
            ops.Switch(name, bOn, t, std::move(done));
        });
    }

    py::dict Report(const std::string& folder, const Timing& timing) {
        return Operation(timing, [folder](CInstrumentOperations& ops, const ExchangeTiming& t, auto done) {
            ops.StatusReport(folder, t, std::move(done));
        });
    }

    py::dict Backup(const std::string& path, const Timing& timing) {
        return Operation(timing, [path](CInstrumentOperations& ops, const ExchangeTiming& t, auto done) {
            ops.Backup(path, t, std::move(done));
        });
    }

    // The file's settings beside the instrument's: one row per setting and the summary.
    py::dict Diff(const std::string& text, const Timing& timing) {
        auto readback = std::make_shared<SettingsReadback>();
        py::dict result = Operation(
            timing, [text, readback](CInstrumentOperations& ops, const ExchangeTiming& t, auto done) {
                ops.ReadBackSettings(text, t, *readback, std::move(done));
            });
        const std::vector<ConfigDiffRow> rows =
            CConfigDiff::Compare(text, readback->strRequest, readback->strReply, readback->unreadable);
        py::list out;
        for (const ConfigDiffRow& row : rows) {
            py::dict d;
            d["name"] = row.strName;
            d["sca"] = row.nSca;
            d["file"] = CTerminalText::ToUtf8(row.strFileValue);
            d["instrument"] = CTerminalText::ToUtf8(row.strInstrumentValue);
            d["state"] = std::string(CConfigDiff::StateName(row.state));
            out.append(d);
        }
        result["rows"] = out;
        result["table"] = CTerminalText::ToUtf8(CConfigDiff::FormatTable(rows));
        result["summary"] = CTerminalText::ToUtf8(CConfigDiff::Summary(rows));
        result["same"] = CConfigDiff::AllSame(rows);
        result["unreadable"] = readback->unreadable;
        return result;
    }

    // Discovery of the instrument behind the open serial port or USB device (its NetFinder record).
    py::list FindLocal(const Timing& timing) {
        const Clock::time_point start = Clock::now();
        DiscoveryRequest request;
        request.timing = timing.ForExchange(start);
        Found found = m_worker.Call<Found>(
            [this, request](std::function<void(Found)> done) mutable {
                CInstrumentSession& s = m_worker.Session();
                request.pOpen = &s;
                request.strOpenConnection =
                    s.SelectedTransport().value_or(Transport::Serial) == Transport::Usb
                        ? UsbConnectionText(s.Usb().m_nSelectedDevice, s.Usb().m_nDeviceCount)
                        : "RS232 - " + s.TransportName();
                Discover(request, [done](const DiscoveryResult& result) {
                    Found f;
                    if (!result.problems.empty()) {
                        f.strError = result.problems.front().strText;
                    }
                    for (const FoundInstrument& instrument : result.found) {
                        f.records.push_back(
                            CStatusRecordFormat::NetFinderFields(instrument.entry, instrument.strConnection));
                    }
                    done(std::move(f));
                });
            },
            start + timing.Budget() + std::chrono::seconds(1));
        if (!found.strError.empty()) {
            Raise(g_errors.noReply, found.strError);
        }
        py::list out;
        for (const auto& r : found.records) {
            out.append(RecordDict(r));
        }
        return out;
    }

    // Discovery on the network: a broadcast (empty `address`) collects every answer within the
    // time-out; a request to one address ends with its answer.
    py::list FindNetwork(const std::string& address, int nPort, const Timing& timing) {
        const bool bDirected = !address.empty();
        if (nPort < 0 || nPort > 65535) {
            Raise(g_errors.badInput, "port " + std::to_string(nPort) + " is not a UDP port");
        }
        DiscoveryRequest request;
        request.network =
            bDirected ? DiscoveryRequest::Network::Directed : DiscoveryRequest::Network::Broadcast;
        request.dwAddress = bDirected ? ParseAddress(address) : 0;
        request.nPort = static_cast<std::uint16_t>(nPort);
        request.timing.nTimeoutMs = timing.nTimeoutMs;
        request.timing.nRetries = timing.nRetries;
        const Clock::time_point start = Clock::now();
        // Shared with the search, which a call given up on may end during a later call.
        auto reports = std::make_shared<std::vector<std::string>>();
        Found found = m_worker.Call<Found>(
            [this, request, reports](std::function<void(Found)> done) {
                CInstrumentSession& s = m_worker.Session();
                // A directed request goes to the instrument's port (the settings' one unless given),
                // which the session keeps.
                if (request.nPort != 0) {
                    s.Settings().m_nDevicePort = request.nPort;
                }
                Discover(request, [done, reports](const DiscoveryResult& result) {
                    Found f;
                    for (const Platform::ErrorReport& report : result.networkReports) {
                        reports->push_back(CTerminalText::ToUtf8Lines(report.text));
                    }
                    // Silence is an empty list here, not an error.
                    if (const DiscoveryProblem* pProblem = result.Problem(Transport::Udp)) {
                        if (pProblem->failure == DiscoveryFailure::CannotOpen) {
                            f.strError = pProblem->strText;
                        } else if (pProblem->failure == DiscoveryFailure::NotSent) {
                            f.strError = "the discovery request could not be sent";
                        }
                    }
                    for (const FoundInstrument& instrument : result.found) {
                        f.records.push_back(
                            CStatusRecordFormat::NetFinderFields(instrument.entry, instrument.strConnection));
                    }
                    done(std::move(f));
                });
            },
            start +
                std::chrono::milliseconds(static_cast<long long>(timing.nTimeoutMs) * (timing.nRetries + 1)) +
                std::chrono::seconds(1));
        std::vector<std::string> notes = m_worker.TakeNotes();
        notes.insert(notes.end(), reports->begin(), reports->end());
        if (!found.strError.empty()) {
            Raise(g_errors.noReply, found.strError + (notes.empty() ? std::string() : ": " + notes.back()));
        }
        py::list out;
        for (const auto& r : found.records) {
            out.append(RecordDict(r));
        }
        return out;
    }

    // Discovery on serial ports (by number and by device path) and on every USB device, in one
    // request with the session's settings: the ports are asked all at once, the USB devices in
    // turn beside them. Each instrument found as (transport, port number, path, USB device,
    // record), the serial ports' first; the interfaces that found none are left out.
    py::list FindPorts(const std::vector<int>& ports, const std::vector<std::string>& paths, bool bUsb,
                       const Timing& timing) {
        // Each USB device present is asked with its transfers' own time-outs, one after the other.
        const int nUsbCount = bUsb ? std::max(0, CountUsb()) : 0;
        const Clock::time_point start = Clock::now();
        DiscoveryRequest request;
        request.serialPorts = ports;
        request.serialPaths = paths;
        request.bUsb = bUsb;
        if (m_nUsbSim > 0) {
            request.usbBackend = [n = m_nUsbSim] { return std::make_unique<CSimUsbBackend>(n); };
        }
        request.timing = timing.ForExchange(start);
        struct One {
            Transport how = Transport::Serial;
            int nPort = 0;
            std::string strPath;
            int nUsb = 0;
            std::vector<RecordField> record;
        };
        using Ones = std::vector<One>;
        std::weak_ptr<CInstrumentDiscovery> running;
        const Ones ones = m_worker.Call<Ones>(
            [this, &request, &running](std::function<void(Ones)> done) {
                running = Discover(request, [done](const DiscoveryResult& result) {
                    Ones out;
                    for (const FoundInstrument& instrument : result.found) {
                        out.push_back({instrument.how, instrument.nSerialPort, instrument.strSerialPath,
                                       instrument.nUsbDevice,
                                       CStatusRecordFormat::NetFinderFields(instrument.entry,
                                                                            instrument.strConnection)});
                    }
                    done(std::move(out));
                });
            },
            start + timing.Budget() + std::chrono::seconds(1) +
                nUsbCount * std::chrono::milliseconds(2 * CUsbDevice::kLongReadTimeoutMs),
            [&running] {
                if (const std::shared_ptr<CInstrumentDiscovery> pDiscovery = running.lock()) {
                    pDiscovery->Cancel();
                }
            });
        m_worker.TakeNotes();
        py::list out;
        for (const One& one : ones) {
            out.append(py::make_tuple(one.how == Transport::Usb ? "usb" : "serial", one.nPort, one.strPath,
                                      one.nUsb, RecordDict(one.record)));
        }
        return out;
    }

    int CountUsb() {
        return m_worker.Blocking<int>([&](auto done) { done(m_worker.Session().Usb().CountUsbDevices()); });
    }

    void Cancel() { m_worker.Cancel(); }

private:
    // Starts a discovery with the session's settings; it lets go of itself once it has handed its
    // end on and the handler that did so has returned. The caller may cancel it until then.
    std::weak_ptr<CInstrumentDiscovery> Discover(const DiscoveryRequest& request,
                                                 std::function<void(const DiscoveryResult&)> done) {
        auto pDiscovery = std::make_shared<CInstrumentDiscovery>(m_worker.Session().Settings());
        pDiscovery->Start(request, [pDiscovery, done](const DiscoveryResult& result) {
            done(result);
            QTimer::singleShot(0, [pDiscovery] {});
        });
        return pDiscovery;
    }

    // On the session's thread, right after the poll's end: what the poll brought.
    PollSnapshot Snapshot(const PollOutcome& outcome) {
        CInstrumentSession& s = m_worker.Session();
        PollSnapshot snap;
        snap.outcome = outcome;
        const ExchangeAnswer& answer = outcome.exchange.answer;
        snap.bArray = answer.kind == PK_ARRAY_STATUS;
        snap.nTimeMs = outcome.exchange.Answered() ? WallMs(answer.received) : WallNowMs();
        snap.bShown = outcome.bGood || (outcome.exchange.Answered() && answer.kind == PK_PROCESSOR_STATUS &&
                                        !s.Link().StatusIncomplete());
        snap.strTimestamp = CStatusRecordFormat::LocalTimestamp(snap.nTimeMs);
        const std::string& timestamp = snap.strTimestamp;
        if (snap.bShown) {
            snap.fields = snap.bArray ? CStatusRecordFormat::ArrayStatusFields(s.Status())
                                      : CStatusRecordFormat::ProcessorStatusFields(s.ProcessorStatus());
            // The client's record: the fields and, for the array status, the alarms after them.
            if (snap.bArray) {
                snap.fields.push_back(
                    CStatusRecordFormat::AlarmsField(CAlarmLimits::Evaluate(s.Status(), s.Limits())));
            }
            snap.strJson = CStatusRecordFormat::Json(
                timestamp, snap.bArray ? "array_status" : "processor_status", snap.fields);
            if (snap.bArray) {
                snap.alarms.push_back(std::move(snap.fields.back()));
                snap.fields.pop_back();
            }
            snap.strDisplay = s.Link().m_strDisplayText;
            if (outcome.bGood) {
                m_lastReply = timestamp;
            }
        }
        snap.bWatched = s.IsLinkWatched();
        snap.strLink = snap.bWatched ? std::string(CLinkHealth::StateName(s.Health().State()))
                                     : (outcome.bGood ? "live" : "stale");
        snap.strLastReply = m_lastReply;
        snap.bLost = s.TransportLost();
        snap.strLostText = s.LostText();
        return snap;
    }

    CSessionHost m_worker;
    int m_nUsbSim = 0; // simulated USB devices of the session's (and its searches') own
    std::string m_name;
    std::string m_lastReply; // on the session's thread
};

// The terminal client's exchange, for the benchmark: a session on a Qt thread of its own, polled
// there as qmd416ctl polls on its main thread (PollAndWait in an event loop of its own), each reply
// made into the record `status --json` writes; seconds per poll.
std::vector<double> ClientExchangeTimes(const std::string& address, int nPort, int nPolls) {
    EnsureApplication();
    const std::uint32_t dwAddress = ParseAddress(address);
    py::gil_scoped_release nogil;
    std::vector<double> times;
    QThread thread;
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    std::promise<void> finished;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            {
                CInstrumentSession session;
                session.Settings().m_nCurrentInterface = 0xFF;
                InstrumentTarget target;
                target.transport = Transport::Udp;
                target.dwAddress = dwAddress;
                target.nPort = static_cast<std::uint16_t>(nPort);
                target.bLoopbackOnly = true;
                std::string error;
                if (session.Open(target, error)) {
                    ExchangeTiming timing;
                    timing.nRetries = 0;
                    for (int i = 0; i < nPolls; ++i) {
                        const auto t = Clock::now();
                        if (!session.PollAndWait(timing).bGood) {
                            break;
                        }
                        // The record `status --json` writes of the reply.
                        std::vector<RecordField> record =
                            CStatusRecordFormat::ArrayStatusFields(session.Status());
                        record.push_back(CStatusRecordFormat::AlarmsField(
                            CAlarmLimits::Evaluate(session.Status(), session.Limits())));
                        const std::string line =
                            CStatusRecordFormat::Json(CStatusRecordFormat::Now(), "array_status", record) +
                            "\n";
                        if (line.size() < 2) {
                            break;
                        }
                        times.push_back(std::chrono::duration<double>(Clock::now() - t).count());
                    }
                    session.Close();
                }
            }
            context.moveToThread(nullptr);
            finished.set_value();
        },
        Qt::QueuedConnection);
    finished.get_future().wait();
    thread.quit();
    thread.wait();
    return times;
}

} // namespace

PYBIND11_MODULE(_native, m) {
    m.doc() = "The QMD416 instrument session (use the qmd416 package)";

    py::handle base = PyExc_Exception;
    g_errors.error =
        NewError(m, "Error", base, "Any failure of a call to the instrument; .text is the operator's text.");
    g_errors.refused = NewError(m, "Refused", g_errors.error,
                                "The instrument refused a request; .ack is its acknowledge text.");
    g_errors.noReply = NewError(m, "NoReply", py::make_tuple(g_errors.error, py::handle(PyExc_TimeoutError)),
                                "The instrument did not answer within the time-out.");
    g_errors.linkLost =
        NewError(m, "LinkLost", py::make_tuple(g_errors.error, py::handle(PyExc_ConnectionError)),
                 "The serial port, USB device or instrument cannot be reached.");
    g_errors.badInput = NewError(m, "BadInput", py::make_tuple(g_errors.error, py::handle(PyExc_ValueError)),
                                 "The input cannot be used as it is; nothing was sent.");
    g_errors.notConfirmed = NewError(m, "NotConfirmed", g_errors.error,
                                     "The instrument answered, but not what the operation needed.");

    py::class_<Timing>(m, "Timing")
        .def(py::init([](int retries, int timeoutMs, double deadline) {
                 if (retries < 0 || retries > 100) {
                     Raise(g_errors.badInput, "retries must be 0 to 100");
                 }
                 if (timeoutMs < 1 || timeoutMs > 600000) {
                     Raise(g_errors.badInput, "the time-out must be 1 ms to 600 s");
                 }
                 if (deadline < 0 || deadline > 3600) {
                     Raise(g_errors.badInput, "the deadline must be 0 to 3600 s");
                 }
                 return Timing{retries, timeoutMs, deadline};
             }),
             py::arg("retries"), py::arg("timeout_ms"), py::arg("deadline") = 0.0);

    py::class_<CPySession>(m, "Session")
        .def(py::init<int, const std::vector<std::string>&>(), py::arg("usb_sim") = 0,
             py::arg("network") = std::vector<std::string>{})
        .def("open", &CPySession::Open, py::arg("transport"), py::arg("address") = "", py::arg("port") = 0,
             py::arg("serial") = 0, py::arg("serial_path") = "", py::arg("usb") = 1,
             py::arg("loopback_only") = false)
        .def("close", &CPySession::Close)
        .def("name", &CPySession::Name)
        .def("poll", &CPySession::Poll, py::arg("timing"), py::arg("record") = false)
        .def("start_watch", &CPySession::StartWatch)
        .def("stop_watch", &CPySession::StopWatch)
        .def("link", &CPySession::Link)
        .def("write", &CPySession::Write)
        .def("read_settings", &CPySession::ReadSettings)
        .def("readback", &CPySession::Readback)
        .def("switch", &CPySession::Switch)
        .def("report", &CPySession::Report)
        .def("backup", &CPySession::Backup)
        .def("diff", &CPySession::Diff)
        .def("find_local", &CPySession::FindLocal)
        .def("find_network", &CPySession::FindNetwork)
        .def("find_ports", &CPySession::FindPorts, py::arg("serial"), py::arg("serial_paths"), py::arg("usb"),
             py::arg("timing"))
        .def("count_usb", &CPySession::CountUsb)
        .def("cancel", &CPySession::Cancel);

    m.def(
        "_set_status_layout",
        [](py::object status, py::object channel, std::vector<std::size_t> before,
           std::vector<std::size_t> perChannel, std::vector<std::size_t> after) {
            g_statusLayout.Set(std::move(status), std::move(channel), std::move(before),
                               std::move(perChannel), std::move(after));
        },
        "Status and Channel of qmd416.records and where their values are in a poll's fields.");
    m.def("read_configuration_file", [](const std::string& path) {
        std::string text;
        std::string error;
        if (!CConfigFile::ReadConfigurationFile(path, text, error)) {
            Raise(g_errors.badInput, error);
        }
        return text;
    });
    m.def("display_text",
          [](const py::bytes& text) { return CTerminalText::ToUtf8Lines(std::string(text)); });
    m.def("switch_name", [](const std::string& name) { return CSwitchCommand::ReadbackName(name); });
    m.def("switch_unknown_text", [](const std::string& name) { return CSwitchCommand::UnknownText(name); });
    m.def("serial_ports", [] {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string folder = CComPortNames::DefaultAliasFolder(std::getenv);
        for (const int n : CComPortNames::EnumeratePorts(folder)) {
            out.emplace_back(CComPortNames::PortName(n), CComPortNames::ResolvePort(n, folder));
        }
        return out;
    });
    m.def("_client_exchange_times", &ClientExchangeTimes, py::arg("address"), py::arg("port"),
          py::arg("polls"));
}
