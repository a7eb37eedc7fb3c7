// Audio scenes played for real against the clock simulator on its LAN face,
// the fake cloud (voices and chat) and the fake player: the edge cases of the
// playback as one table, the event chimes, the speech segments, the waits
// after a clip and the checks behind streaming.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/audio/scene_playback.hpp"
#include "media/chime.hpp"
#include "media/ima_adpcm.hpp"
#include "media/wav.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "state/app_state.hpp"
#include "support/audio_rig.hpp"
#include "support/cloud_clock_rig.hpp"
#include "support/fake_player.hpp"
#include "util/text.hpp"

namespace vantrel::app::audio {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using settings::DeviceConfigV1;

// Weighted sums of the two pinned chimes' samples.
constexpr std::int64_t kDoneChimeSum = -8688;
constexpr std::int64_t kBeepChimeSum = 20151;

// A scene reads its settings from the request and its connection from the shared state, so the rig
// prepares both. The defaults describe an English clock with a cloud voice at volume 60, and a
// test then changes the one thing it is about.
struct SceneRig : testing::CloudClockRig {
    testing::FakePlayer player;
    // Filled by the sleep function that request() installs. An empty list means the scene never
    // asked to wait, not that it waited briefly.
    std::vector<std::chrono::milliseconds> waits;

    // The spoken content streamed in segments to a clock the watch loop saw.
    void stream_content_to_a_connected_clock() {
        // This changes the store, not a request that already exists: request() copies the
        // configuration, so a caller must take a new snapshot into r.config afterwards or the
        // scene will not see the streaming settings.
        app.state->device_config.change(
            [](DeviceConfigV1& c) {
                c.audio.stream_tts = true;
                c.audio.on_done_mode = settings::EventSoundMode::content;
            },
            state::DeviceConfigStore::Stamp::keep);
        // The request carries its own connected flag, but can_stream_speech_segments looks at the
        // shared device state, so the connection has to be set here as well.
        app.state->device_state.write([](transport::DeviceState& d) { d.connected = true; });
    }

    SceneRig() {
        app.state->device_config.change([](DeviceConfigV1& c) {
            c.system.ui_lang = "en";
            c.audio.voice_lang = "follow_ui";
            c.audio.sound_mode = settings::SoundMode::human;
            c.audio.voice_engine = settings::VoiceEngine::cloud;
            c.audio.tts_voice_id = "en-US-AvaNeural";
            c.audio.volume_pct = 60;
        }, state::DeviceConfigStore::Stamp::keep);
        // The served speech lasts 0.4 s, which at 16 kHz is 6400 samples; tests that depend on the
        // clip's length serve their own.
        serve_tts(0.4, std::nullopt);
        cloud.set_chat_reply("Build is green; nothing to approve.");
    }

    // Takes its snapshots when called, so store changes made later do not show in the request.
    // Where the sound may go is not set here: a case has to ask for the clock with
    // deliver_to_clock and for this machine with mac_fallback.
    AudioSceneRequest request(AudioEventKind kind, AudioScenePlan plan) {
        AudioSceneRequest r;
        r.app = app.view.event_sink();
        r.state = app.state;
        r.runtime = &app.runtime;
        r.plan = std::move(plan);
        r.settings = settings::settings_snapshot(app.state->settings);
        r.config = app.state->device_config.snapshot();
        r.clock.connected = true;
        r.clock.fw_variant = "tabberly";
        r.clock.fw_version = "2.4.0";
        r.kind = kind;
        r.agent = "claude";
        r.summary = "Tests pass.";
        r.risk_level = "LOW";
        // Records the requested pause and finishes at once, so a scene that waits out a clip costs
        // no real time. The function holds a pointer to the rig, which therefore must outlive the
        // scene.
        r.sleep = [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
            waits.push_back(d);
            co_return;
        };
        return r;
    }
    std::vector<json> clock_actions() {
        std::vector<json> out;
        for (const auto& m : mcp_requests()) out.push_back(m);
        return out;
    }
    // Counts clips the simulated clock received as speech. Tests that make the clock refuse clips
    // count the posts on its LAN face instead.
    std::size_t clips() { return received("tts").size(); }
    // The modes of the audio tests asked of the clock's LAN face.
    std::vector<std::string> audio_tests() {
        std::vector<std::string> out;
        for (const auto& r : lan.requests())
            if (r.path == "/api/v1/device/audio-test") out.push_back(r.parsed_body().value("mode", ""));
        // A test request without a mode appears as an empty string, so it fails a comparison
        // instead of vanishing from the list.
        return out;
    }
    // Picks the chime commands out of the clock's other actions and keeps their order, so
    // comparing the whole list also catches a repeated or extra chime.
    std::vector<json> chimes() {
        std::vector<json> out;
        for (const auto& m : mcp_requests())
            if (m.value("action", "") == "chime") out.push_back(m);
        return out;
    }
};

// The chime name is filled in even when the chime is not to be played; play_chime alone decides
// that. A phrase matters only to the cases that use VoiceAction::phrase.
AudioScenePlan plan_of(bool chime, VoiceAction action, std::string chime_name = "done", std::string phrase = "") {
    AudioScenePlan p;
    p.chime = std::move(chime_name);
    p.play_chime = chime;
    p.voice_action = action;
    p.phrase = std::move(phrase);
    return p;
}

// Turns the characters of a recorded file into unsigned bytes, the element type needed to compare
// them with an encoded WAV.
std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

// A scene played against the rig: how it is set up, and what must follow.
struct SceneCase {
    std::string name;
    AudioEventKind kind;
    AudioScenePlan plan;
    // Runs after the request is built and before the scene starts, so it can change the request
    // and plant faults in the simulators. It may be null in the EdgeCases table, whose loop tests
    // for that; the loop over refused clips calls it unconditionally.
    std::function<void(AudioSceneRequest&, SceneRig&)> setup;
    // The request has been moved into the scene by the time this runs, so a check can rely only on
    // the outcome and on what the rig recorded.
    std::function<void(const AudioSceneOutcome&, SceneRig&)> check;
};

TEST(PlayAudioScene, EdgeCases) {
    // The link is 20 characters of address followed by 300 letters, 320 in total, which is longer
    // than the 220 characters the content case below expects to be kept.
    const std::string bare_link = "https://example.com/" + std::string(300, 'a');
    const std::vector<SceneCase> cases = {
        {"silent plan", AudioEventKind::done, plan_of(false, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig&) { r.deliver_to_clock = true; r.mac_fallback = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             // Comparing the whole outcome also pins the fields not named here at their defaults:
             // no chime, no text and no place of playing, although both targets were allowed.
             EXPECT_EQ(o, (AudioSceneOutcome{"Muted or scene disabled"}));
             EXPECT_TRUE(rig.clock_actions().empty());
         }},
        {"chime only without a chime", AudioEventKind::confirm, plan_of(false, VoiceAction::content),
         [](AudioSceneRequest& r, SceneRig&) { r.chime_only = true; r.deliver_to_clock = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             // The chime_only flag drops the content voice and the plan has no chime, so nothing
             // is left to play and the scene ends as if it were disabled.
             EXPECT_EQ(o, (AudioSceneOutcome{"Muted or scene disabled"}));
             EXPECT_EQ(rig.clips(), 0u);
         }},
        {"critical notify", AudioEventKind::notify, plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig&) { r.risk_level = "critical"; r.deliver_to_clock = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             // The plan names "done", but the critical risk level of a notify event replaces it,
             // both in the outcome and in the command sent to the clock.
             EXPECT_EQ(o.chime_used, "critical");
             EXPECT_TRUE(o.played_on_clock);
             ASSERT_FALSE(rig.clock_actions().empty());
             EXPECT_EQ(rig.clock_actions().back(), (json{{"action", "chime"}, {"kind", "critical"}}));
         }},
        // A clock that turns a sound down did not play it, in whichever form it says so.
        {"critical notify the clock declines", AudioEventKind::notify, plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig& rig) {
             r.risk_level = "critical";
             r.deliver_to_clock = true;
             // The simulator answers requests while the scene runs, so its table is changed under
             // the model's mutex. The guard ends with this setup function; holding it into the
             // scene would block those answers.
             std::lock_guard lock(rig.model->mutex);
             rig.model->declined_actions["chime"] = "chime_busy";
         },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_FALSE(o.played_on_clock);
             EXPECT_EQ(o.detail, "chime_busy");
             // A single entry shows that the declined chime is not sent a second time.
             EXPECT_EQ(rig.chimes(), (std::vector<json>{{{"action", "chime"}, {"kind", "critical"}}}));
         }},
        // A refused clip falls back to the clock's own chime; refused too, nothing played.
        {"alert chime clip the clock answers ok false", AudioEventKind::confirm, plan_of(true, VoiceAction::none, "radar_ping"),
         [](AudioSceneRequest& r, SceneRig& rig) {
             r.deliver_to_clock = true;
             // The transport succeeds with status 200 and only the body says no, so looking at the
             // HTTP status alone would take this clip as played.
             rig.lan.set_fault("POST", "/api/v1/agent/tts-adpcm", {.status = 200, .body = R"({"ok":false,"error":"speaker_busy"})"});
         },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_clock);
             // The fallback names the event kind, "confirm", and not the plan's "radar_ping",
             // which is sent to the clock only as a rendered clip.
             EXPECT_EQ(rig.chimes(), (std::vector<json>{{{"action", "chime"}, {"kind", "confirm"}}}));
         }},
        {"alert chime clip and chime both refused", AudioEventKind::confirm, plan_of(true, VoiceAction::none, "radar_ping"),
         [](AudioSceneRequest& r, SceneRig& rig) {
             r.deliver_to_clock = true;
             rig.lan.set_fault("POST", "/api/v1/agent/tts-adpcm", {.status = 200, .body = R"({"ok":false,"error":"speaker_busy"})"});
             std::lock_guard lock(rig.model->mutex);
             rig.model->declined_actions["chime"] = "chime_busy";
         },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_FALSE(o.played_on_clock);
             // With two refusals the detail keeps the first, the clip's "speaker_busy", and not
             // the later "chime_busy" of the fallback.
             EXPECT_EQ(o.detail, "speaker_busy");
             EXPECT_EQ(rig.chimes(), (std::vector<json>{{{"action", "chime"}, {"kind", "confirm"}}}));
         }},
        {"crystal_chord", AudioEventKind::notify, plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig&) { r.config.audio.signature_sound = "none"; r.mac_fallback = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             // The reported name stays the plan's "done" even though the sound rendered is
             // crystal_chord; with the signature set to "none", a notify event takes that preset
             // instead.
             EXPECT_EQ(o.chime_used, "done");
             EXPECT_TRUE(o.played_on_mac);
             EXPECT_FALSE(o.played_on_clock);
             // The player's record is an optional, so it is asserted before the comparison below
             // dereferences it.
             auto file = rig.player.played_file(0);
             ASSERT_TRUE(file);
             const auto expected = media::write_wav_pcm16(
                 16000, media::render_chime_preset(settings::custom_chime_of(DeviceConfigV1{}), "crystal_chord"));
             // The comparison covers the WAV header as well as the samples. The expected file is
             // made without the rig's volume of 60, so the volume must not be worked into the
             // samples.
             EXPECT_EQ(bytes_of(*file), expected);
         }},
        // Chime only: the clock's own sounds where it has them.
        {"done chime from the clock's signature", AudioEventKind::done, plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig&) { r.deliver_to_clock = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_EQ(o.chime_used, "done");
             EXPECT_TRUE(o.played_on_clock);
             // One test request in mode "signature" is the entire delivery; the two checks below
             // rule out a chime command or a clip that would sound on top of it.
             EXPECT_EQ(rig.audio_tests(), std::vector<std::string>{"signature"});
             EXPECT_TRUE(rig.chimes().empty());
             EXPECT_EQ(rig.clips(), 0u);
         }},
        {"done chime when the signature test fails", AudioEventKind::done, plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig& rig) {
             r.deliver_to_clock = true;
             // Unlike a polite refusal in the body, this is a failure of the request itself; the
             // scene must move on to the clock's own chime in both situations.
             rig.lan.set_fault("POST", "/api/v1/device/audio-test", {.status = 500});
         },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_clock);
             // The failed test is asked for once and not repeated before the chime is tried.
             EXPECT_EQ(rig.audio_tests(), std::vector<std::string>{"signature"});
             EXPECT_EQ(rig.chimes(), (std::vector<json>{{{"action", "chime"}, {"kind", "done"}}}));
             EXPECT_EQ(rig.clips(), 0u);
         }},
        {"confirm alert chime goes as a clip", AudioEventKind::confirm, plan_of(true, VoiceAction::none, "radar_ping"),
         [](AudioSceneRequest& r, SceneRig&) { r.deliver_to_clock = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_clock);
             ASSERT_EQ(rig.clips(), 1u);
             const auto pcm = render_event_chime("radar_ping");
             const auto clip = media::encode_ima_adpcm(pcm);
             // The clip must equal the encoded chime byte for byte, so nothing may be added before
             // or after it when there is no speech.
             EXPECT_EQ(rig.received("tts")[0].bytes, std::string(clip.begin(), clip.end()));
             EXPECT_TRUE(rig.audio_tests().empty());
             EXPECT_TRUE(rig.chimes().empty());
         }},
        {"notify without a signature sends crystal_chord as a clip", AudioEventKind::notify,
         plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig&) {
             r.deliver_to_clock = true;
             r.config.audio.signature_sound = "none";
         },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_clock);
             ASSERT_EQ(rig.clips(), 1u);
             // The expected samples come straight from the preset renderer, not from
             // render_event_chime, which plays its notes at half level.
             const auto clip = media::encode_ima_adpcm(
                 media::render_chime_preset(settings::custom_chime_of(DeviceConfigV1{}), "crystal_chord"));
             EXPECT_EQ(rig.received("tts")[0].bytes, std::string(clip.begin(), clip.end()));
             EXPECT_TRUE(rig.audio_tests().empty());
         }},
        // The completion phrase the clock keeps: it speaks it itself.
        {"completion voice held by the clock, after the signature", AudioEventKind::done,
         plan_of(true, VoiceAction::phrase, "done", "All done here."),
         [](AudioSceneRequest& r, SceneRig&) { r.deliver_to_clock = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_clock);
             // Mode "full" covers the signature and the voice in one request, so the scene must
             // not send the signature separately or push the speech as a clip.
             EXPECT_EQ(rig.audio_tests(), std::vector<std::string>{"full"});
             EXPECT_EQ(rig.clips(), 0u);
             EXPECT_TRUE(o.text_used && !o.text_used->empty());
             EXPECT_TRUE(o.voice_used);  // the synced clip's voice
             // The clock can speak the phrase itself only once it holds the recording, and that
             // recording is pushed exactly once.
             EXPECT_EQ(rig.received("custom_voice").size(), 1u);
         }},
        {"completion voice held by the clock, alone", AudioEventKind::done,
         plan_of(false, VoiceAction::phrase, "done", "All done here."),
         [](AudioSceneRequest& r, SceneRig&) { r.deliver_to_clock = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_clock);
             // The same phrase without a chime in the plan asks for "voice" in place of "full",
             // which keeps the signature silent.
             EXPECT_EQ(rig.audio_tests(), std::vector<std::string>{"voice"});
             EXPECT_EQ(rig.clips(), 0u);
         }},
        {"phrase on a Parlo clock", AudioEventKind::done,
         plan_of(false, VoiceAction::phrase, "done", "All done here."),
         [](AudioSceneRequest& r, SceneRig&) { r.clock.fw_variant = "parlo-clock"; r.deliver_to_clock = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             // For this firmware variant the plan's phrase is synthesised and pushed as a clip, so
             // the text reported is the literal phrase and the voice is the cloud voice from the
             // settings.
             EXPECT_EQ(o.text_used, "All done here.");
             EXPECT_TRUE(o.played_on_clock);
             EXPECT_EQ(o.voice_used, "vantrel_cloud:en-US-AvaNeural (en-US)");
             EXPECT_EQ(rig.clips(), 1u);
             // Other actions are allowed here; what must not appear is a request for the clock to
             // speak a phrase of its own.
             for (const auto& a : rig.clock_actions()) EXPECT_NE(a.value("action", ""), "audio_test") << a;
         }},
        {"content that cleaning empties", AudioEventKind::confirm, plan_of(false, VoiceAction::content),
         [&](AudioSceneRequest& r, SceneRig&) { r.summary = "  " + bare_link; },
         [&](const AudioSceneOutcome& o, SceneRig&) {
             // Removing the link leaves nothing to say, so the summary itself is used after all,
             // without its two leading spaces and cut to 220 characters: the 20 of the address and
             // 200 of the 300 letters.
             EXPECT_EQ(o.text_used, bare_link.substr(0, 220));
             EXPECT_FALSE(o.played_on_clock);
         }},
        {"smart past the deadline", AudioEventKind::confirm, plan_of(false, VoiceAction::smart),
         [](AudioSceneRequest& r, SceneRig& rig) {
             // The deadline is shortened so that the faulted chat request overruns it and the
             // scene has to use its fixed sentence for a confirm event.
             r.smart_deadline = 300ms;
             rig.cloud.set_fault("POST", "/api/v1/cloud/chat", {5000, false, {}, {}, -1});
         },
         [](const AudioSceneOutcome& o, SceneRig&) {
             EXPECT_EQ(o.text_used, "A decision is needed. Check Desktop for the request.");
         }},
        {"smart answered", AudioEventKind::notify, plan_of(false, VoiceAction::smart), nullptr,
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_EQ(o.text_used, "Build is green; nothing to approve.");
             // The reply set in the rig is spoken word for word, and one request is enough to get
             // it.
             EXPECT_EQ(rig.cloud.count("POST", "/api/v1/cloud/chat"), 1u);
         }},
        {"smart without a summary", AudioEventKind::done, plan_of(false, VoiceAction::smart),
         [](AudioSceneRequest& r, SceneRig&) { r.summary = " "; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_EQ(o.text_used, "The task has ended. Check Desktop for the result.");
             // A summary of blanks gives the chat nothing to work with, so the fixed sentence is
             // chosen without a request.
             EXPECT_EQ(rig.cloud.count("POST", "/api/v1/cloud/chat"), 0u);
         }},
        {"Mac fallback at volume 0", AudioEventKind::notify, plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig&) { r.config.audio.volume_pct = 0; r.mac_fallback = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             // At volume 0 the fallback counts as not played, and no player process is started to
             // play silence.
             EXPECT_FALSE(o.played_on_mac);
             EXPECT_FALSE(o.played_on_clock);
             EXPECT_FALSE(rig.player.ran());
         }},
        {"Mac fallback heard", AudioEventKind::notify, plan_of(true, VoiceAction::none),
         [](AudioSceneRequest& r, SceneRig&) { r.mac_fallback = true; },
         [](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_mac);
             // The outcome may be ready before the player has left its record, so the test waits
             // for the play instead of checking once.
             EXPECT_TRUE(rig.player.wait_for_plays(1));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case keeps recorded requests, planted faults and changed stores from
        // reaching the next one.
        SceneRig rig;
        auto r = rig.request(c.kind, c.plan);
        if (c.setup) c.setup(r, rig);
        const AudioSceneOutcome o = play_audio_scene_blocking(std::move(r));
        c.check(o, rig);
        // No case here installs a device event sender, so even a clip the clock accepted must not
        // lead to a wait.
        EXPECT_TRUE(rig.waits.empty());  // no device-event loop: nothing to wait for
    }
}

// The clock takes a clip and says no in its answer ({"ok":false}): that clip
// did not play on the clock, wherever in the scene it was sent, and the scene
// goes on as for a clock that did not play (the next sound, or this machine).
TEST(PlayAudioScene, AClipTheClockTurnsDownIsNotPlayed) {
    const std::string streamed =
        "The build finished without errors. All four hundred tests passed on the first run, and the coverage "
        "report is ready. The release notes still need a review before the tag.";
    auto stream = [&](AudioSceneRequest& r, SceneRig& rig) {
        rig.stream_content_to_a_connected_clock();
        // The snapshot has to follow the store change: the one request() took earlier still has
        // streaming switched off.
        r.config = rig.app.state->device_config.snapshot();
        r.summary = streamed;
    };
    auto refuse_clips = [](SceneRig& rig) { rig.lan.decline_post("/api/v1/agent/tts-adpcm", "speaker_busy"); };
    // Counts posts as they arrive at the LAN face, refused ones included, which is what shows
    // whether the scene tried again.
    auto clips_sent = [](SceneRig& rig) { return rig.lan.count("POST", "/api/v1/agent/tts-adpcm"); };
    const std::vector<SceneCase> cases = {
        {"the spoken text as one clip", AudioEventKind::confirm, plan_of(true, VoiceAction::content),
         [&](AudioSceneRequest&, SceneRig& rig) { refuse_clips(rig); },
         [&](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_FALSE(o.played_on_clock);
             EXPECT_EQ(o.detail, "speaker_busy");
             // Chime and speech together make one post, and a refusal is not retried; the sound
             // moves to this machine instead.
             EXPECT_EQ(clips_sent(rig), 1u);
             EXPECT_TRUE(o.played_on_mac);
             EXPECT_TRUE(rig.player.wait_for_plays(1));
         }},
        {"the completion voice after a refused test and chime", AudioEventKind::done,
         plan_of(true, VoiceAction::phrase, "done", "All done here."),
         [&](AudioSceneRequest&, SceneRig& rig) {
             refuse_clips(rig);
             rig.lan.decline_post("/api/v1/device/audio-test", "busy");
             std::lock_guard lock(rig.model->mutex);
             // With this, the clock refuses each of the three routes in turn: the combined test,
             // its own chime and the pushed voice clip.
             rig.model->declined_actions["chime"] = "chime_busy";
         },
         [&](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_FALSE(o.played_on_clock);
             // Three refusals follow one another, and the detail again keeps the first, "busy"
             // from the test, although the clip was turned down last with "speaker_busy".
             EXPECT_EQ(o.detail, "busy");
             EXPECT_EQ(rig.audio_tests(), std::vector<std::string>{"full"});
             EXPECT_EQ(rig.chimes(), (std::vector<json>{{{"action", "chime"}, {"kind", "done"}}}));
             EXPECT_EQ(clips_sent(rig), 1u);
             EXPECT_TRUE(o.played_on_mac);
             EXPECT_TRUE(rig.player.wait_for_plays(1));
         }},
        // Both sides: the same scene with the clip taken.
        {"the completion voice taken after a refused test and chime", AudioEventKind::done,
         plan_of(true, VoiceAction::phrase, "done", "All done here."),
         [&](AudioSceneRequest&, SceneRig& rig) {
             rig.lan.decline_post("/api/v1/device/audio-test", "busy");
             std::lock_guard lock(rig.model->mutex);
             rig.model->declined_actions["chime"] = "chime_busy";
         },
         [&](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_TRUE(o.played_on_clock);
             ASSERT_EQ(rig.clips(), 1u);
             // The detail reports the size of the clip the clock took, so the earlier refusals
             // leave no trace once one route works.
             EXPECT_EQ(o.detail, "已推送 ADPCM 语音 (" + std::to_string(rig.received("tts")[0].bytes.size()) + " B)");
             // The fallback is allowed in this table, but a clip taken by the clock must keep this
             // machine silent; otherwise the phrase would be heard twice.
             EXPECT_FALSE(o.played_on_mac);
         }},
        {"the first streamed segment ends the stream", AudioEventKind::done, plan_of(true, VoiceAction::content),
         [&](AudioSceneRequest& r, SceneRig& rig) {
             stream(r, rig);
             refuse_clips(rig);
         },
         [&](const AudioSceneOutcome& o, SceneRig& rig) {
             EXPECT_FALSE(o.played_on_clock);
             EXPECT_EQ(o.detail, "speaker_busy");
             // The text makes three segments, yet one post is sent: a refusal stops the stream
             // instead of offering the remaining segments.
             EXPECT_EQ(clips_sent(rig), 1u);
             EXPECT_FALSE(o.played_on_mac);  // no sound here for a stream
         }},
        {"a later streamed segment ends the stream", AudioEventKind::done, plan_of(true, VoiceAction::content),
         [&](AudioSceneRequest& r, SceneRig& rig) {
             stream(r, rig);
             // The handler lives on in the simulator after this setup returns, so it shares
             // ownership of the counter. The counter is atomic because requests are answered
             // outside the test's own flow.
             auto seen = std::make_shared<std::atomic<int>>(0);
             rig.lan.set_handler("POST", "/api/v1/agent/tts-adpcm", [seen](const sim::LanRequestRecord&, sim::ClockModel&) {
                 // The increment comes first, so the first clip sees 1 and is accepted, and later
                 // ones get the refusal.
                 if (++*seen == 1) return sim::peer_json(json{{"ok", true}});
                 return sim::peer_json(json{{"ok", false}, {"error", "speaker_busy"}});
             });
         },
         [&](const AudioSceneOutcome& o, SceneRig& rig) {
             // One accepted segment is enough to count as played, while the detail still carries
             // the second one's refusal. The third is never sent, which leaves two posts.
             EXPECT_TRUE(o.played_on_clock);  // the first one
             EXPECT_EQ(o.detail, "speaker_busy");
             EXPECT_EQ(clips_sent(rig), 2u);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRig rig;
        auto r = rig.request(c.kind, c.plan);
        r.deliver_to_clock = true;
        r.mac_fallback = true;
        c.setup(r, rig);
        const AudioSceneOutcome o = play_audio_scene_blocking(std::move(r));
        c.check(o, rig);
    }
}

TEST(PlayAudioScene, ADeliveredClipIsWaitedOutOnlyWhileTheEventLoopRuns) {
    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop);
        SceneRig rig;
        rig.serve_tts(2.0, std::nullopt);  // 32000 samples: a 16,004-byte clip
        // A sender in this slot is what the scene takes as a running event loop; the object needs
        // no further setup for that.
        if (loop) rig.app.state->device_event_sender.set(std::make_shared<state::DeviceEventSender>());
        auto r = rig.request(AudioEventKind::confirm, plan_of(false, VoiceAction::content));
        r.deliver_to_clock = true;
        const auto o = play_audio_scene_blocking(std::move(r));
        ASSERT_TRUE(o.played_on_clock) << o.detail;
        ASSERT_EQ(rig.clips(), 1u);
        // The pause is the clip's playing time plus a margin of 500 ms: 2000 + 500 = 2500.
        if (loop) EXPECT_EQ(rig.waits, std::vector<std::chrono::milliseconds>{2500ms});
        else EXPECT_TRUE(rig.waits.empty());
    }
    // IMA ADPCM stores two samples per byte after a 4-byte header, so 16,004 bytes hold 16,000 x 2
    // = 32,000 samples, or 2 s at 16 kHz.
    EXPECT_EQ(clip_playing_time(16004), 2000ms);
    EXPECT_EQ(clip_playing_time(4), 0ms);
    // A size below the 4-byte header must give zero too; subtracting the header from an unsigned 0
    // would wrap to a huge time.
    EXPECT_EQ(clip_playing_time(0), 0ms);
}

// A streamed done event: each segment synthesised and pushed as a clip of
// its own, the chime before the first only, and the last one waited out.
TEST(PlayAudioScene, ThreeSegmentsGoAsThreeClips) {
    SceneRig rig;
    const std::string text =
        "The build finished without errors. All four hundred tests passed on the first run, and the coverage "
        "report is ready. The release notes still need a review before the tag.";
    const auto segments = split_speech_segments(text);
    // The index loop and the counts below rest on three segments, so a change in the splitter
    // stops the test here with a clear cause.
    ASSERT_EQ(segments.size(), 3u);
    rig.stream_content_to_a_connected_clock();
    auto r = rig.request(AudioEventKind::done, plan_of(true, VoiceAction::content));
    r.config = rig.app.state->device_config.snapshot();
    r.summary = text;
    r.deliver_to_clock = true;
    const AudioSceneOutcome o = play_audio_scene_blocking(std::move(r));
    EXPECT_TRUE(o.played_on_clock) << o.detail;
    EXPECT_FALSE(o.played_on_mac);

    const auto spoken = rig.cloud.requests("POST", "/api/v1/cloud/tts");
    ASSERT_EQ(spoken.size(), 3u);
    const auto clips = rig.received("tts");
    ASSERT_EQ(clips.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Each synthesis request carries exactly one segment, in reading order, so no text is
        // lost, repeated or sent whole.
        EXPECT_EQ(json::parse(spoken[i].body)["text"], std::string(segments[i]));
    }
    // The same speech each time: only the first clip carries the chime.
    EXPECT_GT(clips[0].bytes.size(), clips[1].bytes.size());
    // The simulated voice gives the same sound for different texts, which is why equal bytes prove
    // that neither of these clips has a chime.
    EXPECT_EQ(clips[1].bytes, clips[2].bytes);
    // One entry means the pauses between segments do not go through this wait; only the last clip
    // is waited out. Each byte lasts an eighth of a millisecond, so the time is rounded up. A
    // 3204-byte clip, for example, gives 400 + 500 = 900 ms.
    EXPECT_EQ(rig.waits, std::vector<std::chrono::milliseconds>{
                             std::chrono::ceil<std::chrono::milliseconds>(clip_playing_time(clips[2].bytes.size())) + 500ms});
}

TEST(RenderEventChime, PinnedNotesAndHalfLevel) {
    struct Case {
        std::string name;
        std::vector<std::uint16_t> notes;
        std::string timbre;
        std::uint16_t ms;
    };
    // A name that is not known gives the same notes as DOUBLE_BEEP, so an unexpected chime name
    // still makes a sound.
    const Case cases[] = {{"done", {523, 659, 784, 988}, "bell", 95},
                          {"DOUBLE_BEEP", {880, 0, 1175}, "sine", 78},
                          {"anything", {880, 0, 1175}, "sine", 78},
                          {"critical", {880, 440, 880, 440}, "sine", 110}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pcm = render_event_chime(c.name);
        const auto full = media::synthesize_chime_notes(c.notes, c.timbre, c.ms);
        ASSERT_EQ(pcm.size(), full.size());
        ASSERT_FALSE(pcm.empty());
        // The halving is an integer division and rounds towards zero: -5 becomes -2, where an
        // arithmetic shift would give -3. The exact comparison tells the two apart.
        for (std::size_t i = 0; i < pcm.size(); ++i) ASSERT_EQ(pcm[i], full[i] / 2) << i;
    }
    // The exact output for two names.
    const auto done = render_event_chime("done");
    const auto beep = render_event_chime("double_beep");
    // At 16 kHz this is 0.8 s of sound, and the beep's 6304 samples are 0.394 s.
    EXPECT_EQ(done.size(), 12800u);
    EXPECT_EQ(beep.size(), 6304u);
    auto sum = [](const media::Pcm16& p) {
        std::int64_t s = 0;
        // The weights run from 1 to 7 and repeat, so samples that trade places usually change the
        // total, which a plain sum would miss.
        for (std::size_t i = 0; i < p.size(); ++i) s += static_cast<std::int64_t>(p[i]) * static_cast<std::int64_t>(i % 7 + 1);
        return s;
    };
    EXPECT_EQ(sum(done), kDoneChimeSum);
    EXPECT_EQ(sum(beep), kBeepChimeSum);
    // Single samples from the start, middle and end give a hint where the output moved when the
    // sum no longer matches.
    EXPECT_EQ((std::vector<std::int16_t>{done[400], done[3000], done[9000]}), (std::vector<std::int16_t>{4171, -271, 3656}));
    EXPECT_EQ((std::vector<std::int16_t>{beep[1000], beep[3000], beep[5000]}), (std::vector<std::int16_t>{0, 677, -3315}));
}

// A later segment that cannot be made is left out and the stream goes on;
// the first one failing plays the whole text as one clip instead.
TEST(PlayAudioScene, AFailedSegmentIsSkippedAndTheStreamGoesOn) {
    struct Case {
        const char* name;
        int failing_request;  // 1-based TTS request answered 500
        // Three segments less the failed one leave two clips. When the first request fails, the
        // second one asks for the whole text, and that makes a single clip.
        std::size_t clips;
    };
    const Case cases[] = {
        {"second of three fails", 2, 2},
        {"last of three fails", 3, 2},
        {"first fails: one whole clip", 1, 1},
    };
    // Three segments: sentence ends after the 30th and the 110th character.
    const std::string text = std::string(29, 'a') + ". " + std::string(77, 'b') + ". " + std::string(40, 'c') + " end";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneRig rig;
        rig.app.state->device_config.change([](DeviceConfigV1& conf) {
            conf.audio.stream_tts = true;
            conf.audio.on_done_mode = settings::EventSoundMode::content;
        }, state::DeviceConfigStore::Stamp::keep);
        rig.app.state->device_state.write([](transport::DeviceState& d) { d.connected = true; });
        const std::string wav = sim::sim_wav_pcm16(16000, 1, sim::sim_tone(16000, 1, 0.3));
        auto seen = std::make_shared<std::atomic<int>>(0);
        // Replaces the speech the rig serves by default, so that one chosen request, counted from
        // 1, can fail while those around it succeed.
        rig.cloud.set_handler("POST", "/api/v1/cloud/tts", [&, seen](const sim::CloudRequestRecord&) {
            if (++*seen == c.failing_request) return sim::CloudReply{500, "application/json", R"({"code":"busy"})", {}};
            return sim::CloudReply{200, "audio/wav", wav, {}};
        });
        auto r = rig.request(AudioEventKind::done, plan_of(false, VoiceAction::content));
        // Taken after the store change above; with the older copy the scene would not stream and
        // the failing request would hit the whole text.
        r.config = rig.app.state->device_config.snapshot();
        r.summary = text;
        r.deliver_to_clock = true;
        const auto o = play_audio_scene_blocking(std::move(r));
        EXPECT_TRUE(o.played_on_clock) << o.detail;
        // Counting what reached the clock shows both that the failed segment left no empty clip
        // and that the later ones were still sent.
        EXPECT_EQ(rig.clips(), c.clips);
    }
}

TEST(SplitSpeechSegments, LatinAndCjkTargetsAndAtMostFourPieces) {
    // Sentence ends after the 30th and the 110th character.
    std::string text = std::string(29, 'a') + ". " + std::string(77, 'b') + ". " + std::string(40, 'c') + " end";
    // Guards the hand-made text: 29 + 2 + 77 + 2 + 40 + 4 characters make 154, so a slip in
    // building it is not mistaken for a wrong split.
    ASSERT_EQ(util::utf8_char_count(text), 154u);
    // The pieces are views into the text and not copies, so the string must stay alive and
    // unchanged while they are used.
    auto parts = split_speech_segments(text);
    ASSERT_EQ(parts.size(), 3u);
    // The full stop stays with its sentence, and the space after the cut belongs to neither piece.
    EXPECT_EQ(parts[0], std::string(29, 'a') + ".");
    EXPECT_EQ(parts[1], std::string(77, 'b') + ".");
    // The space before "end" is no reason to cut again, since the rest is short enough to stay in
    // one piece.
    EXPECT_EQ(parts[2], std::string(40, 'c') + " end");

    // Short texts stay whole; blank gives nothing.
    EXPECT_EQ(split_speech_segments("  One short line.  "), std::vector<std::string_view>{"One short line."});
    EXPECT_TRUE(split_speech_segments(" \n ").empty());

    // CJK: the first cut near ten characters, after the ideographic full stop.
    const std::string cjk = "编译已完成测试全部通过。" + std::string("后台发布任务已完成健康检查与指标全部正常请查看详情并确认下一步操作");
    auto cjk_parts = split_speech_segments(cjk);
    // The remainder has no punctuation, so how it is divided is left open and only the first cut
    // is pinned.
    ASSERT_GE(cjk_parts.size(), 2u);
    // The cut falls after 12 characters, a little past the target, because the sentence is kept
    // whole up to its full stop.
    EXPECT_EQ(cjk_parts[0], "编译已完成测试全部通过。");

    // Never more than four, however long.
    std::string longest;
    for (int i = 0; i < 60; ++i) longest += "Sentence number " + std::to_string(i) + " is here. ";
    auto many = split_speech_segments(longest);
    // Sixty sentences would allow many more cuts, so this holds the limit itself, which also
    // bounds the synthesis requests for one event.
    EXPECT_EQ(many.size(), 4u);
    std::string cjk_long;
    for (int i = 0; i < 40; ++i) cjk_long += "这是一句很长的中文句子，";
    // These 480 characters contain commas but no full stop, so a comma has to serve as a place to
    // cut.
    EXPECT_EQ(split_speech_segments(cjk_long).size(), 4u);

    // No break anywhere: one piece.
    const std::string word(200, 'x');
    // Without a place to break, 200 characters stay together; a word is not split merely to reach
    // the target length.
    EXPECT_EQ(split_speech_segments(word), std::vector<std::string_view>{word});
}

TEST(CanStreamSpeechSegments, EveryConditionOnBothSides) {
    testing::AppFixture f;
    // Writes all seven inputs on each call, so nothing carries over from the call before. The
    // first three go to the configuration and the last four to the state reported for the clock.
    auto set = [&](bool stream, settings::EventSoundMode done, bool muted, bool connected, bool clock_muted, bool quiet,
                   std::string voice) {
        f.state->device_config.change([&](DeviceConfigV1& c) {
            c.audio.stream_tts = stream;
            c.audio.on_done_mode = done;
            c.audio.muted = muted;
        }, state::DeviceConfigStore::Stamp::keep);
        f.state->device_state.write([&](transport::DeviceState& d) {
            d.connected = connected;
            d.muted = clock_muted;
            d.dark_quiet_mode = quiet;
            d.voice_state = voice;
        });
    };
    using M = settings::EventSoundMode;
    set(true, M::smart, false, true, false, false, "idle");
    // The base case that allows streaming. Each refusal below differs from it in one argument, so
    // each condition is shown to block streaming by itself.
    EXPECT_TRUE(can_stream_speech_segments(*f.state));
    set(true, M::content, false, true, false, false, "");
    // An empty voice state counts as idle, and content mode streams as well as smart mode.
    EXPECT_TRUE(can_stream_speech_segments(*f.state));
    set(false, M::smart, false, true, false, false, "idle");
    EXPECT_FALSE(can_stream_speech_segments(*f.state));
    set(true, M::phrase, false, true, false, false, "idle");
    // A fixed phrase is not streamed, even with the flag on and the clock ready.
    EXPECT_FALSE(can_stream_speech_segments(*f.state));
    set(true, M::smart, true, true, false, false, "idle");
    EXPECT_FALSE(can_stream_speech_segments(*f.state));
    set(true, M::smart, false, false, false, false, "idle");
    EXPECT_FALSE(can_stream_speech_segments(*f.state));
    set(true, M::smart, false, true, true, false, "idle");
    // Here the clock itself reports mute while the configuration does not; either one is enough to
    // refuse, as the case with the configured mute shows.
    EXPECT_FALSE(can_stream_speech_segments(*f.state));
    set(true, M::smart, false, true, false, true, "idle");
    EXPECT_FALSE(can_stream_speech_segments(*f.state));
    set(true, M::smart, false, true, false, false, "Recording");
    // A clock that is recording must not be played to, and the state is given with a capital
    // letter here, unlike "idle".
    EXPECT_FALSE(can_stream_speech_segments(*f.state));
}

TEST(LocalAiVoiceConfig, HumanSystemVoiceOnlyWithTheFlag) {
    DeviceConfigV1 c;
    c.audio.sound_mode = settings::SoundMode::cloned;
    c.audio.voice_engine = settings::VoiceEngine::cloud;
    // Without the flag the result is an empty optional, so a caller must check it before using the
    // configuration.
    EXPECT_FALSE(local_ai_voice_config(c, false));
    auto local = local_ai_voice_config(c, true);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->audio.sound_mode, settings::SoundMode::human);
    EXPECT_EQ(local->audio.voice_engine, settings::VoiceEngine::system);
    // Putting the two changed fields back has to restore the input exactly. That proves the voice,
    // volume and other settings pass through, including fields added to the structure later.
    DeviceConfigV1 rest = *local;
    rest.audio.sound_mode = c.audio.sound_mode;
    rest.audio.voice_engine = c.audio.voice_engine;
    EXPECT_EQ(rest, c);
}

TEST(SmartFallbackText, ByKindAndLanguage) {
    EXPECT_EQ(smart_fallback_text(AudioEventKind::notify, "zh-CN"), "收到一条通知，请在 Desktop 查看详情。");
    // Traditional Chinese has its own wording and does not share the Simplified text.
    EXPECT_EQ(smart_fallback_text(AudioEventKind::confirm, "zh-TW"), "有一項操作需要確認，請在 Desktop 查看。");
    // German has no sentence of its own here and gets the English one.
    EXPECT_EQ(smart_fallback_text(AudioEventKind::done, "de"), "The task has ended. Check Desktop for the result.");
}

}  // namespace
}  // namespace vantrel::app::audio
