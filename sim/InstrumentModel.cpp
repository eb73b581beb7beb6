/*
 * Joins the settings, the physics and the reply encoders into one instrument. Calls from outside
 * change the identity, the settings or the channel flags; the physics is then told to update its
 * channel states from the current settings, and the status getters encode what these parts hold at
 * that moment. No reply is stored here, so a getter reflects the latest change or Advance().
 */
#include "InstrumentModel.h"

#include <algorithm>

#include "SimReplies.h"

std::string SimIdentity::NameLine() const {
    return strName.empty() ? "Halvex QMD416 - S/N " + std::to_string(nSerialNumber) : strName;
}

CInstrumentModel::CInstrumentModel(const SimIdentity& identity, std::uint64_t seed)
    : m_identity(identity), m_physics(seed) {
    PowerUp();
}

void CInstrumentModel::PowerUp() {
    // The settings go first because the physics starts from them, and the store's own PowerUp may
    // just have switched the supplies. The misc data, the active image and the erasure count are
    // not reset here.
    m_config.PowerUp();
    m_physics.PowerUp(m_config);
    m_nRequests = 0;
}

void CInstrumentModel::Advance(std::chrono::milliseconds elapsed) {
    m_physics.Advance(elapsed, m_config);
}

void CInstrumentModel::SetChannelFault(int channel, bool bFault) {
    if (channel >= 0 && channel < kSimChannels) {
        m_physics.Readings().channels[static_cast<std::size_t>(channel)].bFault = bFault;
        // Brings the states in line with the new flag at once instead of at the next Advance().
        m_physics.UpdateChannelStates(m_config);
    }
}

void CInstrumentModel::SetChannelDisabled(int channel, bool bDisabled) {
    if (channel >= 0 && channel < kSimChannels) {
        m_physics.Readings().channels[static_cast<std::size_t>(channel)].bDisabled = bDisabled;
        m_physics.UpdateChannelStates(m_config);
    }
}

const SimChannel& CInstrumentModel::Channel(int channel) const {
    // Clamped because a reference must be returned in any case: -1 reads channel 0 and 9 reads
    // channel 6.
    return m_physics.Readings().channels[static_cast<std::size_t>(std::clamp(channel, 0, kSimChannels - 1))];
}

void CInstrumentModel::SetProcessorStatusMode(bool bOn, std::uint8_t deviceType) {
    m_identity.bProcessorStatusMode = bOn;
    m_identity.nProcessorDeviceType = deviceType;
}

std::string CInstrumentModel::ConfigValue(const std::string& name) const {
    return m_config.Current(name);
}

std::uint8_t CInstrumentModel::ApplyConfigText(const std::string& text) {
    std::string refused;
    const std::uint8_t code = m_config.Apply(text, false, refused);
    if (code == SIM_ACK_OK) {
        m_physics.UpdateChannelStates(m_config);
    }
    return code;
}

std::array<std::uint8_t, kSimArrayStatusSize> CInstrumentModel::ArrayStatusData() const {
    return SimReplies::ArrayStatus(m_identity, m_config, m_physics, m_nActiveImage);
}

std::array<std::uint8_t, kSimProcessorStatusSize> CInstrumentModel::ProcessorStatusData() const {
    return SimReplies::ProcessorStatus(m_identity, m_config, m_physics);
}

std::vector<std::uint8_t> CInstrumentModel::MakeFrame(std::uint8_t pid1, std::uint8_t pid2,
                                                      std::span<const std::uint8_t> data) {
    return SimReplies::MakeFrame(pid1, pid2, data);
}

std::vector<std::uint8_t> CInstrumentModel::NetFinderReply(std::span<const std::uint8_t> request) const {
    if (request.size() != 6 || request[0] != 0 || request[1] != 0 || request[4] != 0xF4 ||
        request[5] != 0xFA) {
        return {};
    }
    // The id is big-endian: bytes 12 34 give 0x1234.
    const auto id = static_cast<std::uint16_t>((request[2] << 8) | request[3]);
    return SimReplies::NetFinderRecord(m_identity, m_physics, 1, id);
}
