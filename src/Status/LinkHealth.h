#pragma once
// Health of the link to one instrument, worked out from what the owner tells it: polls that got a
// good reply, polls that did not, the transport vanishing and coming back, and time passing. It
// reads no clock itself: every event carries the 32-bit millisecond time (which may wrap), and a
// good reply also the local time of day, for the operator's "No reply since ..." text.
//
// States: connecting (opened, no good reply yet), live, stale (no good reply for two poll periods,
// or two polls in a row unanswered), lost (the port or device vanished, or no good reply for the
// lost time, 10 s by default), recovering (the transport is back, its first good reply awaited).
// Every event returns true when it changed the state, so that an owner can signal the change.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

enum class LinkState : std::uint8_t {
    Connecting,
    Live,
    Stale,
    Lost,
    Recovering,
};

class CLinkHealth {
public:
    static constexpr std::uint32_t kDefaultPollPeriodMs = 1000;
    static constexpr std::uint32_t kDefaultLostAfterMs = 10000;

    explicit CLinkHealth(std::uint32_t nPollPeriodMs = kDefaultPollPeriodMs,
                         std::uint32_t nLostAfterMs = kDefaultLostAfterMs);

    // The link was opened (or opened again by the operator): connecting, no reply, no misses.
    bool Start(std::uint32_t nNowMs);
    // A reply that parsed and answered the poll. `localTime` is the time of day it came.
    bool OnGoodReply(std::uint32_t nNowMs, const std::tm& localTime);
    // A poll went out and its reply did not come (or came broken) before the next one.
    // `refusedBy` names where nothing listened ("127.0.0.1:10001") when the poll was refused there
    // rather than unanswered; the texts then say so until a poll is missed without that, or
    // answered.
    bool OnMiss(std::uint32_t nNowMs, std::string_view refusedBy = {});
    // Time passed without an event; owners call it on every poll tick.
    bool OnTick(std::uint32_t nNowMs);
    // The port vanished or the device was unplugged: lost until the transport is back.
    bool OnTransportLost(std::uint32_t nNowMs);
    // The transport was reopened after a loss: recovering until a good reply.
    bool OnTransportBack(std::uint32_t nNowMs);

    LinkState State() const { return m_state; }
    // Only a live link's values are the instrument's present ones.
    bool IsLive() const { return m_state == LinkState::Live; }
    bool HasReply() const { return m_bHasReply; }
    std::uint32_t LastReplyMs() const { return m_nLastReplyMs; }
    // "hh:mm:ss" of the last good reply; empty before the first.
    const std::string& LastReplyClock() const { return m_strLastReplyClock; }
    std::uint32_t MissesInRow() const { return m_nMisses; }
    bool TransportGone() const { return m_bTransportGone; }
    // Where the last missed poll was refused; empty when it was not.
    const std::string& RefusedBy() const { return m_strRefusedBy; }
    // Milliseconds since the last good reply, or since Start before the first; a time before it
    // (an owner's clocks out of step) counts as none, a wrap of the clock as the time it is.
    std::uint32_t SilenceMs(std::uint32_t nNowMs) const;

    // The name used in JSON and CSV records: "connecting", "live", "stale", "lost", "recovering".
    static std::string_view StateName(LinkState state);
    // The operator's one-line text for the link ("No reply since 12:03:04 (8 s) \x97 retrying",
    // "No reply since 12:03:04 (8 s): nothing is listening at 127.0.0.1:10001 \x97 retrying"),
    // Windows-1252; empty while live.
    std::string BannerText(std::uint32_t nNowMs) const;
    // Why the values of the last good reply are not the instrument's present ones, for a refusal
    // to pass them on as such ("no status reply since 12:03:04 (50 s)"); empty while live.
    std::string NotCurrentReason(std::uint32_t nNowMs) const;

private:
    bool SetState(LinkState state);
    bool Evaluate(std::uint32_t nNowMs);

    std::uint32_t m_nPollPeriodMs;
    std::uint32_t m_nLostAfterMs;
    LinkState m_state = LinkState::Connecting;
    std::uint32_t m_nStartMs = 0;
    std::uint32_t m_nBackMs = 0; // when the transport came back, while recovering
    std::uint32_t m_nLastReplyMs = 0;
    bool m_bHasReply = false;
    bool m_bTransportGone = false;
    std::uint32_t m_nMisses = 0;
    std::string m_strLastReplyClock;
    std::string m_strRefusedBy;
};
