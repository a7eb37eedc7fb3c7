#pragma once
// The note card: a picture the page sends to the clock. USB first, the LAN
// otherwise or after a USB failure in mode "auto". Blocking; run it on the
// blocking pool.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::string_view kRichCardPath = "/api/v1/agent/rich-card";
inline constexpr std::int64_t kRichCardLanTimeoutMs = 2500;

// The card's content sequence for a wall-clock time in whole seconds since
// the epoch: that number, or 1 for a clock that reads before 1970.
std::uint64_t rich_card_content_seq(std::int64_t unix_seconds);

// USB (usb_rich_card_push, with its notification fallback), then in any mode
// but "usb" the LAN as one POST of the bytes. Every LAN failure is
// "HTTP /api/v1/agent/rich-card failed".
Result<ClockCommandResult> push_rich_card(const ClockLinkContext& ctx, const ClockRoute& route,
                                          std::span<const std::uint8_t> rle, std::uint32_t width,
                                          std::uint32_t height, std::uint64_t content_seq,
                                          std::string_view title_fallback);

}  // namespace vantrel::transport
