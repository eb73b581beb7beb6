// A configuration readback reply from the instrument, as the link handles it: the frame is
// identified, the report text built and the switch states taken from the raw text.
//
// Input: one mode byte, then the reply's data. Mode bit 0 spoils the checksum (the reply must then
// be refused before any handling); bits 1-7 seed the switch states and flags held beforehand.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "Protocol/ConfigText.h"
#include "Protocol/Packet.h"
#include "Protocol/PacketParser.h"

namespace {

std::vector<std::uint8_t> ReadbackFrame(std::string_view data, bool bSpoil) {
    std::vector<std::uint8_t> f = {kSync1,
                                   kSync2,
                                   0x82,
                                   0x07,
                                   static_cast<std::uint8_t>(data.size() >> 8),
                                   static_cast<std::uint8_t>(data.size() & 0xFF)};
    f.insert(f.end(), data.begin(), data.end());
    std::uint32_t sum = 0;
    for (const std::uint8_t b : f) {
        sum += b;
    }
    const std::uint16_t c = static_cast<std::uint16_t>((sum ^ 0xFFFF) + 1 + (bSpoil ? 1 : 0));
    f.push_back(static_cast<std::uint8_t>(c >> 8));
    f.push_back(static_cast<std::uint8_t>(c & 0xFF));
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size - 1 > kRxBufferSize - kFrameOverhead) {
        return 0;
    }
    const std::uint8_t mode = data[0];
    const std::string_view payload(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool bSpoil = (mode & 1) != 0;

    static auto packet = std::make_unique<RxPacket>();
    const std::vector<std::uint8_t> frame = ReadbackFrame(payload, bSpoil);
    const PacketKind kind = CPacketParser{}.IdentifyPacket(frame, *packet);
    if (bSpoil) {
        FUZZ_CHECK(kind == PK_ERROR && packet->status == RX_CHECKSUM_ERROR);
        return 0;
    }
    FUZZ_CHECK(kind == PK_CONFIG_READBACK && packet->len == payload.size());

    CSwitchStates states;
    std::array<bool, kSwitchCount> before{};
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        before[i] = ((mode >> (i + 1)) & 1) != 0;
    }
    states.g_SwitchStates = before;
    states.g_bSwitchStateSeen = (mode & 0x80) != 0;
    states.g_bSwitchStatesChanged = false;

    // The handler's steps.
    const std::string raw(reinterpret_cast<const char*>(packet->data), packet->len);
    const std::string report = CConfigText::FormatReadbackReport(raw);
    if (!raw.empty()) {
        CConfigText::ApplySwitchStates(raw, states);
    }

    // The report is the raw text with "\r\n" after each ";", nothing more.
    FUZZ_CHECK(raw == payload);
    std::string back;
    std::size_t nBreaks = 0;
    for (std::size_t i = 0; i < report.size(); ++i) {
        back += report[i];
        if (report[i] == ';') {
            FUZZ_CHECK(report.compare(i + 1, 2, "\r\n") == 0);
            i += 2;
            ++nBreaks;
        }
    }
    FUZZ_CHECK(back == raw);
    FUZZ_CHECK(report.size() == raw.size() + 2 * nBreaks);

    if (raw.empty()) {
        FUZZ_CHECK(states.g_SwitchStates == before && !states.g_bSwitchStatesChanged);
        return 0;
    }
    FUZZ_CHECK(states.g_bSwitchStatesChanged);
    bool bSeen = false;
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        const std::string_view name = CConfigText::kSwitchNames[i];
        const bool bNamed = CConfigText::HasConfigCommand(name, raw);
        bSeen = bSeen || bNamed;
        FUZZ_CHECK(states.g_SwitchStates[i] ==
                   (bNamed ? CConfigText::GetConfigValue(name, raw) == "ON" : before[i]));
    }
    FUZZ_CHECK(states.g_bSwitchStateSeen == bSeen);
    return 0;
}
