#pragma once
// Hearing a scene from the hardware page, also for a configuration not saved
// yet: sample texts in the clock's language, played on the clock when it can
// play and on this machine otherwise.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio/audio_scene.hpp"
#include "platform/event_sink.hpp"
#include "runtime/runtime.hpp"
#include "settings/device_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::audio {

inline constexpr std::string_view kScenePreviewOffDetail = "Scene is set to off (silent)";
inline constexpr std::string_view kScenePreviewSilentDetail = "Volume is 0% (silent preview)";
inline constexpr std::string_view kScenePreviewFailed =
    "Audio scene preview failed (clock unreachable and local playback unavailable)";

// The preview's text for a kind, by normalize_clock_language of the language
// (English for any other).
std::string_view scene_sample_text(AudioEventKind kind, std::string_view language);

// The reply {"ok", "scene", "mode_applied", "played_on_clock",
// "played_on_mac", "voice_used", "text_used", "chime_used", "detail"}, or the
// refusal when nothing played although the volume is not 0. Blocking.
Result<util::OrderedJson> preview_audio_scene(const std::shared_ptr<state::AppState>& state, platform::EventSink app,
                                              runtime::Runtime& runtime, std::string_view scene,
                                              std::optional<settings::DeviceConfigV1> config);

}  // namespace vantrel::app::audio
