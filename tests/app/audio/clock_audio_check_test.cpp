// The end-to-end audio test against the clock simulator: its request, the
// volume and mute it may set, the completion voice it brings up to date, the
// clock's own test and the older route, and the sound played here.
#include <gtest/gtest.h>

#include <filesystem>
#include <span>

#include "support/audio_rig.hpp"
#include "support/clock_command_rig.hpp"
#include "app/audio/clock_audio_check.hpp"
#include "support/record_table_checks.hpp"
#include "app/voice/completion_voice.hpp"
#include "app/tray.hpp"
#include "media/chime.hpp"
#include "media/ima_adpcm.hpp"
#include "media/clock_clip.hpp"
#include "media/wav.hpp"
#include "platform/fake_tray.hpp"
#include "settings/device_config.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "speech/voice_lines.hpp"
#include "support/files.hpp"

namespace vantrel::app::audio {
namespace {

using nlohmann::json;
using settings::DeviceConfigV1;

// The start of the message given when the request can't be read. Tests compare it as a prefix,
// because the reason after it differs from case to case.
constexpr std::string_view kArgError = "invalid args `req` for command `device_audio_test`: ";

// The command rig plus a fake sound player. A test drives the command through test() and then
// compares three records: the messages the clock got, the clips it received and the player's log,
// which together tell where a sound really went.
struct AudioTestRig : testing::ClockCommandRig {
    testing::FakePlayer player;

    // USB only, or the LAN only without a serial device.
    explicit AudioTestRig(bool with_usb = true) : ClockCommandRig(with_usb) {
        route(with_usb ? "usb" : "http");
        // Pins the voice to the built-in English line: the UI language is en, the voice follows it
        // and no custom text is set. Tests that expect the English clip rely on this, and those
        // about language or text change it through configure.
        app.state->device_config.change([](DeviceConfigV1& c) {
            c.system.ui_lang = "en";
            c.audio.voice_lang = "follow_ui";
            c.audio.poetic_custom_text = "";
        }, state::DeviceConfigStore::Stamp::keep);
    }
    // Sets what a watch tick would have learned: the connected flag and a firmware identity.
    // Without this call the audio settings are sent only when the request gives some, and the
    // older route is not tried after a refused test.
    void connect() {
        app.state->device_state.write([](transport::DeviceState& d) {
            d.connected = true;
            d.fw_variant = "tabberly";
            d.fw_version = "1.0.6";
        });
    }
    void configure(const std::function<void(DeviceConfigV1&)>& change) { app.state->device_config.change(change, state::DeviceConfigStore::Stamp::keep); }
    DeviceConfigV1 stored() { return app.state->device_config.snapshot(); }

    // Wraps the request in the req argument the command expects. Tests about a missing or null req
    // therefore bypass this and call the app directly.
    Result<json> test(const json& req) { return call("device_audio_test", {{"req", req}}); }

    // Keeps the order in which the clock got the messages, so back() is the latest of its kind. A
    // message without an action counts as having an empty one and is passed over.
    std::vector<json> sent(const std::string& action) {
        std::vector<json> out;
        for (const auto& m : mcp_requests())
            if (m.value("action", "") == action) out.push_back(m);
        return out;
    }
    // The player runs on its own: its log line comes a moment after the answer.
    bool played_once() {
        // Waits for the first log line, then demands that there is exactly one, so a sound already
        // logged twice fails instead of passing as played.
        return testing::eventually([&] { return player.played().size() >= 1; }) && player.played().size() == 1;
    }
    // The reply and the player agree on where the sound was played.
    void expect_played_where(const json& reply, bool on_clock) {
        // Expects exactly one of the two places to have played. That holds for a fallback, but not
        // for play_on_mac, where both may play, so those tests check the flags themselves.
        EXPECT_EQ(reply["played_on_clock"], on_clock);
        EXPECT_EQ(reply["played_on_mac"], !on_clock);
        if (on_clock) {
            EXPECT_TRUE(player.played().empty());
        } else {
            EXPECT_TRUE(played_once());
        }
    }
    int chimes() { return with_model([](sim::ClockModel& m) { return m.chimes; }); }
    std::size_t events(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : app.view.events()) n += e.name == name;
        return n;
    }
    json last_event(std::string_view name) {
        json last;
        for (const auto& e : app.view.events())
            if (e.name == name) last = json::parse(e.payload_json);
        return last;
    }
};

// The simulators keep received bytes and played files as strings, so clips are converted for a
// direct comparison.
std::string as_string(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// The built-in English completion voice as a 16 kHz WAV.
std::vector<std::uint8_t> builtin_voice_wav(std::string_view lang) {
    // Decodes the built-in clip to 16-bit samples and wraps them as a WAV, the form in which this
    // machine plays it. A failed decode is recorded and yields a WAV without samples, which then
    // fails the comparison too.
    auto samples = media::decode_ima_adpcm(speech::builtin_voice_clip(lang, "builtin:warm_female"));
    EXPECT_TRUE(samples);
    return media::write_wav_pcm16(16000, samples ? *samples : media::Pcm16{});
}

// Renders the signature from the config with the media functions, custom chime included, so the
// expected sound follows the settings instead of being a stored sample.
media::Pcm16 signature_of(const DeviceConfigV1& c) {
    return media::render_chime_preset(settings::custom_chime_of(c), c.audio.signature_sound);
}

// Hands the member table, the reader and the writer to the shared check, which holds them against
// one another. The two lambdas supply strict parsing from text and ordered writing from the table.
TEST(DeviceAudioTestRequest, TableReaderAndWriterAgree) {
    ::vantrel::testing::expect_record_table_agrees(
        kDeviceAudioTestRequestMembers, read_device_audio_test_request,
        [](std::string_view text) -> Result<DeviceAudioTestRequest> {
            VANTREL_TRY(util::Json v, util::parse_json_strict(text));
            return read_device_audio_test_request(v);
        },
        [](const DeviceAudioTestRequest& r) {
            return util::write_members<util::OrderedJson>(r, kDeviceAudioTestRequestMembers);
        });
}

TEST(DeviceAudioTestRequest, ReadsMembersAndRefusesWrongKinds) {
    DeviceAudioTestRequest all;
    all.mode = "voice";
    all.play_on_mac = true;
    all.fallback_to_mac = false;
    all.lang = "ja";
    all.poetic_custom_text = "";
    // 255 is the largest value the reader takes. Capping to 100 is left to the command, so a
    // record that was just read can still hold more than 100.
    all.volume_pct = 255;
    all.muted = false;
    DeviceAudioTestRequest nulls;
    struct Case {
        json value;
        std::optional<DeviceAudioTestRequest> read;  // none: refused with `error`
        std::string error;
    };
    // The request may be an object or an array with its seven values in member order. Unknown
    // members such as "other" are ignored, but an eighth array element is an error. Null is
    // accepted for the language, the line, the volume and the mute flag, and leaves them unset,
    // while a null mode is refused.
    const Case cases[] = {
        {json::object(), DeviceAudioTestRequest{}, ""},
        {{{"mode", "voice"}, {"play_on_mac", true}, {"fallback_to_mac", false}, {"lang", "ja"},
          {"poetic_custom_text", ""}, {"volume_pct", 255}, {"muted", false}, {"other", {1, 2}}},
         all, ""},
        {json::array({"voice", true, false, "ja", "", 255, false}), all, ""},
        {{{"lang", nullptr}, {"poetic_custom_text", nullptr}, {"volume_pct", nullptr}, {"muted", nullptr}}, nulls, ""},
        {{{"volume_pct", 256}}, std::nullopt, "invalid value: integer `256`, expected u8"},
        {{{"volume_pct", 1.5}}, std::nullopt, "invalid type: floating point `1.5`, expected u8"},
        {{{"mode", nullptr}}, std::nullopt, "invalid type: null, expected a string"},
        {{{"play_on_mac", "yes"}}, std::nullopt, "invalid type: string \"yes\", expected a boolean"},
        {{{"muted", 1}}, std::nullopt, "invalid type: integer `1`, expected a boolean"},
        {"full", std::nullopt, "invalid type: string \"full\", expected struct DeviceAudioTestRequest"},
        {json::array({"voice", true, false, "ja", "", 255, false, 1}), std::nullopt,
         "invalid length 8, expected struct DeviceAudioTestRequest with 7 elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.dump());
        auto r = read_device_audio_test_request(c.value);
        // Checks first that reading succeeded or failed as the case expects. This is an ASSERT
        // because the lines after it dereference the result, or its error, according to that
        // outcome.
        ASSERT_EQ(static_cast<bool>(r), c.read.has_value()) << (r ? "" : r.error().text());
        if (r) EXPECT_EQ(*r, *c.read);
        else EXPECT_EQ(r.error().text(), c.error);
    }
}

TEST(DeviceAudioTest, NoRequestRunsTheFullTestWithDefaults) {
    AudioTestRig rig;
    const DeviceConfigV1 before = rig.stored();
    // The upload counts below depend on this starting point: no clip size is on record, so the
    // first run has to deliver the voice.
    ASSERT_FALSE(before.custom_voice_bytes.has_value());
    rig.app.view.clear_events();
    const auto clip = speech::builtin_voice_clip("en", "builtin:warm_female");
    // A missing req and a null one must both give the default full test. The two runs share one
    // rig on purpose, so the second also shows what is not repeated.
    for (const json& args : {json::object(), json{{"req", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        auto raw = rig.app.call("device_audio_test", args);
        ASSERT_TRUE(raw) << raw.error().text();
        std::vector<std::string> keys;
        // The ordered json type keeps members as they stand in the text, whereas the plain one
        // sorts them by name. The order of the reply can only be checked this way.
        const auto ordered = nlohmann::ordered_json::parse(*raw);
        for (const auto& [k, v] : ordered.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"ok", "mode", "synced_via", "detail", "played_on_clock",
                                                  "played_on_mac", "voice_used", "text_used", "adpcm_bytes"}));
        const json r = json::parse(*raw);
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r["mode"], "full");
        EXPECT_EQ(r["synced_via"], "usb");
        EXPECT_EQ(r["detail"], "USB B64_MCP audio_test (full) OK");
        EXPECT_EQ(r["played_on_clock"], true);
        EXPECT_EQ(r["played_on_mac"], false);
        EXPECT_EQ(r["voice_used"], "builtin:warm_female");
        EXPECT_EQ(r["text_used"], speech::completion_line_for_language("en").line);
        EXPECT_EQ(r["adpcm_bytes"], clip.size());
    }
    EXPECT_EQ(rig.sent("audio_test"), (std::vector<json>(2, {{"action", "audio_test"}, {"mode", "full"}})));
    // Delivered once; the second test found it on the clock.
    const auto uploads = rig.received("custom_voice");
    // Two tests were run but only one upload is expected, because the clip delivered by the first
    // run is still the right one for the second.
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].bytes, as_string(clip));
    // No volume given and the clock not known to be connected: nothing else sent.
    EXPECT_TRUE(rig.sent("set_config").empty());
    EXPECT_TRUE(rig.player.played().empty());

    const DeviceConfigV1 after = rig.stored();
    // The clip size is the only thing recorded. The audio settings and updated_at stay equal, so
    // bringing the voice up to date doesn't pass for a change of settings.
    EXPECT_EQ(after.custom_voice_bytes, clip.size());
    EXPECT_EQ(after.audio, before.audio);
    EXPECT_EQ(after.updated_at, before.updated_at);
    EXPECT_EQ(rig.events("tabberly://device-config"), 1u);  // the clip size, once
    EXPECT_EQ(rig.last_event("tabberly://device-config")["custom_voice_bytes"], clip.size());
    EXPECT_EQ(rig.events("tabberly://state"), 0u);
    EXPECT_EQ(settings::read_device_config_json(testing::read_file(settings::device_config_path()))->custom_voice_bytes,
              clip.size());
}

TEST(DeviceAudioTest, ModeChoosesTheTestAndTheVoiceWork) {
    struct Case {
        const char* mode;
        bool poetic_on_done;
        const char* answered;
        bool voice;
    };
    // The mode is trimmed and read without regard to case, so " Voice " means voice, and an empty
    // or unknown one such as "chime" becomes full. Voice work is done for voice whatever the
    // settings say, for full only when the poetic voice on completion is on, and for signature not
    // at all.
    const Case cases[] = {
        {" Voice ", true, "voice", true},   {"chime", true, "full", true},    {"SIGNATURE", true, "signature", false},
        {"full", false, "full", false},     {"voice", false, "voice", true},  {"", true, "full", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        AudioTestRig rig;
        rig.configure([&](DeviceConfigV1& cfg) { cfg.audio.play_poetic_voice_on_done = c.poetic_on_done; });
        auto r = rig.test({{"mode", c.mode}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["mode"], c.answered);
        EXPECT_EQ((*r)["detail"], std::string("USB B64_MCP audio_test (") + c.answered + ") OK");
        EXPECT_EQ(rig.sent("audio_test"), (std::vector<json>{{{"action", "audio_test"}, {"mode", c.answered}}}));
        // With voice work there is one upload, the three voice members are filled and the clip
        // size is stored. Without it there is no upload, the members are null and nothing is
        // stored, so all these checks hang on the same flag.
        EXPECT_EQ(rig.received("custom_voice").size(), c.voice ? 1u : 0u);
        EXPECT_EQ((*r)["voice_used"].is_null(), !c.voice);
        EXPECT_EQ((*r)["text_used"].is_null(), !c.voice);
        EXPECT_EQ((*r)["adpcm_bytes"].is_null(), !c.voice);
        EXPECT_EQ(rig.stored().custom_voice_bytes.has_value(), c.voice);
    }
}

TEST(DeviceAudioTest, VolumeAndMuteAreStoredAnnouncedAndSent) {
    AudioTestRig rig;
    auto made = rig.app.view.fake_tray().create_check_item(std::string(kTrayMuteId), "Mute Device", true, false);
    ASSERT_TRUE(made);
    // Puts the entry in the slot where the command looks for it, so that its check mark can follow
    // the mute flag below.
    rig.app.state->tray_mute_item.set(*made);
    auto mute = std::static_pointer_cast<platform::FakeTrayItem>(*made);
    rig.app.view.clear_events();

    // 150 can be read but is above the scale, so it is capped: config, file, state, clock message
    // and both events must all say 100. Mute isn't given and keeps its stored value, false.
    auto r = rig.test({{"volume_pct", 150}, {"mode", "signature"}});
    ASSERT_TRUE(r) << r.error().text();
    DeviceConfigV1 now = rig.stored();
    EXPECT_EQ(now.audio.volume_pct, 100);
    EXPECT_FALSE(now.audio.muted);
    EXPECT_TRUE(now.updated_at.has_value());
    EXPECT_EQ(settings::read_device_config_json(testing::read_file(settings::device_config_path()))->audio.volume_pct, 100);
    EXPECT_EQ(rig.app.state->device_state.snapshot().volume, 100);
    // The clock isn't marked connected here. Giving a volume is reason enough to send the
    // settings, and the message carries the stored mute flag along with the new level.
    EXPECT_EQ(rig.sent("set_config"), (std::vector<json>{{{"action", "set_config"}, {"volume", 100}, {"mute", false}}}));
    EXPECT_EQ(rig.events("tabberly://state"), 1u);
    EXPECT_EQ(rig.last_event("tabberly://state")["volume"], 100);
    EXPECT_EQ(rig.events("tabberly://device-config"), 1u);
    EXPECT_EQ(rig.last_event("tabberly://device-config")["audio"]["volume_pct"], 100);
    rig.app.view.run_pending();
    EXPECT_FALSE(mute->shown_checked());

    // Mute alone keeps the volume.
    r = rig.test({{"muted", true}, {"mode", "signature"}});
    ASSERT_TRUE(r) << r.error().text();
    now = rig.stored();
    EXPECT_EQ(now.audio.volume_pct, 100);
    EXPECT_TRUE(now.audio.muted);
    EXPECT_TRUE(rig.app.state->device_state.snapshot().muted);
    // The message always describes the full level, so the stored volume of 100 goes along although
    // only mute was given.
    EXPECT_EQ(rig.sent("set_config").back(), (json{{"action", "set_config"}, {"volume", 100}, {"mute", true}}));
    rig.app.view.run_pending();
    EXPECT_TRUE(mute->shown_checked());
    EXPECT_EQ(mute->off_main_applies(), 0);

    // Arguments the reader refuses change nothing and reach nothing.
    const auto requests = rig.mcp_requests().size();
    rig.app.view.clear_events();
    // Covers both sides of the volume range (256 and -1), wrong kinds for mute and mode, and
    // requests that are no object at all.
    for (const json& bad : {json{{"volume_pct", 256}}, json{{"volume_pct", -1}}, json{{"muted", "true"}},
                            json{{"mode", 5}}, json(5), json("full")}) {
        SCOPED_TRACE(bad.dump());
        r = rig.test(bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text().rfind(kArgError, 0), 0u) << r.error().text();
    }
    // now was taken after the last good call, so comparing whole configs shows that none of the
    // six refused requests left a trace.
    EXPECT_EQ(rig.stored(), now);
    EXPECT_EQ(rig.mcp_requests().size(), requests);
    EXPECT_TRUE(rig.app.view.events().empty());
}

TEST(DeviceAudioTest, ConnectedClockGetsTheAudioSettingsEvenWithoutChanges) {
    AudioTestRig rig;
    rig.connect();
    rig.configure([](DeviceConfigV1& c) {
        c.audio.volume_pct = 40;
        c.audio.muted = true;
    });
    rig.app.view.clear_events();
    // The request gives neither volume nor mute, yet the stored 40 and muted are sent because the
    // clock is marked connected. Since nothing changed on this side, no event goes to the page.
    ASSERT_TRUE(rig.test({{"mode", "signature"}}));
    EXPECT_EQ(rig.sent("set_config"), (std::vector<json>{{{"action", "set_config"}, {"volume", 40}, {"mute", true}}}));
    EXPECT_EQ(rig.events("tabberly://state"), 0u);
    EXPECT_EQ(rig.events("tabberly://device-config"), 0u);
}

TEST(DeviceAudioTest, ZeroVolumeHereDoesNotCountAsPlayed) {
    AudioTestRig rig;
    // Playing here is asked for and the sound is not muted, but at volume 0 nothing could be
    // heard. The player isn't started, and synced_via stays "usb" without the "+mac" of a sound
    // played here.
    auto r = rig.test({{"volume_pct", 0}, {"muted", false}, {"play_on_mac", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["synced_via"], "usb");
    EXPECT_EQ((*r)["played_on_clock"], true);
    EXPECT_EQ((*r)["played_on_mac"], false);
    EXPECT_TRUE(rig.player.played().empty());
}

// The clock is reached over the LAN but refuses its test; it is not known to
// be connected, so the older route is not tried.
struct SilentClock : AudioTestRig {
    SilentClock() : AudioTestRig(/*with_usb=*/false) {
        // Only the audio test endpoint fails, with status 500. Settings and voice uploads still
        // get through, which is why tests can find them delivered although the test itself was
        // refused.
        lan.set_fault("POST", "/api/v1/device/audio-test", {.status = 500, .body = std::string("{\"ok\":false}")});
    }
};
// The link's message for this fault is the status followed by the body as it was received, so this
// text must match the body set in SilentClock.
constexpr std::string_view kRefusedTest = "HTTP 500: {\"ok\":false}";

TEST(DeviceAudioTest, MutedWithASilentClockPlaysNothingAndFails) {
    SilentClock rig;
    // fallback_to_mac is left out and would normally let this machine play. Mute prevents that,
    // and with no sound anywhere the clock's refusal becomes the error.
    auto r = rig.test({{"muted", true}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kRefusedTest);
    EXPECT_TRUE(rig.player.played().empty());
    EXPECT_EQ(rig.chimes(), 0);
    EXPECT_TRUE(rig.received("tts").empty());
    // What the test changed stays.
    EXPECT_TRUE(rig.stored().audio.muted);
    EXPECT_TRUE(rig.app.state->device_state.snapshot().muted);
    // The settings and the completion voice went out before the test was tried. Its failure
    // doesn't undo them, either on the clock or in the records here.
    EXPECT_EQ(rig.lan.count("POST", "/api/v1/agent/config"), 1u);
    EXPECT_EQ(rig.received("custom_voice").size(), 1u);
}

TEST(DeviceAudioTest, SilentClockFallsBackToThisMachine) {
    SilentClock rig;
    // An empty request means the full mode with the fallback allowed, so the refusal ends up as
    // detail in a successful reply instead of as an error.
    auto r = rig.test(json::object());
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["synced_via"], "mac-local");
    EXPECT_EQ((*r)["detail"], kRefusedTest);
    EXPECT_EQ((*r)["played_on_clock"], false);
    EXPECT_EQ((*r)["played_on_mac"], true);
    ASSERT_TRUE(rig.played_once());
    // The player gets the volume as a fraction with three decimals, so a level of 75 becomes
    // 0.750. The slash is the start of the path of the file to play.
    EXPECT_EQ(rig.player.played()[0].rfind("-v 0.750 /", 0), 0u) << rig.player.played()[0];
    EXPECT_EQ(rig.chimes(), 0);
    EXPECT_TRUE(rig.received("tts").empty());

    // Without the fallback nothing plays and the clock's message is the error.
    r = rig.test({{"fallback_to_mac", false}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kRefusedTest);
    // The one entry is from the first call. The second call played nothing, so the log must not
    // have grown.
    EXPECT_EQ(rig.player.played().size(), 1u);
}

TEST(DeviceAudioTest, OlderFirmwareGetsAChimeAndTheVoiceAsSpeech) {
    struct Case {
        const char* name;
        const char* mode;
        bool poetic_on_done;
        bool chime_refused;
        int chimes;
        std::size_t clips;
        const char* via;
    };
    // The older route is made of a chime, a voice clip or both, depending on the mode and the
    // poetic voice setting. One part that gets through is enough for "usb-legacy": a full test
    // with its chime refused still has the clip, while a signature test has nothing left and falls
    // back to this machine.
    const Case cases[] = {
        {"signature", "signature", true, false, 1, 0, "usb-legacy"},
        {"full", "full", true, false, 1, 1, "usb-legacy"},
        {"full without the voice", "full", false, false, 1, 0, "usb-legacy"},
        {"voice", "voice", true, false, 0, 1, "usb-legacy"},
        {"full, chime refused", "full", true, true, 0, 1, "usb-legacy"},
        {"signature, chime refused", "signature", true, true, 0, 0, "mac-local"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTestRig rig;
        rig.connect();
        rig.configure([&](DeviceConfigV1& cfg) { cfg.audio.play_poetic_voice_on_done = c.poetic_on_done; });
        rig.with_model([&](sim::ClockModel& m) {
            // Rejecting audio_test in the line protocol is how a clock without that action behaves
            // here, and it sends the command on to the older route.
            m.refused_actions = {"audio_test"};
            if (c.chime_refused) m.refused_actions.push_back("chime");
        });
        auto r = rig.test({{"mode", c.mode}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["synced_via"], c.via);
        EXPECT_EQ(rig.chimes(), c.chimes);
        // Refused or not, every mode but "voice" asks for the chime.
        EXPECT_EQ(rig.sent("chime").size(), std::string(c.mode) == "voice" ? 0u : 1u);
        for (const auto& chime : rig.sent("chime")) EXPECT_EQ(chime, (json{{"action", "chime"}, {"kind", "done"}}));
        const auto clips = rig.received("tts");
        // This stops the test on a mismatch, since the next lines index the first clip. They check
        // that the clip spoken is byte for byte the completion voice uploaded before.
        ASSERT_EQ(clips.size(), c.clips);
        if (c.clips) {
            EXPECT_EQ(clips[0].bytes, rig.received("custom_voice").at(0).bytes);
        }
        const bool on_clock = std::string(c.via) != "mac-local";
        rig.expect_played_where(*r, on_clock);
        EXPECT_FALSE((*r)["detail"].get<std::string>().empty());
        // Once the older route has played something, detail describes that and no longer carries
        // the rejection that led to it.
        if (on_clock) {
            EXPECT_EQ((*r)["detail"].get<std::string>().find("unsupported_action"), std::string::npos);
        }
    }
}

// The clock takes each step and may say no in its answer ({"ok":false}), on
// USB and on the LAN. A test it turns down goes on to the older route; a
// chime or clip it turns down is not played; when nothing played there, this
// machine plays, and the reply names the route that did.
TEST(DeviceAudioTest, AStepTheClockTurnsDownIsNotPlayedAndTheNextOneRuns) {
    // One bit for each step, so that a case can combine them: kTest | kChime is 3 and all three
    // together are 7. Each step is then tested with a bitwise and.
    enum Refused : unsigned { kTest = 1, kChime = 2, kClip = 4 };
    // Names whose text the reply should carry. A clip wins over a chime when both were played, and
    // the test's own refusal remains when neither was.
    enum class Detail { refusal, chime, clip };
    struct Case {
        const char* name;
        bool usb;
        const char* mode;
        unsigned refused;
        const char* via;  // nullptr: the command fails with the test's refusal
        Detail detail;
        int chimes_played;
        std::size_t clips_sent;
        bool fallback = true;
    };
    // clips_sent counts attempts, so it is 1 even where the clip is turned down. Such a clip
    // doesn't count as played: with the chime refused as well, the USB and LAN cases alike end in
    // "mac-local", or in an error without the fallback.
    const Case cases[] = {
        {"usb: full, test refused", true, "full", kTest, "usb-legacy", Detail::clip, 1, 1},
        {"usb: full, test and chime refused", true, "full", kTest | kChime, "usb-legacy", Detail::clip, 0, 1},
        {"usb: full, all refused", true, "full", kTest | kChime | kClip, "mac-local", Detail::refusal, 0, 1},
        {"usb: voice, test and clip refused", true, "voice", kTest | kClip, "mac-local", Detail::refusal, 0, 1},
        {"usb: signature, test refused", true, "signature", kTest, "usb-legacy", Detail::chime, 1, 0},
        {"usb: signature, test and chime refused", true, "signature", kTest | kChime, "mac-local", Detail::refusal, 0, 0},
        {"lan: full, test refused", false, "full", kTest, "http-legacy", Detail::clip, 1, 1},
        {"lan: full, test and chime refused", false, "full", kTest | kChime, "http-legacy", Detail::clip, 0, 1},
        {"lan: full, all refused", false, "full", kTest | kChime | kClip, "mac-local", Detail::refusal, 0, 1},
        {"lan: voice, test and clip refused", false, "voice", kTest | kClip, "mac-local", Detail::refusal, 0, 1},
        {"lan: signature, test refused", false, "signature", kTest, "http-legacy", Detail::chime, 1, 0},
        {"lan: all refused, no fallback", false, "full", kTest | kChime | kClip, nullptr, Detail::refusal, 0, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTestRig rig(c.usb);
        rig.connect();
        rig.with_model([&](sim::ClockModel& m) {
            if (c.usb && (c.refused & kTest)) m.declined_actions["audio_test"] = "busy";
            if (c.refused & kChime) m.declined_actions["chime"] = "chime_busy";  // both faces take it as MCP
            // Test and clip have LAN endpoints of their own, so over the LAN they are declined by
            // path below, and by action only over USB. Each step gives a different reason, which
            // lets the detail check tell whose text was reported.
            if (c.usb && (c.refused & kClip)) m.declined_actions["tts_play"] = "speaker_busy";
        });
        if (!c.usb && (c.refused & kTest)) rig.lan.decline_post("/api/v1/device/audio-test", "busy");
        if (!c.usb && (c.refused & kClip)) rig.lan.decline_post("/api/v1/agent/tts-adpcm", "speaker_busy");

        auto r = rig.test({{"mode", c.mode}, {"fallback_to_mac", c.fallback}});
        const std::string mode = c.mode;
        EXPECT_EQ(rig.sent("chime").size(), mode == "voice" ? 0u : 1u);
        EXPECT_EQ(rig.chimes(), c.chimes_played);
        // Counts what was offered to the clock: tts_begin messages over USB, posted clips over the
        // LAN. The received list checked below holds only clips the clock took, so a refused clip
        // is offered once and received zero times.
        const std::size_t clips_sent = c.usb ? rig.sent("tts_begin").size()
                                             : rig.lan.count("POST", "/api/v1/agent/tts-adpcm");
        EXPECT_EQ(clips_sent, c.clips_sent);
        EXPECT_EQ(rig.received("tts").size(), (c.refused & kClip) ? 0u : c.clips_sent);
        if (!c.via) {
            ASSERT_FALSE(r);
            // Every step was refused, each with its own reason, and the error must be that of the
            // audio test and not of the later chime or clip.
            EXPECT_EQ(r.error().text(), "busy");
            EXPECT_TRUE(rig.player.played().empty());
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["synced_via"], c.via);
        const bool on_clock = std::string(c.via) != "mac-local";
        rig.expect_played_where(*r, on_clock);
        std::string detail = "busy";
        if (c.detail == Detail::chime) detail = c.usb ? "USB B64_MCP OK" : "HTTP MCP OK";
        if (c.detail == Detail::clip) {
            // The size comes from the reply itself, so the expected text doesn't depend on how
            // long the built-in clip happens to be.
            const std::string bytes = std::to_string((*r)["adpcm_bytes"].get<std::size_t>());
            detail = c.usb ? "USB ADPCM 语音已提交 (" + bytes + " B)" : "已推送 ADPCM 语音 (" + bytes + " B)";
        }
        EXPECT_EQ((*r)["detail"], detail);
    }
}

TEST(DeviceAudioTest, PlayOnMacPlaysTheModesSoundBesideTheClock) {
    const auto voice_wav = builtin_voice_wav("en");
    struct Case {
        const char* name;
        const char* mode;
        bool signature_on_done;
        const char* signature_sound;
        bool played;
    };
    const Case cases[] = {
        {"full with the signature first", "full", true, "crystal_chord", true},
        {"full, voice only", "full", false, "crystal_chord", true},
        {"signature", "signature", true, "crystal_chord", true},
        {"silent signature", "signature", true, "none", false},
        {"voice", "voice", true, "crystal_chord", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTestRig rig;
        // A volume of 37 differs from the default, so the player's argument shows that the
        // configured level was used.
        rig.configure([&](DeviceConfigV1& cfg) {
            cfg.audio.play_signature_on_done = c.signature_on_done;
            cfg.audio.signature_sound = c.signature_sound;
            cfg.audio.volume_pct = 37;
        });
        const DeviceConfigV1 config = rig.stored();
        auto r = rig.test({{"mode", c.mode}, {"play_on_mac", true}});
        ASSERT_TRUE(r) << r.error().text();
        // "+mac" is added only if a sound was really played here. A signature sound of "none"
        // leaves nothing to play, so that case reports plain "usb" although playing here was asked
        // for.
        EXPECT_EQ((*r)["synced_via"], c.played ? "usb+mac" : "usb");
        EXPECT_EQ((*r)["played_on_mac"], c.played);
        if (!c.played) {
            EXPECT_TRUE(rig.player.played().empty());
            continue;
        }
        // The player runs apart from the command, so its log has to be waited for before its first
        // entry is read.
        ASSERT_TRUE(rig.played_once());
        const std::string line = rig.player.played()[0];
        EXPECT_EQ(line.rfind("-v 0.370 /", 0), 0u) << line;
        std::vector<std::uint8_t> expected;
        const std::string mode = c.mode;
        // The expected file depends on the mode: the signature alone, the voice alone, or for a
        // full test with the signature switched on, the signature, a gap and then the voice in one
        // WAV.
        if (mode == "signature") expected = media::write_wav_pcm16(16000, signature_of(config));
        else if (mode == "full" && c.signature_on_done)
            expected = media::write_wav_pcm16(
                16000, media::join_pcm_with_gap(signature_of(config), media::parse_wav(voice_wav)->samples));
        else expected = voice_wav;
        EXPECT_EQ(rig.player.played_file(0), as_string(expected));
        // The staged file is gone once the player is done with it.
        const std::filesystem::path staged = line.substr(line.find('/'));
        // Waiting is needed because the file is removed only after the player has ended, which can
        // be later than the reply.
        EXPECT_TRUE(testing::eventually([&] { return !std::filesystem::exists(staged); }));
    }
}

TEST(DeviceAudioTest, LanguageAndLineOfTheCompletionVoice) {
    testing::SpeechHelperStandIn helper;
    struct Case {
        const char* name;
        json req;
        const char* configured_line;
        const char* lang;
        std::string text;  // empty: the built-in line of `lang`
    };
    // A blank, null or missing language, and follow_ui in any case, all lead to the UI language
    // ja. " de-DE " is trimmed and cut down to "de". For the line, a given text wins over the
    // configured one even when it is empty, and an empty line means the built-in one for that
    // language.
    const Case cases[] = {
        {"no lang", json::object(), "", "ja", ""},
        {"follow_ui in capitals", {{"lang", "FOLLOW_UI"}}, "", "ja", ""},
        {"empty lang", {{"lang", " "}}, "", "ja", ""},
        {"null lang", {{"lang", nullptr}}, "", "ja", ""},
        {"a language of its own", {{"lang", " de-DE "}}, "", "de", ""},
        {"empty line over the configured one", {{"poetic_custom_text", ""}}, "Ship it", "ja", ""},
        {"configured line", json::object(), "Ship it", "ja", "Ship it"},
        {"given line, trimmed", {{"poetic_custom_text", "  All done  "}}, "Ship it", "ja", "All done"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioTestRig rig;
        rig.configure([&](DeviceConfigV1& cfg) {
            cfg.system.ui_lang = "ja";
            cfg.audio.poetic_custom_text = c.configured_line;
        });
        // The case is const, so its request is copied before the mode is added. Voice mode makes
        // sure the completion voice is prepared in each case.
        json req = c.req;
        req["mode"] = "voice";
        auto r = rig.test(req);
        ASSERT_TRUE(r) << r.error().text();
        const std::string text = c.text.empty() ? std::string(speech::completion_line_for_language(c.lang).line) : c.text;
        EXPECT_EQ((*r)["text_used"], text);
        const auto uploads = rig.received("custom_voice");
        // Exactly one upload is demanded before it is indexed, and its opening message must name
        // the resolved language rather than the text given in the request.
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].begin["voice_lang"], c.lang);
        // Only a built-in line has a known clip to compare with. For a custom line the bytes come
        // from the speech helper, so just text and language are checked.
        if (c.text.empty()) {
            EXPECT_EQ(uploads[0].bytes, as_string(speech::builtin_voice_clip(c.lang, "builtin:warm_female")));
        }
    }
}

TEST(DeviceAudioTest, FailedCompletionVoiceFailsOnlyTheVoiceTest) {
    AudioTestRig rig;
    // The cloud can't be reached and the local fallback is off, so the cloned voice configured
    // below can't be made by any means.
    rig.app.state->settings.write([](settings::DesktopSettings& s) {
        s.cloud_base_url = sim::CloudSim::unreachable_base_url();
        s.cloud_api_token = "tok";
        s.cloud_fallback_to_local = false;
    });
    rig.configure([](DeviceConfigV1& c) {
        c.audio.sound_mode = settings::SoundMode::cloned;
        c.audio.tts_voice_id = "voice-1";
    });
    // Runs the voice step by itself first to obtain its failure, which the command's error is then
    // compared with.
    const auto direct = voice::sync_completion_voice("en", "", *rig.app.state, settings::settings_snapshot(rig.app.state->settings),
                                              rig.stored(), false);
    ASSERT_FALSE(direct);

    auto r = rig.test({{"mode", "voice"}, {"play_on_mac", true}});
    ASSERT_FALSE(r);
    // The same failure as the sync alone gives (libcurl's text carries its
    // own timing, so the comparison stops before it).
    const auto cut = [](const std::string& text) { return text.substr(0, text.find(" after ")); };
    EXPECT_EQ(cut(r.error().text()), cut(direct.error().text()));
    EXPECT_TRUE(r.error().text().starts_with("Vantrel Cloud TTS request failed: ")) << r.error().text();
    // In voice mode the missing voice ends the command before the clock is asked to test, and
    // before this machine plays anything, although play_on_mac was set.
    EXPECT_TRUE(rig.sent("audio_test").empty());
    EXPECT_TRUE(rig.player.played().empty());

    // The same failure doesn't stop a full test: the clock still runs its own, and the reply
    // leaves the voice members null. No clip size is stored, so the record doesn't claim a voice
    // that was never delivered.
    r = rig.test({{"mode", "full"}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["synced_via"], "usb");
    EXPECT_TRUE((*r)["voice_used"].is_null());
    EXPECT_TRUE((*r)["adpcm_bytes"].is_null());
    EXPECT_FALSE(rig.stored().custom_voice_bytes.has_value());
}

}  // namespace
}  // namespace vantrel::app::audio
