#pragma once
// The TANGO device class QMD416: one device per instrument, any number in one server. The device
// reads its properties, runs a CInstrumentPoller for its instrument, shows the latest snapshot as
// attributes, State and Status, and pushes change and archive events after each poll for what
// changed. Only this file and its two sources include tango.h.

#include <tango.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Status/AlarmLimits.h"
#include "tango/DeviceCondition.h"
#include "tango/InstrumentPoller.h"

namespace Qmd416Tango {

// What an attribute holds for a client: one of the value kinds, its quality and time.
struct AttrValue {
    std::vector<Tango::DevDouble> doubles; // DevDouble scalar (1) or spectrum (7)
    std::vector<Tango::DevShort> shorts;   // DevEnum scalar (1) or spectrum (7)
    Tango::DevULong ulong = 0;
    std::string text;
    Tango::DevString textPtr = nullptr; // points into `text` for set_value
    Tango::AttrQuality quality = Tango::ATTR_INVALID;
    struct timeval time {};
    bool bPushed = false; // an event has carried this attribute since the device started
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

    std::string WriteConfiguration(const std::string& fileText, bool bKeep);
    std::string ReadConfiguration(const std::string& names);
    std::string SaveReport();
    std::string Switch(const std::string& name, const std::string& onOff);
    void Reconnect();

private:
    void ReadProperties(std::map<std::string, std::string>& values);
    void OnPoll(const InstrumentSnapshot& snapshot); // the poller's thread
    void RunPusher();                                // the pusher's thread
    void Apply(const InstrumentSnapshot& snapshot);  // under the device monitor
    CInstrumentPoller& Poller();
    [[noreturn]] void Refuse(const std::string& command, const std::string& text);

    std::vector<AttrValue> m_values;
    Tango::DevState m_state = Tango::UNKNOWN;
    bool m_bStatePushed = false;
    std::string m_strStatus;
    std::string m_strPropertyError; // set when the properties were refused
    AlarmLimits m_limits;           // from the AlarmLimits property; read by the pusher after start

    std::unique_ptr<CInstrumentPoller> m_pPoller;
    std::thread m_pusher;
    std::mutex m_mutex; // guards the three below
    std::condition_variable m_wake;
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
    static QMD416Class* s_pInstance;
};

} // namespace Qmd416Tango
