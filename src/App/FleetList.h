#pragma once
// The fleet's instruments as the operator named them: the interface and where each one is (the
// network address and port, the serial port, or the USB device and its serial number), kept in
// the profile's [Fleet] section, beside the one instrument of the communication settings.

#include <cstdint>
#include <string>
#include <vector>

#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/Transport.h"

class CCommSettings;

struct FleetEntry {
    std::string strName;
    ::Transport transport = ::Transport::Udp;
    std::string strAddress;      // Udp: "A.B.C.D"; Serial: "COMn" or a device path; Usb: unused
    std::uint16_t nPort = 0;     // Udp: 0 for the settings' instrument port
    int nUsbDevice = 1;          // Usb: 1-based, in bus order
    std::string strSerialNumber; // as the instrument reported it when it was found
    friend bool operator==(const FleetEntry&, const FleetEntry&) = default;
};

namespace FleetList {

// The profile's section of the list.
constexpr const char* kSection = "Fleet";

// "192.168.0.5:10001", "COM3", "USB device 2": where the entry is, for the list's Address column.
std::string Where(const FleetEntry& entry);

// The session's target for `entry`; false with the reason when the entry names nothing usable
// (an address that is not one, a serial port that is no COMn name or path, no device number).
bool ToTarget(const FleetEntry& entry, InstrumentTarget& target, std::string& strError);

// The list in the profile (QSettings' user profile of the program, as the communication
// settings use it). Entries that cannot be read are left out, each with a line in `problems`.
std::vector<FleetEntry> Load(std::vector<std::string>& problems);
void Save(const std::vector<FleetEntry>& entries);

} // namespace FleetList
