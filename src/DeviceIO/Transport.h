#pragma once
// One way of speaking to an instrument: the choice (Transport) and one interface over the three
// transports (ITransport), so that the link, the exchange and the front ends ask "is it there,
// send this frame, what is it called" without knowing which one is selected. The transports'
// own classes (CDppComm, CDppSocket, CUsbDevice) keep their signatures underneath; the adapters
// here only forward. The profile keeps storing the interface as INTERFACE_* numbers.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

class CCommSettings;
class CDppComm;
class CDppSocket;
class CUsbDevice;

enum class Transport : std::uint8_t { Serial, Usb, Udp };

// The profile's interface number (INTERFACE_RS232, _USB, _ETHERNET) and back; none for a number
// that names no transport (nothing chosen yet, or a value from a newer profile).
std::optional<Transport> TransportOfInterface(int nInterface);
int InterfaceOfTransport(Transport transport);
// "serial", "usb", "udp": the words of the command lines and of the device properties.
const char* TransportWord(Transport transport);
std::optional<Transport> TransportFromWord(const std::string& word);

// The one rule for an instrument's network address, for every front end: no broadcast (the
// discovery one and this machine's networks' ones), no multicast, no unspecified address, and,
// when `bLoopbackOnly` (tests, demos), nothing outside 127.0.0.0/8. False with the reason.
bool CheckInstrumentAddress(const CCommSettings& settings, std::uint32_t address, bool bLoopbackOnly,
                            std::string& strError);

class ITransport {
public:
    virtual ~ITransport() = default;
    virtual ::Transport Kind() const = 0;
    // Open for sending (the serial port or socket open, the USB device connected).
    virtual bool IsOpen() const = 0;
    // The port or device went away and is not back yet; nothing can be sent meanwhile.
    virtual bool IsLost() const = 0;
    // True when the reply is handled before Send returns (USB's transfer): nothing comes later.
    virtual bool AnswersInsideSend() const = 0;
    // Sends one request frame. A transport that answers inside the send hands the reply's bytes
    // to `onReply` before returning.
    virtual void Send(std::span<const std::uint8_t> frame,
                      const std::function<void(std::span<const std::uint8_t>)>& onReply) = 0;
    // Handles what has already arrived and not been read yet (datagrams waiting on the socket),
    // so that it is not taken for the answer of the next request.
    virtual void ServePending() {}
    virtual void Close() = 0;
    // The port as the operator gave it ("COM7" or the path), "USB device N", or "ADDRESS:PORT".
    virtual std::string Name() const = 0;
    // Told when the port or device goes away (false) and is back (true).
    virtual void SetPresenceHandler(std::function<void(bool bPresent)> handler) = 0;
};

class CSerialTransport final : public ITransport {
public:
    explicit CSerialTransport(CDppComm& comm) : m_comm(comm) {}
    ::Transport Kind() const override { return ::Transport::Serial; }
    bool IsOpen() const override;
    bool IsLost() const override;
    bool AnswersInsideSend() const override { return false; }
    void Send(std::span<const std::uint8_t> frame,
              const std::function<void(std::span<const std::uint8_t>)>& onReply) override;
    void Close() override;
    std::string Name() const override;
    void SetPresenceHandler(std::function<void(bool bPresent)> handler) override;

private:
    CDppComm& m_comm;
};

class CUdpTransport final : public ITransport {
public:
    explicit CUdpTransport(CDppSocket& socket) : m_socket(socket) {}
    ::Transport Kind() const override { return ::Transport::Udp; }
    bool IsOpen() const override;
    bool IsLost() const override { return false; }
    bool AnswersInsideSend() const override { return false; }
    void Send(std::span<const std::uint8_t> frame,
              const std::function<void(std::span<const std::uint8_t>)>& onReply) override;
    void ServePending() override;
    void Close() override;
    std::string Name() const override;
    void SetPresenceHandler(std::function<void(bool)>) override {} // a socket does not go away

private:
    CDppSocket& m_socket;
};

class CUsbTransport final : public ITransport {
public:
    explicit CUsbTransport(CUsbDevice& usb) : m_usb(usb) {}
    ::Transport Kind() const override { return ::Transport::Usb; }
    bool IsOpen() const override;
    bool IsLost() const override;
    bool AnswersInsideSend() const override { return true; }
    // The reply's place is `replyBuffer` (the reassembly's transfer buffer).
    void SetReplyBuffer(std::span<std::uint8_t> replyBuffer) { m_replyBuffer = replyBuffer; }
    void Send(std::span<const std::uint8_t> frame,
              const std::function<void(std::span<const std::uint8_t>)>& onReply) override;
    void Close() override;
    std::string Name() const override;
    void SetPresenceHandler(std::function<void(bool bPresent)> handler) override;

private:
    CUsbDevice& m_usb;
    std::span<std::uint8_t> m_replyBuffer;
};
