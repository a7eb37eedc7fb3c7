// The configuration save with its music clip and completion voice, the voice
// sync itself and the command that makes a new completion voice, against
// the simulated clock and the fake cloud.
#include "app/voice/completion_voice.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "support/clock_command_rig.hpp"
#include "app/device_config/commit.hpp"
#include "platform/audio_player.hpp"
#include "settings/device_config.hpp"
#include "settings/device_language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "speech/voice_lines.hpp"
#include "support/eventually.hpp"
#include "support/fake_player.hpp"
#include "support/files.hpp"
#include "util/base64.hpp"

namespace vantrel::app::voice {
namespace {

using nlohmann::json;
using settings::DeviceConfigV1;
using testing::ClockCommandRig;

// Longest wait for something that happens on another thread. It bounds a failing test; a passing
// one goes on as soon as the condition holds.
constexpr auto kHang = std::chrono::seconds(20);
// Size of the built-in English clip for the warm voice. It is compared with the record and the
// cache file, so a new recording of that clip needs a new number here.
constexpr std::size_t kEnWarmClipBytes = 27550;

template <class F>
bool eventually(F&& done) {
    return testing::eventually(std::forward<F>(done), kHang);
}

json config_arg(const DeviceConfigV1& c) { return testing::config_json(c); }
DeviceConfigV1 stored(ClockCommandRig& rig) { return rig.stored_config(); }

// The clock's default completion voice: the built-in warm voice and the
// built-in line, in English.
DeviceConfigV1 phrase_config(ClockCommandRig& rig) {
    // Starts from the stored record, so fields not set here keep the rig's values. The empty
    // custom text selects the built-in line, and follow_ui makes the voice language en through
    // ui_lang. Tests change single fields of this to leave the default case.
    DeviceConfigV1 c = stored(rig);
    c.system.ui_lang = "en";
    c.audio.voice_lang = "follow_ui";
    c.audio.on_done_mode = settings::EventSoundMode::phrase;
    c.audio.sound_mode = settings::SoundMode::human;
    c.audio.voice_engine = settings::VoiceEngine::system;
    c.audio.system_voice_name = "builtin:warm_female";
    c.audio.poetic_custom_text = "";
    return c;
}

// The parsed answer of the save command. A voice that could not be delivered is reported in
// pending and error, while a failed call gives no SaveAnswer at all.
struct SaveAnswer {
    DeviceConfigV1 config;
    bool pending = false;
    // Kept as JSON because null and a text mean different things: pending with null is a clock
    // that is away, pending with a text is an attempt that failed.
    json error;
};

// Sends a save through the command table, as the user interface would, and turns the answer back
// into a record. The checks inside use EXPECT because the ASSERT macros return without a value and
// do not compile in a function that returns a result.
Result<SaveAnswer> save(ClockCommandRig& rig, const DeviceConfigV1& c, bool retry = false) {
    auto r = rig.app.call("device_config_save_with_audio", {{"config", config_arg(c)}, {"retryVoiceSync", retry}});
    if (!r) return std::move(r).error();
    const json answer = json::parse(*r);
    // Exactly three members: an additional one would otherwise pass unseen, since the lines below
    // read just the names they know.
    EXPECT_EQ(answer.size(), 3u) << *r;
    auto config = settings::device_config_from_value(answer.at("config"));
    if (!config) return std::move(config).error();
    return SaveAnswer{*config, answer.at("completion_voice_pending").get<bool>(), answer.at("completion_voice_error")};
}

// Counts the voice clips received since the rig was made, so the numbers within a test add up from
// save to save. Uploads the clock refused are not among them.
std::size_t voice_uploads(ClockCommandRig& rig) { return rig.received("custom_voice").size(); }

// Both conditions are needed: the mode for a finished task must be phrase itself, and the sound
// mode must be a voice, either human or cloned. Smart does not count as phrase, and a mechanical
// sound rules the phrase out even in phrase mode.
TEST(UsesCompletionPhrase, ExactPhraseModeAndAVoice) {
    DeviceConfigV1 c;
    c.audio.on_done_mode = settings::EventSoundMode::phrase;
    c.audio.sound_mode = settings::SoundMode::human;
    EXPECT_TRUE(uses_completion_phrase(c));
    c.audio.on_done_mode = settings::EventSoundMode::smart;
    EXPECT_FALSE(uses_completion_phrase(c));
    c.audio.on_done_mode = settings::detail::done_mode_member_of("poetic");  // an alias, closed when it is read
    EXPECT_TRUE(uses_completion_phrase(c));
    c.audio.on_done_mode = settings::EventSoundMode::phrase;
    c.audio.sound_mode = settings::detail::sound_mode_member_of("mech");
    EXPECT_FALSE(uses_completion_phrase(c));
    c.audio.sound_mode = settings::detail::sound_mode_member_of("vc");
    EXPECT_TRUE(uses_completion_phrase(c));
}

TEST(DeviceConfigSaveWithAudio, AnswerHasItsThreeMembersInOrder) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    auto r = rig.app.call("device_config_save_with_audio", {{"config", config_arg(phrase_config(rig))}, {"retryVoiceSync", false}});
    ASSERT_TRUE(r) << r.error().text();
    // The text itself is searched, because a parsed json object sorts its members by name and
    // would put config last. Searching backwards from position 0 is a test for the beginning of
    // the string.
    EXPECT_EQ(r->rfind("{\"config\":{", 0), 0u) << *r;
    EXPECT_NE(r->find("},\"completion_voice_pending\":false,\"completion_voice_error\":null}"), std::string::npos) << *r;
}

// Three kinds of bad arguments: a missing key, a value of the wrong type and a configuration that
// is no object. The last check covers all three calls: none may reach the clock.
TEST(DeviceConfigSaveWithAudio, ArgumentsAreChecked) {
    ClockCommandRig rig;
    auto r = rig.app.call("device_config_save_with_audio", {{"config", config_arg(stored(rig))}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "command device_config_save_with_audio missing required key retryVoiceSync");
    r = rig.app.call("device_config_save_with_audio", {{"config", config_arg(stored(rig))}, {"retryVoiceSync", "yes"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("invalid args `retryVoiceSync` for command `device_config_save_with_audio`", 0), 0u)
        << r.error().text();
    r = rig.app.call("device_config_save_with_audio", {{"config", 5}, {"retryVoiceSync", false}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(rig.mcp_requests().empty());
}

TEST(DeviceConfigSaveWithAudio, OfflineClockLeavesTheVoicePendingWithoutError) {
    ClockCommandRig rig(/*with_usb=*/false);
    // The LAN route is forced to an address where nothing answers and the rig has no USB, so no
    // route is left. The save must still succeed and keep the record locally.
    rig.app.state->settings.write([](settings::DesktopSettings& s) {
        s.clock_url = "http://127.0.0.1:1";
        s.transport_mode = "http";
    });
    auto r = save(rig, phrase_config(rig));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->pending);
    EXPECT_TRUE(r->error.is_null());
    EXPECT_EQ(r->config.sync_via, "cache");
    EXPECT_EQ(r->config.synced_from_device, false);
    // With the clock away the save does not even render the voice, so there is no clip file. This
    // keeps an offline save quick and leaves the work to a later one.
    EXPECT_FALSE(std::filesystem::exists(settings::poetic_voice_cache_path()));
}

TEST(DeviceConfigSaveWithAudio, VoiceSyncsOnceThenOnlyOnRequestFromTheCache) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    // The same configuration is saved four times below. What differs is the retry flag and whether
    // the clip file exists, so the growing upload count shows which of these starts a delivery.
    const DeviceConfigV1 c = phrase_config(rig);
    auto r = save(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->pending);
    EXPECT_TRUE(r->error.is_null());
    EXPECT_EQ(r->config.synced_from_device, true);
    EXPECT_EQ(r->config.custom_voice_bytes, kEnWarmClipBytes);
    EXPECT_EQ(stored(rig), r->config);
    const auto uploads = rig.received("custom_voice");
    ASSERT_EQ(uploads.size(), 1u);
    // The built-in voice with the built-in line is not synthesised: the stored clip goes out byte
    // for byte, and its size lands in the record.
    const auto builtin = speech::builtin_voice_clip("en", "builtin:warm_female");
    EXPECT_EQ(uploads[0].bytes, std::string(builtin.begin(), builtin.end()));
    // The key of the delivered voice is remembered here. A later sync compares its own key with it
    // to find out whether the clock already holds the voice.
    EXPECT_EQ(rig.app.state->synced_completion_voice_key.get(), own_completion_voice_key(c));
    EXPECT_EQ(testing::read_file(settings::poetic_voice_cache_path()).size(), kEnWarmClipBytes);
    EXPECT_TRUE(std::filesystem::exists(speech::poetic_voice_wav_path()));

    // Nothing changed for the voice: no sync.
    r = save(rig, c);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pending);
    EXPECT_EQ(voice_uploads(rig), 1u);

    // Asked again: the clock already holds it.
    const auto lines_before = rig.usb_lines().size();
    r = save(rig, c, /*retry=*/true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pending);
    EXPECT_EQ(voice_uploads(rig), 1u);
    EXPECT_EQ(r->config.custom_voice_bytes, kEnWarmClipBytes);
    // Only the configuration went to the clock.
    EXPECT_LE(rig.usb_lines().size() - lines_before, 4u);

    // Without its clip file the held rendering is delivered again.
    std::filesystem::remove(settings::poetic_voice_cache_path());
    r = save(rig, c, /*retry=*/true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->pending);
    EXPECT_EQ(voice_uploads(rig), 2u);
}

// On this firmware the built-in line in a built-in voice needs no clip, so nothing is pending,
// uploaded or cached. The same configuration does upload one on the firmware that the rig reports
// by default.
TEST(DeviceConfigSaveWithAudio, FirmwareWithBuiltInVoicesSpeaksThePhraseItself) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected("tabberly", "2.4.1");
    DeviceConfigV1 c = phrase_config(rig);
    auto r = save(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->pending);
    EXPECT_EQ(voice_uploads(rig), 0u);
    EXPECT_FALSE(std::filesystem::exists(settings::poetic_voice_cache_path()));

    // A line of the user's own is rendered and uploaded even there.
    c.audio.poetic_custom_text = "Done and dusted";
    r = save(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->pending) << r->error;
    EXPECT_EQ(voice_uploads(rig), 1u);
    // The size of this rendering is not fixed, so the record is compared with what the clock
    // received. The upper limit is the 32768 bytes that the custom voice slot accepts.
    const auto upload = rig.received("custom_voice").at(0);
    EXPECT_EQ(r->config.custom_voice_bytes, upload.bytes.size());
    EXPECT_LE(upload.bytes.size(), 32768u);
}

TEST(DeviceConfigSaveWithAudio, NoVoiceWorkWithoutTheSpokenPhraseOrOnConversationalFirmware) {
    struct Case {
        const char* name;
        const char* variant;
        const char* on_done_mode;
        const char* sound_mode;
    };
    // Each row changes one thing that would otherwise lead to a voice sync: the firmware variant,
    // the mode for a finished task or the sound mode. The saves ask for a retry, so even an
    // explicit request must do no voice work here.
    const Case cases[] = {
        {"conversational firmware", "parlo-clock", "phrase", "human"},
        {"content", "tabberly", "content", "human"},
        {"mechanical", "tabberly", "phrase", "mech"},
    };
    for (const auto& k : cases) {
        ClockCommandRig rig;
        rig.route("usb");
        rig.mark_connected(k.variant, "2.4.0");
        DeviceConfigV1 c = phrase_config(rig);
        c.audio.on_done_mode = settings::detail::done_mode_member_of(k.on_done_mode);
        c.audio.sound_mode = settings::detail::sound_mode_member_of(k.sound_mode);
        auto r = save(rig, c, /*retry=*/true);
        ASSERT_TRUE(r) << k.name << ": " << r.error().text();
        EXPECT_FALSE(r->pending) << k.name;
        EXPECT_TRUE(r->error.is_null()) << k.name;
        EXPECT_EQ(voice_uploads(rig), 0u) << k.name;
    }
}

// A refused voice does not fail the save. The configuration is committed, but marked as not
// synced, and the clock's text goes into the answer. The mark matters because it makes the next
// save try again without a retry flag.
TEST(DeviceConfigSaveWithAudio, RefusedVoiceUploadStaysPendingWithTheClocksText) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    rig.with_model([](sim::ClockModel& m) {
        m.refused_actions = {"custom_voice_begin", "custom_voice_upload"};
        m.refusal_text = "voice_slot_busy";
    });
    auto r = save(rig, phrase_config(rig));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->pending);
    ASSERT_TRUE(r->error.is_string());
    EXPECT_NE(r->error.get<std::string>().find("voice_slot_busy"), std::string::npos) << r->error;
    EXPECT_EQ(r->config.synced_from_device, false);
    EXPECT_EQ(stored(rig).synced_from_device, false);
    // No key may be remembered for a voice the clock turned down, or later syncs would take it for
    // delivered.
    EXPECT_EQ(rig.app.state->synced_completion_voice_key.get(), std::nullopt);

    // The next save tries again, and this time the clock takes it.
    rig.with_model([](sim::ClockModel& m) { m.refused_actions.clear(); });
    // Saves the stored record, which still carries the mark left by the failed attempt. The
    // refused upload never reached the received list, so the count below is 1.
    r = save(rig, stored(rig));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->pending);
    EXPECT_EQ(voice_uploads(rig), 1u);
}

// Tests with the cloud as voice engine. The simulated service answers after serve() has been
// called; a test that wants synthesis to fail leaves that out and signs in with an unreachable
// base address.
struct CloudVoice : ::testing::Test {
    sim::CloudSim cloud;
    void serve() {
        sim::CloudTtsBehaviour b;
        b.token = "tok";
        // A mono tone of 0.4 s at 22050 Hz, a rate other than the clock's 16 kHz, so the audio has
        // to be resampled before it is encoded for the voice slot.
        b.audio = sim::sim_wav_pcm16(22050, 1, sim::sim_tone(22050, 1, 0.4));
        b.content_type = "audio/wav";
        sim::serve_cloud_tts(cloud, b);
    }
    // Leaves the custom text empty, so the built-in line is spoken, but by a cloud voice. That
    // makes the voice one that no firmware has built in.
    static DeviceConfigV1 cloud_config(ClockCommandRig& rig) {
        DeviceConfigV1 c = phrase_config(rig);
        c.audio.voice_engine = settings::VoiceEngine::cloud;
        c.audio.tts_voice_id = "voice-42";
        return c;
    }
    // Sets the same token that serve() expects. The fallback flag decides whether a local voice
    // may stand in when the cloud fails.
    void sign_in(ClockCommandRig& rig, std::string base, bool fallback) {
        rig.app.state->settings.write([&](settings::DesktopSettings& s) {
            s.cloud_base_url = std::move(base);
            s.cloud_api_token = "tok";
            s.cloud_fallback_to_local = fallback;
        });
    }
};

TEST_F(CloudVoice, RendersInTheCloudVoiceFittedToTheSlot) {
    serve();
    ClockCommandRig rig;
    rig.route("usb");
    // This firmware speaks the built-in line itself with a built-in voice. The upload expected
    // below shows that a cloud voice is still rendered and sent to it.
    rig.mark_connected("tabberly", "2.4.1");
    sign_in(rig, cloud.base_url(), false);
    auto r = save(rig, cloud_config(rig));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->pending) << r->error;
    EXPECT_EQ(cloud.count("POST", "/api/v1/cloud/tts"), 1u);
    const auto upload = rig.received("custom_voice").at(0);
    // More than 4 bytes means that there is sound after the header; a clip of the header alone
    // would have no length.
    EXPECT_GT(upload.bytes.size(), 4u);
    EXPECT_LE(upload.bytes.size(), 32768u);
    EXPECT_EQ(r->config.custom_voice_bytes, upload.bytes.size());
}

TEST_F(CloudVoice, FailedSynthesisFallsBackOnlyWhenAllowed) {
    // Both rounds meet the same unreachable cloud and differ in the flag alone. Without the
    // fallback the failure must surface as pending with a text and nothing may be uploaded;
    // another voice must not be used silently.
    for (const bool fallback : {false, true}) {
        ClockCommandRig rig;
        rig.route("usb");
        rig.mark_connected();
        sign_in(rig, sim::CloudSim::unreachable_base_url(), fallback);
        auto r = save(rig, cloud_config(rig));
        ASSERT_TRUE(r) << r.error().text();
        if (!fallback) {
            EXPECT_TRUE(r->pending);
            ASSERT_TRUE(r->error.is_string());
            EXPECT_FALSE(r->error.get<std::string>().empty());
            EXPECT_EQ(voice_uploads(rig), 0u);
            EXPECT_EQ(r->config.synced_from_device, false);
        } else {
            // The local voice speaks the line instead.
            EXPECT_FALSE(r->pending) << r->error;
            EXPECT_EQ(voice_uploads(rig), 1u);
        }
    }
}

TEST_F(CloudVoice, TwoConcurrentSyncsRenderOnce) {
    serve();
    sim::ReplyGate rendered;  // the first render is on its way until the second sync waits for it
    cloud.set_fault("POST", "/api/v1/cloud/tts", {.gate = rendered});
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    sign_in(rig, cloud.base_url(), false);
    // The configuration, the settings and the sync lambda are captured by reference on two
    // threads, so they are declared before the futures. Locals are destroyed in reverse order, and
    // a future from std::async waits for its thread, so the references stay valid even when an
    // ASSERT leaves early.
    const DeviceConfigV1 c = cloud_config(rig);
    const auto s = rig.app.state->settings.snapshot();
    auto sync = [&] { return sync_completion_voice("en", "", *rig.app.state, s, c, false); };
    auto first = std::async(std::launch::async, sync);
    // The second sync starts once the first has its request at the cloud. Started earlier, it
    // might become the one that renders, and the two results below would swap roles.
    const bool rendering = eventually([&] { return cloud.count("POST", "/api/v1/cloud/tts") == 1; });
    auto second = std::async(std::launch::async, sync);
    const bool waiting = eventually([&] { return rig.app.state->completion_voice_cache.waiting() == 1; });
    // The gate is opened before the two waits are asserted. An ASSERT that left the test first
    // would destroy the futures while the first sync still hangs on the closed gate, and their
    // destructors would block.
    rendered.open();
    ASSERT_TRUE(rendering);
    ASSERT_TRUE(waiting);
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_EQ(cloud.count("POST", "/api/v1/cloud/tts"), 1u);
    EXPECT_EQ(a->via, "usb");
    // The second sync waited for the first, then found key and clip in place. It returns the same
    // bytes without a request to the cloud or a second upload to the clock.
    EXPECT_EQ(b->via, "cached");
    EXPECT_EQ(b->detail, "Cached poetic voice already synced");
    EXPECT_EQ(a->adpcm, b->adpcm);
    EXPECT_EQ(b->voice_used, "voice-42");
    // Two samples a byte after the 4-byte header, at 16000 a second: 3200 bytes of sound would be
    // 6400 samples, or 400 ms.
    EXPECT_EQ(b->duration_ms, (a->adpcm.size() - 4) * 2 * 1000 / 16000);
    EXPECT_EQ(voice_uploads(rig), 1u);
}

// Calls the sync directly, since a save with the clock away does not get as far as rendering. The
// sync must still return the finished clip, with no route set and the reason in detail.
TEST(SyncCompletionVoice, ARenderingIsReusedWhileTheClockIsAway) {
    ClockCommandRig rig(/*with_usb=*/false);
    rig.app.state->settings.write([](settings::DesktopSettings& s) {
        s.clock_url = "http://127.0.0.1:1";
        s.transport_mode = "http";
    });
    DeviceConfigV1 c = phrase_config(rig);
    c.audio.system_voice_name = "Samantha";  // a system voice: rendered by the synthesiser
    const auto s = rig.app.state->settings.snapshot();
    auto a = sync_completion_voice("en", "Build finished", *rig.app.state, s, c, false);
    ASSERT_TRUE(a) << a.error().text();
    EXPECT_FALSE(a->via);
    EXPECT_FALSE(a->detail.empty());
    EXPECT_EQ(a->text_used, "Build finished");
    EXPECT_EQ(a->lang, "en");
    ASSERT_TRUE(a->wav);
    // The synthesiser's take differs a little each time; the held rendering
    // comes back byte for byte.
    std::filesystem::remove(settings::poetic_voice_cache_path());
    // The file is gone, so equal bytes can come only from the rendering held in memory. The file
    // stays absent as well: handing out a held rendering does not write it again while the clock
    // is away.
    auto b = sync_completion_voice("en", "Build finished", *rig.app.state, s, c, false);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->adpcm, a->adpcm);
    EXPECT_FALSE(std::filesystem::exists(settings::poetic_voice_cache_path()));
}

// A save commits its configuration first, then delivers the voice, and afterwards writes the
// result into the record. Another save can land in between. Its values must survive, so the final
// step may not put back the record that the first save started with.
TEST(DeviceConfigSaveWithAudio, ACommitInBetweenKeepsItsRecord) {
    for (const bool same_second : {false, true}) {
        ClockCommandRig rig(/*with_usb=*/false);
        rig.route("http");
        rig.mark_connected();
        sim::ReplyGate clock_answers;  // the voice upload is on its way until the other save is in
        rig.lan.set_fault("POST", "/api/v1/device/custom-voice", {.gate = clock_answers});
        auto saving = std::async(std::launch::async, [&] { return save(rig, phrase_config(rig)); });
        // Waits until the upload has reached the clock. By then the first save has committed, so
        // the record read next contains its values and the other save builds on them.
        const bool uploading = eventually([&] { return rig.lan.count("POST", "/api/v1/device/custom-voice") == 1; });
        DeviceConfigV1 other = stored(rig);
        other.audio.volume_pct = 5;
        if (same_second) {
            // Another save within the same second: equal time stamps.
            rig.app.state->device_config.change([&](DeviceConfigV1& live) {
                // The stamp is taken from the live record inside the change, so that both records
                // carry the same time. A check for newer saves that compared time stamps alone
                // would miss this one.
                other.updated_at = live.updated_at;
                live = other;
            }, state::DeviceConfigStore::Stamp::keep);
        } else {
            EXPECT_TRUE(device_config::commit_device_config(*rig.app.state, rig.app.view.event_sink(), &rig.app.runtime, other));
        }
        // Opened before the assertion, so that the saving thread can finish; its future would
        // otherwise block when the test leaves early.
        clock_answers.open();
        ASSERT_TRUE(uploading);
        auto r = saving.get();
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_FALSE(r->pending);
        EXPECT_EQ(stored(rig).audio.volume_pct, 5) << same_second;
    }
}

TEST(DeviceConfigSaveWithAudio, MusicClipGoesToTheClockAsTheSignatureSound) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.mark_connected();
    // A 600-byte clip whose first four bytes are set to 0 on the next line, which makes a valid
    // header of predictor 0 and index 0.
    std::vector<std::uint8_t> clip(600, 0x11);
    clip[0] = clip[1] = clip[2] = clip[3] = 0;
    DeviceConfigV1 c = phrase_config(rig);
    // The clip travels inside the configuration as Base64 and is meant for the clock when the
    // signature sound is custom.
    c.audio.signature_sound = "custom";
    c.imported_chime = util::base64_encode(clip);
    auto r = save(rig, c);
    ASSERT_TRUE(r) << r.error().text();
    const auto sounds = rig.received("sig_sound");
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].bytes, std::string(clip.begin(), clip.end()));

    // A refused upload fails the call; the configuration stays committed.
    rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"sig_sound_upload", "sig_sound_begin"}; });
    // The new volume proves the order: it is stored although the call fails, so the commit comes
    // before the sound upload. Unlike a refused voice, a refused signature sound is an error of
    // the whole call.
    c.audio.volume_pct = 22;
    r = save(rig, c);
    ASSERT_FALSE(r);
    EXPECT_EQ(stored(rig).audio.volume_pct, 22);

    // Conversational firmware keeps its own sounds.
    rig.with_model([](sim::ClockModel& m) { m.refused_actions.clear(); });
    rig.mark_connected("parlo-clock", "1.0.6");
    ASSERT_TRUE(save(rig, c));
    // Still the one clip from the first save: the refused one was not received, and this firmware
    // was sent none.
    EXPECT_EQ(rig.received("sig_sound").size(), 1u);
}

// ---- synthesize_and_push_poetic_voice ----

struct PoeticVoice : ::testing::Test {
    ClockCommandRig rig;
    std::optional<testing::FakePlayer> player;

    void SetUp() override {
        rig.route("usb");
        rig.mark_connected();
        rig.app.state->device_config.store(phrase_config(rig));
        player.emplace();
    }

    // Parses the answer into plain json, which is enough where the order of the members does not
    // matter.
    Result<json> push(json args) { return rig.call("synthesize_and_push_poetic_voice", std::move(args)); }
};

TEST_F(PoeticVoice, RendersDeliversAndStoresTheLine) {
    auto raw = rig.app.call("synthesize_and_push_poetic_voice", {{"lang", "ja"}, {"customText", ""}});
    ASSERT_TRUE(raw) << raw.error().text();
    std::vector<std::string> keys;
    const auto ordered = nlohmann::ordered_json::parse(*raw);
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    // Held as a Result so that the second call below can assign its own answer to the same
    // variable.
    Result<json> r = json::parse(*raw);
    const std::vector<std::string> expected = {"ok", "via", "lang", "voice_used", "text_used", "adpcm_bytes",
                                               "duration_ms", "detail", "played_on_mac", "played_on_clock",
                                               "device_config"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ((*r)["ok"], true);
    EXPECT_EQ((*r)["via"], "usb");
    EXPECT_EQ((*r)["lang"], "ja");
    // An empty custom text speaks the built-in line of the requested language. The answer names
    // the line that was spoken, while the record keeps the empty text, so a later change of
    // language still changes the line.
    EXPECT_EQ((*r)["text_used"], speech::completion_line_for_language("ja").line);
    const auto clip = speech::builtin_voice_clip("ja", "builtin:warm_female");
    EXPECT_EQ((*r)["adpcm_bytes"], clip.size());
    // Neither playback was asked for, and neither happens by default.
    EXPECT_EQ((*r)["played_on_mac"], false);
    EXPECT_EQ((*r)["played_on_clock"], false);
    const DeviceConfigV1 now = stored(rig);
    EXPECT_EQ((*r)["device_config"], config_arg(now));
    // The record followed the UI language, en. The requested ja differs from it and is therefore
    // stored as a language of its own.
    EXPECT_EQ(now.audio.voice_lang, "ja");
    EXPECT_EQ(now.audio.poetic_custom_text, "");
    EXPECT_EQ(now.custom_voice_bytes, clip.size());
    EXPECT_EQ(now.sync_via, "usb");
    EXPECT_EQ(voice_uploads(rig), 1u);
    EXPECT_EQ(rig.received("custom_voice")[0].begin["voice_lang"], "ja");

    // Forced: made and delivered again although the clock holds it.
    r = push({{"lang", "ja"}, {"customText", ""}});
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["via"], "usb");
    EXPECT_EQ(voice_uploads(rig), 2u);
}

TEST_F(PoeticVoice, FollowingTheUiLanguageStaysWhenTheLanguageIsTheSame) {
    // en-US is reduced to en, the language that follow_ui already gives, so the record goes on
    // following the UI. Only a differing language such as de is pinned. A custom text of blanks is
    // stored as empty.
    ASSERT_TRUE(push({{"lang", "en-US"}, {"customText", "  "}}));
    EXPECT_EQ(stored(rig).audio.voice_lang, "follow_ui");
    ASSERT_TRUE(push({{"lang", "de"}, {"customText", "  "}}));
    EXPECT_EQ(stored(rig).audio.voice_lang, "de");
    EXPECT_EQ(stored(rig).audio.poetic_custom_text, "");
}

// The call succeeds with ok false, because the voice was made and cached, just not delivered. The
// requested test on the clock must be left out: the clock would play the voice it held before.
TEST_F(PoeticVoice, UndeliveredVoiceIsNoFailureButPlaysNowhere) {
    rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"custom_voice_begin", "custom_voice_upload"}; });
    const auto before = stored(rig);
    auto r = push({{"lang", "en"}, {"customText", ""}, {"testOnClock", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["ok"], false);
    EXPECT_EQ((*r)["via"], "local-cache");
    EXPECT_EQ((*r)["played_on_clock"], false);
    EXPECT_FALSE((*r)["detail"].get<std::string>().empty());
    // Neither way of playing may be tried, the voice test or the clip sent as speech.
    for (const auto& m : rig.mcp_requests()) EXPECT_NE(m.value("action", ""), "audio_test");
    EXPECT_TRUE(rig.received("tts").empty());
    // The clip size is kept all the same; the route stays as it was.
    EXPECT_EQ(stored(rig).custom_voice_bytes, (*r)["adpcm_bytes"].get<std::uint64_t>());
    // The size describes the local clip and is updated; the route describes a delivery, and none
    // took place.
    EXPECT_EQ(stored(rig).sync_via, before.sync_via);
}

TEST_F(PoeticVoice, ClockTestFallsBackToASpeechClip) {
    // A delivered voice is tried with the clock's own voice test first, so no speech clip is sent
    // while that works.
    auto r = push({{"lang", "en"}, {"customText", ""}, {"testOnClock", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["played_on_clock"], true);
    EXPECT_TRUE(rig.received("tts").empty());

    // Older firmware without the voice test: the clip goes out as speech.
    rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"audio_test"}; });
    r = push({{"lang", "en"}, {"customText", ""}, {"testOnClock", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["played_on_clock"], true);
    const auto speech = rig.received("tts");
    ASSERT_EQ(speech.size(), 1u);
    EXPECT_EQ(speech[0].bytes.size(), (*r)["adpcm_bytes"].get<std::size_t>());
}

// The clock takes the voice test and the clip and may say no in its answer
// ({"ok":false}), on USB and on the LAN: a test it turns down sends the clip
// as speech, and only a clip it took counts as played on the clock.
TEST(PoeticVoiceOnTheClock, ARefusedTestSendsTheClipAndOnlyATakenClipCounts) {
    // The last field counts clips offered to the clock, whether taken or not. In the rows where
    // the clip is refused it is 1, yet played is false.
    struct Case {
        const char* name;
        bool usb;
        bool test_refused;
        bool clip_refused;
        bool played;
        std::size_t clips_sent;
    };
    const Case cases[] = {
        {"usb: test taken", true, false, false, true, 0},
        {"usb: test refused, clip taken", true, true, false, true, 1},
        {"usb: test and clip refused", true, true, true, false, 1},
        {"lan: test taken", false, false, false, true, 0},
        {"lan: test refused, clip taken", false, true, false, true, 1},
        {"lan: test and clip refused", false, true, true, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockCommandRig rig(c.usb);
        rig.route(c.usb ? "usb" : "http");
        rig.mark_connected();
        rig.app.state->device_config.store(phrase_config(rig));
        testing::FakePlayer player;
        // On USB the refusal of the clip comes at the play step, after the transfer has begun. The
        // clip therefore counts as sent, and the command must read the last answer to see that it
        // was not played.
        rig.with_model([&](sim::ClockModel& m) {
            if (c.usb && c.test_refused) m.declined_actions["audio_test"] = "busy";
            if (c.usb && c.clip_refused) m.declined_actions["tts_play"] = "speaker_busy";
        });
        if (!c.usb && c.test_refused) rig.lan.decline_post("/api/v1/device/audio-test", "busy");
        if (!c.usb && c.clip_refused) rig.lan.decline_post("/api/v1/agent/tts-adpcm", "speaker_busy");

        auto r = rig.call("synthesize_and_push_poetic_voice", {{"lang", "en"}, {"customText", ""}, {"testOnClock", true}});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["ok"], true);
        EXPECT_EQ((*r)["via"], c.usb ? "usb" : "http");
        EXPECT_EQ((*r)["played_on_clock"], c.played);
        EXPECT_EQ((*r)["played_on_mac"], false);
        EXPECT_TRUE(player.played().empty());
        std::size_t tests = 0;
        for (const auto& m : rig.mcp_requests()) tests += m == json{{"action", "audio_test"}, {"mode", "voice"}};
        // The voice test is asked for exactly once on either route, even when it is refused; the
        // fallback does not repeat it.
        EXPECT_EQ(c.usb ? tests : rig.lan.count("POST", "/api/v1/device/audio-test"), 1u);
        // Attempts are counted by the message that begins a transfer on USB and by the requests on
        // the LAN, because the received list holds just the clips that were taken.
        const std::size_t clips_sent = c.usb ? [&] {
            std::size_t n = 0;
            for (const auto& m : rig.mcp_requests()) n += m.value("action", "") == "tts_begin";
            return n;
        }() : rig.lan.count("POST", "/api/v1/agent/tts-adpcm");
        EXPECT_EQ(clips_sent, c.clips_sent);
        const auto played = rig.received("tts");
        ASSERT_EQ(played.size(), c.clip_refused ? 0u : c.clips_sent);
        if (!played.empty()) {
            EXPECT_EQ(played[0].bytes.size(), (*r)["adpcm_bytes"].get<std::size_t>());
        }
    }
}

TEST_F(PoeticVoice, PreviewHereFollowsTheMuteSwitch) {
    auto r = push({{"lang", "en"}, {"customText", ""}, {"previewOnMac", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["played_on_mac"], true);
    // Playback runs beside the call, so the test waits for the player to be started before it
    // looks at the record of plays.
    ASSERT_TRUE(player->wait_for_plays(1));
    EXPECT_EQ(player->played().at(0).rfind("-v 0.750 ", 0), 0u) << player->played().at(0);

    rig.app.state->device_config.change([](DeviceConfigV1& c) { c.audio.muted = true; }, state::DeviceConfigStore::Stamp::keep);
    // The clock refuses the voice as well, so here neither the clock nor this computer plays
    // anything. The call is still no failure and answers with ok false.
    rig.with_model([](sim::ClockModel& m) { m.refused_actions = {"custom_voice_begin", "custom_voice_upload"}; });
    r = push({{"lang", "en"}, {"customText", ""}, {"previewOnMac", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["played_on_mac"], false);
    EXPECT_EQ((*r)["ok"], false);
    // That nothing is played cannot be waited for, so a player started by mistake gets a moment to
    // appear. The one play counted below is that of the first half.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(player->played().size(), 1u);
}

// Both arguments are required: customText may be empty but not left out, and lang may not be null.
// The upload command differs, since it takes a null language as the clock's own. A refused call
// must send no voice.
TEST_F(PoeticVoice, MissingArgumentsFailAtTheDispatcher) {
    auto r = push({{"lang", "en"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "command synthesize_and_push_poetic_voice missing required key customText");
    r = push({{"customText", ""}, {"lang", nullptr}});
    ASSERT_FALSE(r);
    EXPECT_EQ(voice_uploads(rig), 0u);
}

// The key decides whether a voice must be made or sent again, so spellings that mean the same must
// give the same key. The order is language, text, sound mode, engine, system voice, voice id,
// provider id. Names are trimmed, zh_TW becomes zh-TW, and aliases turn into their main names.
TEST(CompletionVoiceKey, SevenPartsInOrder) {
    DeviceConfigV1 c;
    c.audio.sound_mode = settings::detail::sound_mode_member_of("vc");
    c.audio.voice_engine = settings::detail::voice_engine_member_of("vantrel_cloud");
    c.audio.system_voice_name = " Samantha ";
    c.audio.tts_voice_id = " v1 ";
    c.audio.tts_provider_id = "\tp\n";
    EXPECT_EQ(completion_voice_key(c, "zh_TW", "  Hello  "), "zh-TW|Hello|cloned|cloud|Samantha|v1|p");
    c.audio.sound_mode = std::nullopt;
    c.audio.voice_engine = std::nullopt;
    c.audio.system_voice_name = "";
    c.audio.tts_voice_id = "";
    c.audio.tts_provider_id = "";
    // An unset sound mode counts as human, an unset engine as system, and an unknown language as
    // en. Empty parts keep their separators, so a value cannot slide into the place of its
    // neighbour.
    EXPECT_EQ(completion_voice_key(c, "xx", ""), "en||human|system|||");
    // The text is cut to 256 bytes on a character boundary.
    std::string han;
    for (int i = 0; i < 100; ++i) han += "字";  // three bytes each
    // 100 characters are 300 bytes. 85 of them fill 255 bytes, and the 256th would be the first
    // byte of the next character, so the cut falls back to 255 and the key remains valid UTF-8.
    const std::string key = completion_voice_key(c, "en", han);
    EXPECT_EQ(key, "en|" + han.substr(0, 255) + "|human|system|||");
    // The record's own language and text.
    c.system.ui_lang = "ja";
    c.audio.voice_lang = "follow_ui";
    c.audio.poetic_custom_text = " x ";
    // The language comes from ui_lang through follow_ui and the text is trimmed. The sound mode
    // and engine are still unset from above and give their defaults.
    EXPECT_EQ(own_completion_voice_key(c), "ja|x|human|system|||");
}

}  // namespace
}  // namespace vantrel::app::voice
