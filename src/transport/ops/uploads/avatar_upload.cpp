/*
 * Sends the custom avatar to the clock by the given route. The USB leg hands the bytes to
 * usb_avatar_upload; the LAN leg posts them as one body, with the name and the size in headers.
 */
#include "transport/ops/uploads/avatar_upload.hpp"

#include <algorithm>
#include <string>

#include "transport/lan/clock_http.hpp"
#include "transport/ops/uploads/uploads.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {

namespace {

// A header value must never carry CR or LF (nor other control bytes); names
// outside printable ASCII travel only in the Base64 header.
bool is_printable_ascii(std::string_view text) {
    // An empty name passes, so it is sent as an empty header and not as "custom".
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 0x20 && u <= 0x7E;
    });
}

}  // namespace

// For "Mia" the plain header holds the name itself and the Base64 one "TWlh". A name with any
// non-ASCII character gives "custom" in the first, and only the second keeps it.
std::vector<util::HttpHeader> custom_avatar_headers(std::string_view avatar_name) {
    return {
        {"X-Avatar-Name", is_printable_ascii(avatar_name) ? std::string(avatar_name) : std::string("custom")},
        {"X-Avatar-Name-B64", util::base64_encode(avatar_name)},
        {"X-Avatar-Width", "88"},
        {"X-Avatar-Height", "88"},
    };
}

Result<ClockCommandResult> upload_custom_avatar_to_clock(const ClockLinkContext& ctx, const ClockRoute& route,
                                                         std::span<const std::uint8_t> rle,
                                                         std::string_view avatar_name) {
    auto usb_leg = [&] { return usb_avatar_upload(ctx, route.preferred_port, rle, avatar_name); };
    auto lan_leg = [&]() -> Result<ClockCommandResult> {
        // A view of the caller's bytes, not a copy, so `rle` must stay alive until the post
        // returns.
        const std::string_view body(reinterpret_cast<const char*>(rle.data()), rle.size());
        auto reply = lan::post_clock_bytes(ctx, route, kCustomAvatarPath, body, custom_avatar_headers(avatar_name),
                                           kCustomAvatarLanTimeoutMs);
        // The clock link's own text is not passed on.
        if (!reply) return make_error("HTTP /api/v1/agent/custom-avatar failed");
        return ClockCommandResult{true, "http",
                                  "自定义卡通形象已同步 (88×88, " + std::to_string(rle.size()) + " B RLE)",
                                  std::move(reply).value()};
    };
    return usb_then_lan(route, "usb_avatar_join_err: ", usb_leg, lan_leg);
}

}  // namespace vantrel::transport
