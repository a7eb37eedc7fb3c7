// The recognition dispatcher against the fake cloud, a fake OpenAI-compatible
// endpoint and the in-process recogniser (real pocketsphinx and the fake).
#include "speech/transcribe.hpp"

#include <gtest/gtest.h>

#include "cloud_client/cloud_http.hpp"
#include "platform/fake_speech_recognizer.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/sim_codec.hpp"
#include "sim/speech_peers_sim.hpp"
#include "speech/whisper_api.hpp"
#include "support/files.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace vantrel::speech {
namespace {

namespace fs = std::filesystem;
using sim::CloudSim;

// Sends one recording through the cloud, Whisper and in-process engines, and compares the text,
// engine label and credits, or the error message. The fixture starts from the local engine with
// both fallbacks off; tests then change fields of the shared settings step by step, so later
// checks depend on earlier assignments. Cloud replies come from the simulated account or from a
// fault queued just before the call. A test that installs the fake recogniser uses it until the
// next install or TearDown; otherwise the real one runs. The last tests cover the address, message
// and number helpers directly.
constexpr const char* kToken = "tok-1";

// Declaration order matters: the recording is written into home, and the settings read the
// addresses of cloud and whisper, so these three have to be built before the members that use
// them.
struct TranscribeTest : ::testing::Test {
    testing::TempHome home;
    CloudSim cloud;
    sim::WhisperApiSim whisper{"sk-test"};
    fs::path wav = testing::goforward_wav(home.path());
    settings::DesktopSettings s = base_settings();

    // Runs while the fixture is being constructed, before SetUp, so it may use only members
    // declared above s.
    settings::DesktopSettings base_settings() {
        settings::DesktopSettings st;
        st.language = "en-US";
        st.asr_mode = settings::AsrMode::macos;
        st.asr_locale = "en-US";
        st.cloud_base_url = cloud.base_url();
        st.cloud_api_token = kToken;
        // With both fallbacks off, a failing route shows its own error instead of another engine's
        // answer.
        st.cloud_fallback_to_local = false;
        st.whisper_fallback_on_unauth = false;
        st.whisper_base_url = whisper.base_url();
        st.whisper_api_key = "sk-test";
        st.whisper_model = "";
        return st;
    }
    // The session ties the token in the settings to an account with 10 credits; without it cloud
    // calls would end in a 401.
    void SetUp() override {
        cloud.add_account({"u1", "a@b", "pw", "Ann", 10, {}});
        cloud.add_session(kToken, "a@b");
    }
    // The fake is installed through free functions, not held by the fixture, so without this call
    // it would still answer in the next test.
    void TearDown() override { platform::uninstall_fake_speech_recognizer(); }
};

TEST_F(TranscribeTest, EachModeGivesItsEngineLabel) {
    s.asr_mode = settings::AsrMode::vantrel_cloud;
    auto cloud_result = transcribe_audio_file(s, wav);
    ASSERT_TRUE(cloud_result) << cloud_result.error().text();
    EXPECT_EQ(cloud_result->text, "hello from the cloud");
    EXPECT_EQ(cloud_result->engine, "vantrel-cloud (sim-asr)");
    // The account starts with 10 credits and one transcription costs one.
    EXPECT_EQ(cloud_result->credits_remaining, 9);

    s.asr_mode = settings::AsrMode::whisper;
    auto whisper_result = transcribe_audio_file(s, wav);
    ASSERT_TRUE(whisper_result) << whisper_result.error().text();
    EXPECT_EQ(whisper_result->text, "hello from whisper");
    EXPECT_EQ(whisper_result->engine, "whisper-api");
    EXPECT_EQ(whisper_result->credits_remaining, std::nullopt);

    // The real recogniser of this machine, on the device.
    for (const char* mode : {"macos", "", "Whisper"}) {
        // An empty mode and "Whisper" with a capital both select the local engine, so mode names
        // are matched exactly.
        s.asr_mode = decltype(s.asr_mode)::from_text(mode);
        auto local = transcribe_audio_file(s, wav);
        ASSERT_TRUE(local) << local.error().text();
        EXPECT_EQ(local->text, testing::kGoForwardText);
        EXPECT_EQ(local->engine, "macos-speech (en-US, on-device)") << mode;
    }
    // Only the lowercase "whisper" run reached the endpoint; the capitalised one added no request.
    EXPECT_EQ(whisper.requests().size(), 1u);
}

// The file is checked before an engine is chosen. Both fallbacks are on, yet none of the modes
// sends a request or swaps the message for another engine's.
TEST_F(TranscribeTest, MissingFileFailsBeforeAnyRoute) {
    s.cloud_fallback_to_local = true;
    s.whisper_fallback_on_unauth = true;
    const fs::path missing = home.path() / "nope.wav";
    for (const char* mode : {"vantrel_cloud", "whisper", "macos"}) {
        s.asr_mode = decltype(s.asr_mode)::from_text(mode);
        EXPECT_EQ(transcribe_audio_file(s, missing).error().text(), "Audio file does not exist: " + missing.string());
    }
    EXPECT_TRUE(cloud.requests().empty());
    EXPECT_TRUE(whisper.requests().empty());
}

TEST_F(TranscribeTest, CloudRequestBody) {
    s.asr_mode = settings::AsrMode::vantrel_cloud;
    // Becomes "zh-TW" in the request: the encoding suffix is cut and the underscore turns into a
    // hyphen.
    s.asr_locale = "zh_TW.UTF-8";
    struct Case {
        const char* provider;
        std::optional<std::string> sent;
    } cases[] = {{"AUTO", std::nullopt}, {"auto", std::nullopt}, {"   ", std::nullopt}, {"", std::nullopt},
                 {"  azure  ", "azure"}};
    for (const auto& c : cases) {
        // Clears the previous case's request, so the count of one below belongs to this case
        // alone.
        cloud.clear_requests();
        s.cloud_asr_provider = c.provider;
        ASSERT_TRUE(transcribe_audio_file(s, wav));
        auto reqs = cloud.requests("POST", "/api/v1/cloud/asr");
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].header("Authorization"), "Bearer tok-1");
        const std::string prefix = R"({"audio_b64":")" + sim::sim_base64_encode(testing::read_file(wav)) +
                                   R"(","format":"wav","language":"zh-TW")";
        // The provider is the last key and is left out altogether for blank or "auto" in any of
        // the spellings above; "  azure  " is sent as "azure".
        const std::string expected = prefix + (c.sent ? R"(,"provider_id":")" + *c.sent + "\"}" : std::string("}"));
        EXPECT_EQ(reqs[0].body, expected) << c.provider;
    }
}

// The message is chosen by status and interface language, and the server's body is ignored.
// "zh-Hant" selects the traditional texts, and the underscore in "zh_CN" is accepted.
TEST_F(TranscribeTest, CloudFailureTextsInEachLanguage) {
    s.asr_mode = settings::AsrMode::vantrel_cloud;
    struct Case {
        int status;
        const char* language;
        const char* text;
    } cases[] = {
        {401, "en-US", "Vantrel Cloud session expired (401). Please sign in again."},
        {401, "zh-CN", "Vantrel 云端登录凭证已失效 (401)，请重新登录"},
        {401, "zh-TW", "Vantrel 雲端登入憑證已失效 (401)，請重新登入"},
        {402, "en", "Insufficient Vantrel Cloud credits (402) for ASR transcription. Please redeem credits in Cloud & Credits."},
        {402, "zh_CN", "Vantrel 云端积分不足 (402)，无法识别语音，请前往「☁️ 云端与积分」兑换或获取积分"},
        {402, "zh-Hant", "Vantrel 雲端積分不足 (402)，無法識別語音，請前往「☁️ 雲端與積分」兌換或取得積分"},
    };
    for (const auto& c : cases) {
        // The fault serves a single request, so each case uses up its own and the simulated
        // account answers again after the loop.
        cloud.set_fault("POST", "/api/v1/cloud/asr", {.status = c.status, .body = R"({"error":"whatever"})", .times = 1});
        s.language = c.language;
        EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), c.text) << c.status << c.language;
    }
    // The fake's own 401 (unknown session) and 402 (no credits).
    s.language = "en";
    s.cloud_api_token = "unknown";
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), cloud_credit_error_text("en", "auth_401"));
    // A valid session with nothing left on the account, which gets past the sign-in check and ends
    // in a 402.
    cloud.add_account({"u2", "poor@b", "pw", "Poor", 0, {}});
    cloud.add_session("poor-token", "poor@b");
    s.cloud_api_token = "poor-token";
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), cloud_credit_error_text("en", "credits_402_asr"));
    // Not signed in: no request at all.
    cloud.clear_requests();
    // A token of spaces counts as signed out and is refused locally.
    s.cloud_api_token = "  ";
    s.language = "zh-TW";
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(),
              "Vantrel 雲端帳號未登入，請先前往「☁️ 雲端與積分」登入後再使用雲端識別");
    EXPECT_TRUE(cloud.requests().empty());
}

// Fractions round half away from zero, 12.5 to 13 and -2.5 to -3, while a quoted "12" counts as no
// number. Only a boolean false in ok marks a failure, so "no" passes. A blank provider becomes
// "cloud", but " p " keeps its spaces in the label. A JSON array has no text field and is treated
// as an empty transcript.
TEST_F(TranscribeTest, CloudReplies) {
    s.asr_mode = settings::AsrMode::vantrel_cloud;
    struct Case {
        int status;
        std::string body;
        bool ok;
        std::string out;  // text and engine, or the message
        std::optional<std::int64_t> credits;
    } cases[] = {
        {200, R"({"text":" hi ","credits_remaining":12.5})", true, "hi|vantrel-cloud (cloud)", 13},
        {200, R"({"text":"hi","credits_remaining":-2.5,"provider":"  "})", true, "hi|vantrel-cloud (cloud)", -3},
        {200, R"({"text":"hi","credits_remaining":"12","provider":" p "})", true, "hi|vantrel-cloud ( p )", std::nullopt},
        {200, R"({"ok":"no","text":"hi","credits_remaining":7})", true, "hi|vantrel-cloud (cloud)", 7},
        {200, R"({"ok":false,"message":"nope"})", false, "Vantrel Cloud ASR failed (HTTP 200: nope)", std::nullopt},
        {200, R"({"ok":true,"text":"  "})", false, "Vantrel Cloud ASR returned an empty transcript.", std::nullopt},
        {200, R"(["hi"])", false, "Vantrel Cloud ASR returned an empty transcript.", std::nullopt},
        {500, R"({"code":"E1","message":"Bad thing"})", false, "Vantrel Cloud ASR failed (HTTP 500 [E1]: Bad thing)",
         std::nullopt},
    };
    for (const auto& c : cases) {
        cloud.set_fault("POST", "/api/v1/cloud/asr", {.status = c.status, .body = c.body, .times = 1});
        auto r = transcribe_audio_file(s, wav);
        // Has to stop the test on a mismatch, because the branches below read either the value or
        // the error.
        ASSERT_EQ(r.ok(), c.ok) << c.body;
        if (r) {
            EXPECT_EQ(r->text + "|" + r->engine, c.out) << c.body;
            EXPECT_EQ(r->credits_remaining, c.credits) << c.body;
        } else {
            EXPECT_EQ(r.error().text(), c.out) << c.body;
        }
    }
    cloud.set_fault("POST", "/api/v1/cloud/asr", {.status = 200, .body = "not json", .times = 1});
    // Only the prefix is compared; the rest is the JSON parser's own wording.
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text().rfind("Invalid Vantrel Cloud ASR JSON: ", 0), 0u);
    // Comes last because the address stays in the settings for any later call.
    s.cloud_base_url = CloudSim::unreachable_base_url();
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text().rfind("Vantrel Cloud ASR request failed: ", 0), 0u);
}

// The same signed-out request is made twice, with only the fallback switch changed, so the switch
// alone turns the error into a local transcript.
TEST_F(TranscribeTest, CloudFallsBackToLocalOnlyWhenSet) {
    s.asr_mode = settings::AsrMode::vantrel_cloud;
    s.cloud_api_token = "";
    s.cloud_fallback_to_local = false;
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), cloud_credit_error_text("en", "not_logged_in_asr"));
    s.cloud_fallback_to_local = true;
    auto r = transcribe_audio_file(s, wav);
    ASSERT_TRUE(r) << r.error().text();
    // The fallback has its own label, without the "on-device" note that the direct local route
    // adds.
    EXPECT_EQ(r->engine, "macos-fallback (en-US)");
    EXPECT_EQ(r->text, testing::kGoForwardText);
    EXPECT_EQ(r->credits_remaining, std::nullopt);

    // The cloud's 402, then a local failure: both messages.
    s.cloud_api_token = kToken;
    cloud.set_fault("POST", "/api/v1/cloud/asr", {.status = 402, .body = "{}", .times = 1});
    // Denies recognition from here on, so the local attempt fails too; this also holds for the
    // Whisper step below.
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthDenied});
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(),
              std::string(cloud_credit_error_text("en", "credits_402_asr")) +
                  std::string("; local fallback failed: speech_not_authorized: status=denied"));

    // The local engine's own Whisper fallback answers the cloud's fallback.
    s.whisper_fallback_on_unauth = true;
    // Three engines in a row: the cloud answers 500, the local engine is still denied, and Whisper
    // supplies the text. The label names the last step, not the cloud.
    cloud.set_fault("POST", "/api/v1/cloud/asr", {.status = 500, .body = "{}", .times = 1});
    auto via_whisper = transcribe_audio_file(s, wav);
    ASSERT_TRUE(via_whisper) << via_whisper.error().text();
    EXPECT_EQ(via_whisper->engine, "whisper-fallback");
}

// The label says "on-device" only when the device produced the text, and it shows the locale that
// was matched: "zh-Hant" finds the installed "zh-TW". Results are trimmed, so a text of spaces
// counts as empty. When the device fails with "boom" and there is no server recogniser, the
// device's error is the one reported.
TEST_F(TranscribeTest, InProcessOutcomes) {
    using platform::FakeSpeechOutcome;
    struct Case {
        platform::FakeSpeechRecognizerConfig config;
        const char* locale;
        bool ok;
        std::string out;
    } cases[] = {
        {{.on_device = false, .server = FakeSpeechOutcome{.final_text = " server text "}}, "en-US", true,
         "server text|macos-speech (en-US)"},
        {{.locales = {"zh-TW"}, .device = FakeSpeechOutcome{.final_text = "你好"}}, "zh-Hant", true,
         "你好|macos-speech (zh-TW, on-device)"},
        {{.status = platform::kSpeechAuthDenied}, "en-US", false, "speech_not_authorized: status=denied"},
        {{.locales = {}}, "en-US", false, "unsupported_locale"},
        // blank text: the code alone
        {{.device = FakeSpeechOutcome{.final_text = "  "}, .server = FakeSpeechOutcome{.final_text = " "}}, "en-US",
         false, "recognition_failed: empty_transcription"},
        {{.device = FakeSpeechOutcome{.final_error = "boom"}, .server = FakeSpeechOutcome{.no_recognizer = true}},
         "en-US", false, "recognition_failed: boom"},
    };
    for (const auto& c : cases) {
        // Replaces the previous case's fake, so no configuration carries over.
        platform::install_fake_speech_recognizer(c.config);
        s.asr_locale = c.locale;
        auto r = transcribe_audio_file(s, wav);
        // The line below reads the value or the error depending on r, and this makes sure it is
        // the expected one.
        ASSERT_EQ(r.ok(), c.ok) << c.out;
        EXPECT_EQ(r ? r->text + "|" + r->engine : r.error().text(), c.out);
    }
}

// The fallback needs both the switch and a key that is not blank. With a key of spaces the
// in-process error stays and nothing is sent to the endpoint.
TEST_F(TranscribeTest, WhisperFallbackOfTheInProcessEngine) {
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthDenied});
    s.whisper_fallback_on_unauth = true;
    s.whisper_api_key = "   ";
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), "speech_not_authorized: status=denied");
    EXPECT_TRUE(whisper.requests().empty());
    s.whisper_api_key = "sk-test";
    auto r = transcribe_audio_file(s, wav);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->text + "|" + r->engine, "hello from whisper|whisper-fallback");
    // The Whisper failure replaces the in-process one.
    s.whisper_api_key = "sk-wrong";
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text().rfind("Whisper HTTP 401 Unauthorized: ", 0), 0u);
}

// The language part carries just the primary tag, so "zh-TW" is sent as "zh", and the model name
// is trimmed.
TEST_F(TranscribeTest, WhisperMultipartRequest) {
    s.asr_mode = settings::AsrMode::whisper;
    s.asr_locale = "zh-TW";
    s.whisper_model = "  whisper-large  ";
    ASSERT_TRUE(transcribe_audio_file(s, wav));
    auto reqs = whisper.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/v1/audio/transcriptions");
    EXPECT_EQ(reqs[0].authorization, "Bearer sk-test");
    // The parts are only worth reading when the body was parsed as multipart.
    ASSERT_TRUE(reqs[0].multipart_ok);
    // Guards the indexes below, which also fix the order: file, model, language.
    ASSERT_EQ(reqs[0].parts.size(), 3u);
    EXPECT_EQ(reqs[0].parts[0].name, "file");
    EXPECT_EQ(reqs[0].parts[0].filename, "goforward.wav");
    EXPECT_EQ(reqs[0].parts[0].content_type, "audio/wav");
    EXPECT_EQ(reqs[0].parts[0].data, testing::read_file(wav));
    EXPECT_EQ(reqs[0].parts[1].name, "model");
    EXPECT_EQ(reqs[0].parts[1].data, "whisper-large");
    EXPECT_EQ(reqs[0].parts[2].name, "language");
    EXPECT_EQ(reqs[0].parts[2].data, "zh");

    // No language part for an empty locale; the default model.
    s.asr_locale = "";
    // A blank model falls back to whisper-1, just as an empty one does.
    s.whisper_model = " ";
    ASSERT_TRUE(transcribe_audio_file(s, wav));
    reqs = whisper.requests();
    // The simulation keeps earlier requests, so the newest is taken from the back.
    ASSERT_EQ(reqs.back().parts.size(), 2u);
    EXPECT_EQ(reqs.back().parts[1].data, "whisper-1");

    // A file name that is not UTF-8 is sent as clip.wav.
    const fs::path odd = home.path() / "clip\xff.wav";
    // A copy keeps the audio valid, leaving the name as the only difference.
    fs::copy_file(wav, odd);
    ASSERT_TRUE(transcribe_audio_file(s, odd));
    EXPECT_EQ(whisper.requests().back().parts[0].filename, "clip.wav");
}

// HTTP errors quote the status, the reason phrase and the body as received. A blank key gets its
// own message instead of the server's 401.
TEST_F(TranscribeTest, WhisperFailures) {
    s.asr_mode = settings::AsrMode::whisper;
    s.whisper_api_key = "sk-wrong";
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(),
              R"(Whisper HTTP 401 Unauthorized: {"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})");
    s.whisper_api_key = "  ";
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), "Whisper API key is empty");
    s.whisper_api_key = "sk-test";
    whisper.set_reply(429, " {\"error\":\"slow down\"}\n");
    // The body is not trimmed, hence the two spaces after the colon and the newline at the end.
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), "Whisper HTTP 429 Too Many Requests:  {\"error\":\"slow down\"}\n");
    whisper.set_reply(200, R"({"text":"   "})");
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), "Whisper returned empty transcription");
    // A reply without a text field gives the same message as one with blank text.
    whisper.set_reply(200, R"({"other":1})");
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text(), "Whisper returned empty transcription");
    whisper.set_reply(200, "nope");
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text().rfind("Invalid Whisper JSON response: ", 0), 0u);
    // From here the request cannot connect, so the reply set above no longer matters and the
    // transport error is reported.
    s.whisper_base_url = CloudSim::unreachable_base_url();
    EXPECT_EQ(transcribe_audio_file(s, wav).error().text().rfind("Whisper API request failed: ", 0), 0u);
}

TEST(WhisperApi, OpenAiEndpointUrl) {
    struct Case {
        const char* base;
        const char* out;
    } cases[] = {
        {"", "https://api.openai.com/v1/audio/transcriptions"},
        {"   ", "https://api.openai.com/v1/audio/transcriptions"},
        {"http://h/v1/", "http://h/v1/audio/transcriptions"},
        {" http://h/v1// ", "http://h/v1/audio/transcriptions"},
        {"http://h/V1", "http://h/V1/v1/audio/transcriptions"},
        {"http://h", "http://h/v1/audio/transcriptions"},
        {"http://h/api/", "http://h/api/v1/audio/transcriptions"},
        {"/v1", "/v1/audio/transcriptions"},
    };
    for (const auto& c : cases) EXPECT_EQ(openai_endpoint_url(c.base, "/audio/transcriptions"), c.out) << c.base;
}

// Plain "zh" gets the simplified texts and "zh-HK" the traditional ones. An unknown code gives the
// general English sentence whatever the language.
TEST(CloudCreditErrorText, UnknownCodeAndLanguages) {
    EXPECT_EQ(cloud_credit_error_text("zh-CN", "nope"), "Vantrel Cloud request failed");
    EXPECT_EQ(cloud_credit_error_text("fr", "empty_asr"), "Vantrel Cloud ASR returned an empty transcript.");
    EXPECT_EQ(cloud_credit_error_text("zh-HK", "empty_asr"), "Vantrel Cloud ASR 未識別到語音內容");
    EXPECT_EQ(cloud_credit_error_text("zh", "not_logged_in_tts"),
              "Vantrel 云端账号未登录，请先前往「☁️ 云端与积分」登录后再使用云端播报");
    EXPECT_EQ(cloud_credit_error_text("en", "credits_402_tts"),
              "Insufficient Vantrel Cloud credits (402) for TTS synthesis. Please redeem credits in Cloud & Credits.");
}

// Halves round away from zero and values beyond 64 bits are clamped, not wrapped:
// 18446744073709551615 is 2^64 - 1 and becomes INT64_MAX, and -1e300 becomes INT64_MIN. Strings,
// booleans and null are not converted, so "12" in quotes gives nothing.
TEST(JsonRoundedInteger, Values) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> out;
    } cases[] = {
        {"12", 12}, {"12.5", 13}, {"-2.5", -3}, {"12.4", 12}, {"\"12\"", std::nullopt}, {"true", std::nullopt},
        {"null", std::nullopt}, {"18446744073709551615", INT64_MAX}, {"1e300", INT64_MAX}, {"-1e300", INT64_MIN},
        {"-9223372036854775808", INT64_MIN},
    };
    for (const auto& c : cases) {
        const auto v = util::Json::parse(c.json);
        EXPECT_EQ(json_rounded_integer(&v), c.out) << c.json;
    }
    // A null pointer is valid input and gives no value, so a caller can pass the result of a
    // failed lookup.
    EXPECT_EQ(json_rounded_integer(nullptr), std::nullopt);
}

}  // namespace
}  // namespace vantrel::speech

namespace vantrel::speech {
namespace {

// The message is the error code, then the first field present out of hint, detail and status. With
// all three set, "h" wins and the result is "e: h". A present but empty detail still counts as
// found, so the status after it is not used and the code stands alone. Without an error code,
// speech_recognition_failed takes its place, also for an ok reply whose text is blank.
TEST(InProcessFailureMessage, CodeAndFirstDetail) {
    struct Case {
        HelperResponse reply;
        const char* out;
    } cases[] = {
        {{.ok = false, .status = "denied", .error = "speech_not_authorized"}, "speech_not_authorized: denied"},
        {{.ok = false, .status = "s", .error = "e", .hint = "h", .detail = "d"}, "e: h"},
        {{.ok = false, .status = "s", .error = "e", .detail = "d"}, "e: d"},
        // a present but empty detail stops the search
        {{.ok = false, .status = "authorized", .error = "e", .detail = ""}, "e"},
        {{.ok = true, .text = "  "}, "speech_recognition_failed"},
        {{.ok = false, .hint = "try again"}, "speech_recognition_failed: try again"},
    };
    for (const auto& c : cases) EXPECT_EQ(in_process_failure_message(c.reply), c.out);
}

}  // namespace
}  // namespace vantrel::speech
