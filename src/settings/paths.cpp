/*
 * Builds the locations of the data directory and its files by joining names onto the home
 * directory, touching no disk to do so; only the clip size query looks at files. No result is kept
 * here, so each call goes through the environment lookup again.
 */
#include "settings/paths.hpp"

#include "platform/env.hpp"
#include "util/path_metadata.hpp"

namespace vantrel::settings {

fs::path home_dir() {
    if (auto home = platform::env_var("HOME")) return fs::path(*home);
    if (auto profile = platform::env_var("USERPROFILE")) return fs::path(*profile);
    if (auto tmp = platform::env_var("TMPDIR")) return fs::path(*tmp);
    return fs::path("/tmp");
}

fs::path app_data_dir() { return home_dir() / ".vantrel"; }

fs::path recordings_dir() { return app_data_dir() / "recordings"; }
fs::path minutes_dir() { return app_data_dir() / "minutes"; }

fs::path signature_sound_cache_path() { return app_data_dir() / "signature_sound_latest.adpcm"; }

fs::path poetic_voice_cache_path() { return app_data_dir() / "poetic_voice_latest.adpcm"; }

ClipCacheSizes clip_cache_sizes() {
    // An empty cache file reports 0, while an absent one reports no value, so callers can tell the
    // two apart.
    auto size_of = [](const fs::path& path) -> std::optional<std::uint64_t> {
        auto meta = util::path_metadata(path);
        if (!meta) return std::nullopt;
        return meta->len;
    };
    return {size_of(signature_sound_cache_path()), size_of(poetic_voice_cache_path())};
}

}  // namespace vantrel::settings
