#pragma once
// The network settings as the front ends take them: the environment (the test main's
// QMD416_BROADCAST keeps discovery on loopback) under no options.

#include <cstdlib>
#include <string>

#include "DeviceIO/CommSettings.h"

namespace qmd416test {

inline bool ApplyEnvironmentNetwork(CCommSettings& settings, std::string& strError) {
    NetworkOptions network;
    return network.TakeEnvironment(std::getenv, strError) && settings.ApplyNetwork(network, strError);
}

} // namespace qmd416test
