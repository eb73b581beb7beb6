#pragma once
// Finding instruments, once for every front end: the network by broadcast or at one address,
// serial ports each asked on a session of its own, every USB device present (on a thread of its
// own: each is a transfer with its pause), or the instrument of a session already open. The
// request carries the interfaces and the timing; the result lists each instrument found with its
// record and how to reach it, and the problem of each interface that found none. Run() blocks
// in a local event loop bounded by the timing (and the USB transfers' own time-outs); Cancel()
// ends it early with what has come so far.

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceIO/DeviceFinder.h"
#include "DeviceIO/InstrumentExchange.h"
#include "DeviceIO/Transport.h"
#include "Platform/MessageBox.h"
#include "Protocol/NetFinderEntry.h"

class CCommSettings;
class CInstrumentSession;
class IUsbBackend;

struct DiscoveryRequest {
    enum class Network { None, Broadcast, Directed };
    Network network = Network::None;
    std::uint32_t dwAddress = 0; // Directed: the instrument asked
    std::uint16_t nPort = 0;     // Directed: its port; 0 for the settings' instrument port
    // Serial ports (n of "COMn"), opened and asked all at once; those named by a device path are
    // asked beside them and come after them in the result.
    std::vector<int> serialPorts;
    std::vector<std::string> serialPaths;
    // Every USB device present, except those `skipUsb` names (1-based; held elsewhere).
    bool bUsb = false;
    std::function<bool(int nDevice)> skipUsb;
    std::function<std::unique_ptr<IUsbBackend>()> usbBackend; // none: the libusb one
    // A session open on a serial port or a USB device, asked through its own exchange; its
    // records name `strOpenConnection` ("RS232 - COM3", "USB Device 1 of 2").
    CInstrumentSession* pOpen = nullptr;
    std::string strOpenConnection;
    // Per interface: a time-out per attempt, resends after it while nothing answered. A broadcast
    // collects every answer for its whole time-out; any other request ends at its first answer.
    ExchangeTiming timing;
};

struct FoundInstrument {
    ::Transport how = ::Transport::Udp;
    DeviceMatch match;
    CNetFinderEntry entry;       // the record as received (network: with the sender's address)
    std::string strConnection;   // the record's connection ("RS232 - COM3", the interface state)
    std::uint32_t dwAddress = 0; // Udp
    int nSerialPort = 0;         // Serial (0: a device path, or the open session's port)
    std::string strSerialPath;   // Serial: the device path asked (empty for a numbered port)
    int nUsbDevice = 0;          // Usb, 1-based (0: the open session's device)
};

enum class DiscoveryFailure {
    CannotOpen, // the socket, port or device could not be opened (the text says why)
    NotSent,    // the request could not be sent (network: the socket's report says why)
    NoAnswer,   // nothing answered within the timing
    Refused,    // the instrument refused the request
};

struct DiscoveryProblem {
    ::Transport how = ::Transport::Udp;
    int nSerialPort = 0;       // Serial (0: a device path)
    std::string strSerialPath; // Serial: the device path asked
    int nUsbDevice = 0;        // Usb
    DiscoveryFailure failure = DiscoveryFailure::NoAnswer;
    // For the operator: "no instrument answered the broadcast to 127.255.255.255", the exchange's
    // reason, "the instrument refused: ACK: ...", the open failure.
    std::string strText;
};

struct DiscoveryResult {
    // The network's in the order of the list, then the serial ports', then USB's.
    std::vector<FoundInstrument> found;
    std::vector<DiscoveryProblem> problems;
    // What the network socket reported (a send or receive failure), in order.
    std::vector<Platform::ErrorReport> networkReports;
    // Datagrams that were no answer to this search (strays, foreign senders, malformed).
    int nIgnoredDatagrams = 0;
    bool bCancelled = false;
    const DiscoveryProblem* Problem(::Transport how) const;
};

class CInstrumentDiscovery {
public:
    using Done = std::function<void(const DiscoveryResult&)>;

    // The network settings (broadcast address and port, instrument port, port folder, baud rate)
    // are taken from `settings` at Run.
    explicit CInstrumentDiscovery(const CCommSettings& settings);
    ~CInstrumentDiscovery();
    CInstrumentDiscovery(const CInstrumentDiscovery&) = delete;
    CInstrumentDiscovery& operator=(const CInstrumentDiscovery&) = delete;

    // Asynchronous: `done` is called from the event loop once every interface has ended (the
    // serial ports' sessions closed again). One search at a time: a Start while one runs ends at
    // once, cancelled, without starting.
    void Start(const DiscoveryRequest& request, Done done);
    // Blocking: Start, waited for in an event loop of its own.
    DiscoveryResult Run(const DiscoveryRequest& request);
    // Ends a Run under way (from its event loop: a signal's notifier, a timer); before Run, the
    // next Run ends as soon as everything has started.
    void Cancel();

private:
    struct State;
    void Complete();

    const CCommSettings& m_settings;
    QObject m_waker; // the USB thread's end is handed to the caller's thread through it
    std::shared_ptr<State> m_pState;
    bool m_bCancelFirst = false;
};
