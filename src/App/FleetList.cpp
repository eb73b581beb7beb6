/*
 * Turns the fleet's instruments into text for the list, into targets for a session, and into an
 * array in the user's INI profile and back. Load and Save each open the profile for themselves and
 * share nothing but the file, so the keys and interface words that one writes must be those the
 * other reads. Load replaces unusable numbers and drops entries of unknown interface, but an
 * address is not checked until ToTarget is asked for a target.
 */
#include "App/FleetList.h"

#include <QSettings>
#include <QString>
#include <memory>

#include "DeviceIO/ComPortNames.h"
#include "DeviceIO/CommSettings.h"
#include "Protocol/Ipv4Address.h"

namespace FleetList {

namespace {

std::unique_ptr<QSettings> OpenProfile() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QString::fromLatin1(CCommSettings::kProfileCompany),
                                       QString::fromLatin1(CCommSettings::kProfileApplication));
}

// A missing key gives an empty string. Inside an array the key is relative to the index set last.
std::string Text(const QSettings& profile, const char* key) {
    return profile.value(QString::fromLatin1(key)).toString().toStdString();
}

} // namespace

std::string Where(const FleetEntry& entry) {
    switch (entry.transport) {
    case ::Transport::Udp:
        return entry.nPort != 0 ? entry.strAddress + ":" + std::to_string(entry.nPort) : entry.strAddress;
    case ::Transport::Serial:
        return entry.strAddress;
    case ::Transport::Usb:
        return "USB device " + std::to_string(entry.nUsbDevice);
    }
    return {};
}

bool ToTarget(const FleetEntry& entry, InstrumentTarget& target, std::string& strError) {
    target = InstrumentTarget{};
    target.transport = entry.transport;
    switch (entry.transport) {
    case ::Transport::Udp:
        if (!ParseIpv4(entry.strAddress, target.dwAddress)) {
            strError = "not a network address: \"" + entry.strAddress + "\"";
            return false;
        }
        target.nPort = entry.nPort;
        return true;
    case ::Transport::Serial:
        // A port name is tried first and leaves the path empty. Other text has to begin with '/',
        // and the test for empty comes before front(), which is undefined on an empty string.
        if (const int n = CComPortNames::ParsePortName(entry.strAddress); n > 0) {
            target.nSerialPort = n;
            return true;
        }
        if (entry.strAddress.empty() || entry.strAddress.front() != '/') {
            strError = "not a serial port (COMn or a device path): \"" + entry.strAddress + "\"";
            return false;
        }
        target.strSerialPath = entry.strAddress;
        return true;
    case ::Transport::Usb:
        if (entry.nUsbDevice < 1) {
            strError = "no USB device number";
            return false;
        }
        target.nUsbDevice = entry.nUsbDevice;
        return true;
    }
    strError = "no interface";
    return false;
}

std::vector<FleetEntry> Load(std::vector<std::string>& problems) {
    std::vector<FleetEntry> entries;
    const auto pProfile = OpenProfile();
    QSettings& profile = *pProfile;
    const int nCount = profile.beginReadArray(QString::fromLatin1(kSection));
    for (int i = 0; i < nCount; ++i) {
        profile.setArrayIndex(i);
        FleetEntry entry;
        entry.strName = Text(profile, "Name");
        const std::string word = Text(profile, "Interface");
        const auto transport = TransportFromWord(word);
        if (!transport) {
            // Drops this entry alone; the loop goes on. The message counts from 1, so index 0 is
            // "instrument 1".
            problems.push_back("instrument " + std::to_string(i + 1) + " (\"" + entry.strName +
                               "\"): unknown interface \"" + word + "\"");
            continue;
        }
        entry.transport = *transport;
        entry.strAddress = Text(profile, "Address");
        bool bOk = false;
        const int nPort = profile.value(QStringLiteral("Port"), 0).toInt(&bOk);
        // Text that is no number, or a value outside 1 to 65535, becomes 0: 70000 is read as 0
        // rather than cut to 4464 by the cast.
        entry.nPort = bOk && nPort > 0 && nPort <= 65535 ? static_cast<std::uint16_t>(nPort) : 0;
        const int nDevice = profile.value(QStringLiteral("UsbDevice"), 1).toInt(&bOk);
        // The second toInt sets bOk anew. Zero, a negative number or unreadable text becomes
        // device 1, so a loaded entry passes ToTarget's check of the number.
        entry.nUsbDevice = bOk && nDevice > 0 ? nDevice : 1;
        entry.strSerialNumber = Text(profile, "SerialNumber");
        entries.push_back(std::move(entry));
    }
    profile.endArray();
    return entries;
}

void Save(const std::vector<FleetEntry>& entries) {
    const auto pProfile = OpenProfile();
    QSettings& profile = *pProfile;
    // The whole section is written again, so that a removed instrument leaves nothing behind.
    profile.remove(QString::fromLatin1(kSection));
    profile.beginWriteArray(QString::fromLatin1(kSection), static_cast<int>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FleetEntry& entry = entries[i];
        profile.setArrayIndex(static_cast<int>(i));
        profile.setValue(QStringLiteral("Name"), QString::fromStdString(entry.strName));
        // Stored as a word, so the file does not depend on the enum's numbering.
        profile.setValue(QStringLiteral("Interface"), QString::fromLatin1(TransportWord(entry.transport)));
        profile.setValue(QStringLiteral("Address"), QString::fromStdString(entry.strAddress));
        profile.setValue(QStringLiteral("Port"), entry.nPort);
        profile.setValue(QStringLiteral("UsbDevice"), entry.nUsbDevice);
        profile.setValue(QStringLiteral("SerialNumber"), QString::fromStdString(entry.strSerialNumber));
    }
    profile.endArray();
    profile.sync();
}

} // namespace FleetList
