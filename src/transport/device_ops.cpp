/*
 * Runs the clock's audio test, chime, cloud firmware pull and voice reset over whichever route the
 * caller's ClockRoute allows. The audio test supplies a USB and a LAN callable and leaves their
 * order to usb_then_lan. The firmware pull walks the two routes itself because it words its own
 * errors, while the chime and the voice reset hand a finished request to a shared sender. No state
 * is kept between calls.
 */
#include "transport/device_ops.hpp"

#include "transport/clock_mcp.hpp"
#include "transport/usb/serial_port.hpp"
#include "transport/clock_replies.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

// Trims and lowercases before matching, so " Voice " gives "voice". Text that matches neither
// known name, including empty text, falls back to "full", so the request carries one of three
// modes.
std::string audio_test_mode(std::string_view kind) {
    const std::string mode = util::ascii_lower(util::trim_unicode(kind));
    if (mode == "voice" || mode == "signature") return mode;
    return "full";
}

Result<ClockCommandResult> run_clock_audio_test(const ClockLinkContext& ctx, const ClockRoute& route,
                                                std::string_view kind) {
    const std::string mode = audio_test_mode(kind);
    auto usb_leg = [&]() -> Result<ClockCommandResult> {
        const Json request{{"action", "audio_test"}, {"mode", mode}};
        VANTREL_TRY(auto usb, usb::usb_mcp_request_2500ms(ctx, route.preferred_port, request));
        // A completed USB exchange can still carry a refusal, so the reply is checked before
        // success is reported.
        if (reply_says_not_ok(usb.reply)) return clock_refusal_error(usb.reply, "usb_audio_test_failed");
        return ClockCommandResult{true, "usb", "USB B64_MCP audio_test (" + mode + ") OK", std::move(usb.reply)};
    };
    auto lan_leg = [&]() -> Result<ClockCommandResult> {
        auto lan = lan::try_clock_http_candidates(ctx, route, "/api/v1/device/audio-test", Json{{"mode", mode}},
                                                  kAudioTestTimeoutMs);
        if (lan) return ClockCommandResult{true, "http", "HTTP /api/v1/device/audio-test (" + mode + ") OK",
                                           std::move(lan).value()};
        // A refusal is already worded "HTTP <code>: <body>" by the clock client.
        if (lan::clock_answered(lan.error())) return std::move(lan).error();
        // Reached when the error is not an answer from the clock; the underlying cause is replaced
        // by this fixed text.
        return make_error("HTTP /api/v1/device/audio-test failed");
    };
    return usb_then_lan(route, "usb_audio_test_join_err: ", usb_leg, lan_leg);
}

Result<ClockCommandResult> send_clock_chime(const ClockLinkContext& ctx, const ClockRoute& route,
                                            std::string_view kind) {
    // The match is exact and case-sensitive: "click" is sent as "ptt", while "Click" goes out
    // unchanged.
    const std::string sent = kind == "click" ? std::string("ptt") : std::string(kind);
    return send_clock_mcp(ctx, route, Json{{"action", "chime"}, {"kind", sent}});
}

Result<ClockCommandResult> trigger_ota_pull(const ClockLinkContext& ctx, const ClockRoute& route,
                                            std::string_view variant, std::string_view firmware_url) {
    // Both routes share this payload. Blank values are left out rather than sent empty, so two
    // blank arguments give {}.
    Json payload = Json::object();
    if (const auto v = util::trim_unicode(variant); !v.empty()) payload["variant"] = std::string(v);
    if (const auto u = util::trim_unicode(firmware_url); !u.empty()) payload["url"] = std::string(u);

    // As the swap and the power actions: with no port the USB route fails
    // with its own text, not the serial link's.
    if (route.mode == TransportMode::usb && !usb::usb_port_available(route.preferred_port))
        return make_error("USB ota_pull failed");
    if (route_allows_usb(route)) {
        Json request = payload;
        // The action goes only into the USB copy, because on the LAN the path already names the
        // operation.
        request["action"] = "ota_pull";
        auto usb = send_clock_mcp(ctx, usb_only(route), request);
        // In mode "usb" this result is final, success or failure. In another mode a failure is
        // dropped and the LAN is tried next.
        if (usb || route.mode == TransportMode::usb) return usb;
    }
    auto lan = lan::try_clock_http_candidates(ctx, route, "/api/system/ota-pull", payload, kOtaPullLanTimeoutMs);
    if (!lan) return make_error("HTTP /api/system/ota-pull failed");
    return ClockCommandResult{true, "http", "已下发云端拉取指令: " + std::string(variant), std::move(lan).value()};
}

Result<ClockCommandResult> clear_clock_voice_state(const ClockLinkContext& ctx, const ClockRoute& route) {
    // The USB action and the LAN path describe the same operation and must be changed together;
    // the LAN request carries an empty object.
    return send_mcp_command_to_clock(ctx, route, "已确认并清除设备语音状态", Json{{"action", "voice_clear"}},
                                     "/api/v1/agent/voice/clear", Json::object(), kVoiceClearTimeoutMs);
}

}  // namespace vantrel::transport
