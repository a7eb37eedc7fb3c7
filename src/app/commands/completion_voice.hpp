#pragma once
// The clock's spoken completion voice kept in step with its configuration:
// the configuration save that also uploads the music clip and brings the
// voice up to date, the voice sync itself (rendered at most once per voice
// identity, delivered as a clip or, on firmware with built-in voices, as a
// configuration that selects one), and the command that makes a new
// completion voice on request.
#include <string_view>

#include "state/completion_voice_record.hpp"
#include "app/dispatcher.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::commands {

// Firmware from this version on speaks built-in voices itself.
inline constexpr std::uint32_t kBuiltinVoiceFirmware[3] = {2, 4, 1};

// The completion phrase is spoken when a task ends: `on_done_mode` exactly
// "phrase" and a sound mode that is not mechanical.
bool uses_completion_phrase(const settings::DeviceConfigV1& config);

// Brings the clock's completion voice for `language` and `custom_text` up to
// date. Syncs never overlap (the second waits for the first, then normally
// finds its rendering or the voice already on the clock). Without `force`, a
// voice the clock holds is answered "cached" without any traffic, and a
// rendering of the same identity is reused. Fails only when no voice could
// be made; a failed delivery comes back as a record without `via`. Blocks:
// call it from a pool task.
Result<state::CompletionVoiceSync> sync_completion_voice(std::string_view language, std::string_view custom_text,
                                                  state::AppState& state, const settings::DesktopSettings& settings,
                                                  const settings::DeviceConfigV1& config, bool force);

// `config` and `retryVoiceSync`: commits the configuration, uploads its music
// clip and syncs the completion voice; answers {"config", "completion_voice_pending",
// "completion_voice_error"}.
CommandOutcome device_config_save_with_audio(const CommandContext& ctx, const CommandArgs& args);

// `lang`, `customText`, `previewOnMac`, `testOnClock`: renders and delivers
// the completion voice afresh, stores its language and text in the
// configuration, and can play it here and on the clock.
CommandOutcome synthesize_and_push_poetic_voice(const CommandContext& ctx, const CommandArgs& args);

void register_completion_voice_commands(CommandTable& table);

}  // namespace vantrel::app::commands
