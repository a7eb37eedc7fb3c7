/*
 * Collects one clip as bytes, either over USB in pieces addressed by offset or over HTTP as one
 * body. pull_latest_voice_clip gives usb_then_lan the two legs, and `via` in the result records
 * which one delivered. The USB leg runs its whole pull inside one run_usb_transaction call; the
 * growing buffer is its progress marker, since its size is the next offset. Both legs hold the
 * clip to a minimum size before they report success.
 */
#include "transport/ops/audio/voice_pull.hpp"

#include <optional>

#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using util::Json;

constexpr std::string_view kVoiceClipPaths[] = {"/api/v1/agent/voice/clip.wav", "/api/v1/voice/clip.wav"};

// "total_bytes" when it is a positive integer.
std::optional<std::uint64_t> known_total(const Json& reply) {
    // Zero, a negative number, a fraction or a string all count as unknown, and the pull loop then
    // stops after the current piece.
    auto it = reply.find("total_bytes");
    if (it == reply.end()) return std::nullopt;
    std::uint64_t total = 0;
    if (it->is_number_unsigned()) total = it->get<std::uint64_t>();
    else if (it->is_number_integer() && it->get<std::int64_t>() > 0) total = static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (total == 0) return std::nullopt;
    return total;
}

}  // namespace

Result<std::vector<std::uint8_t>> usb_voice_pull(const usb::UsbLink& link, const usb::PreferredPort& preferred_port) {
    return usb::run_usb_transaction(link, [&]() -> Result<std::vector<std::uint8_t>> {
        VANTREL_TRY(std::string path, usb::open_usb_serial_port(link, preferred_port));
        (void)path;
        std::vector<std::uint8_t> clip;
        clip.reserve(8192);
        // Requests are counted, not pieces, so a piece that keeps failing to decode cannot loop
        // forever. 300 requests of 480 bytes reach 144000 bytes.
        for (int sent = 0; sent < kVoicePullMaxRequests;) {
            const Json request = {{"action", "voice_pull"}, {"max_bytes", kVoicePullPieceBytes}, {"offset", clip.size()}};
            ++sent;
            VANTREL_TRY(usb::UsbMcpReply reply, usb::usb_mcp_transaction(link, preferred_port, request, kVoicePullReplyWaitMs,
                                                               /*await_configuration=*/false));
            const Json& r = reply.reply;
            // A reply that is not an object ends the pull like a last piece.
            if (!r.is_object()) break;
            const std::optional<std::uint64_t> total = known_total(r);
            auto eof_it = r.find("eof");
            // Only an explicit false keeps the pull going; a missing or non-boolean "eof" counts
            // as the end.
            const bool eof = eof_it == r.end() || !eof_it->is_boolean() || eof_it->get<bool>();
            if (auto data = r.find("data"); data != r.end() && data->is_string() && !data->get_ref<const std::string&>().empty()) {
                // A piece that does not decode is skipped; the next request asks for it again.
                if (auto bytes = util::base64_decode(data->get_ref<const std::string&>())) {
                    // Tested before the insert, so the buffer stays within the limit even when a
                    // reply holds more than the max_bytes asked for.
                    if (clip.size() + bytes->size() > kMaxUsbVoiceClipBytes) return make_error("usb_voice_clip_too_large");
                    clip.insert(clip.end(), bytes->begin(), bytes->end());
                }
            }
            // With a total of 1000 and full pieces, the offsets are 0, 480 and 960; the last piece
            // brings 40 bytes and ends the loop.
            if (!total || eof || clip.size() >= *total) break;
        }
        if (clip.size() < kMinUsbVoiceClipBytes) return make_error("empty_usb_voice_clip");
        return clip;
    });
}

Result<VoiceClipPull> pull_latest_voice_clip(const ClockLinkContext& ctx, const ClockRoute& route) {
    auto usb_leg = [&]() -> Result<VoiceClipPull> {
        VANTREL_TRY(std::vector<std::uint8_t> clip, usb_voice_pull(ctx, route.preferred_port));
        return VoiceClipPull{"usb", std::move(clip)};
    };
    auto lan_leg = [&]() -> Result<VoiceClipPull> {
        for (const lan::ClockBaseUrl& base : lan::clock_base_url_candidates(ctx, route)) {
            for (std::string_view path : kVoiceClipPaths) {
                auto body = lan::read_lan_reply_body(ctx, base, path, kVoiceClipLanTimeoutMs);
                // A body under 44 bytes is treated like a failed request, and the walk moves on to
                // the next path or address.
                if (body && body->size() >= kMinLanVoiceClipBytes) return VoiceClipPull{"http", std::move(*body)};
            }
        }
        return make_error("HTTP /api/v1/agent/voice/clip.wav and /api/v1/voice/clip.wav failed");
    };
    return usb_then_lan(route, "usb_voice_join_err: ", usb_leg, lan_leg);
}

}  // namespace vantrel::transport
