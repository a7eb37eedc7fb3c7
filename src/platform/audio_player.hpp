#pragma once
// Plays a sound file through the system's command-line player without waiting
// for the end: sox's `play`, or PulseAudio's `paplay` where sox is missing.
#include <filesystem>
#include <string>

#include "platform/process.hpp"
#include "util/result.hpp"

namespace vantrel::platform {

// Tool paths, a setting of the platform layer so tests can point them at fakes.
// A name without "/" is looked up in PATH.
struct AudioPlayerTools {
    std::string play = "play";
    std::string paplay = "paplay";
};
AudioPlayerTools audio_player_tools();
void set_audio_player_tools(AudioPlayerTools tools);

// Starts the player on `path` at `volume_pct` (0..100, capped) and gives the
// child; dropping the handle reaps it in the background. The error is the
// system's text of the failed start.
Result<ChildProcess> start_audio_playback(const std::filesystem::path& path, unsigned volume_pct);

// "0.750" for 75: the volume factor with exactly three decimals.
std::string volume_factor_text(unsigned volume_pct);

}  // namespace vantrel::platform
