#pragma once
// The LAN-link client: a second HTTP client that serves only the sealed
// local-talk link and the clock's LAN state endpoint, reaches only addresses
// that parse_clock_lan_address passed, and reads replies of at most 8192
// bytes. All calls block; run them on the blocking pool.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "transport/lan/clock_url.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport::lan {

struct LanLink;

inline constexpr std::int64_t kLanLinkConnectTimeoutMs = 3000;
inline constexpr std::int64_t kLanLinkRequestTimeoutMs = 4000;
inline constexpr std::size_t kLanLinkReplyMaxBytes = 8192;

// No proxy, no redirects, replies capped at kLanLinkReplyMaxBytes.
util::HttpClientOptions lan_link_client_options();

// The LAN-link client, or "Clock LAN client unavailable".
Result<std::shared_ptr<util::HttpClient>> clock_lan_client(const LanLink& ctx);

// Reads a LAN-link reply: 2xx, at most 8192 bytes, JSON. Errors: "Clock LAN
// request rejected (HTTP <code>)", "Clock LAN reply exceeds the size limit",
// "Incomplete clock LAN reply", "Invalid clock LAN reply".
Result<util::Json> read_clock_lan_reply(const util::HttpResponse& reply);

// 32 lower-case hex digits as 16 bytes.
std::optional<std::array<std::uint8_t, 16>> parse_lan_challenge(std::string_view text);

// GET of the clock's LAN state endpoint on the LAN-link client. Errors:
// "Invalid clock LAN address", "Clock LAN status unavailable", and those of
// read_clock_lan_reply.
Result<util::Json> clock_lan_state(const util::HttpClient& client, const ClockUrl& base, std::int64_t timeout_ms);

}  // namespace vantrel::transport::lan
