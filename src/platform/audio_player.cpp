/*
 * Picks a command-line player, builds its argument vector and spawns it, handing the child to the
 * caller. The tool names are shared settings, copied under a mutex so that each start works on its
 * own snapshot.
 */
#include "platform/audio_player.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "util/fs.hpp"

namespace vantrel::platform {
namespace {

std::mutex g_tools_mutex;
AudioPlayerTools g_tools;

}  // namespace

AudioPlayerTools audio_player_tools() {
    std::lock_guard lock(g_tools_mutex);
    return g_tools;
}

void set_audio_player_tools(AudioPlayerTools tools) {
    std::lock_guard lock(g_tools_mutex);
    g_tools = std::move(tools);
}

std::string volume_factor_text(unsigned volume_pct) {
    if (volume_pct > 100) volume_pct = 100;
    char buf[16];
    // Integer arithmetic only, so the separator is a point whatever the locale: 75 gives 0 and
    // 750, hence "0.750"; 5 gives "0.050"; 100 gives "1.000".
    std::snprintf(buf, sizeof buf, "%u.%03u", volume_pct / 100, (volume_pct % 100) * 10);
    return buf;
}

Result<ChildProcess> start_audio_playback(const std::filesystem::path& path, unsigned volume_pct) {
    // Capped before the scaling below: 100 * 65536 fits in 32 bits, and 75 becomes 49152.
    if (volume_pct > 100) volume_pct = 100;
    auto tools = audio_player_tools();
    // An absolute path can never be read as one of the player's options.
    std::error_code ec;
    auto file = std::filesystem::absolute(path, ec);
    if (ec) return make_error(ec.message());
    ProcessSpec spec;
    if (auto play = find_program(tools.play)) {
        spec.argv = {*play, "-v", volume_factor_text(volume_pct), file.string()};
    } else if (auto paplay = find_program(tools.paplay)) {
        // paplay's scale: 65536 is 100 %.
        spec.argv = {*paplay, "--volume=" + std::to_string(volume_pct * 65536u / 100u), file.string()};
    } else {
        return make_error(util::errno_text(ENOENT));
    }
    return ChildProcess::spawn(spec);
}

}  // namespace vantrel::platform
