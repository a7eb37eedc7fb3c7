#pragma once
// The custom avatar onto the clock: the 88x88 picture in PackBits16 RGB565
// form over USB in 384-byte chunks, or as one body to the clock's LAN API
// (mode usb: USB only; mode http: the LAN only; automatic: USB first, the LAN
// after a USB failure). The bytes are forwarded as the page encoded them.
//
// Blocking; run it on the blocking pool.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::string_view kCustomAvatarPath = "/api/v1/agent/custom-avatar";
inline constexpr std::int64_t kCustomAvatarLanTimeoutMs = 3500;

// "X-Avatar-Name" (the name when every byte is printable ASCII, else
// "custom"), "X-Avatar-Name-B64" (always), "X-Avatar-Width" and
// "X-Avatar-Height" ("88"), in this order.
std::vector<util::HttpHeader> custom_avatar_headers(std::string_view avatar_name);

// The upload by the route. Errors: the USB text in mode usb (a lost worker
// as "usb_avatar_join_err: <text>"), else
// "HTTP /api/v1/agent/custom-avatar failed".
Result<ClockCommandResult> upload_custom_avatar_to_clock(const ClockLinkContext& ctx, const ClockRoute& route,
                                                         std::span<const std::uint8_t> rle,
                                                         std::string_view avatar_name);

}  // namespace vantrel::transport
