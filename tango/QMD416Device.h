#pragma once
// The TANGO device class QMD416: one device per instrument, any number in one server. The device
// reads its properties, runs a CInstrumentPoller for its instrument, shows the latest snapshot as
// attributes, State and Status, and pushes change and archive events after each poll through
// TANGO's own criteria (abs_change, rel_change, archive_period ...), whose class defaults the
// attribute table gives and a facility's attribute configuration replaces. Only this file and its
// two sources include tango.h.

#include <tango.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Status/AlarmLimits.h"
#include "tango/CommandRules.h"
#include "tango/DeviceCondition.h"
#include "tango/InstrumentPoller.h"

namespace Qmd416Tango {

// What an attribute holds for a client: one of the value kinds, its quality and time.
struct AttrValue {
    std::vector<Tango::DevDouble> doubles; // DevDouble scalar (1) or spectrum (7)
    std::vector<Tango::DevShort> shorts;   // DevEnum scalar (1) or spectrum (7)
    Tango::DevULong ulong = 0;
    Tango::DevBoolean boolean = false;
    std::vector<std::string> texts;         // DevString scalar (1) or spectrum
    std::vector<Tango::DevString> textPtrs; // point into `texts` for set_value
    Tango::AttrQuality quality = Tango::ATTR_INVALID;
    struct timeval time {};
    bool bPushed = false; // handed to TANGO's events since the device started
};

class QMD416 : public TANGO_BASE_CLASS {
public:
    QMD416(Tango::DeviceClass* pClass, const std::string& name);
    ~QMD416() override;

    void init_device() override;
    void delete_device() override;
    Tango::DevState dev_state() override;
    Tango::ConstDevString dev_status() override;

    // Attribute number `index` in the class's attribute table.
    void ReadAttribute(std::size_t index, Tango::Attribute& attribute);
    // A writable setting of the table (a high-voltage supply's setting), verified by reading back.
    void WriteSetting(std::size_t index, Tango::WAttribute& attribute);
    // Switch number `index` (HighVoltage ... DummyLoad) from the instrument's readback.
    void ReadSwitch(std::size_t index, Tango::Attribute& attribute);
    void WriteSwitch(std::size_t index, Tango::WAttribute& attribute);

    // Throws the reason when `command` may not run in the present condition.
    void CheckAllowed(const std::string& command, CommandKind kind);
    void LogCommand(const std::string& command, const std::string& argument);

    std::string WriteConfiguration(const std::string& fileText, bool bKeep);
    std::string ReadConfiguration(const std::string& names);
    std::string SaveReport();
    std::string Switch(const std::string& name, const std::string& onOff);
    void Reconnect();

    // The server's event thread: the latest snapshot applied under the device monitor.
    void ApplyPending();

private:
    void ReadProperties(std::map<std::string, std::string>& values);
    void OnPoll(const InstrumentSnapshot& snapshot); // the poller's thread
    void Apply(const InstrumentSnapshot& snapshot);  // under the device monitor
    void PushValue(const std::string& name, AttrValue& value, int kind, bool bChange, bool bArchive);
    void RefreshSwitches(bool bForce);
    CInstrumentPoller& Poller();
    [[noreturn]] void Refuse(const std::string& command, const std::string& text);

    std::vector<AttrValue> m_values;
    Tango::DevState m_state = Tango::UNKNOWN;
    bool m_bStatePushed = false;
    std::string m_strStatus;
    std::string m_strPropertyError; // set when the properties were refused
    CommandContext m_context;       // for the state rules, from the latest snapshot
    AlarmLimits m_limits;           // from the AlarmLimits property; read by the pusher after start
    int m_nPollPeriodMs = 1000;

    std::array<AttrValue, 6> m_switches;
    std::chrono::steady_clock::time_point m_switchesRead{};

    std::unique_ptr<CInstrumentPoller> m_pPoller;
    std::mutex m_mutex; // guards the two below
    bool m_bStop = false;
    std::unique_ptr<InstrumentSnapshot> m_pPending;
};

class QMD416Class : public Tango::DeviceClass {
public:
    static QMD416Class* init(const char* name);
    static QMD416Class* instance();
    // The admin device's RestartServer deletes the class and asks init() for a new one.
    ~QMD416Class() override;

protected:
    explicit QMD416Class(std::string& name);
    void command_factory() override;
    void attribute_factory(std::vector<Tango::Attr*>& list) override;
    void device_factory(const Tango::DevVarStringArray* names) override;

private:
    void WriteClassProperties();

    static QMD416Class* s_pInstance;
};

} // namespace Qmd416Tango
