#pragma once
// The process-wide objects that live for the whole run: the program's one instrument session, with
// its communication settings and its transports. Created on first use, after the application
// object exists.

class CCommSettings;
class CDppComm;
class CDppSocket;
class CInstrumentSession;
class CUsbDevice;

namespace AppObjects {

CInstrumentSession& Session();
// The session's settings and transports.
CCommSettings& CommSettings();
CDppComm& Comm();
CDppSocket& Socket();
CUsbDevice& Usb();

} // namespace AppObjects
