/*
 * Sounds WAV bytes in two steps: play_wav_on_mac stages them in a temporary file, then
 * afplay_thread takes the file over, starts the player and sees to its deletion on each path out.
 * A caller with its own staged file can enter at the second step.
 */
#include "speech/voice_playback.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/audio_player.hpp"
#include "util/fs.hpp"

namespace vantrel::speech {
namespace {

// The error_code overload keeps a failed removal from throwing; an exception leaving the detached
// thread would end the program.
void remove_quietly(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

}  // namespace

Status afplay_thread(const std::filesystem::path& path, std::uint8_t volume) {
    if (volume == 0) {
        remove_quietly(path);
        return {};
    }
    auto child = platform::start_audio_playback(path, std::min<unsigned>(volume, 100));
    if (!child) {
        remove_quietly(path);
        return make_error("Failed launching /usr/bin/afplay: " + child.error().text());
    }
    // The lambda owns the player and a copy of the path, since the caller's reference may be gone
    // before playback ends.
    std::thread([player = std::move(*child), path]() mutable {
        player.wait();
        remove_quietly(path);
    }).detach();
    return {};
}

Status play_wav_on_mac(std::span<const std::uint8_t> wav, std::uint8_t volume) {
    if (wav.size() <= 43) return make_error("WAV payload too short");
    if (volume == 0) return {};
    auto file = util::TempFile::create("pelk_play_", ".wav");
    if (!file) return make_error("Failed staging WAV preview: " + file.error().text());
    {
        std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(wav.data()), static_cast<std::streamsize>(wav.size()));
        // Closing flushes buffered bytes, so a late write error shows in the check below.
        out.close();
        if (!out) return make_error("Failed staging WAV preview: " + util::errno_text(errno != 0 ? errno : EIO));
    }
    return afplay_thread(file->release(), volume);
}

}  // namespace vantrel::speech
