#pragma once
// Speech clips to the clock: the route choice (USB first when the mode allows
// it, the LAN otherwise or after a USB failure), the USB staging of one clip
// (tts_begin, 600-byte tts_chunk pieces, tts_play), the cutting of long clips
// into pieces that decode to the same samples, and the voice-timing trace.
//
// Everything here blocks; callers run it on the blocking pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

using DeliveryInstant = std::chrono::steady_clock::time_point;

// ---- Voice-timing trace ----

// Attached by a voice pipeline to the work it does for one utterance, so each
// step can report how long it took since the pipeline began.
struct VoiceTimingContext {
    DeliveryInstant start;
    std::uint64_t seq = 0;
    std::uint8_t part = 0;
};

// Makes `context` the calling thread's timing context for the scope's
// lifetime (nothing attached for none); the previous one comes back after.
class VoiceTimingScope {
public:
    explicit VoiceTimingScope(std::optional<VoiceTimingContext> context);
    ~VoiceTimingScope();
    VoiceTimingScope(const VoiceTimingScope&) = delete;
    VoiceTimingScope& operator=(const VoiceTimingScope&) = delete;

private:
    std::optional<VoiceTimingContext> previous_;
};

// The calling thread's timing context, if any.
std::optional<VoiceTimingContext> current_voice_timing();

// "[Vantrel VoiceTiming] seq=.. part=.. event_ms=.. stage=.. <detail>\n";
// event_ms is whole milliseconds from the context's start to `now`.
std::string format_voice_timing_line(const VoiceTimingContext& context, std::string_view stage,
                                     std::string_view detail, DeliveryInstant now);
// Writes that line for now to standard error.
void write_voice_timing_line(const VoiceTimingContext& context, std::string_view stage, std::string_view detail);
// Writes it for the calling thread's context; nothing without one.
void voice_timing_trace(std::string_view stage, std::string_view detail);

// Whole milliseconds from `from` to `to`, truncated; 0 when `to` is earlier.
std::int64_t whole_ms(DeliveryInstant from, DeliveryInstant to);

// ---- Delivery ----

struct PartnerClipSeq {
    std::uint64_t value = 0;
};
struct LocalTalkSeq {
    std::uint64_t value = 0;
};
// None, the assistant turn's partner-clip number, or a local-talk number.
using ClipSequence = std::variant<std::monostate, PartnerClipSeq, LocalTalkSeq>;

struct ClipDeliveryRequest {
    ClipSequence sequence;
    DeliveryInstant not_before{};  // playback must not start before this
    ClockLinkContext ctx;
    ClockRoute route;
    std::vector<std::uint8_t> clip;  // ClockAdpcmClip bytes
};

inline constexpr std::size_t kTtsChunkBytes = 600;
inline constexpr std::int64_t kTtsStepWaitMs = 1200;
inline constexpr std::int64_t kTtsPlayWaitMs = 1500;
inline constexpr std::int64_t kTtsLanTimeoutMs = 4000;
inline constexpr std::string_view kTtsAdpcmPath = "/api/v1/agent/tts-adpcm";
// Pause after a piece's playing time before the next piece of a long clip.
inline constexpr std::chrono::milliseconds kPieceGap{450};

// Delivers a clip of any length: one that fits goes unchanged; a longer one
// is cut into balanced pieces delivered one after another, each not before
// the previous one has finished playing. The first failure ends the run.
Result<ClockCommandResult> prepare_clock_adpcm_clips(DeliveryInstant not_before, const ClockLinkContext& ctx,
                                                     const ClockRoute& route, std::span<const std::uint8_t> clip);

// When the piece after one that succeeded at `success` may start playing.
DeliveryInstant next_piece_not_before(DeliveryInstant success, std::size_t piece_bytes);

// One clip (at most 262144 bytes) by the request's route. The clock's
// rejection of the speech over USB is final; in mode automatic any other USB
// failure falls back to the LAN.
Result<ClockCommandResult> deliver_clip_to_clock(const ClipDeliveryRequest& request);

// The USB transaction that stages and plays one clip. `timing` is the
// delivering task's context, carried over explicitly.
Result<ClockCommandResult> run_usb_tts_worker(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_usb_port,
                                              const ClipSequence& sequence, std::span<const std::uint8_t> clip,
                                              DeliveryInstant not_before, DeliveryInstant delivery_start,
                                              std::optional<VoiceTimingContext> timing);

}  // namespace vantrel::transport
