/*
 * Sends GET and POST requests to a clock on the local network and turns the outcome into a value
 * or an error. A call resolves base and path to an endpoint, builds a request from it, sends it on
 * the context's client and then judges the result in order: no response, a status outside 2xx, an
 * unusable body. The POST calls share one reply reader, which tolerates a body that is not JSON;
 * the GET calls check their replies themselves. Nothing is remembered between calls.
 */
#include "transport/lan/clock_http.hpp"

#include <algorithm>
#include <string>

#include "transport/lan/lan_link.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/error_codes.hpp"
#include "transport/lan/endpoint.hpp"
#include "util/text.hpp"

namespace vantrel::transport::lan {
namespace {

using util::Json;

// The cut is by bytes and comes before the UTF-8 repair, so a character split at the limit is left
// to utf8_lossy. A 1000-byte body gives its first 256 bytes, a 10-byte body is taken whole.
std::string quote_body(std::string_view body) {
    return util::utf8_lossy(body.substr(0, std::min(body.size(), kErrorBodyQuoteBytes)));
}

// Whatever code this returns must also be listed in clock_answered, or a refusal would look like
// an unreachable clock. Statuses without a case of their own, such as 302 or 500, share
// kHttpStatus.
std::string_view status_code(std::uint16_t status) {
    switch (status) {
        case 404: return errc::kHttpNotFound;
        case 405: return errc::kHttpMethodNotAllowed;
        case 501: return errc::kHttpNotImplemented;
        default: return errc::kHttpStatus;
    }
}

// Keeps the text of the send failure but replaces its code, which clock_answered does not list. A
// context without a client ends here too, as "http_err: HTTP client unavailable".
Error unreachable(const Error& sent) { return make_error(errc::kHttpUnreachable, "http_err: " + sent.text()); }

util::HttpRequest build_request(std::string method, const ResolvedEndpoint& ep, std::int64_t timeout_ms) {
    util::HttpRequest req;
    req.method = std::move(method);
    req.url = ep.url;
    req.timeout_ms = timeout_ms;
    if (ep.host_header) req.headers.push_back({"Host", *ep.host_header});
    if (ep.curl_resolve) req.resolve.push_back(*ep.curl_resolve);
    return req;
}

// Steps shared by the POSTs: a status outside 2xx quotes the body; a 2xx body
// that is not JSON is kept as {"ok": true, "raw": text}.
Result<Json> read_post_reply(const Result<util::HttpResponse>& sent) {
    if (!sent) return unreachable(sent.error());
    const util::HttpResponse& r = *sent;
    // A body that could not be read becomes empty text, so the status still decides the outcome: a
    // 500 is then reported as "HTTP 500: " with nothing after it.
    std::string text = r.body_error == util::HttpBodyError::none ? util::utf8_lossy(r.body) : std::string();
    if (!r.is_2xx())
        return make_error(status_code(r.status), "HTTP " + std::to_string(r.status) + ": " + quote_body(text));
    auto parsed = parse_clock_reply_json(text);
    if (parsed) return std::move(parsed).value();
    return Json{{"ok", true}, {"raw", text}};
}

// Sends on the clock client; a context built without one reaches nothing.
Result<util::HttpResponse> send_on_clock_client(const LanLink& ctx, const util::HttpRequest& req) {
    if (!ctx.clock_http) return make_error("HTTP client unavailable");
    return ctx.clock_http->send(req);
}

}  // namespace

util::HttpClientOptions lan_client_options(std::int64_t connect_timeout_ms, std::int64_t request_timeout_ms,
                                           std::size_t max_body_bytes) {
    util::HttpClientOptions o;
    o.connect_timeout_ms = connect_timeout_ms;
    o.request_timeout_ms = request_timeout_ms;
    // With redirects off, a 3xx comes back as it is and is reported as a status outside 2xx.
    o.follow_redirects = false;
    o.use_proxy = false;
    o.max_body_bytes = max_body_bytes;
    // One request per call: a clock that spoke or applied a setting before
    // it dropped the connection must not get the request a second time.
    o.reuse_connections = false;
    return o;
}

util::HttpClientOptions clock_http_client_options() {
    return lan_client_options(kClockHttpConnectTimeoutMs, kClockHttpRequestTimeoutMs, kClockJsonReplyMaxBytes);
}

bool clock_answered(const Error& error) {
    const std::string& c = error.code();
    return c == errc::kHttpStatus || c == errc::kHttpNotFound || c == errc::kHttpMethodNotAllowed ||
           c == errc::kHttpNotImplemented || c == errc::kHttpReplyNotJson;
}

Result<Json> post_clock_json(const LanLink& ctx, const ClockBaseUrl& base, std::string_view path,
                             const Json& body, std::int64_t timeout_ms) {
    // A resolver error returns from here unchanged, before anything is sent.
    VANTREL_TRY(const ResolvedEndpoint ep, resolve_clock_endpoint(ctx, base, path));
    util::HttpRequest req = build_request("POST", ep, timeout_ms);
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = util::dump_json(body);
    return read_post_reply(send_on_clock_client(ctx, req));
}

Result<Json> get_clock_json(const LanLink& ctx, const ClockBaseUrl& base, std::string_view path,
                            std::int64_t timeout_ms) {
    VANTREL_TRY(const ResolvedEndpoint ep, resolve_clock_endpoint(ctx, base, path));
    auto sent = send_on_clock_client(ctx, build_request("GET", ep, timeout_ms));
    if (!sent) return unreachable(sent.error());
    const util::HttpResponse& r = *sent;
    // The status is judged before the body, so a 404 that carries an HTML page is reported as the
    // status and not as a JSON error.
    if (!r.is_2xx()) return make_error(status_code(r.status), "HTTP " + std::to_string(r.status));
    if (r.body_error != util::HttpBodyError::none)
        return make_error(errc::kHttpReplyNotJson, "json_err: " + r.body_error_text);
    // Unlike in read_post_reply, text that does not parse is an error here, because the caller of
    // a GET needs the data and not just the acceptance.
    auto parsed = parse_clock_reply_json(util::utf8_lossy(r.body));
    if (!parsed) return make_error(errc::kHttpReplyNotJson, "json_err: " + parsed.error().text());
    return std::move(parsed).value();
}

Result<Json> post_clock_bytes(const LanLink& ctx, const ClockRoute& route, std::string_view path,
                              std::string_view body, const std::vector<util::HttpHeader>& extra_headers,
                              std::int64_t timeout_ms) {
    // This is what the caller gets when the route yields no candidate and the loop does not run.
    Error last(errc::kHttpUnreachable, "http_unreachable");
    for (const ClockBaseUrl& candidate : clock_base_url_candidates(ctx, route)) {
        auto ep = resolve_clock_endpoint(ctx, candidate, path);
        if (!ep) {
            // An address that does not resolve counts as one failed candidate; the remaining ones
            // still get their turn.
            last = std::move(ep).error();
            continue;
        }
        util::HttpRequest req = build_request("POST", *ep, timeout_ms);
        req.headers.push_back({"Content-Type", "application/octet-stream"});
        for (const auto& h : extra_headers) req.headers.push_back(h);
        req.body.assign(body);
        auto r = read_post_reply(send_on_clock_client(ctx, req));
        if (r) return r;
        // A refusal moves on to the next candidate just as a lost connection does, so the same
        // body may be posted to several addresses. Earlier errors are overwritten: a 500 from the
        // first and no connection to the second is reported as "http_err: ...".
        last = std::move(r).error();
    }
    return last;
}

Result<std::vector<std::uint8_t>> read_lan_reply_body(const LanLink& ctx, const ClockBaseUrl& base,
                                                      std::string_view path, std::int64_t timeout_ms,
                                                      std::size_t max_bytes) {
    VANTREL_TRY(const ResolvedEndpoint ep, resolve_clock_endpoint(ctx, base, path));
    util::HttpRequest req = build_request("GET", ep, timeout_ms);
    // The cap is set per request because clock_http_client_options sizes the client for JSON
    // replies of 1 MiB, while a download here may take 8 MiB by default.
    req.max_body_bytes = max_bytes;
    auto sent = send_on_clock_client(ctx, req);
    if (!sent) return unreachable(sent.error());
    const util::HttpResponse& r = *sent;
    if (!r.is_2xx()) return make_error(status_code(r.status), "HTTP " + std::to_string(r.status));
    if (r.body_error != util::HttpBodyError::none) return make_error("body_err: " + r.body_error_text);
    return std::vector<std::uint8_t>(r.body.begin(), r.body.end());
}

Result<std::uint64_t> stream_lan_reply_body(const LanLink& ctx, const ClockBaseUrl& base, std::string_view path,
                                            std::int64_t timeout_ms, std::size_t max_bytes,
                                            const std::function<bool(std::string_view)>& sink) {
    VANTREL_TRY(const ResolvedEndpoint ep, resolve_clock_endpoint(ctx, base, path));
    util::HttpRequest req = build_request("GET", ep, timeout_ms);
    req.max_body_bytes = max_bytes;
    std::uint64_t received = 0;
    // Holds references to `received` and `sink`, which is sound because the send blocks until the
    // transfer is over. The count includes a chunk the sink turns down, but it reaches the caller
    // only on success.
    req.body_sink = [&](std::string_view chunk) {
        received += chunk.size();
        return sink(chunk);
    };
    auto sent = send_on_clock_client(ctx, req);
    if (!sent) return unreachable(sent.error());
    const util::HttpResponse& r = *sent;
    if (!r.is_2xx()) return make_error(status_code(r.status), "HTTP " + std::to_string(r.status));
    if (r.body_error != util::HttpBodyError::none) return make_error("body_err: " + r.body_error_text);
    return received;
}

}  // namespace vantrel::transport::lan
