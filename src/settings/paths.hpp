#pragma once
// Where the data directory and the files every subsystem shares are.
#include <cstdint>
#include <filesystem>
#include <optional>

namespace vantrel::settings {

namespace fs = std::filesystem;

// HOME (an empty value counts), else USERPROFILE, else TMPDIR, else "/tmp".
fs::path home_dir();

// home_dir() / ".vantrel"; not created here.
fs::path app_data_dir();

// app_data_dir() / "recordings" (voice clips) and / "minutes" (notes); not
// created here.
fs::path recordings_dir();
fs::path minutes_dir();

// The last uploaded signature sound and completion voice, as clock clips.
fs::path signature_sound_cache_path();
fs::path poetic_voice_cache_path();

// The sizes of the two clip caches; a file whose metadata cannot be read
// counts as absent.
struct ClipCacheSizes {
    std::optional<std::uint64_t> signature;
    std::optional<std::uint64_t> voice;
};
ClipCacheSizes clip_cache_sizes();

}  // namespace vantrel::settings
