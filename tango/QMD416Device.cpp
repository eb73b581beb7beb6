#include "tango/QMD416Device.h"

#include <sys/time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "Status/AlarmLimits.h"
#include "Status/QMD416Status.h"

namespace Qmd416Tango {

namespace {

namespace L = ArrayStatusLayout;

enum class Kind { Double, DoubleSpectrum, Enum, EnumSpectrum, ULong, String };

struct AttrEntry {
    const char* name;
    Kind kind;
    const char* unit;
    const char* format;
    const char* description;
    std::optional<AlarmQuantity> alarm; // what the alarm limits watch in it, if anything
    std::vector<std::string> labels;    // enums
    // Link attributes describe the link itself and stay valid while the instrument's values are not.
    bool bAboutLink;
    std::function<void(const InstrumentSnapshot&, AttrValue&)> fill;
};

void Scalar(AttrValue& v, double value) {
    v.doubles.assign(1, value);
}

template <typename T> void Channels(AttrValue& v, const T (&values)[L::kSlots], double scale = 1.0) {
    v.doubles.resize(L::kChannels);
    for (std::size_t i = 0; i < L::kChannels; ++i) {
        v.doubles[i] = static_cast<double>(values[i]) * scale;
    }
}

// Windows-1252 "\r\n" texts as TANGO strings: the bytes kept (the degree sign is the same in
// Latin-1, which clients decode), one "\n" per line.
std::string ClientText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' || i + 1 >= text.size() || text[i + 1] != '\n') {
            out += text[i];
        }
    }
    return out;
}

// A limit as TANGO shows it: "4.75", "70", "3.135" (not the binary expansion of 3.3 * 0.95).
std::string LimitText(double dValue) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", dValue);
    return text;
}

const std::vector<std::string>& ChannelStateLabels() {
    // The instrument's state names in code order, and a label for a code it does not name.
    static const std::vector<std::string> labels = {"INIT",  "COOLING",  "PREP",   "READY",
                                                    "FAULT", "DISABLED", "UNKNOWN"};
    return labels;
}

// clang-format off
const std::vector<AttrEntry>& Attributes() {
    static const std::vector<AttrEntry> rows = {
        {"ChannelState", Kind::EnumSpectrum, "", "", "State of each channel (1-7) as the instrument reports it",
         std::nullopt, ChannelStateLabels(), false,
         [](const InstrumentSnapshot& s, AttrValue& v) {
             v.shorts.resize(L::kChannels);
             for (std::size_t i = 0; i < L::kChannels; ++i) {
                 const std::uint8_t code = s.status.ChannelState[i];
                 v.shorts[i] = static_cast<Tango::DevShort>(code <= CHANNEL_DISABLED ? code : CHANNEL_DISABLED + 1);
             }
         }},
        {"HVMonitor", Kind::DoubleSpectrum, "V", "%6.1f", "High voltage measured at each channel (1-7)",
         AlarmQuantity::HvMonitor,
         {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Channels(v, s.status.HvMonitor); }},
        {"DetectorTemperature", Kind::DoubleSpectrum, "K", "%6.1f", "Detector temperature of each channel (1-7)",
         AlarmQuantity::DetectorTemp, {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Channels(v, s.status.DetectorTemp); }},
        {"TECVoltage", Kind::DoubleSpectrum, "V", "%6.3f", "Cooler (TEC) voltage of each channel (1-7)",
         AlarmQuantity::TecVoltage,
         {}, false, [](const InstrumentSnapshot& s, AttrValue& v) { Channels(v, s.status.TecVoltage); }},
        {"BoardTemperature", Kind::Double, "\xC2\xB0" "C", "%3.0f", "Control board temperature", AlarmQuantity::BoardTemp, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.BoardTemp); }},
        {"HeatSinkTemperature", Kind::Double, "\xC2\xB0" "C", "%3.0f", "Heat sink temperature", AlarmQuantity::HeatSinkTemp, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.HeatSinkTemp); }},
        {"Plus5VMonitor", Kind::Double, "V", "%5.2f", "+5 V supply monitor", AlarmQuantity::Plus5VMonitor, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Plus5VMonitor / 1000.0); }},
        {"Minus5VMonitor", Kind::Double, "V", "%5.2f", "-5 V supply monitor", AlarmQuantity::Minus5VMonitor, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Minus5VMonitor / 1000.0); }},
        {"Plus3V3Monitor", Kind::Double, "V", "%5.2f", "+3.3 V supply monitor", AlarmQuantity::Plus3V3Monitor, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Plus3V3Monitor / 1000.0); }},
        {"TECVMonitor", Kind::Double, "V", "%5.2f", "Cooler (TEC) supply monitor", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.TecVMonitor / 1000.0); }},
        {"CurrentMonitor", Kind::Double, "mA", "%4.0f", "Supply current monitor", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.CurrentMonitor); }},
        {"HV1Setting", Kind::Double, "V", "%5.0f", "Setting of high voltage supply 1", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Hv1Setting); }},
        {"HV2Setting", Kind::Double, "V", "%5.0f", "Setting of high voltage supply 2", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Hv2Setting); }},
        {"HV3Setting", Kind::Double, "V", "%5.0f", "Setting of high voltage supply 3", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.status.Hv3Setting); }},
        {"SerialNumber", Kind::ULong, "", "%d", "Serial number of the instrument", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { v.ulong = s.status.SerialNumber; }},
        {"Firmware", Kind::String, "", "%s", "Firmware version (major.minor.build)", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) {
             v.text = CQMD416Status::FormatFirmwareVersion(s.status.FirmwareVersion, s.status.FirmwareBuild);
         }},
        {"DeviceType", Kind::String, "", "%s", "Device type as the status report names it", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) {
             v.text = "QM" + CQMD416Status::FormatDeviceTypeCode(s.status.DeviceType) + "00";
         }},
        {"StatusText", Kind::String, "", "%s", "The status table as the program shows it", std::nullopt, {}, false,
         [](const InstrumentSnapshot& s, AttrValue& v) { v.text = ClientText(s.strStatusTable); }},
        {"LinkState", Kind::Enum, "", "", "Health of the link to the instrument", std::nullopt,
         {"connecting", "live", "stale", "lost", "recovering"}, true,
         [](const InstrumentSnapshot& s, AttrValue& v) { v.shorts.assign(1, static_cast<Tango::DevShort>(s.link)); }},
        {"LastReplyAge", Kind::Double, "s", "%6.1f",
         "Seconds since the last good reply (since the link was opened, before the first)", std::nullopt, {}, true,
         [](const InstrumentSnapshot& s, AttrValue& v) { Scalar(v, s.dSilenceS); }},
    };
    return rows;
}
// clang-format on

// An attribute of the table: reading it asks the device for entry `index`.
class TableAttr : public Tango::Attr {
public:
    TableAttr(std::size_t index, const AttrEntry& entry, long type)
        : Tango::Attr(entry.name, type, Tango::READ), m_nIndex(index) {}
    void read(Tango::DeviceImpl* pDevice, Tango::Attribute& attribute) override {
        static_cast<QMD416*>(pDevice)->ReadAttribute(m_nIndex, attribute);
    }

private:
    std::size_t m_nIndex;
};

class TableSpectrumAttr : public Tango::SpectrumAttr {
public:
    TableSpectrumAttr(std::size_t index, const AttrEntry& entry, long type)
        : Tango::SpectrumAttr(entry.name, type, Tango::READ, static_cast<long>(L::kChannels)),
          m_nIndex(index) {}
    void read(Tango::DeviceImpl* pDevice, Tango::Attribute& attribute) override {
        static_cast<QMD416*>(pDevice)->ReadAttribute(m_nIndex, attribute);
    }

private:
    std::size_t m_nIndex;
};

QMD416* Device(Tango::DeviceImpl* pDevice) {
    return static_cast<QMD416*>(pDevice);
}

template <typename Run> class TableCommand : public Tango::Command {
public:
    TableCommand(const char* name, Tango::CmdArgType in, Tango::CmdArgType out, const char* inText,
                 const char* outText, Run run)
        : Tango::Command(name, in, out, inText, outText), m_run(std::move(run)) {}
    CORBA::Any* execute(Tango::DeviceImpl* pDevice, const CORBA::Any& in) override {
        return m_run(*this, pDevice, in);
    }

private:
    Run m_run;
};

template <typename Run>
Tango::Command* MakeCommand(const char* name, Tango::CmdArgType in, Tango::CmdArgType out, const char* inText,
                            const char* outText, Run run) {
    return new TableCommand<Run>(name, in, out, inText, outText, std::move(run));
}

bool SameValue(const AttrValue& a, const AttrValue& b) {
    return a.doubles == b.doubles && a.shorts == b.shorts && a.ulong == b.ulong && a.text == b.text &&
           a.quality == b.quality;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The device

QMD416::QMD416(Tango::DeviceClass* pClass, const std::string& name) : TANGO_BASE_CLASS(pClass, name.c_str()) {
    init_device();
}

QMD416::~QMD416() {
    delete_device();
}

void QMD416::ReadProperties(std::map<std::string, std::string>& values) {
    if (!Tango::Util::_UseDb) {
        return; // -nodb: no device has properties
    }
    Tango::DbData data;
    for (const std::string& name : CDeviceProperties::Names()) {
        data.push_back(Tango::DbDatum(name));
    }
    get_db_device()->get_property(data);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i].is_empty()) {
            continue;
        }
        std::vector<std::string> lines;
        data[i] >> lines;
        std::string joined;
        for (std::size_t k = 0; k < lines.size(); ++k) {
            joined += (k == 0 ? "" : "\n") + lines[k];
        }
        values[CDeviceProperties::Names()[i]] = joined;
    }
}

void QMD416::init_device() {
    const auto& rows = Attributes();
    m_values.assign(rows.size(), AttrValue{});
    m_bStatePushed = false;
    m_bStop = false;
    m_pPending.reset();
    for (const AttrEntry& entry : rows) {
        set_change_event(entry.name, true, false);
        set_archive_event(entry.name, true, false);
    }
    set_change_event("State", true, false);
    set_archive_event("State", true, false);

    std::map<std::string, std::string> values;
    InstrumentSettings settings;
    m_strPropertyError.clear();
    try {
        ReadProperties(values);
    } catch (Tango::DevFailed& e) {
        m_strPropertyError = "the properties could not be read: " + std::string(e.errors[0].desc.in());
    }
    if (m_strPropertyError.empty() && !CDeviceProperties::Parse(values, settings, m_strPropertyError)) {
        // the message names the property
    }
    m_limits = settings.limits;
    if (!m_strPropertyError.empty()) {
        m_state = Tango::FAULT;
        m_strStatus = m_strPropertyError;
        set_state(m_state);
        set_status(m_strStatus);
        return;
    }
    // The link attributes are valid from the start: connecting, no reply yet.
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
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
    m_pusher = std::thread([this] { RunPusher(); });
    m_pPoller =
        std::make_unique<CInstrumentPoller>(settings, [this](const InstrumentSnapshot& s) { OnPoll(s); });
    m_pPoller->Start();
}

void QMD416::delete_device() {
    // The pusher first, before it wakes for a snapshot and waits for the device monitor that the
    // caller (Init) may hold; a snapshot that still arrives is dropped with the poller.
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
    }
    m_wake.notify_all();
    if (m_pusher.joinable()) {
        m_pusher.join();
    }
    m_pPoller.reset();
}

Tango::DevState QMD416::dev_state() {
    return get_state(); // set from each poll, alarms included, so that State events carry them
}

Tango::ConstDevString QMD416::dev_status() {
    return get_status().c_str();
}

void QMD416::OnPoll(const InstrumentSnapshot& snapshot) {
    {
        std::lock_guard lock(m_mutex);
        m_pPending = std::make_unique<InstrumentSnapshot>(snapshot);
    }
    m_wake.notify_one();
}

void QMD416::RunPusher() {
    omni_thread::ensure_self self;
    std::unique_ptr<InstrumentSnapshot> pSnapshot;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [&] { return m_bStop || m_pPending != nullptr; });
            if (m_bStop) {
                return;
            }
            // A newer snapshot replaces one still waiting: only the latest is shown.
            pSnapshot = std::move(m_pPending);
        }
        try {
            Tango::AutoTangoMonitor sync(&get_dev_monitor());
            Apply(*pSnapshot);
        } catch (Tango::DevFailed&) {
            // The monitor was held too long (a long command): the next poll brings the values.
        }
    }
}

void QMD416::Apply(const InstrumentSnapshot& snapshot) {
    const auto& rows = Attributes();
    const bool bCurrent = CDeviceCondition::ValuesCurrent(snapshot);
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    std::vector<std::string> alarms;
    // Out of range by the same limits as the program's and the terminal client's.
    const std::vector<Alarm> found = bCurrent && snapshot.bHasStatus
                                         ? CAlarmLimits::Evaluate(snapshot.status, m_limits)
                                         : std::vector<Alarm>{};
    std::vector<bool> changed(rows.size(), false);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AttrEntry& entry = rows[i];
        AttrValue next;
        if (snapshot.bHasStatus || entry.bAboutLink) {
            entry.fill(snapshot, next);
        }
        next.quality = bCurrent || (entry.bAboutLink) ? Tango::ATTR_VALID : Tango::ATTR_INVALID;
        if (next.quality == Tango::ATTR_VALID && entry.alarm &&
            std::any_of(found.begin(), found.end(),
                        [&](const Alarm& x) { return x.quantity == *entry.alarm; })) {
            next.quality = Tango::ATTR_ALARM;
            alarms.emplace_back(entry.name);
        }
        if (next.quality == Tango::ATTR_VALID && entry.kind == Kind::EnumSpectrum) {
            for (const Tango::DevShort code : next.shorts) {
                if (code == CHANNEL_FAULT) {
                    next.quality = Tango::ATTR_ALARM;
                }
            }
        }
        AttrValue& value = m_values[i];
        changed[i] = !value.bPushed || !SameValue(value, next);
        const bool bPushed = value.bPushed;
        value.doubles = std::move(next.doubles);
        value.shorts = std::move(next.shorts);
        value.ulong = next.ulong;
        value.text = std::move(next.text);
        value.textPtr = value.text.data();
        value.quality = next.quality;
        if (changed[i]) {
            // The instrument's values carry the time their reply came.
            value.time = now;
            if (!entry.bAboutLink && snapshot.nReplyUs != 0) {
                value.time.tv_sec = static_cast<time_t>(snapshot.nReplyUs / 1000000);
                value.time.tv_usec = static_cast<suseconds_t>(snapshot.nReplyUs % 1000000);
            }
        }
        value.bPushed = bPushed;
    }

    const DeviceVerdict verdict = CDeviceCondition::Judge(snapshot, alarms);
    static constexpr Tango::DevState kStates[] = {Tango::UNKNOWN, Tango::INIT, Tango::ON, Tango::ALARM,
                                                  Tango::FAULT};
    const Tango::DevState state = kStates[static_cast<int>(verdict.condition)];
    m_strStatus = verdict.strStatus;
    set_status(m_strStatus);
    const bool bStateChanged = !m_bStatePushed || state != m_state;
    m_state = state;
    set_state(m_state);

    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!changed[i]) {
            continue;
        }
        AttrValue& value = m_values[i];
        const std::string name = rows[i].name;
        try {
            switch (rows[i].kind) {
            case Kind::Double:
            case Kind::DoubleSpectrum: {
                const long n = value.doubles.empty() ? 0 : static_cast<long>(value.doubles.size());
                Tango::DevDouble none = 0.0;
                Tango::DevDouble* p = n > 0 ? value.doubles.data() : &none;
                push_change_event(name, p, value.time, value.quality, std::max(n, 1L), 0, false);
                push_archive_event(name, p, value.time, value.quality, std::max(n, 1L), 0, false);
                break;
            }
            case Kind::Enum:
            case Kind::EnumSpectrum: {
                const long n = value.shorts.empty() ? 0 : static_cast<long>(value.shorts.size());
                Tango::DevShort none = 0;
                Tango::DevShort* p = n > 0 ? value.shorts.data() : &none;
                push_change_event(name, p, value.time, value.quality, std::max(n, 1L), 0, false);
                push_archive_event(name, p, value.time, value.quality, std::max(n, 1L), 0, false);
                break;
            }
            case Kind::ULong:
                push_change_event(name, &value.ulong, value.time, value.quality, 1, 0, false);
                push_archive_event(name, &value.ulong, value.time, value.quality, 1, 0, false);
                break;
            case Kind::String:
                push_change_event(name, &value.textPtr, value.time, value.quality, 1, 0, false);
                push_archive_event(name, &value.textPtr, value.time, value.quality, 1, 0, false);
                break;
            }
            value.bPushed = true;
        } catch (Tango::DevFailed&) {
            // Sent again with the next change.
        }
    }
    if (bStateChanged) {
        try {
            push_change_event("State", &m_state);
            push_archive_event("State", &m_state);
            m_bStatePushed = true;
        } catch (Tango::DevFailed&) {
        }
    }
}

void QMD416::ReadAttribute(std::size_t index, Tango::Attribute& attribute) {
    AttrValue& value = m_values.at(index);
    switch (Attributes()[index].kind) {
    case Kind::Double:
    case Kind::DoubleSpectrum:
        if (value.doubles.empty()) {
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
        value.textPtr = value.text.data();
        attribute.set_value_date_quality(&value.textPtr, value.time, value.quality);
        break;
    }
}

CInstrumentPoller& QMD416::Poller() {
    if (m_pPoller == nullptr) {
        Tango::Except::throw_exception("QMD416_NotConfigured", m_strPropertyError, "QMD416::Poller");
    }
    return *m_pPoller;
}

void QMD416::Refuse(const std::string& command, const std::string& text) {
    Tango::Except::throw_exception("QMD416_CommandFailed", text, "QMD416::" + command);
}

std::string QMD416::WriteConfiguration(const std::string& fileText, bool bKeep) {
    const CommandOutcome outcome = Poller().WriteConfiguration(fileText, bKeep);
    if (!outcome.bOk) {
        Refuse("WriteConfiguration", outcome.strText);
    }
    return outcome.strText;
}

std::string QMD416::ReadConfiguration(const std::string& names) {
    const CommandOutcome outcome = Poller().ReadConfiguration(names);
    if (!outcome.bOk) {
        Refuse("ReadConfiguration", outcome.strText);
    }
    return ClientText(outcome.strText);
}

std::string QMD416::SaveReport() {
    const CommandOutcome outcome = Poller().SaveReport();
    if (!outcome.bOk) {
        Refuse("SaveReport", outcome.strText);
    }
    return outcome.strText;
}

std::string QMD416::Switch(const std::string& name, const std::string& onOff) {
    std::string state = onOff;
    std::transform(state.begin(), state.end(), state.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (state != "on" && state != "off") {
        Refuse("Switch", "the second argument is \"" + onOff + "\"; give on or off");
    }
    const CommandOutcome outcome = Poller().Switch(name, state == "on");
    if (!outcome.bOk) {
        Refuse("Switch", outcome.strText);
    }
    return outcome.strText;
}

void QMD416::Reconnect() {
    const CommandOutcome outcome = Poller().Reconnect();
    if (!outcome.bOk) {
        Refuse("Reconnect", outcome.strText);
    }
}

// ---------------------------------------------------------------------------------------------
// The class

QMD416Class* QMD416Class::s_pInstance = nullptr;

QMD416Class::QMD416Class(std::string& name) : Tango::DeviceClass(name) {}

QMD416Class* QMD416Class::init(const char* name) {
    if (s_pInstance == nullptr) {
        std::string text(name);
        s_pInstance = new QMD416Class(text);
    }
    return s_pInstance;
}

QMD416Class::~QMD416Class() {
    s_pInstance = nullptr;
}

QMD416Class* QMD416Class::instance() {
    return s_pInstance;
}

void QMD416Class::command_factory() {
    command_list.push_back(MakeCommand(
        "WriteConfiguration", Tango::DEVVAR_LONGSTRINGARRAY, Tango::DEV_STRING,
        "lvalue[0]: 1 to keep the settings over a restart, 0 not; svalue[0]: the text of a configuration "
        "file",
        "how many commands were sent",
        [](Tango::Command& self, Tango::DeviceImpl* pDevice, const CORBA::Any& in) {
            const Tango::DevVarLongStringArray* pArg = nullptr;
            self.extract(in, pArg);
            if (pArg->lvalue.length() != 1 || pArg->svalue.length() != 1) {
                Tango::Except::throw_exception(
                    "QMD416_BadArgument",
                    "give one number (1 keep, 0 do not keep) and one configuration text",
                    "QMD416::WriteConfiguration");
            }
            const Tango::DevLong keep = pArg->lvalue[0];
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
            if (pArg->length() != 2) {
                Tango::Except::throw_exception("QMD416_BadArgument", "give the switch's name and on or off",
                                               "QMD416::Switch");
            }
            return self.insert(Device(pDevice)->Switch((*pArg)[0].in(), (*pArg)[1].in()).c_str());
        }));
    command_list.push_back(MakeCommand("Reconnect", Tango::DEV_VOID, Tango::DEV_VOID, "", "",
                                       [](Tango::Command&, Tango::DeviceImpl* pDevice, const CORBA::Any&) {
                                           Device(pDevice)->Reconnect();
                                           return new CORBA::Any();
                                       }));
}

void QMD416Class::attribute_factory(std::vector<Tango::Attr*>& list) {
    const auto& rows = Attributes();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const AttrEntry& entry = rows[i];
        Tango::Attr* pAttr = nullptr;
        switch (entry.kind) {
        case Kind::Double:
            pAttr = new TableAttr(i, entry, Tango::DEV_DOUBLE);
            break;
        case Kind::DoubleSpectrum:
            pAttr = new TableSpectrumAttr(i, entry, Tango::DEV_DOUBLE);
            break;
        case Kind::Enum:
            pAttr = new TableAttr(i, entry, Tango::DEV_ENUM);
            break;
        case Kind::EnumSpectrum:
            pAttr = new TableSpectrumAttr(i, entry, Tango::DEV_ENUM);
            break;
        case Kind::ULong:
            pAttr = new TableAttr(i, entry, Tango::DEV_ULONG);
            break;
        case Kind::String:
            pAttr = new TableAttr(i, entry, Tango::DEV_STRING);
            break;
        }
        Tango::UserDefaultAttrProp props;
        props.set_description(entry.description);
        if (*entry.unit != '\0') {
            props.set_unit(entry.unit);
        }
        if (*entry.format != '\0') {
            props.set_format(entry.format);
        }
        // A scalar's fixed range is shown as its alarm limits (the defaults; a device's AlarmLimits
        // property moves them for that device). The per-channel ranges depend on each channel's state
        // and supply, which a TANGO limit cannot say.
        double dLow = 0.0;
        double dHigh = 0.0;
        if (entry.alarm && entry.kind == Kind::Double &&
            CAlarmLimits::Range(*entry.alarm, 0, ArrayStatus{}, AlarmLimits{}, dLow, dHigh)) {
            if (std::isfinite(dLow)) {
                props.set_min_alarm(LimitText(dLow).c_str());
            }
            if (std::isfinite(dHigh)) {
                props.set_max_alarm(LimitText(dHigh).c_str());
            }
        }
        if (!entry.labels.empty()) {
            std::vector<std::string> labels = entry.labels;
            props.set_enum_labels(labels);
        }
        pAttr->set_default_properties(props);
        list.push_back(pAttr);
    }
}

void QMD416Class::device_factory(const Tango::DevVarStringArray* names) {
    for (CORBA::ULong i = 0; i < names->length(); ++i) {
        auto* pDevice = new QMD416(this, std::string((*names)[i].in()));
        device_list.push_back(pDevice);
        if (Tango::Util::_UseDb && !Tango::Util::_FileDb) {
            export_device(pDevice);
        } else {
            export_device(pDevice, pDevice->get_name().c_str());
        }
    }
}

} // namespace Qmd416Tango
