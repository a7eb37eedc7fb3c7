// Signature sound and custom voice uploads through the command table against
// the clock simulator: local copies, size limits, the configuration record
// and the completion voice that the clock then holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/clock_command_rig.hpp"
#include "app/voice/clip_uploads.hpp"
#include "app/voice/completion_voice.hpp"
#include "media/ima_adpcm.hpp"
#include "media/wav.hpp"
#include "settings/device_config.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "speech/voice_lines.hpp"
#include "support/files.hpp"
#include "util/base64.hpp"

namespace vantrel::app::voice {
namespace {

using nlohmann::json;
using testing::ClockCommandRig;

// A clip of n bytes: header (predictor 0, index 0), then a pattern.
std::vector<std::uint8_t> clip(std::size_t n) {
    // The vector starts zeroed and the pattern begins at index 4, so the four header bytes stay 0.
    // Byte 4 is 4 * 13 + 5 = 57, and later values wrap at 256. For n of 4 or less the loop does
    // not run, so clip(3) is three zero bytes: shorter than a header, which the refusal tests
    // need.
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 4; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return b;
}
std::string b64(std::size_t n) { return util::base64_encode(clip(n)); }
// Files read back and uploads received by the simulator are compared as strings, so the expected
// clip is put in the same form. The range constructor keeps zero bytes, which a C string would
// stop at.
std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Runs both ends of the accepted range, 4 and 16384 bytes, through one rig. The second round
// therefore overwrites the cache file and the record of the first, and a stale value would show as
// a wrong size.
TEST(SignatureUpload, AcceptedClipIsCachedUploadedAndRecorded) {
    ClockCommandRig rig;
    for (std::size_t n : {std::size_t{4}, std::size_t{16384}}) {
        SCOPED_TRACE(n);
        // The payload has blanks in front and a newline behind, which the command must drop before
        // decoding. The call through rig.app returns the answer as text, so the order of its
        // members can be checked before it is parsed.
        auto raw = rig.app.call("device_upload_signature_sound", {{"adpcmB64", "  " + b64(n) + "\n"}});
        ASSERT_TRUE(raw) << raw.error().text();
        EXPECT_EQ(raw->find(R"({"ok":true,"via":"usb","detail":)"), 0u) << *raw;
        EXPECT_NE(raw->find(R"(,"adpcm_bytes":)" + std::to_string(n) + R"(,"device_config":{)"), std::string::npos);
        const auto r = std::optional<json>(json::parse(*raw));
        EXPECT_EQ((*r)["adpcm_bytes"], n);
        EXPECT_EQ((*r)["device_config"]["audio"]["signature_sound"], "custom");
        EXPECT_EQ((*r)["device_config"]["signature_adpcm_bytes"], n);
        EXPECT_EQ((*r)["device_config"]["sync_via"], "usb");
        EXPECT_EQ(testing::read_file(settings::signature_sound_cache_path()), as_string(clip(n)));
        const auto received = rig.received("sig_sound");
        // The rig is shared by both sizes, so the list may still hold the upload of the earlier
        // round; the last entry is the one to compare.
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().bytes, as_string(clip(n)));
        // The new size must be in the live record and, two lines on, in the file on disk. One
        // without the other would lose the clip's size at a restart or show an old one until then.
        const auto stored = rig.app.state->device_config.snapshot();
        EXPECT_EQ(stored.signature_adpcm_bytes, n);
        EXPECT_EQ(stored.audio.signature_sound, "custom");
        EXPECT_EQ(settings::read_device_config_json(testing::read_file(settings::device_config_path()))->signature_adpcm_bytes, n);
    }
}

// Activation and storage are separate: with activate false the selected sound keeps its name,
// while the clip size and the route are still recorded. The clock learns of it from the X-Activate
// header, since the clip itself is sent in both cases.
TEST(SignatureUpload, WithoutActivationTheChosenSoundStays) {
    ClockCommandRig rig;
    rig.route("http");
    auto r = rig.call("device_upload_signature_sound", {{"adpcmB64", b64(100)}, {"activate", false}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "http");
    const auto stored = rig.app.state->device_config.snapshot();
    EXPECT_EQ(stored.audio.signature_sound, "crystal_chord");
    EXPECT_EQ(stored.signature_adpcm_bytes, 100u);
    EXPECT_EQ(stored.sync_via, "http");
    const auto sent = rig.lan.requests().back();
    EXPECT_EQ(sent.path, "/api/v1/device/signature-sound");
    EXPECT_EQ(sent.header("X-Activate"), "false");
}

TEST(SignatureUpload, RefusedBeforeAnythingIsCachedOrSent) {
    ClockCommandRig rig;
    // A known text stands in the cache file beforehand, so a refused payload that still wrote its
    // copy would be noticed at the end.
    testing::write_file(settings::signature_sound_cache_path(), "earlier");
    struct Case {
        std::string payload;
        std::string error;
    };
    // The first two sizes lie one byte outside the range at either end. An empty payload counts as
    // valid Base64 of 0 bytes and fails on its size, unlike the custom voice, which has an error
    // of its own for it. White space is dropped at the ends alone: a blank between two groups is
    // refused.
    const Case cases[] = {
        {b64(16385), "Signature sound ADPCM size 16385 B out of range (4..=16384 B)"},
        {b64(3), "Signature sound ADPCM size 3 B out of range (4..=16384 B)"},
        {"", "Signature sound ADPCM size 0 B out of range (4..=16384 B)"},
        {"AAA", "Invalid Base64 signature ADPCM payload: Invalid Base64 text"},
        {"AAAA AAAA", "Invalid Base64 signature ADPCM payload: Invalid Base64 text"},
    };
    for (const auto& c : cases) {
        auto r = rig.call("device_upload_signature_sound", {{"adpcmB64", c.payload}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(testing::read_file(settings::signature_sound_cache_path()), "earlier");
    EXPECT_TRUE(rig.usb_lines().empty());
    EXPECT_TRUE(rig.lan.requests().empty());
}

// Shows the order of the steps: the local copy is written before the upload, the record changes
// after the clock has accepted. A refusal thus leaves the new 40-byte clip in the cache and the
// whole record as it was, and the clock's own error text reaches the caller.
TEST(SignatureUpload, FailedUploadKeepsTheCopyAndLeavesTheRecord) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.with_model([](sim::ClockModel& m) { m.uploads.reply_overrides["sig_sound_upload"] = {{"ok", false}, {"error", "flash_busy"}}; return 0; });
    const auto before = rig.app.state->device_config.snapshot();
    auto r = rig.call("device_upload_signature_sound", {{"adpcmB64", b64(40)}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("flash_busy"), std::string::npos) << r.error().text();
    EXPECT_EQ(testing::read_file(settings::signature_sound_cache_path()), as_string(clip(40)));
    EXPECT_EQ(rig.app.state->device_config.snapshot(), before);
}

// Calls the decoder directly, without a rig, because the rules for white space and data URLs need
// no clock. Size limits are not tested here; they belong to the command.
TEST(CustomVoicePayload, DataUrlsAndWhiteSpace) {
    const std::string bare = b64(48);
    std::string wrapped;
    // 48 bytes make 64 Base64 characters, so this gives seven lines, the last of four characters.
    // Ten is not a multiple of four, so line breaks fall inside Base64 groups, and a decoder that
    // worked line by line would fail.
    for (std::size_t i = 0; i < bare.size(); i += 10) wrapped += bare.substr(i, 10) + "\r\n";
    struct Case {
        std::string text;
        bool ok;
        std::string error;
    };
    // A doubled marker is refused because a comma remains in the text, and a comma is no Base64
    // character. A prefix with nothing but white space after it counts as empty, the same as no
    // text. A complete group of four followed by a stray padding sign is refused too.
    const Case cases[] = {
        {bare, true, ""},
        {" data:audio/x-ima-adpcm;base64," + wrapped, true, ""},
        {"base64,base64," + bare, false, "Invalid Base64 custom voice ADPCM payload: Invalid Base64 text"},
        {wrapped + "\t ", true, ""},
        {" data:application/octet-stream;base64, \n ", false, "Custom voice ADPCM payload is empty"},
        {"", false, "Custom voice ADPCM payload is empty"},
        {"QUJD=", false, "Invalid Base64 custom voice ADPCM payload: Invalid Base64 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_custom_voice_payload(c.text);
        ASSERT_EQ(static_cast<bool>(r), c.ok) << (r ? "" : r.error().text());
        // Each accepted case carries the same 48 bytes in another wrapping, so one expected clip
        // serves for them all.
        if (r) EXPECT_EQ(*r, clip(48));
        else EXPECT_EQ(r.error().text(), c.error);
    }
    // After the 4-byte header each byte holds two samples at 16 kHz, so the length is (bytes - 4)
    // / 8 ms: 16004 gives 16000 / 8 = 2000. A size below the header must give 0, although 3 - 4
    // would wrap round in an unsigned type.
    EXPECT_EQ(clip_duration_ms(4), 0u);
    EXPECT_EQ(clip_duration_ms(3), 0u);
    EXPECT_EQ(clip_duration_ms(16004), 2000u);
    EXPECT_EQ(clip_duration_ms(5), 0u);   // 0.125 ms
    EXPECT_EQ(clip_duration_ms(8), 1u);   // 0.5 ms rounds up
    EXPECT_EQ(clip_duration_ms(32768), 4096u);  // 4095.5 rounds away from zero
}

// ---- Custom voice ----

settings::DeviceConfigV1 stored_config(ClockCommandRig& rig) {
    return rig.app.state->device_config.snapshot();
}

// The clock's language from its UI language, and a completion line of the user's.
void configure_voice(ClockCommandRig& rig, const std::string& ui_lang, const std::string& line) {
    // With follow_ui the spoken language comes from ui_lang, so one argument sets both. The stamp
    // is kept, so this preparation does not count as a new save of the record.
    rig.app.state->device_config.change([&](settings::DeviceConfigV1& c) {
        c.system.ui_lang = ui_lang;
        c.audio.voice_lang = "follow_ui";
        c.audio.poetic_custom_text = line;
    }, state::DeviceConfigStore::Stamp::keep);
}

TEST(CustomVoiceUpload, AcceptedClipIsCachedUploadedAndRecorded) {
    struct Case {
        std::size_t bytes;
        std::uint64_t duration_ms;
    };
    // A custom voice may be twice as long as a signature sound.
    const Case cases[] = {{4, 0}, {16004, 2000}, {16385, 2048}, {32768, 4096}};
    // Each size gets a rig of its own, which lets the checks below ask for exactly one event and
    // one upload. For 16385 bytes the length is 16381 / 8 = 2047.625 ms, rounded to 2048.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        ClockCommandRig rig;
        configure_voice(rig, "en", "");
        // The events so far are dropped, so that the single event expected below can come from the
        // upload command alone.
        rig.app.view.clear_events();
        auto raw = rig.app.call("device_upload_custom_voice", {{"adpcmB64", b64(c.bytes)}, {"voiceLang", "en"}});
        ASSERT_TRUE(raw) << raw.error().text();
        std::vector<std::string> keys;
        // The ordered type keeps the members as they stand in the text; the plain json type sorts
        // them by name and would hide a changed order.
        const auto ordered = nlohmann::ordered_json::parse(*raw);
        for (const auto& [k, v] : ordered.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"ok", "via", "detail", "voice_lang", "poetic_text", "adpcm_bytes",
                                                  "duration_ms", "device_config"}));
        const json r = json::parse(*raw);
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r["via"], "usb");
        EXPECT_EQ(r["adpcm_bytes"], c.bytes);
        EXPECT_EQ(r["duration_ms"], c.duration_ms);

        const auto stored = stored_config(rig);
        EXPECT_EQ(stored.custom_voice_bytes, c.bytes);
        EXPECT_EQ(stored.sync_via, "usb");
        EXPECT_TRUE(stored.updated_at.has_value());
        // The answer must carry the record as it is after the upload, with the new size, route and
        // time stamp, and not the one the command started from.
        EXPECT_EQ(r["device_config"], json::parse(settings::device_config_to_json_string(stored)));
        EXPECT_EQ(settings::read_device_config_json(testing::read_file(settings::device_config_path()))->custom_voice_bytes,
                  c.bytes);
        ASSERT_EQ(rig.app.view.events().size(), 1u);
        EXPECT_EQ(rig.app.view.events()[0].name, "tabberly://device-config");

        const auto received = rig.received("custom_voice");
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].bytes, as_string(clip(c.bytes)));
        EXPECT_EQ(testing::read_file(settings::poetic_voice_cache_path()), as_string(clip(c.bytes)));
        // Besides the raw clip, a playable WAV copy is written. It must hold the samples decoded
        // from the very bytes that were uploaded, so that both copies sound the same.
        const std::string wav = testing::read_file(speech::poetic_voice_wav_path());
        auto parsed = media::parse_wav(std::vector<std::uint8_t>(wav.begin(), wav.end()));
        ASSERT_TRUE(parsed) << parsed.error().text();
        EXPECT_EQ(parsed->sample_rate, 16000u);
        EXPECT_EQ(parsed->samples, *media::decode_ima_adpcm(clip(c.bytes)));
    }
}

// The upper limit is 32768 bytes here, the lower one is still the 4-byte header. The checks after
// the loop cover each trace a refused clip could leave: the cache file, the WAV copy, the record,
// and traffic on USB or the LAN.
TEST(CustomVoiceUpload, RefusedBeforeAnythingIsCachedOrSent) {
    ClockCommandRig rig;
    testing::write_file(settings::poetic_voice_cache_path(), "earlier");
    const auto before = stored_config(rig);
    struct Case {
        std::string payload;
        std::string error;
    };
    const Case cases[] = {
        {b64(32769), "Custom voice ADPCM size 32769 B out of range (4..=32768 B)"},
        {b64(3), "Custom voice ADPCM size 3 B out of range (4..=32768 B)"},
        {" \n", "Custom voice ADPCM payload is empty"},
        {"data:audio/x-ima-adpcm;base64,", "Custom voice ADPCM payload is empty"},
        {"AAA", "Invalid Base64 custom voice ADPCM payload: Invalid Base64 text"},
    };
    for (const auto& c : cases) {
        auto r = rig.call("device_upload_custom_voice", {{"adpcmB64", c.payload}, {"voiceLang", "en"}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(testing::read_file(settings::poetic_voice_cache_path()), "earlier");
    EXPECT_FALSE(std::filesystem::exists(speech::poetic_voice_wav_path()));
    EXPECT_EQ(stored_config(rig), before);
    EXPECT_TRUE(rig.usb_lines().empty());
    EXPECT_TRUE(rig.lan.requests().empty());
}

TEST(CustomVoiceUpload, DataUrlWithLineBreaksIsTheBareClip) {
    ClockCommandRig rig;
    rig.route("http");
    const std::string bare = b64(300);
    std::string wrapped;
    // 300 bytes make 400 characters: five lines of 76 and a last one of 20. The prefix, the
    // leading blank and the line ends must all be gone before decoding, and the clock must receive
    // the plain 300 bytes.
    for (std::size_t i = 0; i < bare.size(); i += 76) wrapped += bare.substr(i, 76) + "\r\n";
    auto r = rig.call("device_upload_custom_voice", {{"adpcmB64", " data:audio/x-ima-adpcm;base64," + wrapped}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "http");
    EXPECT_EQ((*r)["adpcm_bytes"], 300u);
    const auto received = rig.received("custom_voice");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, as_string(clip(300)));
}

TEST(CustomVoiceUpload, LanguageAndLineSent) {
    struct Case {
        const char* name;
        json args;       // besides the clip
        const char* lang;
        const char* text;
    };
    // A missing, null or blank language, auto and follow-ui in either spelling and any case all
    // mean the clock's own language. A given one is reduced to its supported form, ja-JP to ja.
    // For the line, a missing argument takes the stored text, whereas an empty one is a real
    // choice and stays empty.
    const Case cases[] = {
        {"no language", json::object(), "de", "Fertig"},
        {"empty language", {{"voiceLang", " "}}, "de", "Fertig"},
        {"null language", {{"voiceLang", nullptr}}, "de", "Fertig"},
        {"follow-ui in capitals", {{"voiceLang", "FOLLOW-UI"}}, "de", "Fertig"},
        {"follow_ui", {{"voiceLang", "Follow_UI"}}, "de", "Fertig"},
        {"auto", {{"voiceLang", "AUTO"}}, "de", "Fertig"},
        {"a language of its own", {{"voiceLang", "ja-JP"}}, "ja", "Fertig"},
        {"empty line", {{"poeticText", ""}}, "de", ""},
        {"given line, trimmed", {{"poeticText", "  Alles erledigt \n"}}, "de", "Alles erledigt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockCommandRig rig;
        configure_voice(rig, "de", "  Fertig ");
        json args = c.args;
        args["adpcmB64"] = b64(64);
        auto r = rig.call("device_upload_custom_voice", args);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ((*r)["voice_lang"], c.lang);
        EXPECT_EQ((*r)["poetic_text"], c.text);
        const auto received = rig.received("custom_voice");
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].begin["voice_lang"], c.lang);
        // The remembered key must be built from the language and line after they are resolved and
        // trimmed. Built from the raw arguments it would not match the key of a later sync, which
        // would then send the voice again.
        EXPECT_EQ(rig.app.state->synced_completion_voice_key.get(),
                  completion_voice_key(stored_config(rig), c.lang, c.text));
    }
}

// Ties the upload command to the sync: the language auto and the missing line resolve to en and
// the stored line, so both arrive at the same key. The sync must then hand back the user's own
// clip and not a rendering that would replace it.
TEST(CustomVoiceUpload, ClipCountsAsTheSyncedCompletionVoice) {
    ClockCommandRig rig;
    configure_voice(rig, "en", "Ship it");
    const auto uploaded = clip(2004);
    auto r = rig.call("device_upload_custom_voice", {{"adpcmB64", util::base64_encode(uploaded)}, {"voiceLang", "auto"}});
    ASSERT_TRUE(r) << r.error().text();

    // A sync of the same voice finds it on the clock: nothing rendered or sent.
    const auto lines = rig.usb_lines().size();
    // The line count is taken after the upload, so the equal count below proves that this call
    // sent nothing over USB.
    auto synced = sync_completion_voice("en", "Ship it", *rig.app.state,
                                        settings::settings_snapshot(rig.app.state->settings), stored_config(rig), false);
    ASSERT_TRUE(synced) << synced.error().text();
    EXPECT_EQ(synced->via, "cached");
    EXPECT_EQ(synced->adpcm, uploaded);
    EXPECT_EQ(synced->text_used, "Ship it");
    ASSERT_TRUE(synced->wav.has_value());
    EXPECT_EQ(media::parse_wav(*synced->wav)->samples, *media::decode_ima_adpcm(uploaded));
    EXPECT_EQ(rig.usb_lines().size(), lines);
    EXPECT_EQ(rig.received("custom_voice").size(), 1u);
}

TEST(CustomVoiceUpload, FailedUploadKeepsTheCopiesAndLeavesTheRecord) {
    ClockCommandRig rig;
    rig.route("usb");
    rig.with_model([](sim::ClockModel& m) {
        m.uploads.reply_overrides["custom_voice_upload"] = {{"ok", false}, {"error", "voice_slot_busy"}};
        m.uploads.reply_overrides["custom_voice_begin"] = {{"ok", false}, {"error", "voice_slot_busy"}};
        return 0;
    });
    // A key is already in place, so the test can tell that a failed upload neither clears nor
    // replaces it. The clock still holds the earlier voice, and the key must go on describing that
    // one, although the local copies are already those of the new clip.
    rig.app.state->synced_completion_voice_key.set("earlier");
    const auto before = stored_config(rig);
    rig.app.view.clear_events();
    auto r = rig.call("device_upload_custom_voice", {{"adpcmB64", b64(40)}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("voice_slot_busy"), std::string::npos) << r.error().text();
    EXPECT_EQ(testing::read_file(settings::poetic_voice_cache_path()), as_string(clip(40)));
    EXPECT_TRUE(std::filesystem::exists(speech::poetic_voice_wav_path()));
    EXPECT_EQ(stored_config(rig), before);
    EXPECT_EQ(rig.app.state->synced_completion_voice_key.get(), "earlier");
    EXPECT_TRUE(rig.app.view.events().empty());
}

}  // namespace
}  // namespace vantrel::app::voice
