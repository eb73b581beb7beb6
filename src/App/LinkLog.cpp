#include "App/LinkLog.h"

void CLinkLog::Report(std::string_view where, LinkState state, std::string_view detail) {
    // A link being opened is no news; its first answer (live) or silence (stale) is.
    if (state == LinkState::Connecting) {
        return;
    }
    const std::string name(CLinkHealth::StateName(state));
    std::string text = std::string(where) + ": link " + name;
    if (state != LinkState::Live && !detail.empty()) {
        text += " (" + std::string(detail) + ")";
    }
    const bool bBad = state == LinkState::Lost || state == LinkState::Stale;
    m_line.Report(std::string(where) + " " + name, bBad ? Log::Level::Warning : Log::Level::Notice, text);
}
