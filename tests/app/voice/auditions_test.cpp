// Voice auditions on this machine and on the clock, and the companion voice
// preview, with the speech helper and the player replaced by stand-ins and
// the cloud by its fake.
#include <gtest/gtest.h>

#include "support/audio_rig.hpp"
#include "support/cloud_clock_rig.hpp"
#include "support/clock_command_rig.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "speech/voice_lines.hpp"
#include "util/fs.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::ClockCommandRig;
using testing::eventually;
using testing::FakePlayer;

// ---- preview_character_voice ----

// A temporary folder of this test's own, so the preview files seen are its own.
std::string own_tmpdir(const std::filesystem::path& home) {
    // The folder has to exist before TMPDIR names it; creating it again when it is already there
    // is no error.
    std::filesystem::create_directories(home / "tmp");
    return (home / "tmp").string();
}

struct PreviewRig : testing::AppFixture {
    // Has to stay the first member: the base class provides home, TMPDIR then points below it, and
    // only after that are the helper and the player built. Destruction runs the other way, so
    // TMPDIR stays in place until both are gone.
    testing::ScopedEnv tmpdir{"TMPDIR", own_tmpdir(home.path())};
    testing::SpeechHelperStandIn helper;
    FakePlayer player;

    PreviewRig() {
        // These are the values the tests expect back whenever a call gives no usable voice or rate
        // of its own: Alex and 185.
        state->settings.write([](settings::DesktopSettings& s) {
            s.tts_mode = settings::TtsMode::macos;
            s.tts_voice = "Alex";
            s.tts_rate = 185;
        });
        audio(false, 75);
    }
    void audio(bool muted, std::uint8_t volume) {
        // Changes the clock's configuration, not device_state: the preview takes its volume and
        // mute from here.
        state->device_config.change([&](settings::DeviceConfigV1& c) {
            c.audio.muted = muted;
            c.audio.volume_pct = volume;
        }, state::DeviceConfigStore::Stamp::keep);
    }
    // The voice and rate the helper was given on its last run.
    std::pair<std::string, std::string> last_voice_and_rate() {
        auto runs = helper.runs();
        // With no run yet, or a command of fewer than six arguments, the result is a pair of empty
        // strings, so the comparison in the test fails and nothing is read out of range. The voice
        // is argument 3 and the rate argument 4.
        if (runs.empty() || runs.back().size() < 6) return {};
        return {runs.back()[3], runs.back()[4]};
    }
    static std::vector<std::string> preview_files() {
        std::vector<std::string> names;
        // With an error_code, a folder that cannot be opened gives an empty listing instead of an
        // exception. Files without the preview prefix are not counted.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(*util::private_temp_dir(), ec))
            if (e.path().filename().string().starts_with("pelk_preview_")) names.push_back(e.path().string());
        return names;
    }
};

TEST(PreviewCharacterVoice, RateOverridesOnlyWithinTheirBounds) {
    PreviewRig f;
    struct Case {
        std::uint32_t rate;
        const char* sent;
    };
    // The bounds 90 and 320 are themselves accepted. 89, 321 and 0 lie outside, and the helper
    // then gets 185 from the settings; the value is not moved to the nearest bound.
    const Case cases[] = {{89, "185"}, {90, "90"}, {320, "320"}, {321, "185"}, {0, "185"}, {200, "200"}};
    for (const auto& c : cases) {
        auto r = f.call("preview_character_voice", {{"text", "Hello"}, {"ttsVoice", "Daniel"}, {"ttsRate", c.rate}});
        ASSERT_TRUE(r) << r.error().text();
        // The reply is a JSON string, so its quotes are part of the comparison. It names the
        // engine and the voice that was used.
        EXPECT_EQ(*r, R"("macos:Daniel")");
        EXPECT_EQ(f.last_voice_and_rate(), std::make_pair(std::string("Daniel"), std::string(c.sent))) << c.rate;
    }
    // A blank voice keeps the settings' voice; nothing was saved.
    auto r = f.call("preview_character_voice", {{"text", "Hello"}, {"ttsVoice", "   "}, {"ttsRate", 150}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, R"("macos:Alex")");
    // The voices and rates above applied to one call each; the stored settings must still hold the
    // values from the rig.
    const auto s = settings::settings_snapshot(f.state->settings);
    EXPECT_EQ(s.tts_voice, "Alex");
    EXPECT_EQ(s.tts_rate, 185u);
}

TEST(PreviewCharacterVoice, PlaysAtTheClockVolumeAndRemovesItsFile) {
    PreviewRig f;
    struct Case {
        bool muted;
        std::uint8_t volume;
        const char* factor;  // nullptr: nothing played
    };
    // The factor is the volume divided by 100 and capped at 1: 37 gives 0.370 and 150 gives 1.000.
    // When muted or at volume 0 the call still succeeds, but no player is started.
    const Case cases[] = {{false, 37, "0.370"}, {false, 150, "1.000"}, {true, 80, nullptr}, {false, 0, nullptr}};
    std::size_t played = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.volume));
        f.audio(c.muted, c.volume);
        auto r = f.call("preview_character_voice", {{"text", "Hi there"}, {"ttsVoice", "auto"}, {"ttsRate", 185}});
        ASSERT_TRUE(r) << r.error().text();
        // "auto" picks a voice by itself and does not fall back to Alex from the settings, unlike
        // the blank voice in the test above.
        EXPECT_EQ(*r, R"("macos:Samantha")");
        if (c.factor) {
            ++played;
            // The player may start after the call has returned, so the test waits for the total
            // over all cases so far. It must be an assertion, because back() on the next line
            // needs an entry.
            ASSERT_TRUE(eventually([&] { return f.player.played().size() == played; }));
            const std::string line = f.player.played().back();
            const std::string prefix = std::string("-v ") + c.factor + " /";
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            // Skips "-v " and then six more characters, the five of a factor such as 0.370 and one
            // space, which leaves the path.
            const std::filesystem::path file = line.substr(std::string("-v ").size() + 6);
            EXPECT_TRUE(file.filename().string().starts_with("pelk_preview_")) << file;
            EXPECT_EQ(file.extension(), ".wav");
        }
        // The preview's own file goes once the player is done (at once when
        // nothing plays).
        EXPECT_TRUE(eventually([] { return PreviewRig::preview_files().empty(); }));
    }
    // A last look after all cases: the muted one and the one at volume 0 must not have added a
    // playback late.
    EXPECT_EQ(f.player.played().size(), played);
}

TEST(PreviewCharacterVoice, SynthesisFailureWritesNoFile) {
    PreviewRig f;
    auto r = f.call("preview_character_voice", {{"text", " \n "}, {"ttsVoice", "Alex"}, {"ttsRate", 185}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "TTS text is empty");
    EXPECT_TRUE(PreviewRig::preview_files().empty());
    // Text of nothing but white space is refused before the helper is started, so there is no run
    // and no file to remove.
    EXPECT_TRUE(f.helper.runs().empty());
}

// ---- audition_voice_sample ----

TEST(AuditionVoiceSample, VolumeAndVoiceFallBackToTheClockConfiguration) {
    testing::AppFixture f;
    FakePlayer player;
    f.state->device_config.change([](settings::DeviceConfigV1& c) {
        c.audio.muted = true;
        c.audio.volume_pct = 60;
        c.audio.system_voice_name = "builtin:warm_female";
    }, state::DeviceConfigStore::Stamp::keep);
    // Muted and no volume given: the sample is made but not heard.
    auto r = f.call("audition_voice_sample", {{"mode", "local"}, {"locale", "en-US"}});
    ASSERT_TRUE(r) << r.error().text();
    // Keeps the keys in the order they were sent, where the plain json type would sort them, so
    // the list below checks the order as well as the names.
    auto reply = util::OrderedJson::parse(*r);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "mode", "voice_used", "provider_used", "text_preview", "latency_ms"}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["mode"], "local");
    // The call names no voice, so the built-in one from the clock's configuration decides the
    // provider.
    EXPECT_EQ(reply["provider_used"], "vantrel-builtin-neural");
    EXPECT_EQ(reply["text_preview"], speech::completion_line_for_language("en").line);

    // A volume above 100 plays at full volume.
    r = f.call("audition_voice_sample", {{"mode", "local"}, {"locale", "en-US"}, {"volumePct", 180}});
    ASSERT_TRUE(r) << r.error().text();
    // The configuration is still muted at 60, so a volume given with the call overrides both.
    // Exactly one playback also shows that the first call played nothing.
    ASSERT_TRUE(eventually([&] { return player.played().size() == 1; }));
    EXPECT_EQ(player.played()[0].rfind("-v 1.000 /", 0), 0u) << player.played()[0];
}

// ---- audition_cloud_voice_on_clock ----

struct CloudAuditionRig : testing::CloudClockRig {
    CloudAuditionRig() {
        // The fake answer names edge-tts as its provider and carries 21, which the last check of
        // the speaking test expects as the credit balance.
        serve_tts(0.3, "21", "edge-tts");
        able();
    }
    // A clock that can play right now.
    void able() {
        // Sets every field that the gate test changes, so calling it again undoes whatever an
        // earlier case did.
        app.state->device_state.write([](transport::DeviceState& d) {
            d.connected = true;
            d.audio_ready = true;
            d.tts_enabled = true;
            d.muted = false;
            d.volume = 50;
            d.voice_state = "idle";
        });
    }
};

TEST(AuditionCloudVoiceOnClock, TheGateRefusesBeforeAnyCloudCall) {
    CloudAuditionRig rig;
    using D = transport::DeviceState;
    // Each case spoils one field of a clock that could otherwise play, so each condition has to
    // refuse without help from another.
    const std::pair<const char*, std::function<void(D&)>> cases[] = {
        {"not connected", [](D& d) { d.connected = false; }},
        {"audio not ready", [](D& d) { d.audio_ready = false; }},
        {"speech off", [](D& d) { d.tts_enabled = false; }},
        {"muted", [](D& d) { d.muted = true; }},
        {"volume 0", [](D& d) { d.volume = 0; }},
        {"recording", [](D& d) { d.voice_state = "Recording"; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // Without this reset the changes would pile up, and from the second case on the refusal
        // could come from an earlier one.
        rig.able();
        rig.app.state->device_state.write([&change = change](D& d) { change(d); });
        auto r = rig.call("audition_cloud_voice_on_clock", {{"ttsVoiceId", "v"}, {"ttsProviderId", "p"}, {"locale", "en"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "Device audio is unavailable. Check the connection, volume and TTS settings.");
    }
    // Counted once after all cases: no refusal may have cost a cloud request or sent anything to
    // the clock.
    EXPECT_EQ(rig.cloud.count("POST", "/api/v1/cloud/tts"), 0u);
    EXPECT_TRUE(rig.lan.requests().empty());
}

TEST(AuditionCloudVoiceOnClock, SpeaksTheCompletionLineOfTheLanguageOnTheClock) {
    CloudAuditionRig rig;
    auto r = rig.app.call("audition_cloud_voice_on_clock",
                          {{"ttsVoiceId", "  zh-TW-HsiaoChenNeural "}, {"ttsProviderId", " azure "}, {"locale", "zh-TW"}});
    ASSERT_TRUE(r) << r.error().text();
    // The provider is the one the cloud answered with, not the requested azure, and the voice
    // appears without the spaces around it.
    EXPECT_EQ(*r, R"x({"provider_used":"edge-tts","via":"http","voice_used":"vantrel_cloud:zh-TW-HsiaoChenNeural (zh-TW)"})x");
    auto sent = rig.cloud.requests("POST", "/api/v1/cloud/tts");
    ASSERT_EQ(sent.size(), 1u);
    const json body = json::parse(sent[0].body);
    EXPECT_EQ(body["text"], speech::completion_line_for_language("zh-TW").line);
    EXPECT_EQ(body["language"], "zh-TW");
    // Both ids are trimmed before they are sent, as this and the next check show.
    EXPECT_EQ(body["voice"], "zh-TW-HsiaoChenNeural");
    EXPECT_EQ(body["provider_id"], "azure");
    EXPECT_EQ(rig.received("tts").size(), 1u);
    // The balance from the cloud's answer is stored in the settings as part of the call.
    EXPECT_EQ(settings::settings_snapshot(rig.app.state->settings).cloud_credits_balance, 21);
}

TEST(AuditionCloudVoiceOnClock, CloudFailureHasNoLocalStandIn) {
    CloudAuditionRig rig;
    // Local fallback is switched on to show that this command ignores it: the failure is reported
    // and the clock receives no speech.
    rig.app.state->settings.write([](settings::DesktopSettings& s) { s.cloud_fallback_to_local = true; });
    rig.cloud.set_fault("POST", "/api/v1/cloud/tts", {0, false, 500, std::string(R"({"error":"boom"})"), -1});
    auto r = rig.call("audition_cloud_voice_on_clock", {{"ttsVoiceId", "v"}, {"ttsProviderId", ""}, {"locale", "en"}});
    ASSERT_FALSE(r);
    // Only the start is compared; what follows the bracket is left open.
    EXPECT_EQ(r.error().text().rfind("Vantrel Cloud TTS failed (", 0), 0u) << r.error().text();
    EXPECT_TRUE(rig.received("tts").empty());
}

}  // namespace
}  // namespace vantrel::app
