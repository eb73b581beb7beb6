// Arbitrary text through the configuration value lookup and the switch states. Input: the first
// four bytes are a command name to look up, the rest is the readback text; the six switch names are
// looked up as well. Results are compared with what the text plainly says. The same text also goes
// through the request splitting and the confirmation of a write (as written text and as reply).
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "Protocol/ConfigText.h"

namespace {

void CheckLookup(std::string_view name, std::string_view text) {
    const bool has = CConfigText::HasConfigCommand(name, text);
    const std::string value = CConfigText::GetConfigValue(name, text);
    FUZZ_CHECK(has == (name.size() == 4 && text.size() >= 7 &&
                       text.find(std::string(name) + "=") != std::string_view::npos));
    if (!value.empty()) {
        FUZZ_CHECK(has);
        FUZZ_CHECK(value.find(';') == std::string::npos);
        FUZZ_CHECK(text.find(value + ";") != std::string_view::npos);
        if (name.find('=') == std::string_view::npos) {
            FUZZ_CHECK(text.find(std::string(name) + "=" + value + ";") != std::string_view::npos);
        }
    }
    FUZZ_CHECK(CConfigText::IsConfigOn(name, text) == (value == "ON"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string_view name = input.substr(0, 4);
    const std::string_view text = input.substr(name.size());
    CheckLookup(name, text);
    CheckLookup(input.substr(0, 3), text);
    CheckLookup(input.substr(0, 5), text);

    // Start from the states the input's first byte spells, then apply the text.
    const std::uint8_t seed = size > 0 ? data[0] : 0;
    CSwitchStates states;
    std::array<bool, kSwitchCount> before{};
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        before[i] = ((seed >> i) & 1) != 0;
    }
    states.g_SwitchStates = before;
    states.g_bSwitchStateSeen = (seed & 0x40) != 0;
    states.g_bSwitchStatesChanged = (seed & 0x80) != 0;
    CConfigText::ApplySwitchStates(text, states);

    bool seen = false;
    for (std::size_t i = 0; i < kSwitchCount; ++i) {
        const std::string_view sw = CConfigText::kSwitchNames[i];
        CheckLookup(sw, text);
        const bool named = CConfigText::HasConfigCommand(sw, text);
        seen = seen || named;
        FUZZ_CHECK(states.g_SwitchStates[i] == (named ? CConfigText::IsConfigOn(sw, text) : before[i]));
    }
    FUZZ_CHECK(states.g_bSwitchStateSeen == seen);
    FUZZ_CHECK(states.g_bSwitchStatesChanged);

    // Whole commands only: the pieces put together give the text, each within the limit and, but
    // for the last, ending with ";".
    const std::size_t limit = 1 + seed % 64;
    std::vector<std::string> parts;
    if (CConfigText::SplitIntoRequests(text, parts, limit)) {
        std::string joined;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            FUZZ_CHECK(!parts[i].empty() && parts[i].size() <= limit);
            FUZZ_CHECK(i + 1 == parts.size() || parts[i].back() == ';');
            joined += parts[i];
        }
        FUZZ_CHECK(joined == text);
    } else {
        FUZZ_CHECK(parts.empty() && text.size() > limit);
    }
    std::string mismatch;
    CConfigText::ConfirmWrite(text, name, mismatch);
    CConfigText::ConfirmWrite(name, text, mismatch);
    CConfigText::ReadbackAnswers(text, name);
    CConfigText::ReadbackAnswers(name, text);
    FUZZ_CHECK(CConfigText::ReadbackAnswers(text, text));
    return 0;
}
