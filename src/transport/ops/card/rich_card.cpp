/*
 * Sends a picture that is already RLE-encoded. Over USB the size, sequence number and fallback
 * title go along with the bytes; the LAN request carries just the bytes and two headers, so there
 * the width and height serve only the result text.
 */
#include "transport/ops/card/rich_card.hpp"

#include <algorithm>

#include "transport/lan/clock_http.hpp"
#include "transport/ops/uploads/uploads.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

std::uint64_t rich_card_content_seq(std::int64_t unix_seconds) {
    // The sign is tested before the cast, because -5 would otherwise become a huge unsigned
    // number. The result is never 0.
    return unix_seconds > 0 ? static_cast<std::uint64_t>(unix_seconds) : 1;
}

Result<ClockCommandResult> push_rich_card(const ClockLinkContext& ctx, const ClockRoute& route,
                                          std::span<const std::uint8_t> rle, std::uint32_t width,
                                          std::uint32_t height, std::uint64_t content_seq,
                                          std::string_view title_fallback) {
    return usb_then_lan(
        route, "usb_rich_join_err: ",
        [&] { return usb_rich_card_push(ctx, route.preferred_port, rle, width, height, content_seq, title_fallback); },
        [&]() -> Result<ClockCommandResult> {
            const std::vector<util::HttpHeader> headers{{"X-Session-Id", "default"},
                                                        {"X-Content-Seq", std::to_string(content_seq)}};
            // A view of the caller's bytes, not a copy, so `rle` must stay valid until the call
            // returns. The explicit length keeps zero bytes inside the picture from ending the
            // body.
            const std::string_view body(reinterpret_cast<const char*>(rle.data()), rle.size());
            auto reply = lan::post_clock_bytes(ctx, route, kRichCardPath, body, headers, kRichCardLanTimeoutMs);
            if (!reply) return make_error("HTTP /api/v1/agent/rich-card failed");
            return ClockCommandResult{true, "http",
                                      "富卡片已上屏 (" + std::to_string(width) + "x" + std::to_string(height) + ", " +
                                          std::to_string(rle.size()) + " B RLE)",
                                      std::move(reply).value()};
        });
}

}  // namespace vantrel::transport
