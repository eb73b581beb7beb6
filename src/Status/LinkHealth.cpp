/*
 * Keeps one link state up to date from polls, transport events and passing time, and words it for
 * the operator. Start resets the record and a good reply makes the link live from whatever state
 * it was in; misses, ticks and a lost transport go through Evaluate, which weighs the silence, the
 * miss count and the transport flag. State changes pass through SetState, whose result tells the
 * caller whether anything changed. The text methods only read that record.
 */
#include "Status/LinkHealth.h"

namespace {

// Unanswered polls in a row that make a link stale even before two poll periods have passed (a
// poll tick that runs late must not hide two misses).
constexpr std::uint32_t kStaleMisses = 2;
// A difference of more than half the clock's range is a time before the reference.
constexpr std::uint32_t kHalfRange = 0x80000000u;

// From 0xFFFFFF00 to 0x00000100 gives 0x200, 512 ms across the wrap; from 5000 to 4990 gives
// 0xFFFFFFF6, which counts as 0.
std::uint32_t Elapsed(std::uint32_t nFrom, std::uint32_t nTo) {
    const std::uint32_t nDiff = nTo - nFrom; // modulo 2^32: right across a wrap
    return nDiff >= kHalfRange ? 0 : nDiff;
}

// Keeps the clock text at two characters per part whatever the tm holds: -1 gives "00", 123 gives
// "23".
void AppendTwoDigits(std::string& out, int n) {
    n = n < 0 ? 0 : n % 100;
    out += static_cast<char>('0' + n / 10);
    out += static_cast<char>('0' + n % 10);
}

} // namespace

// A zero period or limit would make the link stale or lost at once, so zero selects the default.
CLinkHealth::CLinkHealth(std::uint32_t nPollPeriodMs, std::uint32_t nLostAfterMs)
    : m_nPollPeriodMs(nPollPeriodMs == 0 ? kDefaultPollPeriodMs : nPollPeriodMs),
      m_nLostAfterMs(nLostAfterMs == 0 ? kDefaultLostAfterMs : nLostAfterMs) {}

bool CLinkHealth::SetState(LinkState state) {
    const bool bChanged = state != m_state;
    m_state = state;
    return bChanged;
}

// The flag picks the reference because 0 is a valid clock time and cannot stand for "no reply
// yet".
std::uint32_t CLinkHealth::SilenceMs(std::uint32_t nNowMs) const {
    return Elapsed(m_bHasReply ? m_nLastReplyMs : m_nStartMs, nNowMs);
}

// The order of the tests matters: a missing transport outranks all else, then the two waiting
// states apply their own limit.
bool CLinkHealth::Evaluate(std::uint32_t nNowMs) {
    if (m_bTransportGone) {
        return SetState(LinkState::Lost);
    }
    switch (m_state) {
    case LinkState::Connecting:
        return SetState(SilenceMs(nNowMs) >= m_nLostAfterMs ? LinkState::Lost : LinkState::Connecting);
    // Counted from the return of the transport, because the silence since the last reply may
    // already exceed the limit.
    case LinkState::Recovering:
        // A transport that is back but never answers is as lost as one that is gone.
        return SetState(Elapsed(m_nBackMs, nNowMs) >= m_nLostAfterMs ? LinkState::Lost
                                                                     : LinkState::Recovering);
    case LinkState::Live:
    case LinkState::Stale:
    case LinkState::Lost:
        break;
    }
    const std::uint32_t nSilence = SilenceMs(nNowMs);
    if (nSilence >= m_nLostAfterMs) {
        return SetState(LinkState::Lost);
    }
    // Elapsed falls back to 0 after 2^31 ms of silence (about 24.8 days); without this test such a
    // loss would turn live.
    if (m_state == LinkState::Lost) {
        return false; // only a good reply ends a loss
    }
    if (nSilence >= 2 * m_nPollPeriodMs || m_nMisses >= kStaleMisses) {
        return SetState(LinkState::Stale);
    }
    return SetState(LinkState::Live);
}

bool CLinkHealth::Start(std::uint32_t nNowMs) {
    m_nStartMs = nNowMs;
    m_nBackMs = nNowMs;
    m_nLastReplyMs = 0;
    m_bHasReply = false;
    m_bTransportGone = false;
    m_nMisses = 0;
    m_strLastReplyClock.clear();
    m_strRefusedBy.clear();
    return SetState(LinkState::Connecting);
}

// The clock text is built now, since later events carry no time of day.
bool CLinkHealth::OnGoodReply(std::uint32_t nNowMs, const std::tm& localTime) {
    m_nLastReplyMs = nNowMs;
    m_bHasReply = true;
    m_bTransportGone = false;
    m_nMisses = 0;
    m_strRefusedBy.clear();
    m_strLastReplyClock.clear();
    AppendTwoDigits(m_strLastReplyClock, localTime.tm_hour);
    m_strLastReplyClock += ':';
    AppendTwoDigits(m_strLastReplyClock, localTime.tm_min);
    m_strLastReplyClock += ':';
    AppendTwoDigits(m_strLastReplyClock, localTime.tm_sec);
    return SetState(LinkState::Live);
}

bool CLinkHealth::OnMiss(std::uint32_t nNowMs, std::string_view refusedBy) {
    // Stops at the maximum, because a wrap to 0 would look like no misses.
    if (m_nMisses < UINT32_MAX) {
        ++m_nMisses;
    }
    // Replaced on every miss, so a plain timeout clears an earlier refusal.
    m_strRefusedBy = refusedBy;
    return Evaluate(nNowMs);
}

bool CLinkHealth::OnTick(std::uint32_t nNowMs) {
    return Evaluate(nNowMs);
}

bool CLinkHealth::OnTransportLost(std::uint32_t nNowMs) {
    m_bTransportGone = true;
    return Evaluate(nNowMs);
}

bool CLinkHealth::OnTransportBack(std::uint32_t nNowMs) {
    // A stray call must not push a live link back to recovering.
    if (!m_bTransportGone) {
        return false;
    }
    m_bTransportGone = false;
    m_nBackMs = nNowMs;
    return SetState(LinkState::Recovering);
}

std::string_view CLinkHealth::StateName(LinkState state) {
    switch (state) {
    case LinkState::Connecting:
        return "connecting";
    case LinkState::Live:
        return "live";
    case LinkState::Stale:
        return "stale";
    case LinkState::Lost:
        return "lost";
    case LinkState::Recovering:
        return "recovering";
    }
    return "lost";
}

// The causes are tested from the most to the least specific, and the seconds are cut, not rounded:
// 8999 ms shows as "8 s".
std::string CLinkHealth::BannerText(std::uint32_t nNowMs) const {
    if (m_state == LinkState::Live) {
        return {};
    }
    std::string since = m_bHasReply ? "since " + m_strLastReplyClock + " (" : "yet (";
    since += std::to_string(SilenceMs(nNowMs) / 1000) + " s)";
    // 0x97 is the dash of the Windows-1252 texts.
    if (m_bTransportGone) {
        return "Disconnected: no reply " + since + " \x97 reconnecting";
    }
    if (m_state == LinkState::Recovering) {
        return "Reconnected: no reply " + since + " \x97 waiting for the instrument";
    }
    if (!m_strRefusedBy.empty()) {
        return "No reply " + since + ": nothing is listening at " + m_strRefusedBy + " \x97 retrying";
    }
    return "No reply " + since + " \x97 retrying";
}

std::string CLinkHealth::NotCurrentReason(std::uint32_t nNowMs) const {
    if (m_state == LinkState::Live) {
        return {};
    }
    std::string reason = m_bHasReply ? "no status reply since " + m_strLastReplyClock + " (" +
                                           std::to_string(SilenceMs(nNowMs) / 1000) + " s)"
                                     : std::string("no status reply from the instrument yet");
    if (m_bTransportGone) {
        reason += ": the port or device is gone";
    } else if (!m_strRefusedBy.empty()) {
        reason += ": nothing is listening at " + m_strRefusedBy;
    }
    return reason;
}
