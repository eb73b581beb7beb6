/*
 * Builds the shared settings and transports as function-local statics on first call. The serial
 * and socket accessors set the error-box handler again on each call, overriding one set in
 * between.
 */
#include "App/AppObjects.h"

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppComm.h"
#include "DeviceIO/DppSocket.h"
#include "DeviceIO/UsbDevice.h"

namespace AppObjects {

CCommSettings& CommSettings() {
    static CCommSettings settings;
    return settings;
}

CDppComm& Comm() {
    static CDppComm comm;
    comm.SetErrorHandler(Platform::ShowErrorBox);
    return comm;
}

CDppSocket& Socket() {
    static CDppSocket socket;
    socket.SetErrorHandler(Platform::ShowErrorBox);
    return socket;
}

CUsbDevice& Usb() {
    static CUsbDevice usb;
    return usb;
}

} // namespace AppObjects
