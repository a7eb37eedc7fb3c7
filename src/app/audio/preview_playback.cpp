#include "app/audio/preview_playback.hpp"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/audio_player.hpp"
#include "util/path_metadata.hpp"

namespace vantrel::app::audio {

unsigned preview_volume(const settings::DeviceConfigV1& config) {
    if (config.audio.muted) return 0;
    return std::min<unsigned>(config.audio.volume_pct, 100);
}

Status play_preview_on_mac(const std::string& path, unsigned volume_pct, PreviewFile file) {
    if (auto meta = util::path_metadata(path); !meta) return make_error("Recording file missing: " + path);
    const bool remove = file == PreviewFile::remove_after_playback;
    auto remove_file = [path] {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    };
    if (volume_pct == 0) {
        if (remove) remove_file();
        return {};
    }
    auto child = platform::start_audio_playback(path, volume_pct);
    if (!child) {
        if (remove) remove_file();
        return make_error("Failed launching afplay: " + child.error().text());
    }
    if (remove) {
        // The file goes once the player is done with it.
        std::thread([player = std::move(*child), remove_file]() mutable {
            player.wait();
            remove_file();
        }).detach();
    }
    // Otherwise the handle goes out of scope here: the player runs on and is
    // reaped in the background when it ends.
    return {};
}

}  // namespace vantrel::app::audio
