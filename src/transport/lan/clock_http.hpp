#pragma once
// Requests to the clock's HTTP API on the local network through the clock
// client: JSON and byte bodies, each through endpoint resolution. All calls
// block; run them on the blocking pool.
//
// Errors carry a code (error_codes.hpp): when the clock answered (a status
// outside 2xx, or a 2xx body get_clock_json could not decode) clock_answered
// is true, so callers can tell a refusal from an unreachable clock.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "transport/lan/endpoint.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {
struct ClockRoute;
}  // namespace vantrel::transport

namespace vantrel::transport::lan {

struct LanLink;

// Time limits of the clock client.
inline constexpr std::int64_t kClockHttpConnectTimeoutMs = 600;
inline constexpr std::int64_t kClockHttpRequestTimeoutMs = 1600;
// Reply caps: JSON replies, and byte downloads (a screen bitmap or a voice
// clip) unless the caller asks for less.
inline constexpr std::size_t kClockJsonReplyMaxBytes = 1u << 20;
inline constexpr std::size_t kLanReplyBodyMaxBytes = 8u << 20;
// Error texts quote at most this much of a reply body.
inline constexpr std::size_t kErrorBodyQuoteBytes = 256;

// Client settings for a peer on the local network: its time limits and body
// cap, no proxy, no redirects, a fresh connection for every request.
util::HttpClientOptions lan_client_options(std::int64_t connect_timeout_ms, std::int64_t request_timeout_ms,
                                           std::size_t max_body_bytes);
// The clock client's.
util::HttpClientOptions clock_http_client_options();

// Whether the error says the clock answered (with a refusal status or an
// unreadable 2xx body) rather than not at all.
bool clock_answered(const Error& error);

// POST of a compact JSON body to base + path. A 2xx body that is not JSON is
// kept as {"ok": true, "raw": text}. Errors: the resolver's text,
// "http_err: ...", "HTTP <code>: <body>".
Result<util::Json> post_clock_json(const LanLink& ctx, const ClockBaseUrl& base, std::string_view path,
                                   const util::Json& body, std::int64_t timeout_ms);
// GET of a JSON reply from base + path. Errors: the resolver's text,
// "http_err: ...", "HTTP <code>", "json_err: ...".
Result<util::Json> get_clock_json(const LanLink& ctx, const ClockBaseUrl& base, std::string_view path,
                                  std::int64_t timeout_ms);
// POST of a byte body to each address candidate of the route in turn until
// one answers 2xx; otherwise the last candidate's error.
Result<util::Json> post_clock_bytes(const LanLink& ctx, const ClockRoute& route, std::string_view path,
                                    std::string_view body, const std::vector<util::HttpHeader>& extra_headers,
                                    std::int64_t timeout_ms);

// GET of a byte body (screen bitmap, voice clip). Errors: the resolver's text,
// "http_err: ...", "HTTP <code>", "body_err: ...".
Result<std::vector<std::uint8_t>> read_lan_reply_body(const LanLink& ctx, const ClockBaseUrl& base,
                                                      std::string_view path, std::int64_t timeout_ms,
                                                      std::size_t max_bytes = kLanReplyBodyMaxBytes);

// The same GET with the 2xx body handed to `sink` piece by piece instead of
// kept (recordings run to hundreds of MiB); gives the number of bytes
// received. A sink that answers false ends the transfer with "body_err: ...";
// the sink keeps its own reason.
Result<std::uint64_t> stream_lan_reply_body(const LanLink& ctx, const ClockBaseUrl& base, std::string_view path,
                                            std::int64_t timeout_ms, std::size_t max_bytes,
                                            const std::function<bool(std::string_view)>& sink);

}  // namespace vantrel::transport::lan
