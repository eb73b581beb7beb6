#pragma once
// The process-wide objects that live for the whole run: the communication settings and the one
// object of each transport. Created on first use, after the application object exists.

class CCommSettings;
class CDppComm;
class CDppSocket;
class CUsbDevice;

namespace AppObjects {

CCommSettings& CommSettings();
CDppComm& Comm();
CDppSocket& Socket();
CUsbDevice& Usb();

} // namespace AppObjects
