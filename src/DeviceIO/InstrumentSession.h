#pragma once
// One instrument: its communication settings, its three transports and its link (the request/
// response path, with the reassembly, parser and builder, the last request and reply, the array
// and processor status records, the readback texts, the switch states and the other results).
// Nothing of an instrument is kept module-wide, so any number of sessions can share a process:
// the program owns one, qmd416ctl one for each instrument it talks to, a device server one per
// device. QtCore only. A session lives on the thread that runs its event loop (the UI thread);
// its serial reader hands bytes over to that thread.

#include <QObject>
#include <memory>
#include <string>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DeviceLink.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/UsbDevice.h"
#include "Status/AlarmLimits.h"
#include "Status/AlarmList.h"
#include "Status/StatusHistory.h"

class IUsbBackend;

class CInstrumentSession : public QObject {
    Q_OBJECT

public:
    // The USB transport uses `usbBackend`, or the libusb one when none is given.
    explicit CInstrumentSession(std::unique_ptr<IUsbBackend> usbBackend = nullptr, QObject* pParent = nullptr);
    ~CInstrumentSession() override;
    CInstrumentSession(const CInstrumentSession&) = delete;
    CInstrumentSession& operator=(const CInstrumentSession&) = delete;

    CCommSettings& Settings() { return m_settings; }
    const CCommSettings& Settings() const { return m_settings; }
    CDppComm& Comm() { return m_comm; }
    CDppSocket& Socket() { return m_socket; }
    CUsbDevice& Usb() { return m_usb; }
    CDeviceLink& Link() { return m_link; }
    const CDeviceLink& Link() const { return m_link; }

    // The records and texts the latest replies brought.
    const ArrayStatus& Status() const { return m_link.g_ArrayStatus; }
    bool StatusValid() const { return m_link.g_bArrayStatusValid; }
    const DppStatus& ProcessorStatus() const { return m_link.m_ProcessorStatus; }
    const std::string& ReadbackText() const { return m_link.g_strReadbackText; }
    const std::string& ReadbackReport() const { return m_link.g_strReadbackReport; }
    const CSwitchStates& SwitchStates() const { return m_link.m_switchStates; }
    const std::string& LastAck() const { return m_link.m_strLastAck; }

    // The instrument's trends over the last day and its alarms over the session, with the limits
    // they are judged by. The owner that polls feeds them through RecordPoll; Reset keeps them, so
    // a reconnection does not lose the trends.
    CStatusHistory& History() { return m_history; }
    const CStatusHistory& History() const { return m_history; }
    CAlarmList& Alarms() { return m_alarms; }
    const CAlarmList& Alarms() const { return m_alarms; }
    AlarmLimits& Limits() { return m_limits; }
    const AlarmLimits& Limits() const { return m_limits; }

    // One poll for the history and the alarms, at `nTimeMs` (the owner's clock, normally
    // wall-clock milliseconds): with `bGood` the array status just decoded (Status()) is appended
    // and judged by Limits(); without, the poll is a gap while the link was `state`.
    void RecordPoll(std::int64_t nTimeMs, bool bGood, LinkState state = LinkState::Stale);

    // Start values of everything the link keeps (state and results), as a new session has them.
    // The transports and the settings stay as they are.
    void Reset();

private:
    // Transports before the link that sends on them; the link is destroyed first.
    CCommSettings m_settings;
    CDppComm m_comm;
    CDppSocket m_socket;
    CUsbDevice m_usb;
    CDeviceLink m_link;
    CStatusHistory m_history;
    CAlarmList m_alarms;
    AlarmLimits m_limits;
};
