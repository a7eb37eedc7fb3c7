#pragma once
// Sound played on this machine without waiting for its end: WAV bytes or a
// staged file handed to the platform player; a background thread waits for
// the player and removes the file.
#include <cstdint>
#include <filesystem>
#include <span>

#include "util/result.hpp"

namespace vantrel::speech {

// Plays WAV bytes at `volume` (0..255, capped at 100). 43 bytes or fewer fail
// with "WAV payload too short"; volume 0 returns at once and writes nothing.
// Errors: "Failed staging WAV preview: {}", "Failed launching
// /usr/bin/afplay: {}". Returns once the player started.
Status play_wav_on_mac(std::span<const std::uint8_t> wav, std::uint8_t volume);

// Takes over `path`: plays it at `volume` and deletes it when the player
// ends (at once for volume 0, or when the player cannot start).
// Error: "Failed launching /usr/bin/afplay: {}".
Status afplay_thread(const std::filesystem::path& path, std::uint8_t volume);

}  // namespace vantrel::speech
