#pragma once
// What a QMD416 device says about its instrument: the condition behind the TANGO State and the
// Status text, worked out from the latest snapshot and the attributes in alarm. No TANGO types, so
// that every rule can be followed without a server.

#include <string>
#include <vector>

#include "tango/InstrumentPoller.h"

enum class DeviceCondition {
    Unknown, // no status from the instrument yet
    Init,    // an enabled channel is starting (INIT, COOLING, PREP, or a state code it does not name)
    On,      // every enabled channel READY
    Alarm,   // an attribute in alarm, or a channel FAULT
    Fault,   // the link is lost, the transport cannot be opened, or the properties are wrong
};

struct DeviceVerdict {
    DeviceCondition condition = DeviceCondition::Unknown;
    std::string strStatus;
};

class CDeviceCondition {
public:
    // `alarms` names the attributes whose values are outside their alarm limits.
    static DeviceVerdict Judge(const InstrumentSnapshot& snapshot, const std::vector<std::string>& alarms);
    // Whether the snapshot's values are the instrument's present ones (otherwise their quality is
    // INVALID).
    static bool ValuesCurrent(const InstrumentSnapshot& snapshot);
};
