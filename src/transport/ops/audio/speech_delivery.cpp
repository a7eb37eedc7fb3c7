/*
 * Delivers ADPCM clips to the clock and has them played. A delivery tries USB if the route allows
 * it, staging the clip in acknowledged chunks and holding back the play command until its time,
 * and otherwise posts the whole clip over the LAN. Clips too large for one delivery are split and
 * sent in turn, each due after the one before should have finished. The voice-timing context is
 * kept per thread, read once when a delivery starts and then passed along as a value.
 */
#include "transport/ops/audio/speech_delivery.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "media/ima_adpcm.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/error_codes.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/exception_text.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

namespace vantrel::transport {

using util::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Each thread has its own value, empty at first, so a context set on one thread is not seen on
// another and has to be passed there explicitly.
thread_local std::optional<VoiceTimingContext> t_voice_timing;

void trace_with(const std::optional<VoiceTimingContext>& timing, std::string_view stage, std::string_view detail) {
    if (timing) write_voice_timing_line(*timing, stage, detail);
}

// Other kinds of sequence leave the request unchanged; a partner clip's number is added by the
// play step instead.
void add_local_talk_seq(Json& request, const ClipSequence& sequence) {
    if (const auto* lt = std::get_if<LocalTalkSeq>(&sequence)) request["seq"] = lt->value;
}

// The clock rejected the speech itself: its answer to a staged step was
// wrong, or it refused a speech action in its own words ("tts ..."). Such a
// clip is not offered again over the LAN.
bool is_final_usb_rejection(const Error& error) {
    if (error.code() == errc::kUsbTtsRejected) return true;
    const auto clock_text = usb::clock_rejection_text(error);
    // "tts_chunk " needs its own test because "tts " ends in a space and so does not match it.
    return clock_text && (clock_text->starts_with("tts ") || clock_text->starts_with("tts_chunk "));
}

Error tts_rejected(std::string_view step) {
    return make_error(errc::kUsbTtsRejected, "usb_hil_error:tts " + std::string(step) + " rejected");
}

// One staged step. A reply that is JSON the reader refuses is no answer the
// step can accept: the step was rejected.
Result<Json> tts_step(usb::UsbSerialPort& port, const Json& request, std::int64_t wait_ms, std::string_view step) {
    auto reply = usb::run_hil_mcp_exchange(port, request, wait_ms, false);
    // Only an unreadable reply becomes a rejection here. Other errors, such as a time-out, keep
    // their own code, so deliver_clip_to_clock may still try the LAN.
    if (!reply && usb::malformed_reply_text(reply.error())) return tts_rejected(step);
    return reply;
}

void sleep_until_instant(DeliveryInstant when) {
    if (Clock::now() < when) std::this_thread::sleep_until(when);
}

Result<ClockCommandResult> deliver_over_lan(const ClipDeliveryRequest& request, DeliveryInstant start,
                                            const std::optional<VoiceTimingContext>& timing) {
    // On this route one request both carries the clip and starts it, so the wait has to come
    // before the post; over USB it comes between staging and play.
    sleep_until_instant(request.not_before);
    const auto submit = Clock::now();
    // Counted from the start of the delivery, so it includes a failed USB attempt as well as the
    // wait above.
    trace_with(timing, "lan_submit", "before_submit_ms=" + std::to_string(whole_ms(start, submit)));

    std::vector<util::HttpHeader> headers{{"X-Audio-Codec", "ima-adpcm"}};
    // A local-talk sequence has no header here and is not sent on this route.
    if (const auto* partner = std::get_if<PartnerClipSeq>(&request.sequence))
        headers.push_back({"X-Partner-Clip-Seq", std::to_string(partner->value)});
    // A view of the clip's bytes, not a copy, so the request must stay alive until the blocking
    // post returns.
    const std::string_view body(reinterpret_cast<const char*>(request.clip.data()), request.clip.size());
    auto reply = lan::post_clock_bytes(request.ctx, request.route, kTtsAdpcmPath, body, headers, kTtsLanTimeoutMs);
    if (!reply) {
        // The clock client already words a refusal as "HTTP <code>: <body>".
        if (lan::clock_answered(reply.error())) return std::move(reply).error();
        // No clock answered, so the detail of the failure is replaced by this fixed text.
        return make_error("HTTP /api/v1/agent/tts-adpcm failed");
    }
    // A clock that takes the request but turns the clip down did not play it.
    if (reply_says_not_ok(*reply)) return clock_refusal_error(*reply, "device_returned_error");
    trace_with(timing, "lan_play_ack", "ack_ms=" + std::to_string(whole_ms(submit, Clock::now())));
    return ClockCommandResult{true, "http", "已推送 ADPCM 语音 (" + std::to_string(request.clip.size()) + " B)",
                              std::move(reply).value()};
}

}  // namespace

// ---- Voice-timing trace ----

VoiceTimingScope::VoiceTimingScope(std::optional<VoiceTimingContext> context) : previous_(t_voice_timing) {
    // The earlier value was saved before this line replaces it, and an empty context switches the
    // trace off for the scope.
    t_voice_timing = context;
}

// Scopes may nest, but they must end in reverse order and on the thread that opened them, or the
// wrong context is put back.
VoiceTimingScope::~VoiceTimingScope() { t_voice_timing = previous_; }

std::optional<VoiceTimingContext> current_voice_timing() { return t_voice_timing; }

std::int64_t whole_ms(DeliveryInstant from, DeliveryInstant to) {
    // Instants out of order give 0 instead of a negative time; otherwise fractions are cut, so 1.9
    // ms counts as 1.
    if (to <= from) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string format_voice_timing_line(const VoiceTimingContext& context, std::string_view stage,
                                     std::string_view detail, DeliveryInstant now) {
    std::string line = "[Vantrel VoiceTiming] seq=" + std::to_string(context.seq) +
                       " part=" + std::to_string(static_cast<unsigned>(context.part)) +
                       " event_ms=" + std::to_string(whole_ms(context.start, now)) + " stage=";
    line += stage;
    line += ' ';
    line += detail;
    line += '\n';
    return line;
}

void write_voice_timing_line(const VoiceTimingContext& context, std::string_view stage, std::string_view detail) {
    const std::string line = format_voice_timing_line(context, stage, detail, Clock::now());
    // One write per line, so lines of concurrent tasks do not interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void voice_timing_trace(std::string_view stage, std::string_view detail) {
    trace_with(t_voice_timing, stage, detail);
}

// ---- USB worker ----

Result<ClockCommandResult> run_usb_tts_worker(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_usb_port,
                                              const ClipSequence& sequence, std::span<const std::uint8_t> clip,
                                              DeliveryInstant not_before, DeliveryInstant delivery_start,
                                              std::optional<VoiceTimingContext> timing) {
    // Taken before the transaction begins, so acquire_ms covers waiting for the transaction as
    // well as opening the port.
    const auto worker_start = Clock::now();
    return usb::run_usb_transaction(ctx, [&]() -> Result<ClockCommandResult> {
        auto opened = usb::open_usb_serial_port(ctx, preferred_usb_port);
        if (!opened) return std::move(opened).error();
        const auto port_ready = Clock::now();
        trace_with(timing, "usb_ready",
                   "worker_ms=" + std::to_string(whole_ms(delivery_start, worker_start)) +
                       " acquire_ms=" + std::to_string(whole_ms(worker_start, port_ready)));

        // The lock is held until the worker returns, even while it sleeps until not_before.
        // Nothing else that takes this mutex can use the port between staging and play, but such
        // callers also wait for that long.
        std::lock_guard serial(ctx.serial_port->mutex);
        // The port was opened before the lock was taken, so it is checked again here.
        if (!ctx.serial_port->port || !ctx.serial_port->port->is_open()) return make_error("Serial disconnected");
        usb::UsbSerialPort& port = *ctx.serial_port->port;

        Json begin{{"action", "tts_begin"}, {"total_bytes", clip.size()}, {"sample_rate", 16000}};
        add_local_talk_seq(begin, sequence);
        VANTREL_TRY(Json begin_reply, tts_step(port, begin, kTtsStepWaitMs, "begin"));
        // The clock must confirm the exact clip size before any sound data is sent.
        if (!reply_flag_true(begin_reply, "ok") || !reply_count_is(begin_reply, "total_bytes", clip.size()))
            return tts_rejected("begin");
        const auto begin_ack = Clock::now();

        std::size_t chunks = 0;
        for (std::size_t offset = 0; offset < clip.size(); offset += kTtsChunkBytes) {
            const auto piece = clip.subspan(offset, std::min(kTtsChunkBytes, clip.size() - offset));
            Json chunk{{"action", "tts_chunk"}, {"offset", offset}, {"data", util::base64_encode(piece)}};
            add_local_talk_seq(chunk, sequence);
            VANTREL_TRY(Json reply, tts_step(port, chunk, kTtsStepWaitMs, "chunk"));
            // Each chunk has to be confirmed with its own offset and length before the next goes
            // out. A mismatch returns usb_tts_rejected, which also rules out the LAN for this
            // clip.
            if (!reply_flag_true(reply, "ok") || !reply_count_is(reply, "offset", offset) ||
                !reply_count_is(reply, "bytes", piece.size()))
                return tts_rejected("chunk");
            ++chunks;
        }
        const auto staged = Clock::now();
        // begin_ms and chunks_ms are the two parts of stage_ms; since each is cut to whole
        // milliseconds, their sum can be 1 below it.
        trace_with(timing, "usb_staged",
                   "stage_ms=" + std::to_string(whole_ms(port_ready, staged)) +
                       " begin_ms=" + std::to_string(whole_ms(port_ready, begin_ack)) +
                       " chunks_ms=" + std::to_string(whole_ms(begin_ack, staged)) +
                       " chunks=" + std::to_string(chunks));

        // Staged early, played on time: the clip waits on the clock.
        sleep_until_instant(not_before);
        // Read after the sleep, so ack_ms below measures the clock's answer and not the wait.
        const auto play_at = Clock::now();
        trace_with(timing, "usb_play_requested", "segment_wait_ms=" + std::to_string(whole_ms(staged, play_at)));

        Json play{{"action", "tts_play"}};
        if (const auto* partner = std::get_if<PartnerClipSeq>(&sequence)) play["partner_clip_seq"] = partner->value;
        add_local_talk_seq(play, sequence);
        VANTREL_TRY(Json play_reply, tts_step(port, play, kTtsPlayWaitMs, "play"));
        // Staging has succeeded by now, but the delivery counts only if the clock also reports
        // that it is playing.
        if (!reply_flag_true(play_reply, "ok") || !reply_flag_true(play_reply, "playing"))
            return tts_rejected("play");
        trace_with(timing, "usb_play_ack", "ack_ms=" + std::to_string(whole_ms(play_at, Clock::now())));
        return ClockCommandResult{true, "usb", "USB ADPCM 语音已提交 (" + std::to_string(clip.size()) + " B)",
                                  std::move(play_reply)};
    });
}

// ---- Delivery ----

Result<ClockCommandResult> deliver_clip_to_clock(const ClipDeliveryRequest& request) {
    const auto start = Clock::now();
    const ClockRoute& route = request.route;
    // Read here on the caller's thread, because both routes take the context as an argument and do
    // not look it up again.
    const std::optional<VoiceTimingContext> timing = current_voice_timing();

    if (route_allows_usb(route)) {
        // Stays empty if the worker throws, which tells an exception, with its text in "lost",
        // from a failure that the worker returned.
        std::optional<Result<ClockCommandResult>> usb;
        std::string lost;
        try {
            usb.emplace(run_usb_tts_worker(request.ctx, route.preferred_port, request.sequence, request.clip,
                                           request.not_before, start, timing));
        } catch (...) {
            lost = util::exception_text(std::current_exception());
        }
        if (usb) {
            if (usb->ok()) return std::move(*usb);
            // A refusal of the clip itself is final in every mode. Other failures, such as
            // usb_action_timeout, end the delivery only when the route is fixed to USB; otherwise
            // the LAN is tried next.
            if (is_final_usb_rejection(usb->error()) || route.mode == TransportMode::usb) return std::move(*usb);
        } else if (route.mode == TransportMode::usb) {
            // Only a route fixed to USB reports the exception; elsewhere its text is dropped and
            // the LAN gets its turn.
            return make_error("usb_tts_join_err: " + lost);
        }
    }
    return deliver_over_lan(request, start, timing);
}

DeliveryInstant next_piece_not_before(DeliveryInstant success, std::size_t piece_bytes) {
    // Two samples per code byte at 16 kHz: 125 microseconds per byte.
    const std::size_t codes = piece_bytes >= 4 ? piece_bytes - 4 : 0;
    return success + std::chrono::microseconds(static_cast<std::int64_t>(codes) * 125) + kPieceGap;
}

Result<ClockCommandResult> prepare_clock_adpcm_clips(DeliveryInstant not_before, const ClockLinkContext& ctx,
                                                     const ClockRoute& route, std::span<const std::uint8_t> clip) {
    ClipDeliveryRequest request;
    request.ctx = ctx;
    request.route = route;
    request.not_before = not_before;
    // A clip that fits goes out whole, without passing through the splitter.
    if (clip.size() <= media::kMaxClockClipBytes) {
        request.clip.assign(clip.begin(), clip.end());
        return deliver_clip_to_clock(request);
    }
    VANTREL_TRY(std::vector<media::ClockAdpcmClip> pieces, media::split_clock_adpcm_clip(clip));
    std::optional<Result<ClockCommandResult>> last;
    for (auto& piece : pieces) {
        // The size must be read before the move, since the moved-from piece no longer tells it and
        // the playing time below depends on it.
        const std::size_t piece_bytes = piece.size();
        request.clip = std::move(piece);
        auto delivered = deliver_clip_to_clock(request);
        // The first failure ends the series: later pieces are not sent, while those already
        // delivered are not taken back.
        if (!delivered) return delivered;
        // The playing time is counted from the moment the delivery succeeded. Only the play time
        // of the next piece is held back, so over USB it can be staged while this one still
        // sounds.
        request.not_before = next_piece_not_before(Clock::now(), piece_bytes);
        last.emplace(std::move(delivered));
    }
    // Reached only when the splitter returned no pieces, so nothing was delivered.
    if (!last) return make_error("Expected raw IMA-ADPCM with a nonempty payload");
    return std::move(*last);
}

}  // namespace vantrel::transport
