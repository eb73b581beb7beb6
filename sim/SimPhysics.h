#pragma once
// The simulated instrument's physics in simulated time: detector cooling, the HV ramp, board and
// heat sink temperatures, the instrument clock, the analyser's spectrum and counters and the
// oscilloscope's trigger. Its noise comes from one seeded generator, so the same seed and the same
// steps give the same readings.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "SimTypes.h"

class CSimConfigStore;

constexpr std::size_t kSimSpectrumChannels = 256;

// What the instrument measures and counts; the physics moves it on, the reply encoders read it.
struct SimReadings {
    std::array<SimChannel, kSimChannels> channels{};
    std::array<std::uint32_t, kSimSpectrumChannels> spectrum{};
    std::chrono::milliseconds uptime{0};
    std::chrono::milliseconds sinceContact{0};
    std::chrono::milliseconds acquisition{0};
    std::int64_t nClockSeconds = 0; // instrument clock, seconds since the simulated epoch
    std::int64_t nClockRemainderMs = 0;
    std::uint64_t nFastCount = 0;
    std::uint64_t nSlowCount = 0;
    std::uint32_t nGpCount = 0;
    double dBoardTempC = 31.0;
    double dHeatSinkTempC = 27.0;
    bool bMcaEnabled = false;
    bool bScopeArmed = false;
    bool bScopeTriggered = false;
};

class CSimPhysics {
public:
    explicit CSimPhysics(std::uint64_t seed);

    // Readings as at power-up (channels at ambient, clock at its start, analyser off); a channel's
    // injected fault and disabled flags survive.
    void PowerUp(const CSimConfigStore& config);
    // Moves the readings on by `elapsed`, in steps of at most 100 ms.
    void Advance(std::chrono::milliseconds elapsed, const CSimConfigStore& config);
    // Each channel's state from its readings and the settings.
    void UpdateChannelStates(const CSimConfigStore& config);

    // The analyser's spectrum, counters and acquisition time start again from zero.
    void ClearSpectrum();
    // One captured trace: 8-bit samples of a shaped pulse on a noisy baseline.
    std::vector<std::uint8_t> ScopeTrace();

    std::uint64_t Seed() const { return m_nSeed; }
    SimReadings& Readings() { return m_readings; }
    const SimReadings& Readings() const { return m_readings; }

    // One step of the generator behind all of the simulator's noise.
    static std::uint64_t SplitMix(std::uint64_t& state);

private:
    void Step(double seconds, const CSimConfigStore& config);
    double Noise(double amplitude);

    std::uint64_t m_nSeed;
    std::uint64_t m_nRngState;
    SimReadings m_readings;
};
