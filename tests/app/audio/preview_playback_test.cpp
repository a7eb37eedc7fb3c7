// Previews on this machine: the clock configuration's volume, mute, a
// missing file and a player that does not start.
#include "app/audio/preview_playback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app_fixture.hpp"
#include "platform/audio_player.hpp"

namespace vantrel::app::audio {
namespace {

using testing::AppFixture;

// A player that records its arguments, one per line.
class FakePlayer {
public:
    // The directory belongs to the caller and has to exist for as long as the player is used,
    // since the script and its log are both written there.
    explicit FakePlayer(const std::filesystem::path& dir) : script_(dir / "fake-play"), log_(dir / "play.log") {
        std::ofstream(script_) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << log_.string() << "\n";
        // The temporary stream above closes the script at the end of its statement, so the file is
        // complete before it becomes executable and can be launched.
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
        // The second tool is a path that does not exist, so no real player on the machine can step
        // in for the script.
        platform::set_audio_player_tools({script_.string(), "/nonexistent/paplay"});
    }
    // The tool list is set for the whole process; left in place, it would point later tests at
    // this object's script.
    ~FakePlayer() { platform::set_audio_player_tools({}); }
    // The arguments once the player ran, or "" when it did not within the deadline.
    std::string wait_log(std::chrono::seconds deadline = std::chrono::seconds(10)) const {
        auto until = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(log_);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            // The shell's redirect creates the log before the first echo, so an empty file or a
            // half-written line means reading again.
            if (!text.empty() && text.back() == '\n') return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return "";
    }
    bool ran() const { return std::filesystem::exists(log_); }

private:
    std::filesystem::path script_, log_;
};

TEST(ShellCommands, PlayVoiceClipUsesTheClockVolume) {
    AppFixture f;
    FakePlayer player(f.home.path());
    auto wav = f.home.path() / "clip.wav";
    std::ofstream(wav) << "RIFF";

    auto missing = f.call("play_voice_clip", {{"wavPath", (f.home.path() / "none.wav").string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Recording file missing: " + (f.home.path() / "none.wav").string());

    // Mute is cleared explicitly, and 75 percent must reach the player as the factor 75 / 100,
    // written "0.750".
    f.state->device_config.change([](settings::DeviceConfigV1& c) {
        c.audio.muted = false;
        c.audio.volume_pct = 75;
    }, state::DeviceConfigStore::Stamp::keep);
    ASSERT_TRUE(f.call("play_voice_clip", {{"wavPath", wav.string()}}));
    // Polling the log keeps the test valid even if the command returns before the player has
    // written its arguments.
    EXPECT_EQ(player.wait_log(), "-v\n0.750\n" + wav.string() + "\n");
}

TEST(ShellCommands, PlayVoiceClipWhileMutedPlaysNothing) {
    AppFixture f;
    FakePlayer player(f.home.path());
    auto wav = f.home.path() / "clip.wav";
    std::ofstream(wav) << "RIFF";
    f.state->device_config.change([](settings::DeviceConfigV1& c) { c.audio.muted = true; }, state::DeviceConfigStore::Stamp::keep);
    ASSERT_TRUE(f.call("play_voice_clip", {{"wavPath", wav.string()}}));
    // An absence cannot be polled for, so a wrongly started player gets 200 ms to create its log.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(player.ran());
}

TEST(ShellCommands, PreviewFailsWhenNoPlayerStarts) {
    testing::TempHome home;
    auto wav = home.path() / "clip.wav";
    std::ofstream(wav) << "RIFF";
    platform::set_audio_player_tools({"/nonexistent/play", "/nonexistent/paplay"});
    auto st = play_preview_on_mac(wav.string(), 50);
    // The reset comes before the assertions because a failing ASSERT leaves the test at once and
    // would skip it.
    platform::set_audio_player_tools({});
    ASSERT_FALSE(st);
    // Searching backwards from position 0 makes this a prefix check; the reason after the colon is
    // left open.
    EXPECT_EQ(st.error().text().rfind("Failed launching afplay: ", 0), 0u);
    EXPECT_EQ(platform::volume_factor_text(100), "1.000");
    // Three decimals are kept for small volumes too: 5 / 100 gives "0.050".
    EXPECT_EQ(platform::volume_factor_text(5), "0.050");
}

}  // namespace
}  // namespace vantrel::app::audio
