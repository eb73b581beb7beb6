#pragma once
// The simulated QMD416: frames in, frames out, with simulated time.
//
// The model is plain C++ (no Qt, no OS calls) so that the simulator executable, the end-to-end tests
// and the in-process USB backend all run the same instrument. It is deterministic: the same seed, the
// same requests and the same Advance() steps give the same replies byte for byte.
//
// Not thread-safe: a front end that serves it from several threads must serialise the calls.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

constexpr int kSimChannels = 7;
constexpr std::size_t kSimMiscDataSize = 512;
constexpr std::size_t kSimArrayStatusSize = 100;
constexpr std::size_t kSimProcessorStatusSize = 64;

// Who the instrument says it is. Every field is settable; the front ends give each simulated
// instrument of a process its own serial number, MAC and address.
struct SimIdentity {
    std::uint8_t nDeviceType = 0x16;        // array status byte 0
    std::uint8_t nFirmwareVersion = 0x12;   // major in the high nibble, minor in the low nibble
    std::uint8_t nFirmwareBuild = 5;        // 0 to 15
    std::uint8_t nProcessorFirmware = 0x68; // processor status only
    std::uint8_t nFpgaVersion = 0x21;       // processor status only
    std::uint8_t nFeatureSet = 0x07;
    std::uint32_t nSerialNumber = 1234;
    // Empty name line: "Halvex QMD416 - S/N " followed by the serial number.
    std::string strName;
    std::string strInfo = "7-channel X-ray detector array";
    std::string strFirstLabel = "Uptime";
    std::string strSecondLabel = "Since last contact";
    std::array<std::uint8_t, 6> mac = {0x00, 0x50, 0xC2, 0x41, 0x60, 0x01};
    std::array<std::uint8_t, 4> ipv4 = {127, 0, 0, 1};
    std::uint8_t nInterfaceState = 0; // NetFinder interface state (0 open, 1..4 connected/locked/USB)
    // Processor status mode: "SEND STATUS" answers with the 64-byte processor status of this
    // device type instead of the array status.
    bool bProcessorStatusMode = false;
    std::uint8_t nProcessorDeviceType = 0;

    // The name line as sent in the NetFinder record.
    std::string NameLine() const;
};

// Channel states as the array status reports them.
enum SimChannelState : std::uint8_t {
    SIM_INIT = 0,
    SIM_COOLING = 1,
    SIM_PREP = 2,
    SIM_READY = 3,
    SIM_FAULT = 4,
    SIM_DISABLED = 5,
};

// Acknowledge codes the model answers with.
enum SimAckCode : std::uint8_t {
    SIM_ACK_OK = 0,
    SIM_ACK_SYNC = 1,
    SIM_ACK_PID = 2,
    SIM_ACK_LENGTH = 3,
    SIM_ACK_CHECKSUM = 4,
    SIM_ACK_BAD_PARAMETER = 5,
    SIM_ACK_UNRECOGNIZED = 7,
    SIM_ACK_NO_SCOPE_DATA = 10,
    SIM_ACK_NO_CALIBRATION = 17,
    SIM_ACK_TEC_OFF = 18,
};

// One channel's physical state, as the status record reports it.
struct SimChannel {
    double dDetectorTempK = 295.0;
    double dTecVolts = 0.0;
    double dHvVolts = 0.0;
    std::uint8_t nHvSelect = 1; // 0 none, 1..3 the HV supply feeding the channel
    std::uint8_t nState = SIM_INIT;
    bool bFault = false;
    bool bDisabled = false;
};

class CInstrumentModel {
public:
    explicit CInstrumentModel(const SimIdentity& identity = {}, std::uint64_t seed = 1);

    // Answers one complete request frame; appends zero or more whole reply frames. A frame that
    // fails the instrument's checks is answered with the acknowledge of the fault (sync 1, length
    // 3, checksum 4); an unknown identifier pair or configuration name with 7 and a refused value
    // with 5, the refused data following in the acknowledge's data.
    void HandleRequest(std::span<const std::uint8_t> request,
                       std::vector<std::vector<std::uint8_t>>& replies);

    // Simulated time: advances the physics (cooling, HV, clock) deterministically.
    void Advance(std::chrono::milliseconds elapsed);

    // The NetFinder reply datagram for a 6-byte discovery request (00 00 id id F4 FA); empty when the
    // bytes are not such a request.
    std::vector<std::uint8_t> NetFinderReply(std::span<const std::uint8_t> request) const;

    SimIdentity& Identity() { return m_identity; }
    const SimIdentity& Identity() const { return m_identity; }

    // Fault injection on the instrument side (channel 0..6); out-of-range channels are ignored.
    void SetChannelFault(int channel, bool bFault);
    void SetChannelDisabled(int channel, bool bDisabled);
    const SimChannel& Channel(int channel) const;

    void SetProcessorStatusMode(bool bOn, std::uint8_t deviceType);

    // Current value of a configuration name as a readback shows it; empty when the name is unknown.
    std::string ConfigValue(const std::string& name) const;
    // Applies "NAME=VALUE;..." as a write request would (without keeping); returns the ack code.
    std::uint8_t ApplyConfigText(const std::string& text);

    const std::array<std::uint8_t, kSimMiscDataSize>& MiscData() const { return m_miscData; }

    // The status data the next "SEND STATUS" would carry.
    std::array<std::uint8_t, kSimArrayStatusSize> ArrayStatusData() const;
    std::array<std::uint8_t, kSimProcessorStatusSize> ProcessorStatusData() const;

    // Simulated time since power-up (or the last restart).
    std::chrono::milliseconds Uptime() const { return m_uptime; }
    // Sets how long the instrument has been on; only its reported uptime changes.
    void SetUptime(std::chrono::milliseconds uptime) { m_uptime = uptime; }
    // Requests answered since power-up.
    std::uint64_t RequestCount() const { return m_nRequests; }

    // Builds one frame (any data length up to 32767 bytes).
    static std::vector<std::uint8_t> MakeFrame(std::uint8_t pid1, std::uint8_t pid2,
                                               std::span<const std::uint8_t> data = {});

private:
    using Replies = std::vector<std::vector<std::uint8_t>>;

    void PowerUp();
    void Step(double seconds);
    void UpdateChannelStates();
    double Noise(double amplitude);
    void Dispatch(std::uint8_t pid1, std::uint8_t pid2, std::span<const std::uint8_t> data, Replies& replies);
    void ConfigWrite(std::span<const std::uint8_t> data, bool bKeep, Replies& replies);
    void ConfigRead(std::span<const std::uint8_t> data, Replies& replies);
    std::uint8_t CheckAndApply(const std::string& text, bool bKeep, std::string& refused);
    void Ack(std::uint8_t code, std::span<const std::uint8_t> data, Replies& replies) const;
    std::vector<std::uint8_t> NetFinderRecord(std::uint8_t marker, std::uint16_t requestId) const;
    std::vector<std::uint8_t> SpectrumData();
    std::vector<std::uint8_t> ScopeData();
    std::vector<std::uint8_t> DiagnosticData() const;

    SimIdentity m_identity;
    std::uint64_t m_nSeed;
    std::uint64_t m_nRngState;

    // Live settings (what the instrument runs with) and kept settings (what a restart restores).
    std::map<std::string, std::string> m_config;
    std::map<std::string, std::string> m_keptConfig;
    int m_nScaIndex = 1;

    std::array<SimChannel, kSimChannels> m_channels{};
    std::array<std::uint8_t, kSimMiscDataSize> m_miscData{};
    std::array<std::uint32_t, 256> m_spectrum{};

    std::chrono::milliseconds m_uptime{0};
    std::chrono::milliseconds m_sinceContact{0};
    std::chrono::milliseconds m_acquisition{0};
    std::int64_t m_nClockSeconds = 0; // instrument clock, seconds since the simulated epoch
    std::int64_t m_nClockRemainderMs = 0;
    std::uint64_t m_nRequests = 0;
    std::uint64_t m_nFastCount = 0;
    std::uint64_t m_nSlowCount = 0;
    std::uint32_t m_nGpCount = 0;
    double m_dBoardTempC = 31.0;
    double m_dHeatSinkTempC = 27.0;
    bool m_bMcaEnabled = false;
    bool m_bScopeArmed = false;
    bool m_bScopeTriggered = false;
    int m_nActiveImage = 0;
    int m_nErasures = 0;
};
