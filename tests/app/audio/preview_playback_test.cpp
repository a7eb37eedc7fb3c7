// Previews on this machine: the clock configuration's volume, mute, a
// missing file and a player that does not start.
#include "app/audio/preview_playback.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/audio_player.hpp"
#include "support/app_fixture.hpp"
#include "support/fake_player.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::app::audio {
namespace {

using testing::AppFixture;

using testing::FakePlayer;

TEST(ShellCommands, PlayVoiceClipUsesTheClockVolume) {
    AppFixture f;
    FakePlayer player;
    auto wav = f.home.path() / "clip.wav";
    std::ofstream(wav) << "RIFF";

    auto missing = f.call("play_voice_clip", {{"wavPath", (f.home.path() / "none.wav").string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Recording file missing: " + (f.home.path() / "none.wav").string());

    f.state->device_config.change([](settings::DeviceConfigV1& c) {
        c.audio.muted = false;
        c.audio.volume_pct = 75;
    }, state::DeviceConfigStore::Stamp::keep);
    ASSERT_TRUE(f.call("play_voice_clip", {{"wavPath", wav.string()}}));
    ASSERT_TRUE(player.wait_for_plays(1));
    EXPECT_EQ(player.played(), std::vector<std::string>{"-v 0.750 " + wav.string()});
}

TEST(ShellCommands, PlayVoiceClipWhileMutedPlaysNothing) {
    AppFixture f;
    FakePlayer player;
    auto wav = f.home.path() / "clip.wav";
    std::ofstream(wav) << "RIFF";
    f.state->device_config.change([](settings::DeviceConfigV1& c) { c.audio.muted = true; }, state::DeviceConfigStore::Stamp::keep);
    ASSERT_TRUE(f.call("play_voice_clip", {{"wavPath", wav.string()}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(player.ran());
}

TEST(ShellCommands, PreviewFailsWhenNoPlayerStarts) {
    testing::TempHome home;
    auto wav = home.path() / "clip.wav";
    std::ofstream(wav) << "RIFF";
    testing::ScopedTools<platform::AudioPlayerTools> tools({"/nonexistent/play", "/nonexistent/paplay"});
    auto st = play_preview_on_mac(wav.string(), 50);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("Failed launching afplay: ", 0), 0u);
    EXPECT_EQ(platform::volume_factor_text(100), "1.000");
    EXPECT_EQ(platform::volume_factor_text(5), "0.050");
}

}  // namespace
}  // namespace vantrel::app::audio
