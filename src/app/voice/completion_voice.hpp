#pragma once
// The clock's spoken completion voice kept in step with its configuration:
// its identity, the voice sync itself (rendered at most once per voice
// identity, delivered as a clip or, on firmware with built-in voices, as a
// configuration that selects one), and a new completion voice made on
// request.
#include <cstdint>
#include <string>
#include <string_view>

#include "state/completion_voice_record.hpp"
#include "platform/event_sink.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "transport/link/device_state.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::voice {

// Firmware from this version on speaks built-in voices itself.
inline constexpr std::uint32_t kBuiltinVoiceFirmware[3] = {2, 4, 1};

// The identity of the completion voice: the clock language and the custom
// text (normalised and trimmed here), the normalised sound mode and voice
// engine, and the trimmed system voice, cloud voice and provider, joined by
// "|". Equal keys speak the same completion voice.
std::string completion_voice_key(const settings::DeviceConfigV1& config, std::string_view language,
                                 std::string_view custom_text);
// The key of the record's own clock language and completion text.
std::string own_completion_voice_key(const settings::DeviceConfigV1& config);

// The completion phrase is spoken when a task ends: `on_done_mode` exactly
// "phrase" and a sound mode that is not mechanical.
bool uses_completion_phrase(const settings::DeviceConfigV1& config);

// Whether the clock speaks `text` in its own built-in voice, so that only the
// choice of voice needs to travel: firmware with built-in voices (the
// version the clock reported, else the configuration's), human speech in a
// built-in system voice, and the completion phrase itself.
bool clock_speaks_builtin_voice(const transport::DeviceState& state, const settings::DeviceConfigV1& config,
                                std::string_view text);

// Brings the clock's completion voice for `language` and `custom_text` up to
// date. Syncs never overlap (the second waits for the first, then normally
// finds its rendering or the voice already on the clock). Without `force`, a
// voice the clock holds is answered "cached" without any traffic, and a
// rendering of the same identity is reused. Fails only when no voice could
// be made; a failed delivery comes back as a record without `via`. Blocks:
// call it from a pool task.
Result<state::CompletionVoiceSync> sync_completion_voice(std::string_view language, std::string_view custom_text,
                                                         state::AppState& state,
                                                         const settings::DesktopSettings& settings,
                                                         const settings::DeviceConfigV1& config, bool force);

struct PoeticVoicePush {
    state::CompletionVoiceSync made;
    settings::DeviceConfigV1 stored;  // the configuration with the voice's language and line
    bool played_on_mac = false;
    bool played_on_clock = false;
};

// Renders and delivers the completion voice afresh, stores its language and
// line in the configuration (announced), and can play it here and test it
// on the clock (older firmware gets the clip as speech). Fails only when no
// voice could be made.
Result<PoeticVoicePush> push_poetic_voice(state::AppState& state, const platform::EventSink& app,
                                          const std::string& lang, const std::string& custom_text, bool preview_here,
                                          bool test_on_clock);

}  // namespace vantrel::app::voice
