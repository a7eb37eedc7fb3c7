// The scene preview through the command table: labels, the configuration it
// plays with (never stored), the silent answers and the refusals, against the
// clock simulator and the fake player.
#include <gtest/gtest.h>

#include <string>

#include "app/audio/scene_preview.hpp"
#include "platform/audio_player.hpp"
#include "settings/device_config.hpp"
#include "support/clock_command_rig.hpp"
#include "support/fake_player.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::app::audio {
namespace {

using nlohmann::json;
using settings::DeviceConfigV1;
using M = settings::EventSoundMode;

// The base is built without USB and routed to "http", and no clock is marked connected, so a
// preview here has only local playback to use. English, chime mode for all three scenes and 50%
// volume form a known audible start; a test then changes just the setting it is about.
struct PreviewRig : testing::ClockCommandRig {
    PreviewRig() : ClockCommandRig(/*with_usb=*/false) {
        route("http");
        app.state->device_config.change([](DeviceConfigV1& c) {
            c.system.ui_lang = "en";
            c.audio.on_done_mode = M::chime;
            c.audio.on_confirm_mode = M::chime;
            c.audio.on_notify_mode = M::chime;
            c.audio.volume_pct = 50;
        }, state::DeviceConfigStore::Stamp::keep);
    }
    // Goes through the command table by name, so argument decoding is tested along with the
    // preview itself, and hands back the reply already parsed.
    Result<json> preview(const json& args) { return call("preview_audio_scene_cmd", args); }
};

TEST(PreviewAudioSceneCmd, LabelsPickTheKind) {
    testing::FakePlayer player;
    struct Case {
        std::string scene;
        std::string label;
        std::string chime;
    };
    // Matching ignores case ("NOTIFY" gives "notify"), and an unknown or empty scene falls back to
    // "done". The done and notify scenes share the chime "done", so the label has to be checked as
    // well as the chime to tell them apart.
    const Case cases[] = {{"NOTIFY", "notify", "done"},
                          {"Confirm", "confirm", "double_beep"},
                          {"foo", "done", "done"},
                          {"", "done", "done"}};
    PreviewRig rig;
    // One fake player serves the whole loop, so the number to wait for is a running total: 1 after
    // the first case, 4 after the last.
    std::size_t plays = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scene);
        auto r = rig.preview({{"scene", c.scene}});
        ASSERT_TRUE(r) << r.error().text();
        ++plays;
        // Comparing the whole object also fails on an extra or missing member; the unused voice
        // and text must be present as null, not left out.
        EXPECT_EQ(*r, (json{{"ok", true},
                            {"scene", c.label},
                            {"mode_applied", "chime"},
                            {"played_on_clock", false},
                            {"played_on_mac", true},
                            {"voice_used", nullptr},
                            {"text_used", nullptr},
                            {"chime_used", c.chime},
                            {"detail", ""}}));
        EXPECT_TRUE(player.wait_for_plays(plays));
    }
    // The member order of the reply.
    auto raw = rig.app.call("preview_audio_scene_cmd", {{"scene", "notify"}});
    ASSERT_TRUE(raw);
    std::vector<std::string> keys;
    // nlohmann::json sorts its keys, so the comparisons above cannot see member order. The raw
    // reply text is parsed into ordered_json, which keeps the order as written.
    const auto ordered = nlohmann::ordered_json::parse(*raw);
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "scene", "mode_applied", "played_on_clock", "played_on_mac",
                                              "voice_used", "text_used", "chime_used", "detail"}));
    EXPECT_TRUE(rig.mcp_requests().empty());  // no clock seen: nothing sent to it
}

TEST(PreviewAudioSceneCmd, AMutedConfigurationPlaysAndIsNotStored) {
    testing::FakePlayer player;
    PreviewRig rig;
    const DeviceConfigV1 before = rig.stored_config();
    DeviceConfigV1 given = before;
    // Both values would show if taken literally: muted would silence the preview, and 200% would
    // ask the player for twice full volume. The preview plays anyway and the volume is capped,
    // reaching the player as "-v 1".
    given.audio.muted = true;
    given.audio.volume_pct = 200;
    auto r = rig.preview({{"scene", "notify"}, {"config", testing::config_json(given)}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["played_on_mac"], true);
    // Must be an ASSERT, because the next line indexes the first recorded play.
    ASSERT_TRUE(player.wait_for_plays(1));
    EXPECT_NE(player.played()[0].find("-v 1"), std::string::npos) << player.played()[0];
    // The configuration passed as an argument applies to that one call; the stored one must come
    // out unchanged.
    EXPECT_EQ(rig.stored_config(), before);
}

TEST(PreviewAudioSceneCmd, SilentAnswers) {
    testing::FakePlayer player;
    {
        PreviewRig rig;
        DeviceConfigV1 off = rig.stored_config();
        // With the mode off no chime is chosen at all, so chime_used is null, yet the answer is
        // still ok because silence is what was configured.
        off.audio.on_done_mode = M::off;
        auto r = rig.preview({{"scene", "done"}, {"config", testing::config_json(off)}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, (json{{"ok", true},
                            {"scene", "done"},
                            {"mode_applied", "off"},
                            {"played_on_clock", false},
                            {"played_on_mac", false},
                            {"voice_used", nullptr},
                            {"text_used", nullptr},
                            {"chime_used", nullptr},
                            {"detail", "Scene is set to off (silent)"}}));
    }
    {
        PreviewRig rig;
        // Here the silence comes from the stored configuration, as no config argument is passed.
        // Unlike mode off, the chime is still chosen and reported; it is just not played.
        rig.app.state->device_config.change([](DeviceConfigV1& c) { c.audio.volume_pct = 0; },
                                            state::DeviceConfigStore::Stamp::keep);
        auto r = rig.preview({{"scene", "notify"}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["played_on_mac"], false);
        EXPECT_EQ((*r)["played_on_clock"], false);
        EXPECT_EQ((*r)["chime_used"], "done");
        EXPECT_EQ((*r)["detail"], "Volume is 0% (silent preview)");
    }
    // Checked after both blocks, since the player outlives both rigs and so covers both silent
    // answers.
    EXPECT_FALSE(player.ran());
}

TEST(PreviewAudioSceneCmd, NothingPlayedIsRefused) {
    // Paths that do not exist make local playback unavailable for both blocks below.
    testing::ScopedTools<platform::AudioPlayerTools> no_player({"/nonexistent/play", "/nonexistent/paplay"});
    {
        PreviewRig rig;
        auto r = rig.preview({{"scene", "notify"}});
        // Sound was wanted but had nowhere to play, so this is an error, unlike the configured
        // silence above, which answers ok with both played flags false.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Audio scene preview failed (clock unreachable and local playback unavailable)");
    }
    {
        // The clock is there but refuses the clip: its text is the refusal.
        testing::ClockCommandRig rig;
        rig.route("usb");
        rig.mark_connected("tabberly", "2.4.0");
        rig.app.state->device_state.write([](transport::DeviceState& d) { d.volume = 50; });
        rig.with_model([](sim::ClockModel& m) {
            // The clock is connected with its volume up, so the refused "tts_begin" is what stops
            // the clip.
            m.refused_actions = {"tts_begin"};
            return 0;
        });
        auto r = rig.call("preview_audio_scene_cmd", {{"scene", "confirm"}});
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().text().find("unsupported_action"), std::string::npos) << r.error().text();
    }
}

TEST(PreviewAudioSceneCmd, PlaysOnTheClockWhenItCan) {
    testing::ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected("tabberly", "2.4.0");
    rig.app.state->device_state.write([](transport::DeviceState& d) { d.volume = 50; });
    // Only the notify mode is set because only that scene is previewed. The connection setup
    // matches the refusal test, but no action is refused, so the clip goes through.
    rig.app.state->device_config.change([](DeviceConfigV1& c) { c.audio.on_notify_mode = M::chime; },
                                        state::DeviceConfigStore::Stamp::keep);
    auto r = rig.call("preview_audio_scene_cmd", {{"scene", "notify"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["played_on_clock"], true);
    EXPECT_EQ((*r)["played_on_mac"], false);
    // A preview pushes the rendered chime rather than asking for the clock's own.
    EXPECT_EQ(rig.received("tts").size(), 1u);
}

TEST(PreviewAudioSceneCmd, BadConfigIsAnArgumentError) {
    PreviewRig rig;
    // The number 5 cannot be read as a configuration, so the call fails on its arguments. Only the
    // start of the message is compared, leaving the decoder's own wording free to change.
    auto r = rig.preview({{"scene", "done"}, {"config", 5}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("invalid args `config` for command `preview_audio_scene_cmd`: "))
        << r.error().text();
}

TEST(SceneSampleText, LanguagesAndTheEnglishRow) {
    EXPECT_EQ(scene_sample_text(AudioEventKind::done, "en"),
              "Build completed cleanly with 14 unit tests passing and zero warnings.");
    EXPECT_EQ(scene_sample_text(AudioEventKind::notify, "ja"),
              "バックグラウンドのデプロイが完了し、ヘルスチェックはすべて正常です。");
    EXPECT_EQ(scene_sample_text(AudioEventKind::confirm, "zh-TW"),
              "Claude 請求在工作區執行資料庫遷移指令，請按旋鈕確認。");
    // "pt" gets the English sentence. Comparing two calls keeps this check valid if the English
    // wording changes.
    EXPECT_EQ(scene_sample_text(AudioEventKind::confirm, "pt"), scene_sample_text(AudioEventKind::confirm, "en"));
}

}  // namespace
}  // namespace vantrel::app::audio
