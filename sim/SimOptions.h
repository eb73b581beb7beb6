#pragma once
// Command line of qmd416-sim.

#include <cstdint>
#include <string>
#include <vector>

#include "FaultInjector.h"
#include "InstrumentModel.h"

class CSimOptions {
public:
    // Parses argv. False with a one-line m_strError on a bad option; m_bHelp when help was asked for.
    bool Parse(int argc, const char* const* argv);
    static std::string HelpText();

    bool m_bHelp = false;
    bool m_bVersion = false;
    bool m_bVerbose = false;
    std::string m_strError;

    std::uint64_t m_nSeed = 1;
    std::string m_strAddress = "127.0.0.1";
    int m_nPort = 10001;
    int m_nNetFinderPort = 3040;
    std::string m_strBroadcastAddress = "127.255.255.255";
    int m_nInstruments = 1;
    bool m_bByPort = false;
    bool m_bUdp = true;
    bool m_bNetFinder = true;
    bool m_bSerial = true;
    std::vector<std::string> m_links;
    std::size_t m_nMaxDatagram = 1024;
    double m_dTimeScale = 1.0;
    std::uint32_t m_nUptimeSeconds = 0; // how long the instruments have been on at start

    SimIdentity m_identity;
    std::string m_strConfig;             // applied and kept at start
    std::vector<int> m_faultChannels;    // 0-based
    std::vector<int> m_disabledChannels; // 0-based

    SimFaultOptions m_faults;
    bool m_bFaultUdp = true;
    bool m_bFaultSerial = true;
    bool m_bFaultNetFinder = true;
};
