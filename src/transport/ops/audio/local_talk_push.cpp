/*
 * Sends a spoken answer back to the clock that recorded the question. The target's type decides
 * the route: USB hands the clip to the ordinary speech delivery, while the LAN path runs its own
 * begin, segment and play steps over one link. The recording's sequence number goes out with each
 * request on both routes, and on the LAN a step must be acknowledged before the next is sent.
 */
#include "transport/ops/audio/local_talk_push.hpp"

#include <algorithm>
#include <chrono>

#include "transport/link/clock_replies.hpp"
#include "transport/lan/clock_lan_link.hpp"
#include "transport/lan/lan_link_client.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

namespace {

constexpr std::chrono::seconds kLanPushDeadline{45};
constexpr std::uint32_t kSampleRate = 16000;

// The ordinary speech delivery on the USB route, with the recording's seq on
// every request; only its failure text is passed on.
Status push_over_usb(const ClockLinkContext& ctx, std::string_view port_name, std::span<const std::uint8_t> clip,
                     std::uint64_t seq) {
    ClipDeliveryRequest request;
    request.sequence = LocalTalkSeq{seq};
    // Already due, so the clip plays as soon as it is staged.
    request.not_before = std::chrono::steady_clock::now();
    request.ctx = ctx;
    // The fixed USB mode keeps deliver_clip_to_clock from falling back to the LAN, where its
    // request would not carry the local-talk sequence.
    request.route.mode = TransportMode::usb;
    request.route.preferred_port = std::string(port_name);
    request.clip.assign(clip.begin(), clip.end());
    VANTREL_TRY_STATUS(deliver_clip_to_clock(request));
    return {};
}

Status push_over_lan(const LocalTalkLanTarget& target, const ClockLinkContext& ctx,
                     std::span<const std::uint8_t> clip, std::uint64_t seq) {
    VANTREL_TRY(lan::ClockLanLink link, lan::open_clock_lan_link(target.base_url, target.pairing_key, target.challenge,
                                                       ctx.lan_address_policy));
    if (target.local_talk_lan_ws) link.ws_slot = ctx.lan_ws_session;
    VANTREL_TRY(std::shared_ptr<util::HttpClient> client, lan::clock_lan_client(ctx));
    // The deadline is shared by all steps, not renewed for each. The largest clip takes 219
    // segments, so with begin and play 221 exchanges must fit into it.
    const lan::LanDeadline deadline{std::chrono::steady_clock::now() + kLanPushDeadline,
                               "LAN local talk reply transfer timed out"};

    const Json begin = {{"action", "tts_begin"}, {"sample_rate", kSampleRate}, {"seq", seq},
                        {"total_bytes", clip.size()}};
    VANTREL_TRY(Json begin_answer, lan::clock_lan_ws_exchange(link, *client, begin, &deadline));
    // The clock has to repeat the announced size; otherwise its buffer is not set up for this clip
    // and no segment goes out.
    if (!reply_flag_true(begin_answer, "ok") || !reply_count_is(begin_answer, "total_bytes", clip.size()))
        return make_error("Clock LAN audio buffer rejected the reply");

    for (std::size_t offset = 0; offset < clip.size(); offset += kLocalTalkLanSegmentBytes) {
        // The last segment carries the rest: 2500 bytes go out as 1200, 1200 and 100 at offsets 0,
        // 1200 and 2400.
        const auto segment = clip.subspan(offset, std::min(kLocalTalkLanSegmentBytes, clip.size() - offset));
        const Json request = {{"action", "tts_chunk"}, {"data", util::base64_encode(segment)},
                              {"offset", offset}, {"seq", seq}};
        VANTREL_TRY(Json answer, lan::clock_lan_ws_exchange(link, *client, request, &deadline));
        // The answer must name this segment's own offset and length, so a segment that is
        // misplaced or cut short stops the transfer before play.
        if (!reply_flag_true(answer, "ok") || !reply_count_is(answer, "offset", offset) ||
            !reply_count_is(answer, "bytes", segment.size()))
            return make_error("Clock LAN audio buffer rejected a reply segment");
    }

    const Json play = {{"action", "tts_play"}, {"seq", seq}};
    VANTREL_TRY(Json play_answer, lan::clock_lan_ws_exchange(link, *client, play, &deadline));
    // An "ok" alone does not count as playback; the clock must also report "playing" as true.
    if (!reply_flag_true(play_answer, "ok") || !reply_flag_true(play_answer, "playing"))
        return make_error("Clock LAN audio playback was rejected");
    return {};
}

// Both limits are inclusive. The lower one is the 4 bytes that next_piece_not_before leaves out of
// the playing time plus one byte of sound.
bool clip_size_fits(std::size_t n) { return n >= kLocalTalkReplyMinBytes && n <= kLocalTalkReplyMaxBytes; }

}  // namespace

Status push_local_talk_reply(const LocalTalkTarget& target, const ClockLinkContext& ctx,
                             std::span<const std::uint8_t> clip, std::uint64_t seq) {
    if (const auto* usb = std::get_if<LocalTalkUsbTarget>(&target)) {
        // A port name made of white space alone counts as missing, and the trimmed name is the one
        // used for the delivery.
        const std::string_view port = util::trim_unicode(usb->port);
        if (port.empty() || seq == 0) return make_error("Local talk requires a USB port and recording sequence");
        if (!clip_size_fits(clip.size()))
            return make_error("The local talk reply does not fit in the clock's clip buffer");
        return push_over_usb(ctx, port, clip, seq);
    }
    // The variant has two alternatives, so anything that is not USB is LAN; with a third one
    // std::get would throw here.
    const auto& lan = std::get<LocalTalkLanTarget>(target);
    if (seq == 0 || !clip_size_fits(clip.size()))
        return make_error("Invalid local talk recording sequence or reply size");
    return push_over_lan(lan, ctx, clip, seq);
}

}  // namespace vantrel::transport
