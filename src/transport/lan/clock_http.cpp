#include "transport/lan/clock_http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include "transport/clock_link.hpp"
#include "transport/lan/endpoint.hpp"
#include "util/text.hpp"

namespace vantrel::transport::lan {
namespace {

using util::Json;

std::string quote_body(std::string_view body) {
    return util::utf8_lossy(body.substr(0, std::min(body.size(), kErrorBodyQuoteBytes)));
}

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
ClockHttpResult read_post_reply(const Result<util::HttpResponse>& sent) {
    if (!sent) return ClockHttpError{std::nullopt, "http_err: " + sent.error().text()};
    const util::HttpResponse& r = *sent;
    std::string text = r.body_error == util::HttpBodyError::none ? util::utf8_lossy(r.body) : std::string();
    if (!r.is_2xx())
        return ClockHttpError{r.status, "HTTP " + std::to_string(r.status) + ": " + quote_body(text)};
    auto parsed = util::parse_json_strict(text);
    if (parsed) return std::move(parsed).value();
    return Json{{"ok", true}, {"raw", text}};
}

// Sends on the clock client; a context built without one reaches nothing.
Result<util::HttpResponse> send_on_clock_client(const ClockLinkContext& ctx, const util::HttpRequest& req) {
    if (!ctx.clock_http) return make_error("HTTP client unavailable");
    return ctx.clock_http->send(req);
}

}  // namespace

util::HttpClientOptions clock_http_client_options() {
    util::HttpClientOptions o;
    o.connect_timeout_ms = kClockHttpConnectTimeoutMs;
    o.request_timeout_ms = kClockHttpRequestTimeoutMs;
    o.follow_redirects = false;
    o.use_proxy = false;
    o.max_body_bytes = kClockJsonReplyMaxBytes;
    return o;
}

util::HttpClientOptions lan_link_client_options() {
    util::HttpClientOptions o;
    o.connect_timeout_ms = kLanLinkConnectTimeoutMs;
    o.request_timeout_ms = kLanLinkRequestTimeoutMs;
    o.follow_redirects = false;
    o.use_proxy = false;
    o.max_body_bytes = kLanLinkReplyMaxBytes;
    return o;
}

ClockHttpResult post_clock_json(const ClockLinkContext& ctx, std::string_view base, std::string_view path,
                                const Json& body, std::int64_t timeout_ms) {
    auto ep = resolve_clock_endpoint(ctx, base, path);
    if (!ep) return ClockHttpError{std::nullopt, ep.error().text()};
    util::HttpRequest req = build_request("POST", *ep, timeout_ms);
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = util::dump_json(body);
    return read_post_reply(send_on_clock_client(ctx, req));
}

ClockHttpResult get_clock_json(const ClockLinkContext& ctx, std::string_view base, std::string_view path,
                               std::int64_t timeout_ms) {
    auto ep = resolve_clock_endpoint(ctx, base, path);
    if (!ep) return ClockHttpError{std::nullopt, ep.error().text()};
    auto sent = send_on_clock_client(ctx, build_request("GET", *ep, timeout_ms));
    if (!sent) return ClockHttpError{std::nullopt, "http_err: " + sent.error().text()};
    const util::HttpResponse& r = *sent;
    if (!r.is_2xx()) return ClockHttpError{r.status, "HTTP " + std::to_string(r.status)};
    if (r.body_error != util::HttpBodyError::none) return ClockHttpError{r.status, "json_err: " + r.body_error_text};
    auto parsed = util::parse_json_strict(util::utf8_lossy(r.body));
    if (!parsed) return ClockHttpError{r.status, "json_err: " + parsed.error().text()};
    return std::move(parsed).value();
}

ClockHttpResult post_clock_bytes(const ClockLinkContext& ctx, std::string_view base, std::string_view transport_mode,
                                 std::string_view path, std::string_view body,
                                 const std::vector<util::HttpHeader>& extra_headers, std::int64_t timeout_ms) {
    ClockHttpError last{std::nullopt, "http_unreachable"};
    for (const std::string& candidate : clock_base_url_candidates(ctx, base, transport_mode)) {
        auto ep = resolve_clock_endpoint(ctx, candidate, path);
        if (!ep) {
            last = ClockHttpError{std::nullopt, ep.error().text()};
            continue;
        }
        util::HttpRequest req = build_request("POST", *ep, timeout_ms);
        req.headers.push_back({"Content-Type", "application/octet-stream"});
        for (const auto& h : extra_headers) req.headers.push_back(h);
        req.body.assign(body);
        ClockHttpResult r = read_post_reply(send_on_clock_client(ctx, req));
        if (r) return r;
        last = r.error();
    }
    return last;
}

Result<std::vector<std::uint8_t>> read_lan_reply_body(const ClockLinkContext& ctx, std::string_view base,
                                                      std::string_view path, std::int64_t timeout_ms,
                                                      std::size_t max_bytes) {
    auto ep = resolve_clock_endpoint(ctx, base, path);
    if (!ep) return std::move(ep).error();
    util::HttpRequest req = build_request("GET", *ep, timeout_ms);
    req.max_body_bytes = max_bytes;
    auto sent = send_on_clock_client(ctx, req);
    if (!sent) return make_error("http_err: " + sent.error().text());
    const util::HttpResponse& r = *sent;
    if (!r.is_2xx()) return make_error("HTTP " + std::to_string(r.status));
    if (r.body_error != util::HttpBodyError::none) return make_error("body_err: " + r.body_error_text);
    return std::vector<std::uint8_t>(r.body.begin(), r.body.end());
}

// --- addresses -------------------------------------------------------------

bool is_ip_literal(std::string_view host) {
    std::string h(host);
    unsigned char buf[16];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

bool is_lan_ip_literal(std::string_view host, const LanAddressPolicy& policy) {
    std::string h(host);
    unsigned char a[16];
    if (inet_pton(AF_INET, h.c_str(), a) == 1) {
        if (a[0] == 10) return true;
        if (a[0] == 172 && a[1] >= 16 && a[1] <= 31) return true;
        if (a[0] == 192 && a[1] == 168) return true;
        if (a[0] == 169 && a[1] == 254) return true;
        return policy.allow_loopback && a[0] == 127;
    }
    if (inet_pton(AF_INET6, h.c_str(), a) == 1) {
        if (a[0] == 0xfc || a[0] == 0xfd) return true;
        if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;
        static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        return policy.allow_loopback && std::equal(a, a + 16, loopback);
    }
    return false;
}

namespace {

struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
        std::string s(out);
        curl_free(out);
        return s;
    }
};

}  // namespace

Result<ClockUrl> ClockUrl::parse(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return make_error("invalid character");
    CurlUrl u;
    if (!u.h) return make_error("out of memory");
    std::string t(text);
    CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, t.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return make_error(curl_url_strerror(rc));
    ClockUrl url;
    url.scheme = util::ascii_lower(u.get(CURLUPART_SCHEME).value_or(""));
    url.user = u.get(CURLUPART_USER).value_or("");
    url.password = u.get(CURLUPART_PASSWORD).value_or("");
    url.host = u.get(CURLUPART_HOST).value_or("");
    url.port = u.get(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT);
    url.path = u.get(CURLUPART_PATH).value_or("/");
    if (url.path.empty()) url.path = "/";
    url.query = u.get(CURLUPART_QUERY);
    url.fragment = u.get(CURLUPART_FRAGMENT);
    // Domain names compare without case; IP literals are kept as written.
    std::string bare = url.host;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (!is_ip_literal(bare)) url.host = util::ascii_lower(url.host);
    return url;
}

std::string ClockUrl::serialize() const {
    std::string s = scheme + "://";
    if (!user.empty() || !password.empty()) {
        s += user;
        if (!password.empty()) s += ":" + password;
        s += "@";
    }
    s += host;
    if (port) s += ":" + *port;
    s += path;
    if (query) s += "?" + *query;
    if (fragment) s += "#" + *fragment;
    return s;
}

std::string ClockUrl::join(std::string_view p) const {
    ClockUrl copy = *this;
    copy.path = std::string(p);
    copy.query.reset();
    copy.fragment.reset();
    return copy.serialize();
}

Result<ClockUrl> parse_clock_lan_address(std::string_view address, const LanAddressPolicy& policy) {
    auto parsed = ClockUrl::parse(address);
    if (!parsed) return make_error("Invalid clock LAN address");
    const ClockUrl& u = *parsed;
    const auto refuse = [] { return make_error("Clock LAN intercom requires a private or link-local IP address"); };
    std::string host = u.host;
    while (!host.empty() && host.front() == '[') host.erase(0, 1);
    while (!host.empty() && host.back() == ']') host.pop_back();
    if (!is_lan_ip_literal(host, policy)) return refuse();
    if (u.scheme != "http" || !u.user.empty() || !u.password.empty() || u.path != "/" || u.query || u.fragment)
        return refuse();
    return parsed;
}

Result<std::shared_ptr<util::HttpClient>> clock_lan_client(const ClockLinkContext& ctx) {
    if (!ctx.lan_link_http) return make_error("Clock LAN client unavailable");
    return ctx.lan_link_http;
}

Result<Json> read_clock_lan_reply(const util::HttpResponse& reply) {
    if (!reply.is_2xx())
        return make_error("Clock LAN request rejected (HTTP " + std::to_string(reply.status) + ")");
    if (reply.body_error == util::HttpBodyError::too_large || reply.body.size() > kLanLinkReplyMaxBytes)
        return make_error("Clock LAN reply exceeds the size limit");
    if (reply.body_error != util::HttpBodyError::none) return make_error("Incomplete clock LAN reply");
    auto parsed = util::parse_json_strict(reply.body);
    if (!parsed) return make_error("Invalid clock LAN reply");
    return std::move(parsed).value();
}

std::optional<std::array<std::uint8_t, 16>> parse_lan_challenge(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::array<std::uint8_t, 16> out{};
    for (std::size_t i = 0; i < 16; ++i) {
        int hi = nibble(text[2 * i]);
        int lo = nibble(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

}  // namespace vantrel::transport::lan
