#pragma once
// Discovery replies as instruments on other loopback addresses would send them.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DeviceIO/CommSettings.h"
#include "DeviceIO/DppSocket.h"
#include "InstrumentModel.h"
#include "Platform/MessageBox.h"
#include "Protocol/NetFinderEntry.h"
#include "support/NetworkEnvironment.h"

namespace qmd416test {

// Discovery settings from an empty command line (the tests run with the loopback broadcast), with
// failures shown as boxes.
inline void UseLoopbackDiscovery(CCommSettings& settings, CDppSocket& socket) {
    socket.SetErrorHandler(Platform::ShowErrorBox);
    std::string strError;
    ASSERT_TRUE(qmd416test::ApplyEnvironmentNetwork(settings, strError)) << strError;
    ASSERT_EQ(FormatIpv4(settings.m_dwBroadcastAddress), "127.255.255.255");
    settings.ConfigureSocket(socket);
}

// Sends datagrams to a finder's socket from a chosen loopback address.
inline void SendFrom(const char* address, std::uint16_t toPort, const std::vector<std::uint8_t>& bytes) {
    const int h = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::bind(h, reinterpret_cast<sockaddr*>(&a), sizeof a);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(toPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(h, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    ::close(h);
}

// A reply as instrument `ip` would send it to a broadcast with `requestId`; an empty `name` is
// the instrument's own name line with `serial`.
inline std::vector<std::uint8_t> ModelReply(int requestId, std::array<std::uint8_t, 4> ip,
                                            std::uint32_t serial, const std::string& name = {}) {
    SimIdentity identity;
    identity.ipv4 = ip;
    identity.nSerialNumber = serial;
    identity.strName = name;
    const CInstrumentModel model(identity);
    const auto request = BuildNetFinderBroadcast(requestId);
    return model.NetFinderReply(request);
}

} // namespace qmd416test
