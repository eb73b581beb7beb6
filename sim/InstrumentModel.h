#pragma once
// The simulated QMD416: frames in, frames out, with simulated time.
//
// The model is plain C++ (no Qt, no OS calls) so that the simulator executable, the end-to-end tests
// and the in-process USB backend all run the same instrument. It is deterministic: the same seed, the
// same requests and the same Advance() steps give the same replies byte for byte.
//
// Not thread-safe: a front end that serves it from several threads must serialise the calls.
//
// Its parts, one job each: CSimConfigStore (the settings), CSimPhysics (the readings in simulated
// time), SimReplies (the encoding of every reply) and the request handling here (SimRequests.cpp: a
// frame's checks, then one handler per catalogue command).

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "SimConfigStore.h"
#include "SimPhysics.h"
#include "SimTypes.h"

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
    std::chrono::milliseconds Uptime() const { return m_physics.Readings().uptime; }
    // Sets how long the instrument has been on; only its reported uptime changes.
    void SetUptime(std::chrono::milliseconds uptime) { m_physics.Readings().uptime = uptime; }
    // Requests answered since power-up.
    std::uint64_t RequestCount() const { return m_nRequests; }

    // Builds one frame (any data length up to 32767 bytes).
    static std::vector<std::uint8_t> MakeFrame(std::uint8_t pid1, std::uint8_t pid2,
                                               std::span<const std::uint8_t> data = {});

private:
    using Replies = std::vector<std::vector<std::uint8_t>>;
    using Data = std::span<const std::uint8_t>;
    // A request handler: the catalogue command the frame carries, the frame's data, the replies.
    using Handler = void (CInstrumentModel::*)(int command, Data data, Replies& replies);
    struct Route {
        int nCommand;
        Handler handler;
    };
    static const Route kRoutes[];

    void PowerUp();
    void Dispatch(std::uint8_t pid1, std::uint8_t pid2, Data data, Replies& replies);

    void SendStatus(int command, Data data, Replies& replies);
    void SendSpectrum(int command, Data data, Replies& replies);
    void SendScopeData(int command, Data data, Replies& replies);
    void SendMiscData(int command, Data data, Replies& replies);
    void SendDiagnosticData(int command, Data data, Replies& replies);
    void SendNetFinderPacket(int command, Data data, Replies& replies);
    void RefuseCalibration(int command, Data data, Replies& replies);
    void WriteConfiguration(int command, Data data, Replies& replies);
    void ReadConfiguration(int command, Data data, Replies& replies);
    void EraseImage(int command, Data data, Replies& replies);
    void SwitchImage(int command, Data data, Replies& replies);
    void EnableMca(int command, Data data, Replies& replies);
    void DisableMca(int command, Data data, Replies& replies);
    void ArmScope(int command, Data data, Replies& replies);
    void Acknowledge(int command, Data data, Replies& replies);
    void WriteMiscData(int command, Data data, Replies& replies);
    void ForceScopeTrigger(int command, Data data, Replies& replies);
    void Restart(int command, Data data, Replies& replies);

    SimIdentity m_identity;
    CSimConfigStore m_config;
    CSimPhysics m_physics;
    std::array<std::uint8_t, kSimMiscDataSize> m_miscData{};
    std::uint64_t m_nRequests = 0;
    int m_nActiveImage = 0;
    int m_nErasures = 0;
};
