#pragma once
// Realtime voice sessions of the cloud: session tickets (a WebSocket address
// that carries its ticket) and the RTC voice channel with its fallback to
// such a session. The requests and their replies; storing the balance and
// telling the clock are the commands' part.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

struct RealtimeTicket {
    std::string ticket;
    std::string ws_url;
    std::string active_rtc_provider = "websocket";
    std::optional<util::Json> webrtc;
    std::int64_t credits_balance = 0;
    bool ok = true;
    bool operator==(const RealtimeTicket&) const = default;
};

// White-space runs collapsed to one space, ends trimmed, cut to `n` code
// points with "..." appended when something was cut.
std::string compact_preview_text(std::string_view text, std::size_t n);

// The ticket as a query value: "&", "#", "%", "+", space and control
// characters percent-encoded; everything else as received.
std::string encode_ticket_query_value(std::string_view ticket);

// The session's WebSocket address from the normalised base, the address the
// cloud named (empty: none) and the ticket. A "ws://" address for an
// "https://" base is refused (the session would leave TLS).
Result<std::string> realtime_ws_url(std::string_view base_url, std::string_view raw_address, std::string_view ticket);

// The ticket of a successful reply `reply` for the normalised base.
Result<RealtimeTicket> realtime_ticket_from_reply(const util::Json& reply, std::string_view base_url,
                                                  std::int64_t fallback_balance);

// POST /api/v1/realtime/session. Errors: "Vantrel Cloud account is not
// signed in", "HTTP client error: {}", "Realtime session request failed: {}",
// the error-body text, "Failed parsing realtime session JSON: {}".
Result<RealtimeTicket> request_realtime_session(std::string_view base_url_setting, std::string_view token,
                                                const util::Json& body, std::int64_t fallback_balance);

// {"ok","ticket","ws_url","credits_balance","webrtc","active_rtc_provider"}.
util::OrderedJson write_realtime_ticket(const RealtimeTicket& ticket);

// --- RTC voice channel

struct RtcChannelTicket {
    bool ok = true;
    std::string session_id;
    std::string channel;
    std::string app_id;
    std::string token;
    std::string uid;
    std::string provider = "agora-parlo";
    std::string status = "ready";
    bool degraded_to_edge_do = false;
    std::string fallback_ws_url;
    std::string message;
    std::optional<std::int64_t> credits_remaining;
    bool operator==(const RtcChannelTicket&) const = default;
};

struct RtcChannelStopReply {
    bool ok = true;
    std::string session_id;
    std::string status = "stopped";
    std::string message;
    std::optional<std::int64_t> credits_remaining;
    bool operator==(const RtcChannelStopReply&) const = default;
};

inline constexpr std::string_view kEdgeSessionPrefix = "edge-do-";

// The channel of a successful start reply; a missing session id becomes
// "agora-" and 32 random hexadecimal digits (fails when no random bytes).
Result<RtcChannelTicket> rtc_ticket_from_reply(const util::Json& reply);
// The channel of the fallback session, with the reason the start failed.
RtcChannelTicket edge_fallback_ticket(const RealtimeTicket& session, std::string_view reason);

// POST /api/v1/realtime/agora/start with `start_body` ("mode", "device_id",
// "locale", "ui_locale", "tts_voice"); a failure status other than 401, 402
// and 403 falls back to a realtime session with "remote_mode" in place of
// "mode". The token must not be blank (the caller's sign-in text).
Result<RtcChannelTicket> start_rtc_channel(std::string_view base_url_setting, std::string_view token,
                                           const util::Json& start_body, std::int64_t fallback_balance);

// POST /api/v1/realtime/agora/stop. A fallback session ("edge-do-") that the
// cloud does not know (404, 501) counts as stopped.
Result<RtcChannelStopReply> stop_rtc_channel(std::string_view base_url_setting, std::string_view token,
                                             std::string_view session_id);

util::OrderedJson write_rtc_channel_ticket(const RtcChannelTicket& ticket);
util::OrderedJson write_rtc_channel_stop_reply(const RtcChannelStopReply& reply);

}  // namespace vantrel::cloud_client
