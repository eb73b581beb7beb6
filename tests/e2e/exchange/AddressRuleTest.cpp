// The one address rule every front end's session applies before it opens the network: checked
// only, nothing is sent to any of these addresses.
#include <gtest/gtest.h>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/InstrumentSession.h"
#include "DeviceIO/Transport.h"
#include "Protocol/Ipv4Address.h"

namespace {

TEST(AddressRule, OnlyAnInstrumentsAddressIsTaken) {
    CCommSettings settings;
    settings.m_dwBroadcastAddress = Ipv4FromBytes(127, 255, 255, 255);
    struct Case {
        std::uint32_t address;
        bool bLoopbackOnly;
        const char* refusal; // empty: taken
    };
    const Case cases[] = {
        {Ipv4FromBytes(127, 0, 0, 5), true, ""},
        {Ipv4FromBytes(10, 1, 2, 3), false, ""},
        {Ipv4FromBytes(10, 1, 2, 3), true, "not a loopback address"},
        {Ipv4FromBytes(127, 255, 255, 255), false, "the discovery broadcast address"},
        {Ipv4FromBytes(255, 255, 255, 255), false, "a broadcast address"},
        {Ipv4FromBytes(224, 0, 0, 1), false, "a multicast address"},
        {Ipv4FromBytes(0, 0, 0, 0), false, "not a host address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatIpv4(c.address));
        std::string error;
        const bool bTaken = CheckInstrumentAddress(settings, c.address, c.bLoopbackOnly, error);
        EXPECT_EQ(bTaken, std::string(c.refusal).empty());
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
    }

    // The session refuses it before it opens anything.
    CInstrumentSession session;
    session.Settings().m_dwBroadcastAddress = Ipv4FromBytes(127, 255, 255, 255);
    InstrumentTarget target;
    target.dwAddress = Ipv4FromBytes(127, 255, 255, 255);
    std::string error;
    EXPECT_FALSE(session.Open(target, error));
    EXPECT_EQ(session.LastOpenFailure(), OpenFailure::BadInput);
    EXPECT_FALSE(session.Socket().IsOpen());
    EXPECT_FALSE(session.SelectedTransport().has_value());
}

} // namespace
