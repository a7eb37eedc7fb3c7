#pragma once
// The rules every request to the maker's cloud follows: base address, client,
// bearer token, error bodies and the credit and provider reply headers.
// Stateless; the base address and token come from the caller.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

// Total time one request of an ordinary cloud operation may take.
inline constexpr std::int64_t kCloudRequestTimeoutMs = 15'000;
// Cap on an ordinary cloud reply body (account, providers, sign-in).
inline constexpr std::size_t kCloudMaxBodyBytes = 4u << 20;

inline constexpr std::string_view kDefaultCloudProviderName = "vantrel-cloud";
inline constexpr std::string_view kCreditsRemainingHeader = "x-credits-remaining";
inline constexpr std::string_view kCreditsChargedHeader = "x-credits-charged";
inline constexpr std::string_view kProviderHeader = "x-provider";

// Trimmed, trailing "/" removed, the built-in address when empty, "https://"
// put in front unless it starts with "http://" or "https://" (exact case).
std::string normalize_cloud_base_url(std::string_view setting);

// A new client for one cloud operation (several requests of it may share
// it). Certificate checks stay on; redirects are not followed, so a bearer
// token never travels on to another host. Error: "HTTP client error: {}",
// code kHttpClientErrorCode, which callers pass on unwrapped.
inline constexpr std::string_view kHttpClientErrorCode = "cloud_http_client";
// `connect_timeout_ms`, when given, replaces the connect limit (at most
// 10 s or the total otherwise).
Result<std::shared_ptr<util::HttpClient>> cloud_http_client(std::int64_t total_timeout_ms = kCloudRequestTimeoutMs,
                                                            std::size_t max_body_bytes = kCloudMaxBodyBytes,
                                                            std::optional<std::int64_t> connect_timeout_ms = std::nullopt);

// Adds "Authorization: Bearer <token>". A token with CR, LF or NUL makes the
// send fail with the client's "invalid header Authorization" (never the value).
void cloud_bearer_auth(util::HttpRequest& request, std::string_view token);

// A request with a compact JSON body and "Content-Type: application/json".
util::HttpRequest cloud_json_request(std::string method, std::string url, const util::Json& body);

// The message of a failed reply, always "HTTP {status}..." (see the rules in
// the implementation).
std::string parse_cloud_error_body(std::uint16_t status, std::string_view body);

// A reply's JSON. A status outside 2xx, and a 2xx whose JSON says "ok":
// false, fail with the cloud's own message; a body that is not JSON fails
// with `parse_failure` followed by the reason.
Result<util::Json> cloud_reply_json(std::uint16_t status, std::string_view body, std::string_view parse_failure);

// The given provider (even empty), else "vantrel-cloud".
std::string default_cloud_provider_name(const std::optional<std::string>& provider);

// A header value under the reply-header byte rule: only tab and visible
// ASCII 0x20..0x7E, else nothing.
std::optional<std::string> readable_header_value(const util::HttpResponse& response, std::string_view name);

// The decimal value of a credit header: an optional sign, digits, within
// signed 64 bits, blanks around allowed; anything else gives nothing.
std::optional<std::int64_t> parse_credit_header_value(std::optional<std::string_view> value);
std::optional<std::int64_t> read_credit_header(const util::HttpResponse& response, std::string_view name);
// "x-provider", trimmed; nothing when empty or unreadable.
std::optional<std::string> read_provider_header(const util::HttpResponse& response);

// The reply body as text (invalid UTF-8 replaced). A body that failed to
// arrive whole is an error naming why, the cap among them ("Failed reading
// cloud reply: reply body exceeds 4194304 bytes"), never an empty text that a
// JSON reader would then call cut off.
Result<std::string> cloud_body_text(const util::HttpResponse& response);

}  // namespace vantrel::cloud_client
