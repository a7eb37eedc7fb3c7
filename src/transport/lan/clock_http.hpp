#pragma once
// Requests to the clock's HTTP API on the local network.
//
// Two clients: the clock client carries every ordinary request (JSON and byte
// bodies, through endpoint resolution); the LAN-link client serves only the
// sealed local-talk link and the LAN state endpoint, and only reaches private
// or link-local IP literals. All calls block; run them on the blocking pool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {
struct ClockLinkContext;
}  // namespace vantrel::transport

namespace vantrel::transport::lan {

// `status` is present when the clock answered (a status outside 2xx, or a
// 2xx whose body could not be decoded by get_clock_json); absent when no
// reply came. Callers use it to tell an unreachable clock from a refusal.
struct ClockHttpError {
    std::optional<std::uint16_t> status;
    std::string message;
    bool operator==(const ClockHttpError&) const = default;
};

class [[nodiscard]] ClockHttpResult {
public:
    ClockHttpResult(util::Json value) : value_(std::move(value)) {}  // NOLINT(implicit)
    ClockHttpResult(ClockHttpError error) : error_(std::move(error)) {}  // NOLINT(implicit)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const util::Json& value() const& { return *value_; }
    util::Json&& value() && { return std::move(*value_); }
    const ClockHttpError& error() const { return error_; }

private:
    std::optional<util::Json> value_;
    ClockHttpError error_;
};

// Time limits of the two clients.
inline constexpr std::int64_t kClockHttpConnectTimeoutMs = 600;
inline constexpr std::int64_t kClockHttpRequestTimeoutMs = 1600;
inline constexpr std::int64_t kLanLinkConnectTimeoutMs = 3000;
inline constexpr std::int64_t kLanLinkRequestTimeoutMs = 4000;
// Reply caps: JSON replies, the LAN-link reply, and byte downloads (a screen
// bitmap or a voice clip) unless the caller asks for less.
inline constexpr std::size_t kClockJsonReplyMaxBytes = 1u << 20;
inline constexpr std::size_t kLanLinkReplyMaxBytes = 8192;
inline constexpr std::size_t kLanReplyBodyMaxBytes = 8u << 20;
// Error texts quote at most this much of a reply body.
inline constexpr std::size_t kErrorBodyQuoteBytes = 256;

// Client settings of the two clients: no proxy, no redirects, capped bodies.
util::HttpClientOptions clock_http_client_options();
util::HttpClientOptions lan_link_client_options();

// POST of a compact JSON body to base + path.
ClockHttpResult post_clock_json(const ClockLinkContext& ctx, std::string_view base, std::string_view path,
                                const util::Json& body, std::int64_t timeout_ms);
// GET of a JSON reply from base + path.
ClockHttpResult get_clock_json(const ClockLinkContext& ctx, std::string_view base, std::string_view path,
                               std::int64_t timeout_ms);
// POST of a byte body to each address candidate in turn until one answers 2xx.
ClockHttpResult post_clock_bytes(const ClockLinkContext& ctx, std::string_view base, std::string_view transport_mode,
                                 std::string_view path, std::string_view body,
                                 const std::vector<util::HttpHeader>& extra_headers, std::int64_t timeout_ms);

// GET of a byte body (screen bitmap, voice clip). Errors: the resolver's text,
// "http_err: ...", "HTTP <code>", "body_err: ...".
Result<std::vector<std::uint8_t>> read_lan_reply_body(const ClockLinkContext& ctx, std::string_view base,
                                                      std::string_view path, std::int64_t timeout_ms,
                                                      std::size_t max_bytes = kLanReplyBodyMaxBytes);

// Which addresses count as the clock's own network. Real use admits private
// and link-local addresses only; tests, whose clock lives on 127.0.0.1, may
// admit the loopback range too.
struct LanAddressPolicy {
    bool allow_loopback = false;
};

// IPv4 10/8, 172.16/12, 192.168/16, 169.254/16 (and 127/8 when the policy
// says so); IPv6 fc00::/7, fe80::/10 (and ::1). The text is an IP literal
// without brackets.
bool is_lan_ip_literal(std::string_view host, const LanAddressPolicy& policy);
bool is_ip_literal(std::string_view host);

// A parsed absolute URL. `host` keeps IPv6 brackets; `port` is present only
// when given and not the scheme's default.
struct ClockUrl {
    std::string scheme;
    std::string user;
    std::string password;
    std::string host;
    std::optional<std::string> port;
    std::string path = "/";
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Error text: the parser's reason.
    static Result<ClockUrl> parse(std::string_view text);
    std::string serialize() const;
    // The URL with `path` (starting with "/") in place of its path, query
    // and fragment.
    std::string join(std::string_view path) const;
};

// Checks a clock LAN base address for the LAN-link client: http, IP literal
// in the policy's ranges, path "/", nothing else but an optional port.
Result<ClockUrl> parse_clock_lan_address(std::string_view address, const LanAddressPolicy& policy = {});
// The LAN-link client, or "Clock LAN client unavailable".
Result<std::shared_ptr<util::HttpClient>> clock_lan_client(const ClockLinkContext& ctx);
// Reads a LAN-link reply: 2xx, at most 8192 bytes, JSON.
Result<util::Json> read_clock_lan_reply(const util::HttpResponse& reply);
// 32 lower-case hex digits as 16 bytes.
std::optional<std::array<std::uint8_t, 16>> parse_lan_challenge(std::string_view text);

}  // namespace vantrel::transport::lan
