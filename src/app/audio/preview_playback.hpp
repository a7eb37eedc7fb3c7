#pragma once
// Sound previews on this machine: a WAV file played at the clock
// configuration's playback volume, without waiting for its end.
#include <string>

#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::app::audio {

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

}  // namespace vantrel::app::audio
