/*
 * Moves the instrument's readings forward in simulated time. Advance cuts the elapsed time into
 * short steps; Step pulls temperatures, cooler volts and HV towards targets taken from the
 * settings, adds analyser events, and ends with UpdateChannelStates, which turns the numbers into
 * channel states. The results live in m_readings, which callers can also change through
 * Readings(). Noise comes from one generator state, so adding, removing or reordering a draw
 * changes the later noise for the same seed. PowerUp resets the readings but not the generator, so
 * a second power-up gives different noise from the first.
 */
#include "SimPhysics.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "SimConfigStore.h"

namespace {

constexpr double kAmbientK = 295.0;
constexpr double kSettledK = 0.5; // a channel is settled within this of its set point
constexpr double kHvRampVoltsPerS = 40.0;
constexpr double kInitSeconds = 2.0; // power-up self test: every channel reports INIT
constexpr std::size_t kScopeSamples = 2048;
// Instrument clock at power-up: 2024-11-21 20:12:40, as seconds since 1970-01-01.
constexpr std::int64_t kClockStart = 1732219960;

// Channels count from 0 but setting names from 1, so channel 0 reads TEC1. The stored text must
// begin with a number, because std::stod throws otherwise.
double SetPoint(const CSimConfigStore& config, int channel) {
    return std::stod(config.Value("TEC" + std::to_string(channel + 1)));
}

} // namespace

std::uint64_t CSimPhysics::SplitMix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

CSimPhysics::CSimPhysics(std::uint64_t seed) : m_nSeed(seed), m_nRngState(seed) {}

double CSimPhysics::Noise(double amplitude) {
    // The shift keeps the top 53 bits, which a double holds exactly, and the divisor is 2^53. With
    // u = 0.75 and amplitude 0.3 the result is (1.5 - 1) * 0.3 = 0.15.
    const double u = static_cast<double>(SplitMix(m_nRngState) >> 11) / 9007199254740992.0; // [0, 1)
    return (2.0 * u - 1.0) * amplitude;
}

void CSimPhysics::PowerUp(const CSimConfigStore& config) {
    SimReadings& r = m_readings;
    for (SimChannel& c : r.channels) {
        const bool bFault = c.bFault;
        const bool bDisabled = c.bDisabled;
        // Assigning a fresh SimChannel wipes the injected flags too, hence the two copies taken
        // before it and put back after.
        c = SimChannel{};
        c.bFault = bFault;
        c.bDisabled = bDisabled;
        c.dDetectorTempK = kAmbientK + Noise(0.3);
    }
    r.uptime = std::chrono::milliseconds{0};
    r.sinceContact = std::chrono::milliseconds{0};
    // The seed shifts the start time by less than a day: seed 1 starts one second after
    // kClockStart.
    r.nClockSeconds = kClockStart + static_cast<std::int64_t>(m_nSeed % 86400);
    r.nClockRemainderMs = 0;
    r.bMcaEnabled = false;
    r.bScopeArmed = false;
    r.bScopeTriggered = false;
    ClearSpectrum();
    r.nGpCount = 0;
    r.dBoardTempC = 31.0 + Noise(0.5);
    r.dHeatSinkTempC = 27.0 + Noise(0.5);
    // Has to come after the uptime is zeroed: the states depend on it, and at zero a channel
    // without a fault or disabled flag reports SIM_INIT.
    UpdateChannelStates(config);
}

// Leaves bMcaEnabled alone, so a running analyser goes on counting from zero.
void CSimPhysics::ClearSpectrum() {
    m_readings.acquisition = std::chrono::milliseconds{0};
    m_readings.spectrum.fill(0);
    m_readings.nFastCount = m_readings.nSlowCount = 0;
}

void CSimPhysics::Advance(std::chrono::milliseconds elapsed, const CSimConfigStore& config) {
    SimReadings& r = m_readings;
    std::int64_t ms = elapsed.count();
    while (ms > 0) {
        // 250 ms runs as steps of 100, 100 and 50 ms. Zero or negative time does nothing.
        const std::int64_t step = std::min<std::int64_t>(ms, 100);
        Step(static_cast<double>(step) / 1000.0, config);
        r.uptime += std::chrono::milliseconds{step};
        r.sinceContact += std::chrono::milliseconds{step};
        r.nClockRemainderMs += step;
        // Whole seconds move to the clock and the rest stays behind, so short steps lose no time:
        // a remainder of 950 plus a step of 100 adds one second and leaves 50.
        r.nClockSeconds += r.nClockRemainderMs / 1000;
        r.nClockRemainderMs %= 1000;
        ms -= step;
    }
}

void CSimPhysics::Step(double dt, const CSimConfigStore& config) {
    SimReadings& r = m_readings;
    const bool bTec = config.IsOn("TECE");
    const bool bHv = config.IsOn("HVSE");
    const bool bFan = config.IsOn("FANE");
    const long hvSupply[4] = {0, config.Number("HVS1"), config.Number("HVS2"), config.Number("HVS3")};
    double tecLoad = 0.0;
    for (int i = 0; i < kSimChannels; ++i) {
        SimChannel& c = r.channels[static_cast<std::size_t>(i)];
        c.nHvSelect = static_cast<std::uint8_t>(config.Number("HSL" + std::to_string(i + 1)));
        const bool bWorking = !c.bFault && !c.bDisabled;
        const double setPoint = SetPoint(config, i);
        // Each channel cools with its own time constant so that they do not settle in lockstep.
        const double tau = bTec && bWorking ? 6.0 + 0.5 * i : 25.0;
        const double target = bTec && bWorking ? setPoint : kAmbientK;
        // Exact exponential approach, so it cannot overshoot whatever dt is. For channel 0 at 295
        // K with a 220 K set point, a 0.1 s step with tau 6 closes about 1.65 % of the gap,
        // roughly 1.24 K.
        c.dDetectorTempK += (target - c.dDetectorTempK) * (1.0 - std::exp(-dt / tau));
        c.dDetectorTempK += Noise(0.01);
        const double tecTarget = bTec && bWorking ? 0.3 + 0.04 * (kAmbientK - c.dDetectorTempK) : 0.0;
        c.dTecVolts += (tecTarget - c.dTecVolts) * (1.0 - std::exp(-dt / 1.0));
        tecLoad += c.dTecVolts;
        const double hvTarget = bHv && bWorking ? static_cast<double>(hvSupply[c.nHvSelect & 3]) : 0.0;
        const double maxStep = kHvRampVoltsPerS * dt;
        // Limits the change to 4 V in a 0.1 s step, in both directions. Going from 0 to 130 V
        // takes 32 full steps and a last one of 2 V, landing on the target.
        c.dHvVolts += std::clamp(hvTarget - c.dHvVolts, -maxStep, maxStep);
    }
    // Board and heat sink warm with the cooler load and cool with the fan.
    const double sinkTarget = 27.0 + tecLoad * 1.2 + (bFan ? 0.0 : 12.0);
    r.dHeatSinkTempC += (sinkTarget - r.dHeatSinkTempC) * (1.0 - std::exp(-dt / 30.0));
    const double boardTarget = 31.0 + tecLoad * 0.6;
    r.dBoardTempC += (boardTarget - r.dBoardTempC) * (1.0 - std::exp(-dt / 40.0));

    if (r.bMcaEnabled) {
        r.acquisition += std::chrono::milliseconds{std::lround(dt * 1000.0)};
        // About 200 events in a 0.1 s step, give or take 3. In a step of 1 ms the noise can make
        // this negative: the loop then does nothing, and the max below keeps the cast to unsigned
        // from adding a huge count.
        const auto events = static_cast<int>(std::lround(2000.0 * dt + Noise(3.0)));
        for (int e = 0; e < events; ++e) {
            // Two lines over a flat background; the sum of uniforms is close enough to a Gaussian.
            const double u = (Noise(1.0) + 1.0) / 2.0;
            double channel = 0.0;
            if (u < 0.7) {
                channel = 120.0 + (Noise(1.0) + Noise(1.0) + Noise(1.0)) * 3.0;
            } else if (u < 0.8) {
                channel = 133.0 + (Noise(1.0) + Noise(1.0) + Noise(1.0)) * 3.0;
            } else {
                channel = (Noise(1.0) + 1.0) * 128.0;
            }
            // The flat part reaches just under 256, which can round to 256, one past the last
            // channel, so the clamp guards the array index.
            const long ch = std::clamp(std::lround(channel), 0L, static_cast<long>(kSimSpectrumChannels - 1));
            ++r.spectrum[static_cast<std::size_t>(ch)];
        }
        r.nSlowCount += static_cast<std::uint64_t>(std::max(events, 0));
        r.nFastCount += static_cast<std::uint64_t>(std::max(events, 0)) * 115 / 100;
    }
    if (r.bScopeArmed && !r.bScopeTriggered && r.bMcaEnabled) {
        // Stays set until a trace is sent, the scope is armed again or the instrument powers up.
        r.bScopeTriggered = true;
    }
    UpdateChannelStates(config);
}

void CSimPhysics::UpdateChannelStates(const CSimConfigStore& config) {
    const bool bTec = config.IsOn("TECE");
    const bool bHv = config.IsOn("HVSE");
    const double uptime = static_cast<double>(m_readings.uptime.count()) / 1000.0;
    for (int i = 0; i < kSimChannels; ++i) {
        SimChannel& c = m_readings.channels[static_cast<std::size_t>(i)];
        const double setPoint = SetPoint(config, i);
        // Select 0 means no supply, so the setting is not looked up; there is no HVS0 among the
        // names used here.
        const long hvSetting = c.nHvSelect == 0 ? 0 : config.Number("HVS" + std::to_string(c.nHvSelect));
        // The order of the tests is the priority: a channel both disabled and faulty reports
        // SIM_DISABLED. A settled channel with its HV at 90 V of a 130 V setting falls through to
        // SIM_PREP, and becomes SIM_READY once within 1 V.
        if (c.bDisabled) {
            c.nState = SIM_DISABLED;
        } else if (c.bFault) {
            c.nState = SIM_FAULT;
        } else if (uptime < kInitSeconds || !bTec) {
            c.nState = SIM_INIT;
        } else if (std::fabs(c.dDetectorTempK - setPoint) > kSettledK) {
            c.nState = SIM_COOLING;
        } else if (bHv && c.nHvSelect != 0 && hvSetting != 0 &&
                   std::fabs(c.dHvVolts - static_cast<double>(hvSetting)) < 1.0) {
            c.nState = SIM_READY;
        } else {
            c.nState = SIM_PREP;
        }
    }
}

std::vector<std::uint8_t> CSimPhysics::ScopeTrace() {
    std::vector<std::uint8_t> data(kScopeSamples);
    for (std::size_t i = 0; i < kScopeSamples; ++i) {
        const double t = static_cast<double>(i) - 512.0;
        // The pulse starts at sample 512 and peaks about 58 samples later, near 92 above the
        // baseline of 64, so the trace tops out around 156 and fits a byte.
        const double pulse = t < 0 ? 0.0 : 120.0 * (std::exp(-t / 300.0) - std::exp(-t / 20.0));
        data[i] = static_cast<std::uint8_t>(std::clamp(std::lround(64.0 + pulse + Noise(1.5)), 0L, 255L));
    }
    return data;
}
