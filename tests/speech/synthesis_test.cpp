// The synthesis entry against loopback fakes: the OpenAI-compatible
// endpoint, the cloud endpoint with its audio forms and failures, and the
// fallback to the local voice.
#include "speech/synthesis.hpp"

#include <gtest/gtest.h>

#include "cloud_client/cloud_http.hpp"
#include "media/wav.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"
#include "speech/transcribe.hpp"
#include "speech/whisper_api.hpp"
#include "speech/tts_cloud.hpp"
#include "speech/tts_helper.hpp"
#include "support/encoded_audio.hpp"
#include "support/synthesis_fixture.hpp"

namespace vantrel::speech {
namespace {

using testing::ScopedEnv;
using testing::SynthesisHome;

// Runs speech synthesis from settings to finished audio and checks the request sent, the engine
// label, the credits and the error texts. Dispatch supplies a scripted local helper, and CloudTts
// adds a simulated cloud to it, so cloud failures can end at the local voice. Cloud tests must set
// up a reply with serve or a fault before they synthesise, and the token in the settings has to
// match the one the simulation expects. Audio that comes back is held to one form, 16 kHz mono
// with 16-bit samples, whatever format the endpoint sent. The remaining tests check the endpoint
// address and the message table without any server.
void expect_clock_wav(const std::vector<std::uint8_t>& bytes, std::size_t min_samples) {
    auto wav = media::parse_wav(bytes);
    // A failed ASSERT leaves only this function; the calling test goes on.
    ASSERT_TRUE(wav) << wav.error().text();
    EXPECT_EQ(wav->sample_rate, 16000u);
    // Guards the two fixed offsets below, which hold the low bytes of the channel count and the
    // sample width in a plain 44-byte WAV header.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(bytes[22], 1);  // one channel
    EXPECT_EQ(bytes[34], 16);  // 16 bits
    // A lower bound rather than an exact count, since lossy codecs and resampling can shift the
    // length a little.
    EXPECT_GE(wav->samples.size(), min_samples);
}

// A helper standing in for pelk-speech, for the routes that end there.
class Dispatch : public ::testing::Test {
protected:
    // Members are built in declaration order: the script needs the directory, and the environment
    // entry needs the script's path.
    SynthesisHome home;
    // The script writes four bytes to its third argument and reports its fourth as the voice. That
    // is enough to check the engine label, but the file is not playable audio.
    std::filesystem::path helper = testing::write_script(
        home.path() / "bin" / "pelk-speech",
        "printf 'RIFF' > \"$3\"\nprintf '{\"ok\":true,\"voice\":\"%s\"}\\n' \"$4\"\n");
    ScopedEnv env{kSpeechHelperEnv, helper.string()};
};

// The key and token are filled in, so blank text is the only reason to fail. The same message in
// all four modes shows that the text is checked whichever engine is chosen.
TEST_F(Dispatch, BlankTextInEveryMode) {
    for (const char* mode : {"macos", "openai", "vantrel_cloud", ""}) {
        settings::DesktopSettings s;
        s.tts_mode = decltype(s.tts_mode)::from_text(mode);
        s.openai_tts_api_key = "sk-test";
        s.cloud_api_token = "tok";
        auto r = synthesize_speech_wav(" \t\n ", s);
        ASSERT_FALSE(r) << mode;
        EXPECT_EQ(r.error().text(), "TTS text is empty");
    }
}

// Mode names match exactly: "Vantrel_Cloud" differs in case and "openai " has a trailing space, so
// both go to the local helper, the latter even with a key. A key made of spaces counts as none and
// sends "openai" there too.
TEST_F(Dispatch, ModesThatReachTheHelper) {
    struct Case {
        const char* mode;
        const char* key;
    } cases[] = {{"macos", ""}, {"openai", "   "}, {"Vantrel_Cloud", ""}, {"openai ", "sk"}, {"whatever", ""}};
    for (const auto& c : cases) {
        settings::DesktopSettings s;
        s.tts_mode = decltype(s.tts_mode)::from_text(c.mode);
        s.openai_tts_api_key = c.key;
        s.tts_voice = "Alex";
        auto r = synthesize_speech_wav("Hello", s);
        ASSERT_TRUE(r) << c.mode << ": " << r.error().text();
        EXPECT_EQ(r->engine, "macos:Alex") << c.mode;
    }
}

// Spaces around the text and the key are dropped, the trailing slash on the base address is
// harmless, and an empty model becomes tts-1.
TEST(OpenAiTts, StereoAt24kComesBackAs16kMono) {
    sim::OpenAiSpeechSim openai("sk-test");
    settings::DesktopSettings s;
    s.tts_mode = settings::TtsMode::openai;
    s.openai_tts_base_url = openai.base_url() + "/";
    s.openai_tts_api_key = "  sk-test ";
    s.openai_tts_model = "";
    s.openai_tts_voice = "nova";
    auto r = synthesize_speech_wav("  Hello there  ", s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine, "openai:nova");
    EXPECT_FALSE(r->credits_remaining);
    expect_clock_wav(r->wav, 7999);
    auto parsed = media::parse_wav(r->wav);
    // Half a second at 16000 samples a second is 8000, counted after the two channels are merged.
    EXPECT_EQ(parsed->samples.size(), 8000u);  // 0.5 s
    auto reqs = openai.requests();
    ASSERT_EQ(reqs.size(), 1u);
    // The body is compared as text, so the alphabetical key order is part of what is checked.
    EXPECT_EQ(reqs[0].body, R"({"input":"Hello there","model":"tts-1","response_format":"wav","voice":"nova"})");
    EXPECT_EQ(reqs[0].header("Authorization").value_or(""), "Bearer sk-test");
}

// An empty voice is replaced only in the request. The label keeps the setting as it was, which
// leaves "openai:" with nothing after the colon.
TEST(OpenAiTts, EmptyVoiceSendsAlloyAndLabelsEmpty) {
    sim::OpenAiSpeechSim openai("k");
    settings::DesktopSettings s;
    s.tts_mode = settings::TtsMode::openai;
    s.openai_tts_base_url = openai.base_url();
    s.openai_tts_api_key = "k";
    s.openai_tts_model = " tts-1-hd ";
    s.openai_tts_voice = "";
    auto r = synthesize_speech_wav("Hi", s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine, "openai:");
    EXPECT_EQ(openai.requests().at(0).body, R"({"input":"Hi","model":"tts-1-hd","response_format":"wav","voice":"alloy"})");
}

// Errors of this engine are returned to the caller; none of these cases ends at the local voice.
TEST(OpenAiTts, Failures) {
    sim::OpenAiSpeechSim openai("right");
    settings::DesktopSettings s;
    s.tts_mode = settings::TtsMode::openai;
    s.openai_tts_base_url = openai.base_url();
    s.openai_tts_api_key = "wrong";
    auto r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix, so the rest of the server's JSON is not pinned
    // down.
    EXPECT_EQ(r.error().text().rfind("OpenAI TTS HTTP 401 Unauthorized: {", 0), 0u) << r.error().text();

    openai.set_reply({500, "text/plain", "upstream broke", {}});
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "OpenAI TTS HTTP 500 Internal Server Error: upstream broke");

    // A 200 reply still has to parse as WAV, and the parser's message comes through without an
    // engine prefix.
    openai.set_reply({200, "audio/wav", "not a wav at all, but long enough to read", {}});
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Invalid RIFF/WAVE header");

    s.openai_tts_base_url = sim::CloudSim::unreachable_base_url();
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("OpenAI TTS request failed: ", 0), 0u) << r.error().text();
}

TEST(OpenAiTts, EndpointAddress) {
    struct Case {
        const char* base;
        const char* want;
    } cases[] = {
        {"", "https://api.openai.com/v1/audio/speech"},
        {"  https://llm.lan:8000/v1// ", "https://llm.lan:8000/v1/audio/speech"},
        {"http://127.0.0.1:1234", "http://127.0.0.1:1234/v1/audio/speech"},
        {"http://h/V1", "http://h/V1/v1/audio/speech"},
    };
    for (const auto& c : cases) EXPECT_EQ(openai_endpoint_url(c.base, "/audio/speech"), c.want) << c.base;
}

// Inherits the scripted helper so that the fallback has a local voice to reach.
class CloudTts : public Dispatch {
protected:
    sim::CloudSim cloud;
    // Must stay below cloud, whose address the initialiser reads. The token is padded so that each
    // signed-in request also proves the trimming, and the fallback is off so that cloud errors
    // reach the test.
    settings::DesktopSettings s = [this] {
        settings::DesktopSettings d;
        d.tts_mode = settings::TtsMode::vantrel_cloud;
        d.cloud_base_url = cloud.base_url();
        d.cloud_api_token = " tok-1 ";
        d.language = "en";
        d.cloud_fallback_to_local = false;
        return d;
    }();

    // Sets the reply for later requests and can be called again to replace it. The simulation
    // accepts "tok-1" only, so a test that changes the token in the settings gets a 401.
    void serve(std::string audio, std::string type, std::optional<std::string> credits = std::nullopt) {
        sim::CloudTtsBehaviour b;
        b.token = "tok-1";
        b.audio = std::move(audio);
        b.content_type = std::move(type);
        b.credits_header = std::move(credits);
        b.provider_header = "edge-tts";
        sim::serve_cloud_tts(cloud, b);
    }
};

// The request asks for mp3 in all three cases, yet an Ogg reply is decoded as well, and so is an
// MP3 that arrives without a content type.
TEST_F(CloudTts, OggAndMp3) {
    struct Case {
        const char* name;
        int format;
        int rate;
        const char* type;
    } cases[] = {
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, "audio/ogg"},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 24000, "audio/mpeg"},
        {"mp3 without a type", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 24000, ""},
    };
    for (const auto& c : cases) {
        // One second of tone gives about 16000 samples after conversion, comfortably above the
        // 12000 asked for below.
        serve(testing::encode_audio(c.format, c.rate, 1, testing::tone(c.rate, 1, 1.0)), c.type, " 42 ");
        auto r = synthesize_speech_wav("Hello there", s);
        ASSERT_TRUE(r) << c.name << ": " << r.error().text();
        EXPECT_EQ(r->credits_remaining, 42) << c.name;
        EXPECT_EQ(r->engine, "vantrel_cloud:auto (en-US)");
        expect_clock_wav(r->wav, 12000);
    }
    auto reqs = cloud.requests("POST", "/api/v1/cloud/tts");
    // One request for each case, so nothing was retried.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].body, R"({"format":"mp3","language":"en-US","text":"Hello there","voice":"auto"})");
    EXPECT_EQ(reqs[0].header("Authorization").value_or(""), "Bearer tok-1");
}

// With no language argument the request carries zh-TW, in line with the voice name, although the
// settings say "en". An explicit "ja" wins over the voice. Provider "AUTO" leaves provider_id out,
// while "  azure " is sent trimmed.
TEST_F(CloudTts, ProviderVoiceAndLanguageOfTheRequest) {
    serve(testing::encode_audio(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 16000, 1, testing::tone(16000, 1, 0.5)),
          "audio/ogg; codecs=vorbis");
    s.cloud_tts_provider = "AUTO";
    s.cloud_tts_voice = " zh-TW-HsiaoChenNeural ";
    auto r = synthesize_with_cloud_tts("你好", s, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine, "vantrel_cloud:zh-TW-HsiaoChenNeural (zh-TW)");
    // The provider comes from the reply's header, not from the setting, which is "AUTO" here.
    EXPECT_EQ(r->provider, "edge-tts");
    s.cloud_tts_provider = "  azure ";
    ASSERT_TRUE(synthesize_with_cloud_tts("Hi", s, std::string_view("ja")));
    auto reqs = cloud.requests("POST", "/api/v1/cloud/tts");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].body,
              R"({"format":"mp3","language":"zh-TW","text":"你好","voice":"zh-TW-HsiaoChenNeural"})");
    EXPECT_EQ(reqs[1].body,
              R"({"format":"mp3","language":"ja","provider_id":"azure","text":"Hi","voice":"zh-TW-HsiaoChenNeural"})");
}

// The header must be a whole integer once trimmed; a sign is allowed. "4.5" and "12abc" are
// refused outright instead of being cut to 4 or 12, and the twenty-digit value does not fit 64
// bits. A bad header only leaves the credits unset; the audio is still returned.
TEST_F(CloudTts, CreditHeaderForms) {
    const std::string wav = sim::sim_wav_pcm16(16000, 1, sim::sim_tone(16000, 1, 0.1));
    struct Case {
        std::optional<std::string> header;
        std::optional<std::int64_t> want;
    } cases[] = {{" 42 ", 42}, {"-7", -7}, {"+5", 5}, {"4.5", std::nullopt}, {"12abc", std::nullopt},
                 {std::nullopt, std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases) {
        serve(wav, "audio/wav", c.header);
        auto r = synthesize_with_cloud_tts("Hi", s, std::nullopt);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->credits_remaining, c.want) << c.header.value_or("(none)");
    }
}

TEST_F(CloudTts, Failures) {
    serve(sim::sim_wav_pcm16(16000, 1, sim::sim_tone(16000, 1, 0.1)), "audio/wav");
    // The 401 and 402 texts follow this language, while the later failures read in English despite
    // it.
    s.language = "zh-CN";
    s.cloud_api_token = "other";
    auto r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Vantrel 云端登录凭证已失效 (401)，请重新登录");

    // This behaviour expects the token now in the settings, so the request gets past the 401 and
    // reaches the credit check.
    sim::CloudTtsBehaviour broke;
    broke.token = "other";
    broke.out_of_credits = true;
    sim::serve_cloud_tts(cloud, broke);
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Vantrel 云端积分不足 (402)，无法合成语音，请前往「☁️ 云端与积分」兑换或获取积分");

    const std::string body = R"({"code":"tts_busy","message":"Try later"})";
    cloud.set_fault("POST", "/api/v1/cloud/tts", {0, false, 500, body, 1});
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    // The expected text goes through the same body parser as the cloud client, so this checks the
    // wrapping and not the parser's own wording.
    EXPECT_EQ(r.error().text(), "Vantrel Cloud TTS failed (" + cloud_client::parse_cloud_error_body(500, body) + ")");

    serve("", "audio/mpeg");
    // serve expects "tok-1" again; with the old token the reply would be a 401 instead of empty
    // audio.
    s.cloud_api_token = "tok-1";
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Vantrel Cloud TTS returned empty audio");

    serve(std::string(100, 'x'), "Audio/WAV");
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Invalid RIFF/WAVE header");

    s.cloud_base_url = sim::CloudSim::unreachable_base_url();
    r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("Vantrel Cloud TTS request failed: ", 0), 0u) << r.error().text();
}

// A token of spaces counts as signed out and is caught before any request is made.
TEST_F(CloudTts, SignedOut) {
    s.cloud_api_token = "  ";
    s.language = "zh-TW";
    auto r = synthesize_speech_wav("Hi", s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Vantrel 雲端帳號未登入，請先前往「☁️ 雲端與積分」登入後再使用雲端播報");
    EXPECT_EQ(cloud.count("POST", "/api/v1/cloud/tts"), 0u);

    // With the fallback on, the local voice answers and says so.
    s.cloud_fallback_to_local = true;
    s.tts_voice = "Samantha";  // never handed over in fallback mode
    r = synthesize_speech_wav("Hi", s);
    ASSERT_TRUE(r) << r.error().text();
    // The script echoes the voice it was handed, so "auto" shows that "Samantha" was not passed
    // on.
    EXPECT_EQ(r->engine, "macos-fallback:auto");
    EXPECT_FALSE(r->credits_remaining);
}

TEST_F(CloudTts, FailureWithFallbackThroughTheRealHelper) {
    // Replaces the fixture's script for this test, because the script's four bytes could not pass
    // the WAV check below.
    ScopedEnv real(kSpeechHelperEnv, testing::pelk_speech_binary().string());
    cloud.set_fault("POST", "/api/v1/cloud/tts", {0, false, 503, std::string("{}"), -1});
    s.cloud_fallback_to_local = true;
    auto r = synthesize_speech_wav("The build settles cleanly.", s);
    ASSERT_TRUE(r) << r.error().text();
    // The real helper picks the voice, so only the prefix is fixed.
    EXPECT_EQ(r->engine.rfind("macos-fallback:", 0), 0u) << r->engine;
    // At least half a second of speech at 16 kHz.
    expect_clock_wav(r->wav, 8000);
}

// "zh_TW" works like "zh-TW", a language without its own texts gets English, and an unknown code
// gives the general English sentence even for zh-CN.
TEST(CloudSpeechTexts, Table) {
    EXPECT_EQ(cloud_credit_error_text("en-US", "auth_401"), "Vantrel Cloud session expired (401). Please sign in again.");
    EXPECT_EQ(cloud_credit_error_text("zh_TW", "credits_402_tts"),
              "Vantrel 雲端積分不足 (402)，無法合成語音，請前往「☁️ 雲端與積分」兌換或取得積分");
    EXPECT_EQ(cloud_credit_error_text("fr", "not_logged_in_tts"),
              "Vantrel Cloud account is not signed in. Please sign in under Cloud & Credits before using Cloud TTS.");
    EXPECT_EQ(cloud_credit_error_text("zh-CN", "no_such_code"), "Vantrel Cloud request failed");
}

}  // namespace
}  // namespace vantrel::speech
