/*
 * Opens and stops the cloud's realtime connections and turns its loosely named reply members into
 * tickets. start_rtc_channel asks for an RTC channel first; if the cloud answers that it is
 * unavailable, request_realtime_session opens a WebSocket session and edge_fallback_ticket
 * presents it as a degraded channel. Such a ticket carries kEdgeSessionPrefix in its session id,
 * which stop_rtc_channel later relies on. The three requests share post_json and pass errors coded
 * kHttpClientErrorCode on unchanged, while other send failures get a prefix naming the request. No
 * state is kept between calls.
 */
#include "cloud_client/realtime.hpp"

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }

// Sends one JSON POST with the bearer token; the client's text on failure.
Result<util::HttpResponse> post_json(std::string_view base_url, std::string_view path, std::string_view token,
                                     const util::Json& body) {
    // A missing client and a failed send leave through the same Result, so callers look at the
    // error code to decide whether to add their own prefix.
    VANTREL_TRY(auto client, cloud_http_client());
    // Base and path are joined without a separator, so the path must begin with a slash.
    util::HttpRequest request = cloud_json_request("POST", std::string(base_url) + std::string(path), body);
    cloud_bearer_auth(request, token);
    auto response = client->send(request);
    if (!response) return std::move(response).error();
    return std::move(*response);
}

// Only a JSON false counts. A reply with no "ok", or with one of another type, is taken as a
// success.
bool ok_is_false(const util::Json& v) {
    auto ok = bool_field(v, {"ok"});
    return ok && !*ok;
}

}  // namespace

// Collapses white space and shortens the text to n code points. "a  b\n c" with n = 3 is joined to
// "a b c" and cut to "a b...". The dots come on top of n, so a shortened result is up to three
// characters longer.
std::string compact_preview_text(std::string_view text, std::size_t n) {
    // Split at White_Space (invalid bytes stay inside a piece), join with one space.
    std::string joined;
    std::string piece;
    // The space is added only between two pieces, so leading and trailing white space vanishes and
    // a run of it becomes one space.
    auto flush = [&] {
        if (piece.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += piece;
        piece.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t len = util::decode_utf8_at(text, i, cp);
        // Length 0 marks a byte that doesn't decode. It is kept and stepped over singly; without
        // that step the loop would never advance.
        if (len == 0) {
            piece += text[i];
            ++i;
            continue;
        }
        if (util::is_unicode_whitespace(cp)) flush();
        else piece.append(text.substr(i, len));
        i += len;
    }
    // The last piece has no white space after it to trigger a flush, so it would be lost without
    // this call.
    flush();
    // Cut after n code points (an invalid byte counts as one).
    const std::size_t i = util::utf8_prefix_bytes(joined, n);
    if (i >= joined.size()) return joined;
    return joined.substr(0, i) + "...";
}

// Escapes only what would end or alter the query value, plus spaces and control characters; "=",
// "/" and bytes from 0x80 up pass through. "a+b c" becomes "a%2Bb%20c". "%" is escaped too, so a
// ticket that already holds "%41" is sent as "%2541" and decodes back to its original text.
std::string encode_ticket_query_value(std::string_view ticket) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(ticket.size());
    // The loop variable has to be unsigned: as a negative char, a byte from 0x80 up would pass the
    // c < 0x20 test and give a bad index into kHex.
    for (unsigned char c : ticket) {
        if (c == '&' || c == '#' || c == '%' || c == '+' || c == ' ' || c < 0x20 || c == 0x7F) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Accepts a full WebSocket address, a path or nothing from the reply. With an https base, a blank
// address gives the wss base plus "/api/v1/realtime/ws", and both "live" and "/live" give the wss
// base plus "/live".
Result<std::string> realtime_ws_url(std::string_view base_url, std::string_view raw_address, std::string_view ticket) {
    std::string ws_base;
    // 8 and 7 are the lengths of the two scheme prefixes being replaced. A base with neither
    // prefix is used as it stands.
    if (base_url.starts_with("https://")) ws_base = "wss://" + std::string(base_url.substr(8));
    else if (base_url.starts_with("http://")) ws_base = "ws://" + std::string(base_url.substr(7));
    else ws_base = std::string(base_url);

    const std::string raw = trimmed(raw_address);
    std::string url;
    if (raw.empty()) url = ws_base + "/api/v1/realtime/ws";
    else if (raw.starts_with("wss://") || raw.starts_with("ws://")) url = raw;
    else if (raw.starts_with('/')) url = ws_base + raw;
    else url = ws_base + "/" + raw;

    // The ticket must not travel in the clear when the cloud itself is TLS.
    if (base_url.starts_with("https://") && url.starts_with("ws://"))
        return make_error("Refusing an unencrypted realtime address (ws://) for an HTTPS cloud");

    // An address that already contains "ticket=" is left alone. Otherwise "/ws?v=1" with the
    // ticket "a b" ends as "/ws?v=1&ticket=a%20b", and a "?" is used when there is no query yet.
    // An empty ticket adds nothing.
    if (!ticket.empty() && url.find("ticket=") == std::string::npos) {
        url += url.find('?') != std::string::npos ? '&' : '?';
        url += "ticket=" + encode_ticket_query_value(ticket);
    }
    return url;
}

// Every member is optional, and the only failure comes from realtime_ws_url refusing the address.
// The ticket must be read first because it becomes part of that address.
Result<RealtimeTicket> realtime_ticket_from_reply(const util::Json& v, std::string_view base_url,
                                                  std::int64_t fallback_balance) {
    RealtimeTicket t;
    t.ticket = text_field(v, {"ticket", "session_ticket", "token"}).value_or("");
    const std::string raw = text_field(v, {"ws_url", "websocket_url", "url"}).value_or("");
    VANTREL_TRY(t.ws_url, realtime_ws_url(base_url, raw, t.ticket));
    // The caller's balance stands in when the reply reports none, so the ticket always carries a
    // number.
    t.credits_balance = int_field(v, {"credits_balance", "balance"}).value_or(fallback_balance);
    if (const util::Json* w = member(v, "webrtc")) t.webrtc = *w;
    // The top-level name wins, then the one inside "webrtc", then "websocket".
    auto provider = text_field(v, {"active_rtc_provider", "rtc_provider"});
    if (!provider && t.webrtc) provider = text_field(*t.webrtc, {"provider"});
    t.active_rtc_provider = provider.value_or("websocket");
    t.ok = true;
    return t;
}

// Succeeds only when the status is 2xx, the body parses and "ok" is not false. A blank token is
// refused before anything is sent.
Result<RealtimeTicket> request_realtime_session(std::string_view base_url_setting, std::string_view token,
                                                const util::Json& body, std::int64_t fallback_balance) {
    const std::string bearer = trimmed(token);
    if (bearer.empty()) return make_error("Vantrel Cloud account is not signed in");
    const std::string base = normalize_cloud_base_url(base_url_setting);
    auto response = post_json(base, "/api/v1/realtime/session", bearer, body);
    if (!response) {
        const auto& e = response.error();
        if (e.code() == kHttpClientErrorCode) return std::move(response).error();
        return make_error("Realtime session request failed: " + e.text());
    }
    VANTREL_TRY(const std::string text, cloud_body_text(*response));
    if (!response->is_2xx()) return make_error(parse_cloud_error_body(response->status, text));
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return make_error("Failed parsing realtime session JSON: " + parsed.error().text());
    // A refusal can arrive with a 2xx status, so the same text goes through the error-body parser
    // as for a failed status.
    if (ok_is_false(*parsed)) return make_error(parse_cloud_error_body(response->status, text));
    // The normalised base is passed on, not the raw setting, because realtime_ws_url looks at its
    // scheme and appends paths to it.
    return realtime_ticket_from_reply(*parsed, base, fallback_balance);
}

util::OrderedJson write_realtime_ticket(const RealtimeTicket& t) {
    util::OrderedJson out = util::OrderedJson::object();
    out["ok"] = t.ok;
    out["ticket"] = t.ticket;
    out["ws_url"] = t.ws_url;
    out["credits_balance"] = t.credits_balance;
    out["webrtc"] = t.webrtc ? util::OrderedJson(*t.webrtc) : util::OrderedJson(nullptr);
    out["active_rtc_provider"] = t.active_rtc_provider;
    return out;
}

// No member is required, so any parsed reply gives a ticket; the only failure is random_hex. The
// defaults describe a working channel: provider "agora-parlo", status "ready".
Result<RtcChannelTicket> rtc_ticket_from_reply(const util::Json& v) {
    RtcChannelTicket t;
    t.provider = text_field(v, {"provider", "active_rtc_provider", "engine"}).value_or("agora-parlo");
    t.status = text_field(v, {"status", "state"}).value_or("ready");
    t.app_id = text_field(v, {"app_id", "agora_app_id"}).value_or("");
    t.fallback_ws_url = text_field(v, {"fallback_ws_url", "ws_url", "edge_ws_url"}).value_or("");
    // stop_rtc_channel refuses a blank id, so a reply that names none gets a generated one.
    if (auto id = text_field(v, {"session_id", "agent_id", "id"})) {
        t.session_id = *id;
    } else {
        VANTREL_TRY(std::string hex, util::random_hex(16));
        t.session_id = "agora-" + hex;
    }
    t.channel = text_field(v, {"channel", "channel_name", "room"}).value_or("");
    t.token = text_field(v, {"token", "rtc_token", "agora_token"}).value_or("");
    t.uid = text_field(v, {"uid", "user_uid", "agent_uid"}).value_or("");
    t.message = text_field(v, {"message", "detail"}).value_or("");
    // Stays empty when the reply gives no balance, and is then written as null. Unlike in
    // realtime_ticket_from_reply, no caller's balance is filled in.
    t.credits_remaining = int_field(v, {"credits_remaining", "credits_balance", "balance"});
    // An explicit boolean settles it, even a false for a provider with "edge" in its name. Without
    // one the names decide, ignoring ASCII case: "Edge-DO" counts as degraded, while the defaults
    // "agora-parlo" and "ready" do not.
    if (auto flag = bool_field(v, {"degraded", "degraded_to_edge_do", "fallback", "edge_do_fallback"})) {
        t.degraded_to_edge_do = *flag;
    } else {
        const std::string provider = util::ascii_lower(t.provider);
        t.degraded_to_edge_do = provider.find("edge") != std::string::npos ||
                                provider.find("fallback") != std::string::npos ||
                                util::ascii_lower(t.status) == "degraded";
    }
    t.ok = true;
    return t;
}

// Presents a WebSocket session in the shape of a channel ticket, so callers of start_rtc_channel
// handle one type. The reason the channel was unavailable is kept in the message.
RtcChannelTicket edge_fallback_ticket(const RealtimeTicket& session, std::string_view reason) {
    RtcChannelTicket t;
    // The first ten code points of the ticket (all of it when shorter).
    std::size_t end = 0, count = 0;
    // Steps over whole code points, because a cut inside a multi-byte character would put invalid
    // UTF-8 into the session id. An undecodable byte counts as one.
    while (end < session.ticket.size() && count < 10) {
        char32_t cp = 0;
        std::size_t len = util::decode_utf8_at(session.ticket, end, cp);
        end += len == 0 ? 1 : len;
        ++count;
    }
    // The prefix is what lets stop_rtc_channel recognise this session, so both places must use the
    // same constant.
    t.session_id = std::string(kEdgeSessionPrefix) + session.ticket.substr(0, end);
    t.channel = "vantrel-edge-do";
    // The token is the whole ticket; only the session id uses the shortened form.
    t.token = session.ticket;
    t.provider = session.active_rtc_provider;
    t.status = "degraded";
    t.degraded_to_edge_do = true;
    t.fallback_ws_url = session.ws_url;
    t.message = "Agora Parlo unavailable (" + std::string(reason) + "); using Edge DO smooth fallback.";
    t.credits_remaining = session.credits_balance;
    t.ok = true;
    return t;
}

// Falls back only when the cloud answers with a status other than 2xx, 401, 402 or 403, for
// example 404 or 503. A failed send, an unreadable body, or a 2xx reply that doesn't parse or says
// "ok": false ends in an error without a second request.
Result<RtcChannelTicket> start_rtc_channel(std::string_view base_url_setting, std::string_view token,
                                           const util::Json& start_body, std::int64_t fallback_balance) {
    const std::string bearer = trimmed(token);
    const std::string base = normalize_cloud_base_url(base_url_setting);
    auto response = post_json(base, "/api/v1/realtime/agora/start", bearer, start_body);
    if (!response) {
        const auto& e = response.error();
        if (e.code() == kHttpClientErrorCode) return std::move(response).error();
        return make_error("Agora RTC start request failed: " + e.text());
    }
    VANTREL_TRY(const std::string text, cloud_body_text(*response));
    const std::uint16_t status = response->status;
    // In HTTP these mean not authenticated, payment required and forbidden. They concern the
    // account rather than the channel, so they are reported instead of being covered by a
    // fallback.
    if (status == 401 || status == 402 || status == 403) return make_error(parse_cloud_error_body(status, text));
    if (response->is_2xx()) {
        auto parsed = util::parse_json_strict(text);
        if (!parsed) return make_error("Failed parsing agora/start JSON: " + parsed.error().text());
        if (ok_is_false(*parsed)) return make_error(parse_cloud_error_body(status, text));
        return rtc_ticket_from_reply(*parsed);
    }
    // The channel is unavailable: a realtime session over WebSocket instead.
    const std::string reason = parse_cloud_error_body(status, text);
    // A copy, since start_body is const and the session request takes the mode under another name.
    util::Json fallback_body = start_body;
    if (fallback_body.is_object()) {
        if (auto it = fallback_body.find("mode"); it != fallback_body.end()) {
            // Renames the member: {"mode": "x"} becomes {"remote_mode": "x"}, replacing a
            // "remote_mode" already there. The value is copied before "mode" is erased, as the
            // iterator is invalid afterwards.
            fallback_body["remote_mode"] = *it;
            fallback_body.erase("mode");
        }
    }
    // base and bearer are normalised and trimmed a second time inside this call, so
    // normalize_cloud_base_url must leave its own output unchanged.
    auto session = request_realtime_session(base, bearer, fallback_body, fallback_balance);
    // Both causes are reported, as the second error alone would hide why the fallback was tried.
    if (!session) return make_error(reason + "; Edge DO fallback failed: " + session.error().text());
    return edge_fallback_ticket(*session, reason);
}

// Token and session id are both checked before sending. The trimmed id is what goes into the
// request and into the reply's default.
Result<RtcChannelStopReply> stop_rtc_channel(std::string_view base_url_setting, std::string_view token,
                                             std::string_view session_id) {
    const std::string bearer = trimmed(token);
    if (bearer.empty()) return make_error("Vantrel Cloud account is not signed in");
    const std::string id = trimmed(session_id);
    if (id.empty()) return make_error("Missing Agora session_id");
    const std::string base = normalize_cloud_base_url(base_url_setting);
    auto response = post_json(base, "/api/v1/realtime/agora/stop", bearer, util::Json{{"session_id", id}});
    if (!response) {
        const auto& e = response.error();
        if (e.code() == kHttpClientErrorCode) return std::move(response).error();
        return make_error("Agora RTC stop request failed: " + e.text());
    }
    VANTREL_TRY(const std::string text, cloud_body_text(*response));
    const std::uint16_t status = response->status;
    // A session made by edge_fallback_ticket has an id built on this side, so a 404 or 501 for it
    // is reported as a normal stop. For an id without the prefix the same statuses are errors.
    if (status == 404 || status == 501) {
        if (!id.starts_with(kEdgeSessionPrefix)) return make_error(parse_cloud_error_body(status, text));
        RtcChannelStopReply r;
        r.session_id = id;
        r.message = "Edge DO fallback channel stopped.";
        return r;
    }
    if (!response->is_2xx()) return make_error(parse_cloud_error_body(status, text));
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return make_error("Failed parsing agora/stop JSON: " + parsed.error().text());
    const util::Json& v = *parsed;
    RtcChannelStopReply r;
    // Here "ok": false isn't turned into an error as it is when starting; it reaches the caller in
    // r.ok along with the message.
    r.ok = bool_field(v, {"ok"}).value_or(true);
    r.session_id = text_field(v, {"session_id"}).value_or(id);
    r.status = text_field(v, {"status"}).value_or("stopped");
    r.message = text_field(v, {"message", "detail"}).value_or("");
    r.credits_remaining = int_field(v, {"credits_remaining", "credits_balance"});
    return r;
}

// The members appear in the order assigned here. An unknown balance is written as null, which
// keeps it distinct from a balance of 0.
util::OrderedJson write_rtc_channel_ticket(const RtcChannelTicket& t) {
    util::OrderedJson out = util::OrderedJson::object();
    out["ok"] = t.ok;
    out["session_id"] = t.session_id;
    out["channel"] = t.channel;
    out["app_id"] = t.app_id;
    out["token"] = t.token;
    out["uid"] = t.uid;
    out["provider"] = t.provider;
    out["status"] = t.status;
    out["degraded_to_edge_do"] = t.degraded_to_edge_do;
    out["fallback_ws_url"] = t.fallback_ws_url;
    out["message"] = t.message;
    out["credits_remaining"] = t.credits_remaining ? util::OrderedJson(*t.credits_remaining) : util::OrderedJson(nullptr);
    return out;
}

// Follows the same rule for the balance as the channel ticket: the member is present in each
// reply, with null for unknown.
util::OrderedJson write_rtc_channel_stop_reply(const RtcChannelStopReply& r) {
    util::OrderedJson out = util::OrderedJson::object();
    out["ok"] = r.ok;
    out["session_id"] = r.session_id;
    out["status"] = r.status;
    out["message"] = r.message;
    out["credits_remaining"] = r.credits_remaining ? util::OrderedJson(*r.credits_remaining) : util::OrderedJson(nullptr);
    return out;
}

}  // namespace vantrel::cloud_client
