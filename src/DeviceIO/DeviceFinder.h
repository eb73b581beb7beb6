#pragma once
// Finding the instrument: asks the device behind the open serial port or a USB connection for its
// NetFinder record, or searches the network by broadcast or at one address, keeps what answered in
// one device list per interface, and decides once, for every interface, whether a QMD416 answered
// and which serial number it carries. The connection page and qmd416ctl both use it. It shows
// nothing: send failures go to the socket's error handler, everything else is returned.
//
// It works on the transports it is given, so each instrument connection can have its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DeviceIO/NetFinder.h"
#include "DeviceIO/Transport.h"
#include "Protocol/NetFinderList.h"
#include "Protocol/NetFinderSerialReceiver.h"

class CCommSettings;
class CDppComm;
class CDppSocket;
class CUsbDevice;

// What one device record says about the device that sent it.
struct DeviceMatch {
    // An instrument answered that "Connect" may go on with. On the serial port and the network any
    // answering device counts (only the "Connect" button waits for a QMD416); on USB only a QMD416.
    bool bFound = false;
    bool bHasSerialMark = false; // the record's text carries " - S/N"
    bool bIsQmd416 = false;      // and the name before it is ours (case ignored)
    std::string strDeviceName;   // that name; empty without the mark
    std::string strSerialNumber; // of a QMD416 with a positive number; empty otherwise
    std::string strDisplay;      // the record's text as shown
};

// The one identification rule, for a record that came in on `how`.
DeviceMatch IdentifyDevice(const CNetFinderEntry& entry, Transport how);

// "USB Device 2 of 3": the connection text of the device `nDevice` (1-based) of `nCount`.
std::string UsbConnectionText(int nDevice, int nCount);

// How a USB search went.
struct UsbSearch {
    int nConnectResult = 0; // CUsbDevice::ConnectDevice's result
    bool bConnected = false;
    bool bAnswered = false; // the record came back (then `match` holds what it says)
    DeviceMatch match;
};

class CDeviceFinder {
public:
    CDeviceFinder(const CCommSettings& settings, CDppComm& comm, CDppSocket& socket, CUsbDevice& usb);
    CDeviceFinder(const CDeviceFinder&) = delete;
    CDeviceFinder& operator=(const CDeviceFinder&) = delete;

    // ---- Serial: the reply arrives byte by byte through the port's receiver ----
    // Forgets any partial reply and queues "SEND NETFINDER PACKET" on the open port.
    void FindSerial();
    // Forgets any partial reply (the port's stream goes elsewhere now).
    void ResetSerialReply();
    // One received byte. When it completes a reply, the serial list holds its record (its text
    // naming `connection`, such as "RS232 - COM3") and the match is returned.
    std::optional<DeviceMatch> OnSerialByte(std::uint8_t byte, int count, std::string_view connection);

    // A "SEND NETFINDER PACKET" reply framed elsewhere (qmd416ctl's exchange): its data `record`
    // goes into the list of `how` (serial or USB) with `connection` in its text.
    DeviceMatch TakeLocalRecord(Transport how, std::span<const std::uint8_t> record,
                                std::string_view connection);

    // ---- USB: synchronous ----
    // Counts the instruments present, and keeps the count with the transport.
    int CountUsb();
    // The device the operator chose (1-based); kept with the transport.
    void SelectUsb(int nDevice);
    // No devices counted, the first one chosen.
    void ResetUsbChoice();
    // Closes the device; idempotent.
    void CloseUsb();
    // Connects the device at `index` (0-based) unless one is connected, and asks it for its record.
    UsbSearch FindUsb(int index);

    // ---- Ethernet: replies arrive as datagrams on the socket ----
    // Empties the network list; until the next search starts no broadcast reply is taken.
    void ClearEthernetSearch();
    // A new search; false when the request could not be sent (reported to the socket's handler).
    bool StartBroadcast();
    bool StartDirected(std::uint32_t address);
    // Reads the waiting datagram; the entry's index when it was a reply to the current search, else
    // CNetFinder::NF_IGNORED or NF_RECEIVE_ERROR.
    int OnDatagram();
    // What entry `index` of the network list says.
    DeviceMatch IdentifyEthernetEntry(int index) const;
    // Requests go to the instrument at `address`, `port` from now on.
    void UseNetworkInstrument(std::uint32_t address, std::uint16_t port);

    const CNetFinderList& SerialList() const { return m_serialList; }
    const CNetFinderList& UsbList() const { return m_usbList; }
    const CNetFinderList& EthernetList() const { return m_netFinder.m_list; }
    bool IsBroadcastSearch() const { return m_netFinder.m_bBroadcastSearch; }

private:
    CDppComm& m_comm;
    CDppSocket& m_socket;
    CUsbDevice& m_usb;
    CNetFinder m_netFinder; // holds the network list
    CNetFinderList m_serialList;
    CNetFinderList m_usbList;
    CNetFinderSerialReceiver m_serialReceiver;
    std::vector<std::uint8_t> m_usbReply; // the reply of one USB exchange
};
