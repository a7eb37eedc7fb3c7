#pragma once
// The shell's own commands and the preview player they share.
#include <string>

#include "app/dispatcher.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::app {

CommandOutcome get_settings(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome save_desktop_settings(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome get_device_state(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome play_voice_clip(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome get_detected_system_locale(const CommandContext& ctx, const CommandArgs& args);

// Whether the preview player leaves the file in place (a stored voice clip)
// or removes it once playback ended (a file the caller made for it: at once
// when nothing plays or the player does not start).
enum class PreviewFile { keep, remove_after_playback };

// Plays a WAV file without waiting for the end; the player is reaped. Errors:
// "Recording file missing: <path>", "Failed launching afplay: <reason>".
Status play_preview_on_mac(const std::string& path, unsigned volume_pct, PreviewFile file = PreviewFile::keep);

// The playback volume of the clock configuration: 0 when muted, else the
// volume capped at 100.
unsigned preview_volume(const settings::DeviceConfigV1& config);

// Mirrors a settings change into the clock configuration. Gives whether any
// step applied (the configuration then needs a new timestamp, normalising,
// saving and announcing).
bool mirror_settings_into_device_config(const settings::DesktopSettings& old_settings,
                                        const settings::DesktopSettings& new_settings,
                                        settings::DeviceConfigV1& config);

void register_shell_commands(CommandTable& table);

}  // namespace vantrel::app
