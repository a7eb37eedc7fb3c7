// Auditions and playback on this machine, with a player that logs what it
// was asked to play.
#include "speech/voice_preview.hpp"

#include <gtest/gtest.h>

#include "media/wav.hpp"
#include "platform/audio_player.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "speech/voice_lines.hpp"
#include "speech/voice_playback.hpp"
#include "support/fake_player.hpp"
#include "support/scoped_tools.hpp"
#include "support/synthesis_fixture.hpp"
#include "util/base64.hpp"

namespace vantrel::speech {
namespace {

using testing::SynthesisHome;

// Sends playback to a player that logs its arguments and the file it was given. home must be
// declared before player, whose folder lies inside it.
class FakePlayer : public ::testing::Test {
protected:
    SynthesisHome home;
    // Its folder outside the private temporary folder, which must end empty.
    testing::FakePlayer player{{.each = std::chrono::milliseconds(200), .base = home.path()}};

    // "-v <gain> <file name> <first bytes of the file>" for each of the first
    // `lines` runs, once they came (or whatever came in time).
    std::string played(std::size_t lines = 1) {
        player.wait_for_plays(lines);
        std::string text;
        const auto runs = player.played();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            // Searching from 3 skips the blank after "-v". In "-v 0.750 /x/a.wav" the blank found
            // is at 8 and the path is all that follows, so blanks inside a path survive.
            const auto path_at = runs[i].find(' ', 3);  // after "-v <gain>"
            const std::filesystem::path file = runs[i].substr(path_at + 1);
            // The first four bytes show which format was played, such as RIFF for a WAV. They come
            // from the player's record, because the file itself may already be deleted.
            text += runs[i].substr(0, path_at) + " " + file.filename().string() + " " +
                    player.played_file(i).value_or("").substr(0, 4) + "\n";
        }
        return text;
    }

    // A signed-out cloud request that the tests adjust. The capitals and the trailing blank in the
    // mode are deliberate input for its normalization, and volume 75 should reach the player as a
    // gain of 0.750.
    VoicePreviewRequest cloud_request(const sim::CloudSim& cloud) {
        VoicePreviewRequest r;
        r.mode = "CLOUD ";
        r.locale = "en-US";
        r.settings.cloud_base_url = cloud.base_url();
        r.volume = 75;
        return r;
    }
};

TEST_F(FakePlayer, WavPayloadBounds) {
    // One byte less than the 44-byte header. The next case is a header without samples, the
    // shortest payload accepted.
    const std::vector<std::uint8_t> short_wav(43, 0);
    auto st = play_wav_on_mac(short_wav, 100);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "WAV payload too short");
    EXPECT_TRUE(home.temp_files().empty());

    const auto header_only = media::write_wav_pcm16(16000, {});
    ASSERT_EQ(header_only.size(), 44u);
    // A volume above 100 is lowered to 100, so 250 plays at gain 1.000.
    ASSERT_TRUE(play_wav_on_mac(header_only, 250));
    const std::string line = played();
    // rfind with position 0 tests for a prefix. The rest of the file name is left open.
    EXPECT_EQ(line.rfind("-v 1.000 pelk_play_", 0), 0u) << line;
    EXPECT_NE(line.find(".wav RIFF"), std::string::npos) << line;
    EXPECT_TRUE(home.temp_empties());  // removed once the player ended
}

TEST_F(FakePlayer, GainText) {
    const auto wav = media::write_wav_pcm16(16000, std::vector<std::int16_t>(10, 1));
    // The lowest volume that plays: 1 / 100, written with three decimals.
    ASSERT_TRUE(play_wav_on_mac(wav, 1));
    EXPECT_EQ(played().rfind("-v 0.010 ", 0), 0u);
    EXPECT_TRUE(home.temp_empties());
}

TEST_F(FakePlayer, VolumeZeroPlaysNothingAndLeavesNoFile) {
    const auto wav = media::write_wav_pcm16(16000, std::vector<std::int16_t>(10, 1));
    // Volume zero is a success and not an error, so callers need no case of their own for it.
    ASSERT_TRUE(play_wav_on_mac(wav, 0));
    EXPECT_TRUE(home.temp_files().empty());
    testing::write_file(home.path() / "staged.mp3", "ID3");
    // afplay_thread takes over the file it is given: it deletes it even when nothing is played.
    ASSERT_TRUE(afplay_thread(home.path() / "staged.mp3", 0));
    EXPECT_FALSE(std::filesystem::exists(home.path() / "staged.mp3"));

    sim::CloudSim cloud;
    sim::serve_cloud_tts_preview(cloud, {200, "audio/mpeg", "ID3 fake mp3", {}});
    auto req = cloud_request(cloud);
    req.volume = 0;
    auto r = synthesize_voice_preview(req);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(home.temp_files().empty());
    // Playback may begin after the call has returned, so a player started by mistake gets a moment
    // to show up in the log before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(player.ran());
}

TEST_F(FakePlayer, LaunchFailure) {
    // Both player paths lead nowhere while this object lives. The message below names
    // /usr/bin/afplay all the same.
    testing::ScopedTools<platform::AudioPlayerTools> tools({"/nonexistent/play", "/nonexistent/paplay"});
    const auto wav = media::write_wav_pcm16(16000, std::vector<std::int16_t>(10, 1));
    auto st = play_wav_on_mac(wav, 50);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("Failed launching /usr/bin/afplay: ", 0), 0u);
    // The WAV was not played, but its temporary file must not stay behind.
    EXPECT_TRUE(home.temp_files().empty());
}

TEST_F(FakePlayer, CloudPreviewDataUrlWav) {
    sim::CloudSim cloud;
    const std::string wav = sim::sim_wav_pcm16(16000, 1, sim::sim_tone(16000, 1, 0.1));
    // The reply contradicts itself on purpose: the data URL says WAV and "format" says mp3. The
    // file must be played as .wav.
    const nlohmann::json reply = {{"ok", true},
                                  {"audio", "data:audio/wav;base64," + util::base64_encode(wav)},
                                  {"format", "mp3"},
                                  {"voice_used", "  zh-TW-HsiaoChenNeural "},
                                  {"provider", "edge"}};
    sim::serve_cloud_tts_preview(cloud, {200, "application/json; charset=utf-8", reply.dump(), {}});
    auto req = cloud_request(cloud);
    req.cloud_voice_id = "v-1";
    // A blank provider in the request and "Auto" in the settings both mean no choice, so the body
    // sent below has no provider_id.
    req.cloud_provider_id = "  ";
    req.settings.cloud_tts_provider = "Auto";
    auto r = synthesize_voice_preview(req);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->mode, "cloud");
    EXPECT_EQ(r->voice_used, "zh-TW-HsiaoChenNeural");
    EXPECT_EQ(r->provider_used, "edge");
    EXPECT_EQ(r->text_preview, "Hi there! I'm Nova, your AI desk clock companion. Great to build together!");
    const std::string line = played();
    EXPECT_EQ(line.rfind("-v 0.750 pelk_audition_cloud_", 0), 0u) << line;
    EXPECT_NE(line.find(".wav RIFF"), std::string::npos) << line;
    auto reqs = cloud.requests("POST", "/api/v1/cloud/tts/preview");
    ASSERT_EQ(reqs.size(), 1u);
    // "language" carries the full tag and "locale" the short one. The comparison is exact, so an
    // added field would fail here.
    EXPECT_EQ(reqs[0].body,
              R"({"language":"en-US","locale":"en","text":"Hi there! I'm Nova, your AI desk clock companion. Great to build together!","voice":"v-1"})");
    EXPECT_FALSE(reqs[0].header("Authorization"));  // no sign-in needed
    EXPECT_TRUE(home.temp_empties());
    // Only the start is compared. It fixes the order of the keys and leaves out the rest of the
    // greeting.
    EXPECT_EQ(util::dump_json(voice_preview_reply(*r)).rfind(
                  R"({"ok":true,"mode":"cloud","voice_used":"zh-TW-HsiaoChenNeural","provider_used":"edge","text_preview":"Hi there!)", 0),
              0u);
}

TEST_F(FakePlayer, CloudPreviewAudioReply) {
    sim::CloudSim cloud;
    // With an audio content type the body is the sound itself, and the type, read without regard
    // to case, gives the .mp3 ending. Such a reply names no voice or provider, so the voice comes
    // from the settings, trimmed, and the provider is the default label.
    sim::serve_cloud_tts_preview(cloud, {200, "Audio/MPEG", "ID3 fake mp3", {}});
    auto req = cloud_request(cloud);
    req.locale = "zh_TW";
    req.settings.cloud_tts_voice = " v-9 ";
    req.settings.cloud_api_token = "tok";
    auto r = synthesize_voice_preview(req);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->voice_used, "v-9");
    EXPECT_EQ(r->provider_used, "vantrel-cloud");
    EXPECT_EQ(r->text_preview, "你好呀！我是你的桌面 AI 小夥伴小諾，很高興為你服務。");
    EXPECT_NE(played().find(".mp3 ID3"), std::string::npos);
    auto sent = cloud.requests("POST", "/api/v1/cloud/tts/preview").at(0);
    EXPECT_EQ(sent.header("Authorization").value_or(""), "Bearer tok");
    // The underscore form zh_TW goes out as zh-TW.
    EXPECT_EQ(sent.parsed_body().value("language", ""), "zh-TW");
    EXPECT_TRUE(home.temp_empties());
}

// No row may play a sound or leave a file. Where the cloud gives a message it is preferred to the
// error code, and "preview_failed" is used when both are missing. An audio field of the wrong type
// counts as missing, while an empty string is reported as empty audio.
TEST_F(FakePlayer, CloudPreviewFailures) {
    sim::CloudSim cloud;
    auto req = cloud_request(cloud);
    struct Case {
        int status;
        const char* type;
        std::string body;
        std::string want;
    } cases[] = {
        {200, "application/json", R"({"ok":false})", "Cloud TTS preview failed: preview_failed"},
        {200, "application/json", R"({"ok":false,"error":"quota","message":"Too many"})",
         "Cloud TTS preview failed: Too many"},
        {200, "application/json", R"({"ok":true})", "Cloud TTS preview response missing audio_b64"},
        {200, "application/json", R"({"audio_b64":42})", "Cloud TTS preview response missing audio_b64"},
        {200, "application/json", R"({"audio":""})", "Cloud TTS preview audio was empty"},
        {200, "application/json", R"({"audio":"@@@"})",
         "Failed decoding preview audio base64: Invalid Base64 text"},
        {200, "", "not json", ""},
        {401, "application/json", R"({"code":"unauthorized","message":"Sign in"})",
         "Cloud TTS preview failed (" + std::string(R"(HTTP 401)") },
    };
    for (const auto& c : cases) {
        // Sets the reply for this row before the same request is sent again.
        sim::serve_cloud_tts_preview(cloud, {c.status, c.type, c.body, {}});
        auto r = synthesize_voice_preview(req);
        ASSERT_FALSE(r) << c.body;
        // An empty wanted text marks the row whose body is no JSON. Its message ends in the
        // parser's own words, so only the fixed start is compared.
        if (c.want.empty())
            EXPECT_EQ(r.error().text().rfind("Invalid cloud preview JSON: ", 0), 0u) << r.error().text();
        else
            EXPECT_EQ(r.error().text().rfind(c.want, 0), 0u) << r.error().text();
    }
    EXPECT_FALSE(player.ran());
    EXPECT_TRUE(home.temp_files().empty());
}

// The sound may sit under several keys, also inside "data". A stated format wins over the bytes:
// ID3 data marked "OGG" gets the ending ogg. Without one the first bytes decide, as in the first
// row. Blank values count as missing, so a blank provider_used gives way to provider, and a blank
// text to the greeting.
TEST(CloudPreviewJson, Forms) {
    const std::string greeting = "hello";
    // The length is given because the literal contains zero bytes; without it the view would end
    // after "OggS".
    const std::string ogg = util::base64_encode(std::string_view("OggS\0\0\0\0", 8));
    const std::string mp3 = util::base64_encode(std::string_view("ID3\x03"));
    struct Case {
        std::string body;
        const char* ext;
        const char* voice;
        const char* provider;
        const char* text;
    } cases[] = {
        {R"({"audio_b64":")" + ogg + R"("})", "ogg", "cloud-neural", "vantrel-cloud", "hello"},
        {R"({"audioBase64":")" + mp3 + R"(","audio_format":"OGG"})", "ogg", "cloud-neural", "vantrel-cloud", "hello"},
        {R"({"data":{"audio":")" + mp3 + R"("},"mime_type":"audio/Wav","voice":" v ","provider_used":"  ","provider":"p","text":"t"})",
         "wav", "v", "p", "t"},
        {R"({"audio":" data:audio/mpeg;base64,)" + mp3 + R"( ","text_preview":"  "})", "mp3", "cloud-neural",
         "vantrel-cloud", "hello"},
    };
    for (const auto& c : cases) {
        auto r = read_cloud_preview_json(c.body, greeting);
        ASSERT_TRUE(r) << c.body << ": " << r.error().text();
        EXPECT_EQ(r->extension, c.ext) << c.body;
        EXPECT_EQ(r->voice_used, c.voice) << c.body;
        EXPECT_EQ(r->provider_used, c.provider) << c.body;
        EXPECT_EQ(r->text_preview, c.text) << c.body;
    }
    // "-" stands for no payload found, which keeps that apart from an empty payload.
    EXPECT_EQ(split_data_url_payload("data:audio/wav;base64,QUJD").value_or("-"), "QUJD");
    // Plain Base64 is not a data URL and gives no value, while decode_preview_audio below accepts
    // it as it is.
    EXPECT_FALSE(split_data_url_payload("QUJD"));
    auto d = decode_preview_audio("QUJD");
    ASSERT_TRUE(d);
    EXPECT_EQ(std::string(d->begin(), d->end()), "ABC");
    EXPECT_EQ(preview_greeting_text("zh-Hans"), "你好呀！我是你的桌面 AI 小伙伴小诺，很高兴为你服务。");
}

TEST_F(FakePlayer, LocalBuiltinAudition) {
    VoicePreviewRequest req;
    req.mode = "local";
    req.locale = "ko-KR";
    // Blanks are trimmed and the missing prefix is added, so the reply shows the full id.
    req.system_voice_name = "  bright_female ";
    req.volume = 100;
    auto r = synthesize_voice_preview(req);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->mode, "local");
    EXPECT_EQ(r->voice_used, "builtin:bright_female");
    EXPECT_EQ(r->provider_used, "vantrel-builtin-neural");
    // The clip is a recording of the completion line, so the reply shows that line and not the
    // greeting.
    EXPECT_EQ(r->text_preview, completion_line_for_language("ko").line);
    EXPECT_EQ(played().rfind("-v 1.000 pelk_play_", 0), 0u);
    EXPECT_TRUE(home.temp_empties());

    // An unknown mode is handled as a local audition and not refused.
    req.mode = "anything";
    req.system_voice_name.reset();  // no voice: the warm clip
    r = synthesize_voice_preview(req);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->voice_used, "builtin:warm_female");
}

TEST_F(FakePlayer, LocalSystemVoiceAudition) {
    // The mode is left at its default, which leads to the local voices.
    VoicePreviewRequest req;
    req.locale = "en";
    req.system_voice_name = "Not Installed Anywhere";
    req.settings.tts_rate = 185;
    req.volume = 40;
    auto r = synthesize_voice_preview(req);
    ASSERT_TRUE(r) << r.error().text();
    // A voice that is not installed does not fail the audition: the default voice speaks, and the
    // reply says so. Unlike a built-in clip, a system voice speaks the greeting.
    EXPECT_EQ(r->voice_used, "system-default");
    EXPECT_EQ(r->provider_used, "macos-say");
    EXPECT_EQ(r->text_preview, preview_greeting_text("en"));
    EXPECT_EQ(played().rfind("-v 0.400 pelk_play_", 0), 0u);
    EXPECT_TRUE(home.temp_empties());
}

}  // namespace
}  // namespace vantrel::speech
