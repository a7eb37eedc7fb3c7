/*
 * Fetches the clock's LAN state over the dedicated client and turns HTTP replies into JSON or a
 * fixed error text. The state call builds the URL from an already parsed base, sends it and hands
 * the response to the reply reader. The size limit applies in the client options, on the request
 * and again when the reply is read.
 */
#include "transport/lan/lan_link_client.hpp"

#include <string>

#include "transport/lan/lan_link.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/lan/clock_http.hpp"
#include "util/base64.hpp"

namespace vantrel::transport::lan {

util::HttpClientOptions lan_link_client_options() {
    return lan_client_options(kLanLinkConnectTimeoutMs, kLanLinkRequestTimeoutMs, kLanLinkReplyMaxBytes);
}

Result<std::shared_ptr<util::HttpClient>> clock_lan_client(const LanLink& ctx) {
    // The slot may be empty, so callers get an error here rather than a null pointer to use.
    if (!ctx.lan_link_http) return make_error("Clock LAN client unavailable");
    return ctx.lan_link_http;
}

Result<util::Json> read_clock_lan_reply(const util::HttpResponse& reply) {
    // Status comes first, so an oversized 404 is reported as rejected and not as too large.
    if (!reply.is_2xx())
        return make_error("Clock LAN request rejected (HTTP " + std::to_string(reply.status) + ")");
    // The body's own length is checked as well as the client's flag, so the limit holds even if
    // the client did not set it.
    if (reply.body_error == util::HttpBodyError::too_large || reply.body.size() > kLanLinkReplyMaxBytes)
        return make_error("Clock LAN reply exceeds the size limit");
    // Stops before parsing, since a body cut short could still be readable JSON.
    if (reply.body_error != util::HttpBodyError::none) return make_error("Incomplete clock LAN reply");
    auto parsed = parse_clock_reply_json(reply.body);
    if (!parsed) return make_error("Invalid clock LAN reply");
    return std::move(parsed).value();
}

std::optional<std::array<std::uint8_t, 16>> parse_lan_challenge(std::string_view text) {
    return util::parse_lower_hex<16>(text);
}

Result<util::Json> clock_lan_state(const util::HttpClient& client, const ClockUrl& base, std::int64_t timeout_ms) {
    if (base.host.empty()) return make_error("Invalid clock LAN address");
    util::HttpRequest req;
    req.url = base.join("/api/v1/parlo/state");
    req.timeout_ms = timeout_ms;
    req.max_body_bytes = kLanLinkReplyMaxBytes;
    auto reply = client.send(req);
    // The transport's own error is replaced by one fixed text.
    if (!reply) return make_error("Clock LAN status unavailable");
    return read_clock_lan_reply(*reply);
}

}  // namespace vantrel::transport::lan
