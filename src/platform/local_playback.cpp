#include "platform/local_playback.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

#include "platform/audio_player.hpp"
#include "platform/process.hpp"
#include "util/text.hpp"

namespace vantrel::platform {
namespace {

std::atomic<std::uint64_t> g_generation{0};

// The running child is kept as a handle, not a bare pid: the handle signals
// only while the child is still ours and unreaped, so a stop can never hit a
// recycled process id.
struct PlayerSlot {
    std::mutex mutex;
    std::shared_ptr<platform::ChildProcess> child;  // set while one plays
};

PlayerSlot& player_slot() {
    static PlayerSlot slot;
    return slot;
}

}  // namespace

std::uint64_t playback_generation() { return g_generation.load(); }

unsigned playback_volume_percent(std::string_view volume) {
    const std::string_view text = util::trim_unicode(volume);
    double factor = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), factor,
                                           std::chars_format::fixed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(factor))
        return 100;
    if (factor <= 0) return 0;
    if (factor >= 1) return 100;
    return static_cast<unsigned>(std::lround(factor * 100.0));
}

void play_file_afplay(const std::vector<std::filesystem::path>& paths, std::string_view volume,
                      std::uint64_t generation) {
    const unsigned pct = playback_volume_percent(volume);
    PlayerSlot& slot = player_slot();
    for (const auto& path : paths) {
        if (g_generation.load() != generation) return;
        auto started = platform::start_audio_playback(path, pct);
        if (!started) continue;
        auto child = std::make_shared<platform::ChildProcess>(std::move(started).value());
        {
            std::lock_guard lock(slot.mutex);
            // A stop that came between the check above and the start must
            // still end this child.
            if (g_generation.load() != generation) {
                child->terminate();
                child->wait();
                return;
            }
            slot.child = child;
        }
        child->wait();
        {
            std::lock_guard lock(slot.mutex);
            if (slot.child == child) slot.child.reset();
        }
    }
}

void stop_local_playback() {
    g_generation.fetch_add(1);
    PlayerSlot& slot = player_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.child) {
        slot.child->terminate(15);
        slot.child.reset();
    }
}

bool local_playback_active() {
    PlayerSlot& slot = player_slot();
    std::lock_guard lock(slot.mutex);
    return slot.child != nullptr;
}

}  // namespace vantrel::platform
