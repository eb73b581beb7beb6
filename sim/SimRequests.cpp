// Request handling of the simulated instrument: a frame's checks, then the handler of the catalogue
// command it carries.
#include <algorithm>
#include <string>

#include "InstrumentModel.h"
#include "Protocol/CommandCatalogue.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketBuilder.h"
#include "SimReplies.h"

namespace {

// A view, not a copy: the string must outlive the span. The handlers below pass local strings,
// which works because MakeFrame copies the bytes into the frame.
std::span<const std::uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string_view AsText(std::span<const std::uint8_t> data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

} // namespace

// Every command the instrument answers; a pair the catalogue does not know, or a command missing
// here, is refused as unrecognised.
const CInstrumentModel::Route CInstrumentModel::kRoutes[] = {
    {CMD_SEND_STATUS, &CInstrumentModel::SendStatus},
    {CMD_SEND_SPECTRUM_STATUS, &CInstrumentModel::SendSpectrum},
    {CMD_SEND_CLEAR_SPECTRUM_STATUS, &CInstrumentModel::SendSpectrum},
    {CMD_SEND_SCOPE_DATA, &CInstrumentModel::SendScopeData},
    {CMD_SEND_SCOPE_DATA_REARM, &CInstrumentModel::SendScopeData},
    {CMD_SEND_512_BYTE_MISC_DATA, &CInstrumentModel::SendMiscData},
    {CMD_SEND_DIAGNOSTIC_DATA, &CInstrumentModel::SendDiagnosticData},
    {CMD_SEND_NETFINDER_PACKET, &CInstrumentModel::SendNetFinderPacket},
    {CMD_READ_NVC3100E_OPTION_PA_CAL, &CInstrumentModel::RefuseCalibration},
    {CMD_TEXT_CONFIGURATION, &CInstrumentModel::WriteConfiguration},
    {CMD_TEXT_CONFIGURATION_NOSAVE, &CInstrumentModel::WriteConfiguration},
    {CMD_READ_TEXT_CONFIGURATION, &CInstrumentModel::ReadConfiguration},
    {CMD_SCA_READ_CONFIG_PACKET, &CInstrumentModel::ReadConfiguration},
    {CMD_ERASE_FPGA_IMAGE, &CInstrumentModel::EraseImage},
    {CMD_ERASE_UC_IMAGE_1, &CInstrumentModel::EraseImage},
    {CMD_SWITCH_TO_UC_IMAGE_1, &CInstrumentModel::SwitchImage},
    {CMD_ENABLE_MCA_MCS, &CInstrumentModel::EnableMca},
    {CMD_DISABLE_MCA_MCS, &CInstrumentModel::DisableMca},
    {CMD_ARM_DIGITAL_OSCILLOSCOPE, &CInstrumentModel::ArmScope},
    {CMD_AUTOSET_FAST_THRESHOLD, &CInstrumentModel::Acknowledge}, // nothing to tune in the model
    {CMD_WRITE_512_BYTE_MISC_DATA, &CInstrumentModel::WriteMiscData},
    {CMD_FORCE_SCOPE_TRIGGER, &CInstrumentModel::ForceScopeTrigger},
    {CMD_KX27_2_RESTART, &CInstrumentModel::Restart},
    {CMD_REQ_ACK_PACKET, &CInstrumentModel::Acknowledge},
};

// Tests run from sync to length to checksum, and the first that fails decides the acknowledge. A
// request refused here is not counted and does not reset the time since contact.
void CInstrumentModel::HandleRequest(std::span<const std::uint8_t> request, Replies& replies) {
    // The size is tested first so that the two sync bytes exist before they are read; the next
    // test does the same for the length bytes.
    if (request.size() < 2 || request[0] != kSync1 || request[1] != kSync2) {
        replies.push_back(SimReplies::Ack(SIM_ACK_SYNC));
        return;
    }
    // A length with its top bit set, 32768 or more, is refused. Bytes beyond the stated length do
    // not fail this test; only a request shorter than its stated length does.
    if (request.size() < kFrameOverhead || (request[4] & 0x80) != 0 ||
        FrameTotalLength(request.data()) > request.size()) {
        replies.push_back(SimReplies::Ack(SIM_ACK_LENGTH));
        return;
    }
    if (!CPacketBuilder::VerifyFrameChecksum(request)) {
        replies.push_back(SimReplies::Ack(SIM_ACK_CHECKSUM));
        return;
    }
    // Counted before dispatch, so a diagnostic reply includes its own request, and commands that
    // Dispatch refuses count as well.
    ++m_nRequests;
    m_physics.Readings().sinceContact = std::chrono::milliseconds{0};
    // Data size without head and checksum. Handlers see just these bytes, as a view into the
    // request, so anything to be kept must be copied.
    const std::size_t n = FrameTotalLength(request.data()) - kFrameOverhead;
    Dispatch(request[2], request[3], request.subspan(6, n), replies);
}

void CInstrumentModel::Dispatch(std::uint8_t pid1, std::uint8_t pid2, Data data, Replies& replies) {
    const int command = CCommandCatalogue::FindByPids(pid1, pid2, data);
    const auto route = std::ranges::find(kRoutes, command, &Route::nCommand);
    // A negative command means the catalogue found no match. The identifiers go back in the
    // acknowledge so the sender can tell which request was refused.
    if (command < 0 || route == std::end(kRoutes)) {
        const std::uint8_t refused[2] = {pid1, pid2};
        replies.push_back(SimReplies::Ack(SIM_ACK_UNRECOGNIZED, refused));
        return;
    }
    // The guarded requests (erase, image switch, trigger, restart) act only on their enable value.
    const RequestForm form = CCommandCatalogue::GetRequestForm(command);
    // Compares length as well as content, so missing or extra bytes are refused too. Because this
    // runs before the handler, EraseImage, SwitchImage and the others need no check of their own.
    // The data received is sent back with the refusal.
    if (form.data == RequestDataKind::Fixed2 && !std::ranges::equal(data, form.fixed)) {
        replies.push_back(SimReplies::Ack(SIM_ACK_BAD_PARAMETER, data));
        return;
    }
    (this->*route->handler)(command, data, replies);
}

void CInstrumentModel::SendStatus(int, Data, Replies& replies) {
    // One command has two reply formats; the identity picks which, and the reply identifiers tell
    // the receiver.
    if (m_identity.bProcessorStatusMode) {
        replies.push_back(SimReplies::MakeFrame(SimReplies::kProcessorStatus, ProcessorStatusData()));
    } else {
        replies.push_back(SimReplies::MakeFrame(SimReplies::kArrayStatus, ArrayStatusData()));
    }
}

void CInstrumentModel::SendSpectrum(int command, Data, Replies& replies) {
    replies.push_back(SimReplies::MakeFrame(SimReplies::kSpectrumAndStatus,
                                            SimReplies::SpectrumAndStatus(m_identity, m_config, m_physics)));
    // Clears only after the frame holds its copy, so the reply carries the final counts and the
    // next one starts from zero.
    if (command == CMD_SEND_CLEAR_SPECTRUM_STATUS) {
        m_physics.ClearSpectrum();
    }
}

void CInstrumentModel::SendScopeData(int command, Data, Replies& replies) {
    SimReadings& r = m_physics.Readings();
    // Being armed is not enough: a trace exists only once Step or ForceScopeTrigger has set the
    // trigger.
    if (!r.bScopeTriggered) {
        replies.push_back(SimReplies::Ack(SIM_ACK_NO_SCOPE_DATA));
        return;
    }
    replies.push_back(SimReplies::MakeFrame(SimReplies::kScopeData, m_physics.ScopeTrace()));
    // A trace is sent once. With the rearm command the scope stays armed and can trigger again at
    // the next step while the analyser runs; with the plain one it is disarmed, and asking again
    // gets SIM_ACK_NO_SCOPE_DATA until it is armed and triggered anew.
    r.bScopeTriggered = false;
    r.bScopeArmed = command == CMD_SEND_SCOPE_DATA_REARM;
}

void CInstrumentModel::SendMiscData(int, Data, Replies& replies) {
    replies.push_back(SimReplies::MakeFrame(SimReplies::kMiscData, m_miscData));
}

void CInstrumentModel::SendDiagnosticData(int, Data, Replies& replies) {
    replies.push_back(SimReplies::MakeFrame(
        SimReplies::kDiagnosticData,
        SimReplies::Diagnostic(ArrayStatusData(), m_nRequests, m_nActiveImage, m_nErasures)));
}

void CInstrumentModel::SendNetFinderPacket(int, Data, Replies& replies) {
    // Marker and request identifier are zero here. HandleRequest has just reset the time since
    // contact, so a record asked for this way shows it as zero.
    replies.push_back(SimReplies::MakeFrame(SimReplies::kNetFinderRecord,
                                            SimReplies::NetFinderRecord(m_identity, m_physics, 0, 0)));
}

// The option calibration of another device family: this instrument has none.
void CInstrumentModel::RefuseCalibration(int, Data, Replies& replies) {
    replies.push_back(SimReplies::Ack(SIM_ACK_NO_CALIBRATION));
}

void CInstrumentModel::WriteConfiguration(int command, Data data, Replies& replies) {
    std::string refused;
    // The two write commands share this handler and differ only in the flag passed here, true for
    // CMD_TEXT_CONFIGURATION.
    const std::uint8_t code = m_config.Apply(AsText(data), command == CMD_TEXT_CONFIGURATION, refused);
    if (code == SIM_ACK_OK) {
        // States would otherwise lag until the next Step. With the cooler switched off, a status
        // asked for right away already shows SIM_INIT for channels that are neither disabled nor
        // faulty. A refused text skips this.
        m_physics.UpdateChannelStates(m_config);
    }
    replies.push_back(SimReplies::Ack(code, AsBytes(refused)));
}

void CInstrumentModel::ReadConfiguration(int, Data data, Replies& replies) {
    std::string text;
    // `text` serves both outcomes: the settings read back on success, the data of the acknowledge
    // on a refusal.
    const std::uint8_t code = m_config.Readback(AsText(data), text);
    replies.push_back(code == SIM_ACK_OK ? SimReplies::MakeFrame(SimReplies::kConfigReadback, AsBytes(text))
                                         : SimReplies::Ack(code, AsBytes(text)));
}

void CInstrumentModel::EraseImage(int, Data, Replies& replies) {
    // Only the count changes, and the diagnostic reply reports it; no image is altered.
    ++m_nErasures;
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
}

// Answers, then restarts into image 1.
void CInstrumentModel::SwitchImage(int, Data, Replies& replies) {
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
    m_nActiveImage = 1;
    PowerUp();
}

void CInstrumentModel::EnableMca(int, Data, Replies& replies) {
    // Earlier counts are kept, so enabling after a pause adds to the same spectrum. Clearing it
    // takes the clear command or a power-up.
    m_physics.Readings().bMcaEnabled = true;
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
}

void CInstrumentModel::DisableMca(int, Data, Replies& replies) {
    m_physics.Readings().bMcaEnabled = false;
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
}

void CInstrumentModel::ArmScope(int, Data, Replies& replies) {
    m_physics.Readings().bScopeArmed = true;
    // Drops an earlier trigger, so a trace that was not fetched is given up and the scope waits
    // for a new one.
    m_physics.Readings().bScopeTriggered = false;
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
}

void CInstrumentModel::Acknowledge(int, Data, Replies& replies) {
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
}

void CInstrumentModel::WriteMiscData(int, Data data, Replies& replies) {
    // The copy below writes as many bytes as arrive into a buffer that does not grow, so the size
    // must match exactly. On a mismatch the stored data stays as it was.
    if (data.size() != kSimMiscDataSize) {
        replies.push_back(SimReplies::Ack(SIM_ACK_BAD_PARAMETER));
        return;
    }
    std::copy(data.begin(), data.end(), m_miscData.begin());
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
}

void CInstrumentModel::ForceScopeTrigger(int, Data, Replies& replies) {
    SimReadings& r = m_physics.Readings();
    // Unlike the trigger in Step, this works with the analyser off. On an unarmed scope it changes
    // nothing, yet the reply is still SIM_ACK_OK.
    if (r.bScopeArmed) {
        r.bScopeTriggered = true;
    }
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
}

void CInstrumentModel::Restart(int, Data, Replies& replies) {
    // The acknowledge is queued before the power-up, as in SwitchImage, but the active image is
    // not set here.
    replies.push_back(SimReplies::Ack(SIM_ACK_OK));
    PowerUp();
}
