#pragma once
// qmd416-sim started for one test on free loopback ports, stopped when the object goes.

#include <QProcess>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SimEndpoint {
    std::uint32_t dwAddress = 0; // as in Protocol/Ipv4Address.h
    std::uint16_t nPort = 0;
};

class CSimProcess {
public:
    // Starts the simulator with `args` (the test adds its own, e.g. "--instruments 5") on ports
    // chosen by the system, without a pseudo-terminal, and waits for "ready".
    explicit CSimProcess(const std::vector<std::string>& args = {});
    ~CSimProcess();

    bool IsReady() const { return m_bReady; }
    const std::string& Output() const { return m_strOutput; }
    std::vector<SimEndpoint> m_udp;       // protocol endpoint per instrument
    std::vector<SimEndpoint> m_netFinder; // discovery endpoint per instrument

private:
    QProcess m_process;
    bool m_bReady = false;
    std::string m_strOutput;
};

// Runs the event loop until `done` holds or `milliseconds` have passed; returns `done()`.
bool PumpUntil(const std::function<bool()>& done, int milliseconds);
// Runs the event loop for `milliseconds`.
void PumpFor(int milliseconds);
