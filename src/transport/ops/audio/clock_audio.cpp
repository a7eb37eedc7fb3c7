/*
 * Runs the clock's audio test, plays a chime and clears the voice state. The audio test supplies
 * one function for each route and lets usb_then_lan run them, while the other two hand their
 * payload to shared senders. In the audio test, a reply that arrives counts as success only after
 * its body has been checked for a refusal.
 */
#include "transport/ops/audio/clock_audio.hpp"

#include "transport/link/clock_mcp.hpp"
#include "transport/usb/serial_port.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

std::string audio_test_mode(std::string_view kind) {
    const std::string mode = util::ascii_lower(util::trim_unicode(kind));
    if (mode == "voice" || mode == "signature") return mode;
    return "full";
}

Result<ClockCommandResult> run_clock_audio_test(const ClockLinkContext& ctx, const ClockRoute& route,
                                                std::string_view kind) {
    // Normalised once here, so both routes ask for the same test and the result text names the
    // mode that was really sent.
    const std::string mode = audio_test_mode(kind);
    // Both legs capture by reference, so they may run only while this call is still active.
    auto usb_leg = [&]() -> Result<ClockCommandResult> {
        const Json request{{"action", "audio_test"}, {"mode", mode}};
        VANTREL_TRY(auto usb, usb::usb_mcp_request_2500ms(ctx, route.preferred_port, request));
        if (reply_says_not_ok(usb.reply)) return clock_refusal_error(usb.reply, "usb_audio_test_failed");
        return ClockCommandResult{true, "usb", "USB B64_MCP audio_test (" + mode + ") OK", std::move(usb.reply)};
    };
    auto lan_leg = [&]() -> Result<ClockCommandResult> {
        auto lan = lan::try_clock_http_candidates(ctx, route, "/api/v1/device/audio-test", Json{{"mode", mode}},
                                                  kAudioTestTimeoutMs);
        if (lan) {
            // A busy clock answers 200 and says no in the body: nothing played.
            if (reply_says_not_ok(*lan)) return clock_refusal_error(*lan, "device_returned_error");
            return ClockCommandResult{true, "http", "HTTP /api/v1/device/audio-test (" + mode + ") OK",
                                      std::move(lan).value()};
        }
        // A refusal is already worded "HTTP <code>: <body>" by the clock client.
        if (lan::clock_answered(lan.error())) return std::move(lan).error();
        // Reached when no clock answered: the client's own error is replaced by this fixed text.
        return make_error("HTTP /api/v1/device/audio-test failed");
    };
    return usb_then_lan(route, "usb_audio_test_join_err: ", usb_leg, lan_leg);
}

Result<ClockCommandResult> send_clock_chime(const ClockLinkContext& ctx, const ClockRoute& route,
                                            std::string_view kind) {
    // The match is exact, unlike in audio_test_mode: "Click" or " click" is passed on unchanged.
    const std::string sent = kind == "click" ? std::string("ptt") : std::string(kind);
    return send_clock_mcp(ctx, route, Json{{"action", "chime"}, {"kind", sent}});
}

Result<ClockCommandResult> clear_clock_voice_state(const ClockLinkContext& ctx, const ClockRoute& route) {
    // The command is given in two forms: as an MCP action, and as an HTTP path whose body is an
    // empty object.
    return send_mcp_command_to_clock(ctx, route, "已确认并清除设备语音状态", Json{{"action", "voice_clear"}},
                                     "/api/v1/agent/voice/clear", Json::object(), kVoiceClearTimeoutMs);
}

}  // namespace vantrel::transport
