#pragma once
// Playing an audio scene for one event: the chime rendered and sent, the text
// to speak (a phrase, the event's text or a model's short summary) spoken in
// the voice of the character bound to the agent, delivered to the clock as
// one clip or as a stream of segments, and this machine's speaker as the
// fallback. Nothing fails outward: every problem ends up in `detail`.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/audio/audio_scene.hpp"
#include "media/pcm.hpp"
#include "platform/event_sink.hpp"
#include "runtime/runtime.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "transport/link/device_state.hpp"
#include "transport/ops/audio/speech_delivery.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::audio {

struct AudioSceneOutcome {
    std::string detail;
    std::optional<std::string> voice_used;
    std::optional<std::string> text_used;
    std::optional<std::string> chime_used;
    bool played_on_clock = false;
    bool played_on_mac = false;

    bool operator==(const AudioSceneOutcome&) const = default;
};

// Waits out a delivered clip's playing time; empty: a timer on the caller's
// executor.
using SceneSleeper = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

inline constexpr auto kSmartSummaryDeadline = std::chrono::seconds(6);
inline constexpr std::size_t kSceneTextMaxChars = 220;
inline constexpr std::size_t kSmartTaskTextMaxChars = 900;
inline constexpr std::string_view kSceneDisabledDetail = "Muted or scene disabled";
inline constexpr std::string_view kSegmentNotPlayableDetail = "TTS segment did not contain playable audio";

struct AudioSceneRequest {
    platform::EventSink app;
    std::shared_ptr<state::AppState> state;
    runtime::Runtime* runtime = nullptr;
    AudioScenePlan plan;
    settings::DesktopSettings settings;
    settings::DeviceConfigV1 config;
    transport::DeviceState clock;
    AudioEventKind kind = AudioEventKind::done;
    std::string agent;
    std::string summary;
    std::string risk_level;
    bool chime_only = false;
    bool deliver_to_clock = false;
    bool always_on_mac = false;
    bool mac_fallback = false;
    bool preview = false;
    std::optional<transport::VoiceTimingContext> timing;  // none: no timing lines
    SceneSleeper sleep;
    std::chrono::milliseconds smart_deadline = kSmartSummaryDeadline;
};

// Runs on the runtime: the blocking steps on its pool, the waits as timers.
boost::asio::awaitable<AudioSceneOutcome> play_audio_scene(AudioSceneRequest request);

// The same from a thread that may block (an asynchronous command).
AudioSceneOutcome play_audio_scene_blocking(AudioSceneRequest request);

// An event chime as 16 kHz samples at half level (name lower-cased first;
// an unknown name gives the double beep).
media::Pcm16 render_event_chime(std::string_view name);

// "cyber_ack", "double_beep", "radar_ping" and "amber_bell".
bool is_alert_chime(std::string_view name);

// The trimmed text in at most four slices, cut near sentence ends (see the
// targets in the implementation); CJK texts use shorter targets.
std::vector<std::string_view> split_speech_segments(std::string_view text);

// Whether a segmented done scene may go on: streaming on, done mode smart or
// content, nothing muted, the clock connected, awake and not recording.
bool can_stream_speech_segments(const state::AppState& state);

// With `local` set, a copy that speaks with the system's human voice; none
// without it.
std::optional<settings::DeviceConfigV1> local_ai_voice_config(const settings::DeviceConfigV1& config, bool local);

// The fixed sentence spoken when no summary could be written.
std::string_view smart_fallback_text(AudioEventKind kind, std::string_view language);

// How long the clock plays a clip: 125 us per byte after the 4-byte header.
std::chrono::microseconds clip_playing_time(std::size_t clip_bytes);

}  // namespace vantrel::app::audio
