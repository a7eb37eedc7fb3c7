// Local playback queue and its stop, with a fake player that records its
// arguments and then waits to be stopped.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "platform/audio_player.hpp"
#include "platform/local_playback.hpp"
#include "support/eventually.hpp"
#include "support/fake_player.hpp"
#include "support/files.hpp"

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

using vantrel::testing::FakePlayer;

// A file for the player in its private folder.
std::filesystem::path sound_file(const FakePlayer& player, const std::string& name) {
    auto p = player.dir() / name;
    vantrel::testing::write_file(p, "RIFF");
    return p;
}

// The player started `n` runs and the last is still going.
bool playing(const FakePlayer& player, std::size_t n) {
    // Polls, since the player starts on another thread. The count alone would also hold after the
    // nth run had ended, so local_playback_active() must be true in the same check.
    return vantrel::testing::eventually([&] { return player.played().size() >= n && local_playback_active(); });
}

TEST(LocalPlayback, VolumeTextBecomesAPercentage) {
    // Numbers are clamped to 0..1 and scaled, so 4 gives 100, -2 gives 0 and 0.333 gives 33 with
    // its spaces ignored. Text that is not a plain decimal falls back to full volume: 1e-3 gives
    // 100, not 0.
    const std::pair<const char*, unsigned> cases[] = {
        {"1", 100}, {"0.75", 75}, {"0.5", 50}, {" 0.333 ", 33}, {"0", 0}, {"-2", 0}, {"4", 100},
        {"", 100}, {"loud", 100}, {"0.5x", 100}, {"--help", 100}, {"nan", 100}, {"1e-3", 100},
    };
    for (const auto& [text, pct] : cases) EXPECT_EQ(playback_volume_percent(text), pct) << text;
}

TEST(LocalPlayback, PlaysTheQueueInOrder) {
    FakePlayer player;
    const auto a = sound_file(player, "a.wav"), b = sound_file(player, "b.wav");
    play_file_afplay({a, b}, "0.75", playback_generation());
    EXPECT_EQ(player.played(), (std::vector<std::string>{"-v 0.750 " + a.string(), "-v 0.750 " + b.string()}));
    EXPECT_FALSE(local_playback_active());
}

TEST(LocalPlayback, StopEndsThePlayingFileAndTheQueue) {
    // Each run lasts longer than the 10 s wait below, so finishing in time can only come from the
    // stop.
    FakePlayer player({.each = 30s});
    const auto a = sound_file(player, "a.wav"), b = sound_file(player, "b.wav");
    auto done = std::async(std::launch::async, [&] { play_file_afplay({a, b}, "1", playback_generation()); });
    // The worker reads the generation itself. A stop before that read would go unnoticed and the
    // queue would play on, so wait until the first file is running.
    ASSERT_TRUE(playing(player, 1));
    stop_local_playback();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(player.played(), (std::vector<std::string>{"-v 1.000 " + a.string()}));
    EXPECT_FALSE(local_playback_active());
}

TEST(LocalPlayback, StopWithoutPlayerOnlyRaisesTheGeneration) {
    FakePlayer player;
    const auto before = playback_generation();
    stop_local_playback();
    // Raised by one even with nothing playing, which leaves `before` out of date for the queue
    // below.
    EXPECT_EQ(playback_generation(), before + 1);
    // A queue filled before the stop plays nothing.
    play_file_afplay({sound_file(player, "a.wav")}, "1", before);
    EXPECT_TRUE(player.played().empty());
}

TEST(LocalPlayback, UnstartablePlayerIsSkipped) {
    vantrel::testing::ScopedTools<AudioPlayerTools> tools({"/nonexistent/play", "/nonexistent/paplay"});
    play_file_afplay({"/tmp/x.wav"}, "1", playback_generation());
    // A failed start must not leave playback marked as active.
    EXPECT_FALSE(local_playback_active());
}

}  // namespace
}  // namespace vantrel::platform
