/*
 * Creates the program's single instrument session on first use and hands out that session or one
 * of its parts; each accessor goes through Session, so the error boxes are in place before a
 * caller gets a transport.
 */
#include "App/AppObjects.h"

#include "DeviceIO/InstrumentSession.h"
#include "Platform/MessageBox.h"

namespace AppObjects {

namespace {

// The program shows the transports' failures as boxes.
CInstrumentSession& MakeSession() {
    static CInstrumentSession session;
    session.Comm().SetErrorHandler(Platform::ShowErrorBox);
    session.Socket().SetErrorHandler(Platform::ShowErrorBox);
    return session;
}

} // namespace

CInstrumentSession& Session() {
    // This second static makes MakeSession run once, so later calls do not set the handlers again.
    static CInstrumentSession& session = MakeSession();
    return session;
}

CCommSettings& CommSettings() {
    return Session().Settings();
}

CDppComm& Comm() {
    return Session().Comm();
}

CDppSocket& Socket() {
    return Session().Socket();
}

CUsbDevice& Usb() {
    return Session().Usb();
}

} // namespace AppObjects
