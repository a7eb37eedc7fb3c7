// Local playback queue and its stop, with a fake player that records its
// arguments and then waits to be stopped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/audio_player.hpp"
#include "platform/local_playback.hpp"
#include "transport/usb_test_support.hpp"

namespace vantrel::platform {
namespace {

using namespace std::chrono_literals;

class FakePlayer {
public:
    // `seconds`: how long each "playback" lasts unless stopped.
    explicit FakePlayer(int seconds) {
        script_ = folder_.root() / "fake-play";
        log_ = folder_.root() / "played.log";
        std::ofstream(script_) << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log_.string() << "'\nexec sleep "
                               << seconds << "\n";
        ::chmod(script_.c_str(), 0700);
        platform::set_audio_player_tools({script_.string(), ""});
    }
    ~FakePlayer() { platform::set_audio_player_tools({}); }

    std::vector<std::string> played() const {
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool wait_for_plays(std::size_t n) const {
        const auto give_up = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < give_up) {
            if (played().size() >= n && local_playback_active()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::filesystem::path file(const std::string& name) const {
        auto p = folder_.root() / name;
        std::ofstream(p) << "RIFF";
        return p;
    }

private:
    ::vantrel::testing::UsbFolder folder_;  // a private scratch folder
    std::filesystem::path script_;
    std::filesystem::path log_;
};

TEST(LocalPlayback, VolumeTextBecomesAPercentage) {
    const std::pair<const char*, unsigned> cases[] = {
        {"1", 100}, {"0.75", 75}, {"0.5", 50}, {" 0.333 ", 33}, {"0", 0}, {"-2", 0}, {"4", 100},
        {"", 100}, {"loud", 100}, {"0.5x", 100}, {"--help", 100}, {"nan", 100}, {"1e-3", 100},
    };
    for (const auto& [text, pct] : cases) EXPECT_EQ(playback_volume_percent(text), pct) << text;
}

TEST(LocalPlayback, PlaysTheQueueInOrder) {
    FakePlayer player(0);
    const auto a = player.file("a.wav"), b = player.file("b.wav");
    play_file_afplay({a, b}, "0.75", playback_generation());
    EXPECT_EQ(player.played(), (std::vector<std::string>{"-v 0.750 " + a.string(), "-v 0.750 " + b.string()}));
    EXPECT_FALSE(local_playback_active());
}

TEST(LocalPlayback, StopEndsThePlayingFileAndTheQueue) {
    FakePlayer player(30);
    const auto a = player.file("a.wav"), b = player.file("b.wav");
    auto done = std::async(std::launch::async, [&] { play_file_afplay({a, b}, "1", playback_generation()); });
    ASSERT_TRUE(player.wait_for_plays(1));
    stop_local_playback();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(player.played(), (std::vector<std::string>{"-v 1.000 " + a.string()}));
    EXPECT_FALSE(local_playback_active());
}

TEST(LocalPlayback, StopWithoutPlayerOnlyRaisesTheGeneration) {
    FakePlayer player(0);
    const auto before = playback_generation();
    stop_local_playback();
    EXPECT_EQ(playback_generation(), before + 1);
    // A queue filled before the stop plays nothing.
    play_file_afplay({player.file("a.wav")}, "1", before);
    EXPECT_TRUE(player.played().empty());
}

TEST(LocalPlayback, UnstartablePlayerIsSkipped) {
    platform::set_audio_player_tools({"/nonexistent/play", "/nonexistent/paplay"});
    play_file_afplay({"/tmp/x.wav"}, "1", playback_generation());
    EXPECT_FALSE(local_playback_active());
    platform::set_audio_player_tools({});
}

}  // namespace
}  // namespace vantrel::platform
