/*
 * Presents one QMD416 instrument as a TANGO device. The poller's thread leaves each snapshot with
 * OnPoll; the one event thread then takes the device's monitor, and Apply turns the latest
 * snapshot into cached values, State, Status and events. Attribute reads are answered from that
 * cache, except the switches, which are read back from the instrument at most once a poll period.
 * Commands and writes pass the state rules and then wait for the poller. m_mutex guards the
 * waiting snapshot and the stop flag, while the cache relies on the device's monitor.
 * delete_device must detach the event thread before it destroys the poller.
 */
#include "tango/QMD416Device.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "DeviceIO/ComPortNames.h"
#include "Protocol/ConfigText.h"
#include "Status/AlarmLimits.h"
#include "Status/QMD416Status.h"

namespace Qmd416Tango {

namespace {

namespace L = ArrayStatusLayout;

// Decides which member of AttrValue holds the data and which TANGO type attribute_factory creates.
// It is local to this file, which is why PushValue takes it as an int.
enum class Kind { Double, DoubleSpectrum, Enum, EnumSpectrum, ULong, String, StringSpectrum };

constexpr long kMaxAlarms = 64; // the Alarms spectrum's length: more than every quantity and channel

// One row describes an attribute completely: its TANGO configuration, its source in the snapshot
// and, if it has one, the setting it writes. A row's position is also its index in m_values and
// the index its DeviceAttr carries, so these must stay in step.
struct AttrEntry {
    const char* name;
    Kind kind;
    const char* label; // what an operator's panel shows
    const char* unit;
    const char* format;
    const char* description;
    std::optional<AlarmQuantity> alarm; // what the alarm limits watch in it, if anything
    std::vector<std::string> labels;    // enums
    // Link attributes describe the link itself and stay valid while the instrument's values are not.
    bool bAboutLink;
    // Copies one quantity from the snapshot into a fresh value. It is null for Alarms, whose texts
    // Apply builds itself, so look at the kind before calling it.
    std::function<void(const InstrumentSnapshot&, AttrValue&)> fill;
    // Class defaults of the event criteria (empty: any change is one, as for enums and texts).
    // They sit above the readings' noise so that a panel or an archiver gets changes.
    const char* absChange = "";
    const char* archiveAbsChange = "";
    const char* setting = ""; // the instrument's setting behind a writable attribute ("HVS1")
};

// A constant value is archived at least this often unless a facility configures otherwise.
constexpr const char* kArchivePeriodMs = "3600000";

void Scalar(AttrValue& v, double value) {
    v.doubles.assign(1, value);
}

// Copies the first kChannels of the kSlots entries. Taking the array by reference lets the
// compiler reject one of another length.
template <typename T> void Channels(AttrValue& v, const T (&values)[L::kSlots], double scale = 1.0) {
    v.doubles.resize(L::kChannels);
    for (std::size_t i = 0; i < L::kChannels; ++i) {
        v.doubles[i] = static_cast<double>(values[i]) * scale;
    }
}

void Text(AttrValue& v, std::string text) {
    v.texts.assign(1, std::move(text));
}

// Windows-1252 "\r\n" texts as TANGO strings: the bytes kept (the degree sign is the same in
// Latin-1, which clients decode), one "\n" per line.
std::string ClientText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops a "\r" that stands directly before "\n" and keeps a lone one: "a\r\nb\rc" becomes
        // "a\nb\rc". The length test keeps the look at the next byte inside the text.
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') {
            out += text[i];
        }
    }
    return out;
}

// A limit as TANGO shows it: "4.75", "70", "3.135" (not the binary expansion of 3.3 * 0.95).
std::string LimitText(double dValue) {
    char text[32];
    // Six significant digits without trailing zeros: 150.5 stays "150.5" and 1234567 becomes
    // "1.23457e+06".
    std::snprintf(text, sizeof text, "%.6g", dValue);
    return text;
}

// Clients receive the position and not the text: READY, the fourth label, is sent as 3. Changing
// the order would change what the numbers mean to them.
const std::vector<std::string>& ChannelStateLabels() {
    // The instrument's state names in code order, and a label for a code it does not name.
    static const std::vector<std::string> labels = {"INIT",  "COOLING",  "PREP",   "READY",
                                                    "FAULT", "DISABLED", "UNKNOWN"};
    return labels;
}

// clang-format off
const std::vector<AttrEntry>& Attributes() {
    // name, kind, label, unit, format, description, alarm quantity, enum labels, about the link, fill,
    // abs_change, archive_abs_change, setting
    static const std::vector<AttrEntry> rows = {
        {"ChannelState", Kind::EnumSpectrum, "Channel states", "", "", "State of each channel (1-7) as the instrument reports it",
         std::nullopt, ChannelStateLabels(), false,
         [](const InstrumentSnapshot& s, AttrValue& v) {
             v.shorts.resize(L::kChannels);
             for (std::size_t i = 0; i < L::kChannels; ++i) {
                 const std::uint8_t code = s.status.ChannelState[i];
                 // TANGO takes an enum value only if it has a label. Codes past CHANNEL_DISABLED
                 // are therefore folded onto the label after it: with DISABLED at 5, a code of 9
                 // goes out as 6, UNKNOWN.
                 v.shorts[i] = static_cast<Tango::DevShort>(code <= CHANNEL_DISABLED ? code : CHANNEL_DISABLED + 1);
             }
         }},
        {"HVMonitor", Kind::DoubleSpectrum, "HV monitor", "V", "%6.1f", "High voltage measured at each channel (1-7)",
         AlarmQuantity::HvMonitor, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Channels(v, s.status.HvMonitor); },
         "1", "5"},
        {"DetectorTemperature", Kind::DoubleSpectrum, "Detector temperature", "K", "%6.1f", "Detector temperature of each channel (1-7)",
         AlarmQuantity::DetectorTemp, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Channels(v, s.status.DetectorTemp); },
         "0.2", "1"},
        {"TECVoltage", Kind::DoubleSpectrum, "Cooler voltage", "V", "%6.3f", "Cooler (TEC) voltage of each channel (1-7)",
         AlarmQuantity::TecVoltage, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Channels(v, s.status.TecVoltage); },
         "0.01", "0.05"},
        {"BoardTemperature", Kind::Double, "Board temperature", "\xC2\xB0" "C", "%3.0f", "Control board temperature",
         AlarmQuantity::BoardTemp, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.BoardTemp); },
         "1", "1"},
        {"HeatSinkTemperature", Kind::Double, "Heat sink temperature", "\xC2\xB0" "C", "%3.0f", "Heat sink temperature",
         AlarmQuantity::HeatSinkTemp, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.HeatSinkTemp); },
         "1", "1"},
        {"Plus5VMonitor", Kind::Double, "+5 V supply", "V", "%5.2f", "+5 V supply monitor", AlarmQuantity::Plus5VMonitor, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Plus5VMonitor / 1000.0); }, "0.02", "0.05"},
        {"Minus5VMonitor", Kind::Double, "-5 V supply", "V", "%5.2f", "-5 V supply monitor", AlarmQuantity::Minus5VMonitor, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Minus5VMonitor / 1000.0); }, "0.02", "0.05"},
        {"Plus3V3Monitor", Kind::Double, "+3.3 V supply", "V", "%5.2f", "+3.3 V supply monitor", AlarmQuantity::Plus3V3Monitor, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Plus3V3Monitor / 1000.0); }, "0.02", "0.05"},
        {"TECVMonitor", Kind::Double, "Cooler supply", "V", "%5.2f", "Cooler (TEC) supply monitor", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.TecVMonitor / 1000.0); }, "0.02", "0.1"},
        {"CurrentMonitor", Kind::Double, "Supply current", "mA", "%4.0f", "Supply current monitor", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.CurrentMonitor); }, "5", "20"},
        {"HV1Setting", Kind::Double, "HV supply 1 setting", "V", "%5.0f", "Setting of high voltage supply 1 (written: not kept over the instrument's restart)",
         std::nullopt, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Hv1Setting); }, "1", "1", "HVS1"},
        {"HV2Setting", Kind::Double, "HV supply 2 setting", "V", "%5.0f", "Setting of high voltage supply 2 (written: not kept over the instrument's restart)",
         std::nullopt, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Hv2Setting); }, "1", "1", "HVS2"},
        {"HV3Setting", Kind::Double, "HV supply 3 setting", "V", "%5.0f", "Setting of high voltage supply 3 (written: not kept over the instrument's restart)",
         std::nullopt, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Hv3Setting); }, "1", "1", "HVS3"},
        {"SerialNumber", Kind::ULong, "Serial number", "", "%d", "Serial number of the instrument", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { v.ulong = s.status.SerialNumber; }, "1", "1"},
        {"Firmware", Kind::String, "Firmware", "", "%s", "Firmware version (major.minor.build)", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) {
             Text(v, CQMD416Status::FormatFirmwareVersion(s.status.FirmwareVersion, s.status.FirmwareBuild));
         }},
        {"DeviceType", Kind::String, "Device type", "", "%s", "Device type as the status report names it", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Text(v, "QM" + CQMD416Status::FormatDeviceTypeCode(s.status.DeviceType) + "00"); }},
        {"StatusText", Kind::String, "Status table", "", "%s", "The status table as the program shows it", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Text(v, ClientText(s.strStatusTable)); }},
        {"Alarms", Kind::StringSpectrum, "Alarms", "", "%s",
         "Every value out of its alarm limits, one text each (empty when none): what an alarm handler watches",
         std::nullopt, {}, false, nullptr},
        {"LinkState", Kind::Enum, "Link", "", "", "Health of the link to the instrument", std::nullopt,
         {"connecting", "live", "stale", "lost", "recovering"}, true,
         [](const InstrumentSnapshot& s, AttrValue& v) { v.shorts.assign(1, static_cast<Tango::DevShort>(s.link)); }},
        {"LastReplyAge", Kind::Double, "Last reply age", "s", "%6.1f",
         "Seconds since the last good reply (since the link was opened, before the first)", std::nullopt, {}, true,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.dSilenceS); }, "1", "10"},
        {"LinkProblem", Kind::String, "Link problem", "", "%s",
         "Why the last poll failed or the transport did not open; empty while polls are answered", std::nullopt, {}, true,
         [](const InstrumentSnapshot& s, AttrValue& v) { Text(v, s.strProblem); }},
    };
    // Built at the first call and constant afterwards, so references to rows stay good for as long
    // as the server runs.
    return rows;
}
// clang-format on

// The supplies and functions the instrument reads back as ON or OFF: the boolean attributes.
struct SwitchEntry {
    const char* name;
    const char* readback; // the instrument's setting
    const char* label;
    const char* description;
};

// The position here is the index into m_switches and the one each switch attribute carries.
// RefreshSwitches asks for the settings in this order, too.
constexpr std::array<SwitchEntry, 6> kSwitches = {{
    {"HighVoltage", "HVSE", "High voltage",
     "High voltage supplies enabled (HVSE); the instrument may refuse it while the coolers are off"},
    {"Cooler", "TECE", "Cooler", "Detector coolers (TEC) enabled (TECE)"},
    {"BootPower", "BOOT", "Boot power", "Boot power (BOOT)"},
    {"Fan", "FANE", "Fan", "Fan enabled (FANE)"},
    {"PreampPower", "PAVE", "Preamplifier power", "Preamplifier power (PAVE)"},
    {"DummyLoad", "ENDL", "Dummy load", "Dummy load enabled (ENDL)"},
}};

const char* kDocUrl = QMD416_TANGO_DOC_URL;
const char* kClassDescription =
    "A QMD416 X-ray detector array of seven channels, reached over UDP, a serial port or USB: its status "
    "polled, its alarms, its switches and high-voltage settings, its configuration";

// An attribute of the table or a switch: reading and writing ask the device for entry `index`.
// Writes (and only writes) follow the device's state rules.
template <typename Base> class DeviceAttr : public Base {
public:
    using ReadFn = void (QMD416::*)(std::size_t, Tango::Attribute&);
    using WriteFn = void (QMD416::*)(std::size_t, Tango::WAttribute&);

    // The index and the two member functions are kept here; the remaining arguments go on to the
    // TANGO attribute class, scalar or spectrum. `write` is null for a read-only attribute.
    template <typename... Args>
    DeviceAttr(std::size_t index, ReadFn read, WriteFn write, Args&&... args)
        : Base(std::forward<Args>(args)...), m_nIndex(index), m_read(read), m_write(write) {}
    void read(Tango::DeviceImpl* pDevice, Tango::Attribute& attribute) override {
        (static_cast<QMD416*>(pDevice)->*m_read)(m_nIndex, attribute);
    }
    void write(Tango::DeviceImpl* pDevice, Tango::WAttribute& attribute) override {
        if (m_write != nullptr) {
            (static_cast<QMD416*>(pDevice)->*m_write)(m_nIndex, attribute);
        }
    }
    bool is_allowed(Tango::DeviceImpl* pDevice, Tango::AttReqType type) override {
        // CheckAllowed throws with its reason and does not return false, so the client reads why
        // the write was refused. Reads pass in every state, as the quality tells whether the value
        // counts.
        if (type == Tango::WRITE_REQ) {
            static_cast<QMD416*>(pDevice)->CheckAllowed("writing " + Base::get_name(),
                                                        CommandKind::Instrument);
        }
        return true;
    }

private:
    std::size_t m_nIndex;
    ReadFn m_read;
    WriteFn m_write;
};

QMD416* Device(Tango::DeviceImpl* pDevice) {
    return static_cast<QMD416*>(pDevice);
}

// Turns a callable into a TANGO command, so that a command needs no class of its own. The callable
// gets the command itself, because extracting the argument and inserting the result are done
// through it.
template <typename Run> class TableCommand : public Tango::Command {
public:
    TableCommand(const char* name, Tango::CmdArgType in, Tango::CmdArgType out, const char* inText,
                 const char* outText, CommandKind kind, Run run)
        : Tango::Command(name, in, out, inText, outText), m_kind(kind), m_run(std::move(run)) {}
    bool is_allowed(Tango::DeviceImpl* pDevice, const CORBA::Any&) override {
        // Throws when the command is refused in the present state; returning at all means that it
        // may run.
        Device(pDevice)->CheckAllowed(get_name(), m_kind);
        return true;
    }
    CORBA::Any* execute(Tango::DeviceImpl* pDevice, const CORBA::Any& in) override {
        return m_run(*this, pDevice, in);
    }

private:
    CommandKind m_kind;
    Run m_run;
};

// Lets the compiler deduce the lambda's type, which cannot be written out in TableCommand<Run>.
// Commands count as Instrument commands unless told otherwise.
template <typename Run>
Tango::Command* MakeCommand(const char* name, Tango::CmdArgType in, Tango::CmdArgType out, const char* inText,
                            const char* outText, Run run, CommandKind kind = CommandKind::Instrument) {
    return new TableCommand<Run>(name, in, out, inText, outText, kind, std::move(run));
}

// Leaves out the time and bPushed: the same readings in a newer reply are no change. A reading
// that is NaN counts as changed each time, since NaN does not equal itself.
bool SameValue(const AttrValue& a, const AttrValue& b) {
    return a.doubles == b.doubles && a.shorts == b.shorts && a.ulong == b.ulong && a.boolean == b.boolean &&
           a.texts == b.texts && a.quality == b.quality;
}

struct timeval Now() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    return now;
}

// ---------------------------------------------------------------------------------------------
// The server's one event thread. Each device's poller hands its snapshots here; the thread applies
// the latest of each device under that device's monitor and pushes the events. A device whose
// monitor a client call holds (a command waiting for its instrument) is tried again shortly after,
// so that it never delays the others; its poller never waits for a client call either.

class CEventThread {
public:
    // One thread for the whole server, made at first use and joined when the program ends.
    static CEventThread& Instance() {
        static CEventThread thread;
        return thread;
    }

    // Called on the pollers' threads. A device already in the queue is not added again, because
    // ApplyPending takes its latest snapshot anyway.
    void Post(QMD416* pDevice) {
        {
            std::lock_guard lock(m_mutex);
            if (std::find(m_pending.begin(), m_pending.end(), pDevice) == m_pending.end()) {
                m_pending.push_back(pDevice);
            }
            // Started by the first post and under the lock, so that two pollers posting together
            // cannot both start it.
            if (!m_thread.joinable()) {
                m_thread = std::thread([this] { Run(); });
            }
        }
        m_wake.notify_one();
    }

    // After this the thread neither holds nor will touch `pDevice`.
    void Forget(QMD416* pDevice) {
        std::unique_lock lock(m_mutex);
        m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), pDevice), m_pending.end());
        // Run sets m_pCurrent under this lock before it lets go of it to work on a device, and
        // signals m_idle when it is done; the wait covers a device that is in its hands at this
        // moment.
        m_idle.wait(lock, [&] { return m_pCurrent != pDevice; });
    }

    ~CEventThread() {
        {
            // Set under the lock: a thread between its test of the flag and its wait would
            // otherwise miss the wake-up and the join would hang.
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    CEventThread() = default;

    void Run() {
        // TANGO's monitors know their owner by its omni_thread identity, which a std::thread does
        // not have. This object lends one and must last as long as the thread takes monitors.
        omni_thread::ensure_self self;
        std::unique_lock lock(m_mutex);
        while (!m_bStop) {
            if (m_pending.empty()) {
                // May return without cause; the loop then looks at the stop flag and the queue
                // again, so no condition is needed here.
                m_wake.wait(lock);
                continue;
            }
            std::vector<QMD416*> busy;
            while (!m_pending.empty() && !m_bStop) {
                QMD416* pDevice = m_pending.front();
                // Taken out before the work starts. A snapshot posted meanwhile then queues the
                // device again; were it still listed, Post would skip it and this removal would
                // lose the newer snapshot.
                m_pending.erase(m_pending.begin());
                // A client call may still take the monitor between this look and the lock below; the
                // thread then waits for that call (at most TANGO's monitor timeout, for an Init).
                if (pDevice->get_dev_monitor().get_locking_ctr() > 0) {
                    busy.push_back(pDevice);
                    continue;
                }
                m_pCurrent = pDevice;
                // The queue is unlocked while the thread waits for the monitor and pushes events,
                // so that Post returns at once for the pollers.
                lock.unlock();
                try {
                    Tango::AutoTangoMonitor sync(&pDevice->get_dev_monitor());
                    pDevice->ApplyPending();
                } catch (Tango::DevFailed&) {
                    // The monitor was taken meanwhile and held too long: the next poll brings the values.
                }
                lock.lock();
                m_pCurrent = nullptr;
                m_idle.notify_all();
            }
            for (QMD416* pDevice : busy) {
                // The device may have been posted again while it stood in `busy`; the search keeps
                // it in the queue once.
                if (std::find(m_pending.begin(), m_pending.end(), pDevice) == m_pending.end()) {
                    m_pending.push_back(pDevice);
                }
            }
            if (!busy.empty()) {
                // Ends after 20 ms or with the next post. Without the pause the loop would spin
                // for as long as a client call holds a monitor.
                m_wake.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<QMD416*> m_pending;
    // The device being worked on while m_mutex is free; null between devices. Forget waits on it.
    QMD416* m_pCurrent = nullptr;
    bool m_bStop = false;
    std::thread m_thread;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// The device

QMD416::QMD416(Tango::DeviceClass* pClass, const std::string& name)
    : TANGO_BASE_CLASS(pClass, name.c_str(), "A QMD416 X-ray detector array") {
    // TANGO's Init command also runs delete_device and then init_device, so init_device has to set
    // up everything afresh and not count on a new object.
    init_device();
}

QMD416::~QMD416() {
    delete_device();
}

void QMD416::ReadProperties(std::map<std::string, std::string>& values) {
    if (!Tango::Util::_UseDb) {
        return; // -nodb: no device has properties
    }
    auto read = [&](Tango::DbData& data, bool bClass) {
        if (bClass) {
            get_device_class()->get_db_class()->get_property(data);
        } else {
            get_db_device()->get_property(data);
        }
        for (std::size_t i = 0; i < data.size(); ++i) {
            // An unset property stays out of the map. That lets Parse see it as absent, and it
            // keeps an unset device property from wiping out the class's value read before.
            if (data[i].is_empty()) {
                continue;
            }
            std::vector<std::string> lines;
            data[i] >> lines;
            std::string joined;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                // A property of the lines "A=1" and "B=2" becomes "A=1\nB=2", with no line break
                // at the end.
                joined += (k == 0 ? "" : "\n") + lines[k];
            }
            // The answers stand in the order of the request, which was built from Names(), so the
            // same index gives the name.
            values[CDeviceProperties::Names()[i]] = joined;
        }
    };
    Tango::DbData classData;
    Tango::DbData deviceData;
    for (const std::string& name : CDeviceProperties::Names()) {
        classData.push_back(Tango::DbDatum(name));
        deviceData.push_back(Tango::DbDatum(name));
    }
    // A class property is every device's default; the device's own property wins.
    read(classData, true);
    read(deviceData, false);
}

void QMD416::init_device() {
    const auto& rows = Attributes();
    m_values.assign(rows.size(), AttrValue{});
    m_switches = {};
    m_switchesRead = {};
    // Makes the first Apply push State even if it equals the one set below.
    m_bStatePushed = false;
    m_pPending.reset();
    {
        std::lock_guard lock(m_mutex);
        // delete_device leaves this true. Without the reset, OnPoll would drop every snapshot
        // after an Init.
        m_bStop = false;
    }
    // TANGO's own criteria decide which pushes become events (abs_change, archive_period ...).
    for (const AttrEntry& entry : rows) {
        set_change_event(entry.name, true, true);
        set_archive_event(entry.name, true, true);
    }
    for (const SwitchEntry& entry : kSwitches) {
        set_change_event(entry.name, true, true);
        set_archive_event(entry.name, true, true);
    }
    // TANGO does not filter State pushes here, as the last argument is false: each push becomes an
    // event. Apply therefore pushes State when it has changed and not at every poll.
    set_change_event("State", true, false);
    set_archive_event("State", true, false);

    std::map<std::string, std::string> values;
    InstrumentSettings settings;
    m_strPropertyError.clear();
    // A database failure takes the same way as a bad value: the device still exists and shows the
    // reason in its Status, instead of failing the server's start.
    try {
        ReadProperties(values);
    } catch (Tango::DevFailed& e) {
        m_strPropertyError = "the properties could not be read: " + std::string(e.errors[0].desc.in());
    }
    // Parse is skipped after a failed read, so that its complaint about missing values does not
    // replace the real cause. Both cases leave their text in m_strPropertyError, tested below.
    if (m_strPropertyError.empty() && !CDeviceProperties::Parse(values, settings, m_strPropertyError)) {
        // the message names the property
    }
    m_limits = settings.limits;
    m_nPollPeriodMs = settings.nPollPeriodMs;
    m_context = CommandContext{};
    // Ends without a poller. Attribute reads go on from the cache, and a command that reaches
    // Poller() throws this same text. An Init after the property has been corrected starts the
    // device.
    if (!m_strPropertyError.empty()) {
        m_context.bConfigured = false;
        m_context.condition = DeviceCondition::Fault;
        m_context.strProblem = m_strPropertyError;
        m_state = Tango::FAULT;
        m_strStatus = m_strPropertyError;
        set_state(m_state);
        set_status(m_strStatus);
        ERROR_STREAM << "not started: " << m_strPropertyError << std::endl;
        return;
    }
    if (settings.strReportFolder.empty()) {
        settings.strReportFolder =
            CDeviceProperties::DefaultReportFolder([](const char* n) { return std::getenv(n); });
        std::error_code ec;
        // With the error code given, a folder that cannot be made does not throw, and the device
        // starts and polls all the same.
        if (!settings.strReportFolder.empty()) {
            std::filesystem::create_directories(settings.strReportFolder, ec);
        }
    }
    const auto environment = [](const char* n) { return std::getenv(n); };
    settings.strPortFolder = CComPortNames::DefaultAliasFolder(environment);
    // A bad network variable is no property error: it travels in the settings to the poller, which
    // reports it as the reason why the transport did not open.
    settings.network.TakeEnvironment(environment, settings.strNetworkError);
    INFO_STREAM << "starting: polls every " << settings.nPollPeriodMs << " ms, reports into "
                << (settings.strReportFolder.empty() ? "the program's report folder"
                                                     : settings.strReportFolder)
                << std::endl;
    // The link attributes are valid from the start: connecting, no reply yet.
    const struct timeval now = Now();
    // A default snapshot fills them. The other rows have nothing to show before the first status
    // and are left empty; ReadAttribute gives those zeros or empty texts.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].bAboutLink) {
            rows[i].fill(InstrumentSnapshot{}, m_values[i]);
            m_values[i].quality = Tango::ATTR_VALID;
            m_values[i].time = now;
        }
    }
    m_state = Tango::UNKNOWN;
    m_strStatus = "waiting for the first status reply from the instrument";
    set_state(m_state);
    set_status(m_strStatus);
    // Comes last because snapshots can arrive as soon as Start has been called, and they use the
    // limits, context and values set above. The handler holds `this`, so the poller must be gone
    // before the device is.
    m_pPoller =
        std::make_unique<CInstrumentPoller>(settings, [this](const InstrumentSnapshot& s) { OnPoll(s); });
    m_pPoller->Start();
}

void QMD416::delete_device() {
    // No snapshot is handed on after this; the event thread lets go of the device before the
    // poller goes (a snapshot that still arrives is dropped with it).
    {
        // OnPoll posts while holding this mutex. A snapshot in progress is therefore queued before
        // the flag is set, and Forget takes it out; a later one sees the flag and posts nothing.
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    CEventThread::Instance().Forget(this);
    // Waits for the poller's thread to end, so its handler cannot run on this object afterwards.
    m_pPoller.reset();
}

Tango::DevState QMD416::dev_state() {
    return get_state(); // set from each poll, alarms included, so that State events carry them
}

Tango::ConstDevString QMD416::dev_status() {
    return get_status().c_str();
}

void QMD416::OnPoll(const InstrumentSnapshot& snapshot) {
    // Held across the Post, which takes the event thread's mutex inside it. The order is this one
    // first: Run lets go of its own before ApplyPending takes this, and reversing either would
    // allow a deadlock.
    std::lock_guard lock(m_mutex);
    if (m_bStop) {
        return;
    }
    // A copy, because the reference is to the poller's own snapshot, which its next poll changes.
    m_pPending = std::make_unique<InstrumentSnapshot>(snapshot);
    CEventThread::Instance().Post(this);
}

// Runs on the event thread with the device's monitor held. The snapshot is moved out under m_mutex
// and applied after the lock is gone, so the poller can leave the next one while events are being
// pushed.
void QMD416::ApplyPending() {
    std::unique_ptr<InstrumentSnapshot> pSnapshot;
    {
        std::lock_guard lock(m_mutex);
        if (m_bStop) {
            return;
        }
        // A newer snapshot replaces one still waiting: only the latest is shown.
        pSnapshot = std::move(m_pPending);
    }
    if (pSnapshot != nullptr) {
        Apply(*pSnapshot);
    }
}

void QMD416::PushValue(const std::string& name, AttrValue& value, int kind, bool bChange, bool bArchive) {
    // Nobody subscribed: nothing to detect (a later subscriber's first push is compared afresh).
    Tango::Attribute& attribute = get_device_attr()->get_attr_by_name(name.c_str());
    bChange = bChange && attribute.change_event_subscribed();
    bArchive = bArchive && attribute.archive_event_subscribed();
    if (!bChange && !bArchive) {
        value.bPushed = true; // a subscriber starts from the value it reads when it subscribes
        return;
    }
    // Sends one value by both ways that still have a subscriber. `n` is the length with no second
    // dimension, and the final false leaves the memory with m_values, so TANGO must not free it.
    auto push = [&](auto* p, long n) {
        if (bChange) {
            push_change_event(name, p, value.time, value.quality, n, 0, false);
        }
        if (bArchive) {
            push_archive_event(name, p, value.time, value.quality, n, 0, false);
        }
    };
    try {
        switch (static_cast<Kind>(kind)) {
        case Kind::Double:
        case Kind::DoubleSpectrum: {
            Tango::DevDouble none = 0.0;
            // An empty vector has no element to point at, so a single zero goes out and the length
            // is at least 1.
            push(value.doubles.empty() ? &none : value.doubles.data(),
                 std::max<long>(value.doubles.size(), 1));
            break;
        }
        case Kind::Enum:
        case Kind::EnumSpectrum: {
            Tango::DevShort none = 0;
            push(value.shorts.empty() ? &none : value.shorts.data(), std::max<long>(value.shorts.size(), 1));
            break;
        }
        case Kind::ULong:
            push(&value.ulong, 1);
            break;
        case Kind::String:
        case Kind::StringSpectrum: {
            // TANGO wants an array of char pointers. It is built anew each time, as the strings
            // may have been replaced since the last push.
            value.textPtrs.clear();
            for (std::string& text : value.texts) {
                value.textPtrs.push_back(text.data());
            }
            static char empty[] = "";
            Tango::DevString none = empty;
            const bool bScalar = static_cast<Kind>(kind) == Kind::String;
            // A scalar always has length 1. The Alarms spectrum may have none: it then goes out
            // with length 0, and the pointer to an empty text merely gives TANGO a valid address.
            push(value.textPtrs.empty() ? &none : value.textPtrs.data(),
                 bScalar ? 1L : static_cast<long>(value.textPtrs.size()));
            break;
        }
        }
        // Not reached when a push throws. A value that has never been pushed then counts as
        // changed at the next poll and is tried again.
        value.bPushed = true;
    } catch (Tango::DevFailed& e) {
        DEBUG_STREAM << "event for " << name << " not sent: " << e.errors[0].desc.in() << std::endl;
    }
}

// Works in three steps under the device's monitor: new values and qualities for each row, then the
// verdict that gives State and Status, then the events. Events come last, so that a client woken
// by one finds cache and State already up to date.
void QMD416::Apply(const InstrumentSnapshot& snapshot) {
    const auto& rows = Attributes();
    const bool bCurrent = CDeviceCondition::ValuesCurrent(snapshot);
    const struct timeval now = Now();
    std::vector<std::string> alarms;
    // Out of range by the same limits as the program's and the terminal client's.
    const std::vector<Alarm> found = bCurrent && snapshot.bHasStatus
                                         ? CAlarmLimits::Evaluate(snapshot.status, m_limits)
                                         : std::vector<Alarm>{};
    if (!snapshot.strProblem.empty()) {
        DEBUG_STREAM << "poll " << snapshot.nPolls << ": " << snapshot.strProblem << std::endl;
    }
    std::vector<bool> changed(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AttrEntry& entry = rows[i];
        AttrValue next;
        if (entry.kind == Kind::StringSpectrum) {
            for (const Alarm& alarm : found) {
                if (next.texts.size() < static_cast<std::size_t>(kMaxAlarms)) {
                    next.texts.push_back(CAlarmLimits::Text(alarm));
                }
            }
        } else if (snapshot.bHasStatus || entry.bAboutLink) {
            entry.fill(snapshot, next);
        }
        next.quality = bCurrent || entry.bAboutLink ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        // INVALID goes before ALARM: a value that is not current cannot be out of range. The name
        // is noted once per attribute, so three channels out of their HV limits put HVMonitor in
        // the list once.
        if (next.quality == Tango::ATTR_VALID && entry.alarm &&
            std::any_of(found.begin(), found.end(),
                        [&](const Alarm& x) { return x.quantity == *entry.alarm; })) {
            next.quality = Tango::ATTR_ALARM;
            alarms.emplace_back(entry.name);
        }
        // A channel in FAULT colours the channel states themselves. It adds no name to `alarms`;
        // Judge gets the snapshot and can look at the channels there.
        if (next.quality == Tango::ATTR_VALID && entry.kind == Kind::EnumSpectrum) {
            for (const Tango::DevShort code : next.shorts) {
                if (code == CHANNEL_FAULT) {
                    next.quality = Tango::ATTR_ALARM;
                }
            }
        }
        AttrValue& value = m_values[i];
        changed[i] = !value.bPushed || !SameValue(value, next);
        if (changed[i]) {
            // bPushed belongs to the cache entry and not to the reading. It is carried over the
            // move, or each change would make the value look as if it had never been pushed.
            const bool bPushed = value.bPushed;
            value = std::move(next);
            value.bPushed = bPushed;
        }
        // The instrument's values carry the time of the reply that gave (or confirmed) them; values
        // that are not current keep the time of their last reply.
        if (changed[i] || bCurrent || entry.bAboutLink) {
            value.time = now;
            if (!entry.bAboutLink && snapshot.nReplyUs != 0) {
                // Splits microseconds into the two fields: 12345678 gives 12 s and 345678 µs.
                value.time.tv_sec = static_cast<time_t>(snapshot.nReplyUs / 1000000);
                value.time.tv_usec = static_cast<suseconds_t>(snapshot.nReplyUs % 1000000);
            }
        }
    }

    const DeviceVerdict verdict = CDeviceCondition::Judge(snapshot, alarms);
    // Indexed by the number of the DeviceCondition, so the order must follow that enum, and a
    // condition added there needs its entry here.
    static constexpr Tango::DevState kStates[] = {Tango::UNKNOWN, Tango::INIT, Tango::ON, Tango::ALARM,
                                                  Tango::FAULT};
    const Tango::DevState state = kStates[static_cast<int>(verdict.condition)];
    // CheckAllowed judges commands by this context, that is, by the last applied snapshot and not
    // by a fresh look at the link.
    m_context.condition = verdict.condition;
    m_context.link = snapshot.link;
    // FAULT says why on the Status's first line; a link that is not live on the line after it.
    const std::size_t nBreak = verdict.strStatus.find('\n');
    // For a Status of "A\nB" the problem is "A" in FAULT and "B" otherwise. A single line outside
    // FAULT names no problem, and the text is empty.
    m_context.strProblem = verdict.condition == DeviceCondition::Fault ? verdict.strStatus.substr(0, nBreak)
                           : nBreak != std::string::npos               ? verdict.strStatus.substr(nBreak + 1)
                                                                       : std::string();
    // Compared before m_state is overwritten below. The log line also comes when the text alone
    // changes; the State event does not.
    const bool bStateChanged = !m_bStatePushed || state != m_state;
    if (state != m_state || verdict.strStatus != m_strStatus) {
        INFO_STREAM << "State " << Tango::DevStateName[state] << ": " << verdict.strStatus << std::endl;
    }
    m_strStatus = verdict.strStatus;
    set_status(m_strStatus);
    m_state = state;
    set_state(m_state);

    // Every poll goes to TANGO's criteria: a change event when a value moved by its abs_change or
    // rel_change (or its quality changed), an archive event by the archive criteria or at least
    // every archive_period. Unchanged values need no change push.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PushValue(rows[i].name, m_values[i], static_cast<int>(rows[i].kind), changed[i], true);
    }
    if (bStateChanged) {
        try {
            push_change_event("State", &m_state);
            push_archive_event("State", &m_state);
            // Reached when both pushes went through; until then the next poll tries again even
            // with an unchanged State.
            m_bStatePushed = true;
        } catch (Tango::DevFailed&) {
        }
    }
}

// Answers from the cache without asking the instrument. TANGO reads the data through the pointer
// after this method has returned, so it must point into m_values or static memory, not at a local.
void QMD416::ReadAttribute(std::size_t index, Tango::Attribute& attribute) {
    AttrValue& value = m_values.at(index);
    switch (Attributes()[index].kind) {
    case Kind::Double:
    case Kind::DoubleSpectrum:
        if (value.doubles.empty()) {
            // No data has arrived yet. A spectrum gets one zero for each channel, so that clients
            // see its usual length from the start.
            value.doubles.assign(Attributes()[index].kind == Kind::Double ? 1 : L::kChannels, 0.0);
        }
        attribute.set_value_date_quality(value.doubles.data(), value.time, value.quality,
                                         static_cast<long>(value.doubles.size()));
        break;
    case Kind::Enum:
    case Kind::EnumSpectrum:
        if (value.shorts.empty()) {
            value.shorts.assign(Attributes()[index].kind == Kind::Enum ? 1 : L::kChannels, 0);
        }
        attribute.set_value_date_quality(value.shorts.data(), value.time, value.quality,
                                         static_cast<long>(value.shorts.size()));
        break;
    case Kind::ULong:
        attribute.set_value_date_quality(&value.ulong, value.time, value.quality);
        break;
    case Kind::String:
    case Kind::StringSpectrum:
        if (value.texts.empty() && Attributes()[index].kind == Kind::String) {
            value.texts.assign(1, std::string());
        }
        value.textPtrs.clear();
        for (std::string& text : value.texts) {
            value.textPtrs.push_back(text.data());
        }
        // No alarms is a spectrum of length 0, not one empty text. The static pointer only gives
        // TANGO an address that is still there after the return.
        if (value.textPtrs.empty()) {
            static char empty[] = "";
            static Tango::DevString none = empty;
            attribute.set_value_date_quality(&none, value.time, value.quality, 0);
        } else {
            attribute.set_value_date_quality(value.textPtrs.data(), value.time, value.quality,
                                             static_cast<long>(value.textPtrs.size()));
        }
        break;
    }
}

// Writes one high-voltage setting and then reads it back; the write counts as done when the
// instrument reports the same number. A refusal at any step throws out of this method through
// Refuse.
void QMD416::WriteSetting(std::size_t index, Tango::WAttribute& attribute) {
    const AttrEntry& entry = Attributes().at(index);
    Tango::DevDouble wanted = 0.0;
    attribute.get_write_value(wanted);
    const std::string what = std::string("writing ") + entry.name;
    // Tested before lround, whose result is unspecified for NaN and for values too large. 150
    // passes and 150.5 is refused, not rounded, so the client never gets a voltage it did not ask
    // for.
    if (!std::isfinite(wanted) || wanted != std::round(wanted) || std::fabs(wanted) > 32767.0) {
        Refuse(what, "the instrument takes whole volts, not " + LimitText(wanted));
    }
    const long volts = std::lround(wanted);
    const std::string assignment = std::string(entry.setting) + "=" + std::to_string(volts);
    LogCommand(what, assignment);
    // The poller takes the text of a configuration file, so the assignment gets its section line:
    // 1000 V on the first supply is sent as "HVS1=1000" below it. False means not kept over a
    // restart.
    const CommandOutcome written =
        Poller().WriteConfiguration("[QMD416 Configuration]\n" + assignment + "\n", false);
    if (!written.bOk) {
        Refuse(what, written.strText);
    }
    const CommandOutcome readback = Poller().ReadConfiguration(entry.setting);
    const std::string value = CConfigText::GetConfigValue(entry.setting, readback.strText);
    // Compared as text: the readback must be written just as std::to_string writes the number,
    // "1000" and not "1000.0". A failed readback also refuses, although the write itself was
    // accepted.
    if (!readback.bOk || value != std::to_string(volts)) {
        Refuse(what, readback.bOk ? "the instrument reports " + std::string(entry.setting) + "=" + value +
                                        " after writing " + std::to_string(volts)
                                  : readback.strText);
    }
    // The cache is left alone, so a read of the attribute gives the earlier setting until a later
    // snapshot has been applied.
    INFO_STREAM << assignment << " written and read back" << std::endl;
}

// Reads all the switches back with one request and updates their cached values and events. Reads
// call it unforced; after a write it is forced, so that the new position shows at once.
void QMD416::RefreshSwitches(bool bForce) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    // A client that reads the six switches one after the other within a poll period causes one
    // request and not six.
    if (!bForce && now - m_switchesRead < milliseconds(m_nPollPeriodMs)) {
        return;
    }
    // Set before the attempt, so a readback that fails also counts; otherwise each of the six
    // reads would wait for a silent instrument in turn.
    m_switchesRead = now;
    std::string names;
    for (const SwitchEntry& entry : kSwitches) {
        names += std::string(names.empty() ? "" : " ") + entry.readback;
    }
    // With no poller, or a link that is not live, nothing is asked: the switches go INVALID at
    // once, and the read neither throws nor waits out the command budget.
    const bool bLive = m_pPoller != nullptr && m_context.link == LinkState::Live &&
                       m_context.condition != DeviceCondition::Fault;
    const CommandOutcome readback = bLive ? Poller().ReadConfiguration(names) : CommandOutcome{};
    if (bLive && !readback.bOk) {
        DEBUG_STREAM << "switch readback: " << readback.strText << std::endl;
    }
    const struct timeval time = Now();
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
        AttrValue& value = m_switches[i];
        const std::string text = CConfigText::GetConfigValue(kSwitches[i].readback, readback.strText);
        const bool bKnown = readback.bOk && (text == "ON" || text == "OFF");
        const Tango::AttrQuality quality = bKnown ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        // An unknown position keeps the last known one and changes the quality alone. Falling back
        // to false would look to clients like a supply that has been switched off.
        const bool bOn = bKnown ? text == "ON" : value.boolean;
        // Unchanged values are skipped, time included: a switch's time is that of its last change
        // and not of its last readback.
        if (value.bPushed && quality == value.quality && bOn == value.boolean) {
            continue;
        }
        value.boolean = bOn;
        value.quality = quality;
        value.time = time;
        try {
            push_change_event(kSwitches[i].name, &value.boolean, value.time, value.quality, 1, 0, false);
            push_archive_event(kSwitches[i].name, &value.boolean, value.time, value.quality, 1, 0, false);
            value.bPushed = true;
        } catch (Tango::DevFailed&) {
        }
    }
}

void QMD416::ReadSwitch(std::size_t index, Tango::Attribute& attribute) {
    // Unlike the other attributes, this one may wait for the instrument, when the last readback is
    // older than a poll period.
    RefreshSwitches(false);
    AttrValue& value = m_switches.at(index);
    attribute.set_value_date_quality(&value.boolean, value.time, value.quality);
}

void QMD416::WriteSwitch(std::size_t index, Tango::WAttribute& attribute) {
    Tango::DevBoolean bOn = false;
    attribute.get_write_value(bOn);
    const SwitchEntry& entry = kSwitches.at(index);
    const std::string what = std::string("writing ") + entry.name;
    LogCommand(what, bOn ? "on" : "off");
    const CommandOutcome outcome = Poller().Switch(entry.readback, bOn);
    if (!outcome.bOk) {
        // Before Refuse, which throws. The switch may have moved although the command failed, and
        // the attribute should show where it stands now.
        RefreshSwitches(true);
        Refuse(what, outcome.strText);
    }
    INFO_STREAM << outcome.strText << " (" << entry.name << " written and read back)" << std::endl;
    RefreshSwitches(true);
}

void QMD416::CheckAllowed(const std::string& command, CommandKind kind) {
    // Refusal gives a text when the command may not run in this state and nothing when it may.
    // Commands and attribute writes both pass here before their work starts.
    if (const auto refusal = CCommandRules::Refusal(command, kind, m_context)) {
        INFO_STREAM << *refusal << std::endl;
        Tango::Except::throw_exception("QMD416_NotAllowed", *refusal, "QMD416::" + command);
    }
}

void QMD416::LogCommand(const std::string& command, const std::string& argument) {
    DEBUG_STREAM << command << (argument.empty() ? "" : " ") << argument << std::endl;
}

CInstrumentPoller& QMD416::Poller() {
    // There is no poller after init_device has stopped at a property error; the client then gets
    // that error's text as the reason.
    if (m_pPoller == nullptr) {
        Tango::Except::throw_exception("QMD416_NotConfigured", m_strPropertyError, "QMD416::Poller");
    }
    return *m_pPoller;
}

// Does not return: the callers rely on the exception and carry on below the call as after a
// success.
void QMD416::Refuse(const std::string& command, const std::string& text) {
    INFO_STREAM << command << " failed: " << text << std::endl;
    Tango::Except::throw_exception("QMD416_CommandFailed", text, "QMD416::" + command);
}

std::string QMD416::WriteConfiguration(const std::string& fileText, bool bKeep) {
    // Logs the size and not the text, which can be a whole configuration file.
    LogCommand("WriteConfiguration",
               std::string(bKeep ? "kept, " : "not kept, ") + std::to_string(fileText.size()) + " bytes");
    const CommandOutcome outcome = Poller().WriteConfiguration(fileText, bKeep);
    if (!outcome.bOk) {
        Refuse("WriteConfiguration", outcome.strText);
    }
    INFO_STREAM << "WriteConfiguration: " << outcome.strText << std::endl;
    return outcome.strText;
}

std::string QMD416::ReadConfiguration(const std::string& names) {
    LogCommand("ReadConfiguration", names);
    const CommandOutcome outcome = Poller().ReadConfiguration(names);
    if (!outcome.bOk) {
        Refuse("ReadConfiguration", outcome.strText);
    }
    return ClientText(outcome.strText);
}

std::string QMD416::SaveReport() {
    LogCommand("SaveReport", "");
    const CommandOutcome outcome = Poller().SaveReport();
    if (!outcome.bOk) {
        Refuse("SaveReport", outcome.strText);
    }
    INFO_STREAM << "SaveReport: " << outcome.strText << std::endl;
    return outcome.strText;
}

std::string QMD416::Switch(const std::string& name, const std::string& onOff) {
    LogCommand("Switch", name + " " + onOff);
    std::string state = onOff;
    // Makes "On" and "OFF" acceptable. The parameter is an unsigned char because tolower is
    // undefined for the negative values a plain char can have.
    std::transform(state.begin(), state.end(), state.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (state != "on" && state != "off") {
        Refuse("Switch", "the second argument is \"" + onOff + "\"; give on or off");
    }
    // The name goes on unchanged; the poller's core knows the valid ones and refuses the others
    // with a message of its own.
    const CommandOutcome outcome = Poller().Switch(name, state == "on");
    if (!outcome.bOk) {
        Refuse("Switch", outcome.strText);
    }
    INFO_STREAM << "Switch: " << outcome.strText << std::endl;
    RefreshSwitches(true);
    return outcome.strText;
}

// The poller replies after the first poll has ended. State can still show the old link when this
// returns, because the event thread has to wait for the monitor this command holds.
void QMD416::Reconnect() {
    LogCommand("Reconnect", "");
    const CommandOutcome outcome = Poller().Reconnect();
    if (!outcome.bOk) {
        Refuse("Reconnect", outcome.strText);
    }
    INFO_STREAM << "Reconnect: the link was opened again" << std::endl;
}

// ---------------------------------------------------------------------------------------------
// The class

QMD416Class* QMD416Class::s_pInstance = nullptr;

QMD416Class::QMD416Class(std::string& name) : Tango::DeviceClass(name) {
    doc_url = kDocUrl;
    set_type("QMD416 X-ray detector array");
    WriteClassProperties();
}

QMD416Class::~QMD416Class() {
    // Cleared so that init makes a new object and does not hand out a deleted one.
    s_pInstance = nullptr;
}

// Makes the one class object at the first call; later calls return it and ignore the name. The
// local string is there because the constructor takes a non-const reference.
QMD416Class* QMD416Class::init(const char* name) {
    if (s_pInstance == nullptr) {
        std::string text(name);
        s_pInstance = new QMD416Class(text);
    }
    return s_pInstance;
}

QMD416Class* QMD416Class::instance() {
    return s_pInstance;
}

void QMD416Class::WriteClassProperties() {
    // What Jive and Astor show for the class; written only where a facility has not set them.
    if (!Tango::Util::_UseDb || Tango::Util::_FileDb) {
        return;
    }
    try {
        Tango::DbData present;
        present.push_back(Tango::DbDatum("Description"));
        present.push_back(Tango::DbDatum("doc_url"));
        present.push_back(Tango::DbDatum("ProjectTitle"));
        // Under TangoAccessControl a read-only client may still run the pure reads.
        present.push_back(Tango::DbDatum("AllowedAccessCmd"));
        get_db_class()->get_property(present);
        Tango::DbData missing;
        // Matched to `present` by position: a property added to one list must be put at the same
        // place in the other.
        const std::vector<std::string> values[] = {
            {kClassDescription}, {kDocUrl}, {"QMD416 X-ray detector array"}, {"ReadConfiguration"}};
        for (std::size_t i = 0; i < present.size(); ++i) {
            if (present[i].is_empty()) {
                Tango::DbDatum datum(present[i].name);
                std::vector<std::string> value = values[i];
                datum << value;
                missing.push_back(datum);
            }
        }
        if (!missing.empty()) {
            get_db_class()->put_property(missing);
        }
    } catch (Tango::DevFailed&) {
        // A read-only database user: the class works without them.
    }
}

// Registers the commands with their types and help texts. The lambdas check the shape of the
// argument, and the device's methods do the work and throw on failure, so a result is inserted
// only after success.
void QMD416Class::command_factory() {
    command_list.push_back(MakeCommand(
        "WriteConfiguration", Tango::DEVVAR_LONGSTRINGARRAY, Tango::DEV_STRING,
        "lvalue[0]: 1 to keep the settings over a restart, 0 not; svalue[0]: the text of a configuration "
        "file",
        "how many commands were sent",
        [](Tango::Command& self, Tango::DeviceImpl* pDevice, const CORBA::Any& in) {
            const Tango::DevVarLongStringArray* pArg = nullptr;
            self.extract(in, pArg);
            // TANGO checks the type but not how many elements came; without this test the [0]
            // below could reach past an empty sequence.
            if (pArg->lvalue.length() != 1 || pArg->svalue.length() != 1) {
                Tango::Except::throw_exception(
                    "QMD416_BadArgument",
                    "give one number (1 keep, 0 do not keep) and one configuration text",
                    "QMD416::WriteConfiguration");
            }
            const Tango::DevLong keep = pArg->lvalue[0];
            // Another number is refused and not taken as yes, since keeping settings outlasts the
            // instrument's restart.
            if (keep != 0 && keep != 1) {
                Tango::Except::throw_exception("QMD416_BadArgument",
                                               "keep is " + std::to_string(keep) +
                                                   "; give 1 to keep the settings or 0 not to keep them",
                                               "QMD416::WriteConfiguration");
            }
            return self.insert(Device(pDevice)->WriteConfiguration(pArg->svalue[0].in(), keep == 1).c_str());
        }));
    command_list.push_back(
        MakeCommand("ReadConfiguration", Tango::DEV_STRING, Tango::DEV_STRING,
                    "four-character setting names separated by spaces, commas or semicolons; empty: the "
                    "configuration readback",
                    "the readback, one NAME=value; per line",
                    [](Tango::Command& self, Tango::DeviceImpl* pDevice, const CORBA::Any& in) {
                        Tango::DevString arg = nullptr;
                        self.extract(in, arg);
                        return self.insert(Device(pDevice)->ReadConfiguration(arg).c_str());
                    }));
    command_list.push_back(MakeCommand(
        "SaveReport", Tango::DEV_VOID, Tango::DEV_STRING, "", "the path of the status report written",
        [](Tango::Command& self, Tango::DeviceImpl* pDevice, const CORBA::Any&) {
            return self.insert(Device(pDevice)->SaveReport().c_str());
        }));
    command_list.push_back(MakeCommand(
        "Switch", Tango::DEVVAR_STRINGARRAY, Tango::DEV_STRING,
        "[name, on|off]: name HVSE, TECE, BOOT, FANE, PAVE, ENDL or hv, tec, boot, fan, preamp, dummy",
        "the switch's setting read back, NAME=ON or NAME=OFF",
        [](Tango::Command& self, Tango::DeviceImpl* pDevice, const CORBA::Any& in) {
            const Tango::DevVarStringArray* pArg = nullptr;
            self.extract(in, pArg);
            // Both elements are read below, so the count must be right before either is touched.
            if (pArg->length() != 2) {
                Tango::Except::throw_exception("QMD416_BadArgument", "give the switch's name and on or off",
                                               "QMD416::Switch");
            }
            return self.insert(Device(pDevice)->Switch((*pArg)[0].in(), (*pArg)[1].in()).c_str());
        }));
    command_list.push_back(MakeCommand(
        "Reconnect", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
        [](Tango::Command&, Tango::DeviceImpl* pDevice, const CORBA::Any&) {
            Device(pDevice)->Reconnect();
            // A command without a result still has to return an Any, here an empty one. Its own
            // kind lets the rules treat it apart from the commands that need a working link.
            return new CORBA::Any();
        },
        CommandKind::Reconnect));
}

namespace {

// The class defaults of an attribute's configuration a facility may replace.
void Defaults(Tango::UserDefaultAttrProp& props, const char* label, const char* description, const char* unit,
              const char* format) {
    props.set_label(label);
    props.set_description(description);
    if (*unit != '\0') {
        props.set_unit(unit);
        props.set_display_unit("1");
        // A factor to SI units; Celsius has an offset, which a factor cannot say.
        const std::string text(unit);
        // A reading of 250 mA times 0.001 is 0.25 A, while V, K and s are SI units already. Other
        // units end at the empty text and get no factor.
        const char* factor = text == "mA" ? "0.001" : (text == "V" || text == "K" || text == "s") ? "1" : "";
        if (*factor != '\0') {
            props.set_standard_unit(factor);
        }
    }
    if (*format != '\0') {
        props.set_format(format);
    }
    props.set_archive_period(kArchivePeriodMs);
}

} // namespace

// Creates one TANGO attribute for each table row and one for each switch, and hands them over
// through `list`. The loop index given to each is how a later read or write finds its entry.
void QMD416Class::attribute_factory(std::vector<Tango::Attr*>& list) {
    const auto& rows = Attributes();
    const auto read = &QMD416::ReadAttribute;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AttrEntry& entry = rows[i];
        // A setting name in the row is all that makes an attribute writable; it chooses both the
        // access type and the write method.
        const bool bWritable = *entry.setting != '\0';
        const auto write = bWritable ? &QMD416::WriteSetting : nullptr;
        const Tango::AttrWriteType access = bWritable ? Tango::READ_WRITE : Tango::READ;
        // The most elements TANGO will accept for the spectrum. Apply stops adding alarm texts at
        // the same kMaxAlarms.
        const long spectrum =
            entry.kind == Kind::StringSpectrum ? kMaxAlarms : static_cast<long>(L::kChannels);
        Tango::Attr* pAttr = nullptr;
        switch (entry.kind) {
        case Kind::Double:
            pAttr = new DeviceAttr<Tango::Attr>(i, read, write, entry.name, Tango::DEV_DOUBLE, access);
            break;
        case Kind::DoubleSpectrum:
            pAttr = new DeviceAttr<Tango::SpectrumAttr>(i, read, write, entry.name, Tango::DEV_DOUBLE, access,
                                                        spectrum);
            break;
        case Kind::Enum:
            pAttr = new DeviceAttr<Tango::Attr>(i, read, write, entry.name, Tango::DEV_ENUM, access);
            break;
        case Kind::EnumSpectrum:
            pAttr = new DeviceAttr<Tango::SpectrumAttr>(i, read, write, entry.name, Tango::DEV_ENUM, access,
                                                        spectrum);
            break;
        case Kind::ULong:
            pAttr = new DeviceAttr<Tango::Attr>(i, read, write, entry.name, Tango::DEV_ULONG, access);
            break;
        case Kind::String:
            pAttr = new DeviceAttr<Tango::Attr>(i, read, write, entry.name, Tango::DEV_STRING, access);
            break;
        case Kind::StringSpectrum:
            pAttr = new DeviceAttr<Tango::SpectrumAttr>(i, read, write, entry.name, Tango::DEV_STRING, access,
                                                        spectrum);
            break;
        }
        Tango::UserDefaultAttrProp props;
        Defaults(props, entry.label, entry.description, entry.unit, entry.format);
        if (*entry.absChange != '\0') {
            props.set_abs_change(entry.absChange);
        }
        if (*entry.archiveAbsChange != '\0') {
            props.set_archive_abs_change(entry.archiveAbsChange);
        }
        // A scalar's fixed range is shown as its alarm limits (the defaults; a device's AlarmLimits
        // property moves them for that device), and a warning a fifth of the way inside them. The
        // per-channel ranges depend on each channel's state and supply, which a TANGO limit cannot say.
        double dLow = 0.0;
        double dHigh = 0.0;
        // Channel 0 and an empty status are enough for a scalar, whose range depends on neither;
        // the default limits are used because this configuration is shared by the devices of the
        // class.
        if (entry.alarm && entry.kind == Kind::Double &&
            CAlarmLimits::Range(*entry.alarm, 0, ArrayStatus{}, AlarmLimits{}, dLow, dHigh)) {
            const bool bTwoSided = std::isfinite(dLow) && std::isfinite(dHigh);
            // Limits of 4.75 and 5.25 are 0.5 apart, so the margin is 0.05 and the warnings lie at
            // 4.8 and 5.2. With one limit there is no width to take a share of, and a fixed 5
            // applies: a maximum of 70 warns at 65.
            const double dMargin = bTwoSided ? (dHigh - dLow) / 10.0 : 5.0;
            // An infinite bound means no limit on that side, and the property is then left unset.
            if (std::isfinite(dLow)) {
                props.set_min_alarm(LimitText(dLow).c_str());
                props.set_min_warning(LimitText(dLow + dMargin).c_str());
            }
            if (std::isfinite(dHigh)) {
                props.set_max_alarm(LimitText(dHigh).c_str());
                props.set_max_warning(LimitText(dHigh - dMargin).c_str());
            }
        }
        if (!entry.labels.empty()) {
            // A copy, as the table is constant and the setter takes a plain reference.
            std::vector<std::string> labels = entry.labels;
            props.set_enum_labels(labels);
        }
        pAttr->set_default_properties(props);
        list.push_back(pAttr);
    }
    // None memorized: a restart of the server never switches anything, the high voltage least.
    for (std::size_t i = 0; i < kSwitches.size(); ++i) {
        const SwitchEntry& entry = kSwitches[i];
        auto* pAttr = new DeviceAttr<Tango::Attr>(i, &QMD416::ReadSwitch, &QMD416::WriteSwitch, entry.name,
                                                  Tango::DEV_BOOLEAN, Tango::READ_WRITE);
        Tango::UserDefaultAttrProp props;
        Defaults(props, entry.label, entry.description, "", "");
        pAttr->set_default_properties(props);
        list.push_back(pAttr);
    }
}

// Making a device also starts it: its constructor runs init_device, which opens the link and
// begins to poll. A device whose properties are wrong is exported as well, so clients can read its
// Status.
void QMD416Class::device_factory(const Tango::DevVarStringArray* names) {
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        auto* pDevice = new QMD416(this, std::string((*names)[i].in()));
        device_list.push_back(pDevice);
        // With a database the device is registered there. Otherwise it is exported under its own
        // name, by which a client that knows host and port can reach it.
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
            export_device(pDevice);
        } else {
            export_device(pDevice, pDevice->get_name().c_str());
        }
    }
}

} // namespace Qmd416Tango
