// The in-process module through its C functions, as the application calls it.
#include "speech/inproc/pelk_speech.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fake_speech_recognizer.hpp"
#include "speech/inproc/speech_inproc.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace vantrel::speech::inproc {
namespace {

using platform::FakeSpeechRecognizerConfig;

// Copies the text and releases it exactly once, as the application does.
std::string take(char* text) {
    // ASSERT_NE cannot be used in a function that returns a value, so a null is recorded as a
    // failure and turned into an empty string.
    EXPECT_NE(text, nullptr);
    if (!text) return {};
    std::string copy(text);
    pelk_speech_free_cstr(text);
    return copy;
}

TEST(PelkSpeech, FreeAcceptsNull) { pelk_speech_free_cstr(nullptr); }

TEST(PelkSpeech, RealRecognition) {
    testing::TempHome home;
    auto wav = testing::goforward_wav(home.path());
    EXPECT_EQ(take(pelk_speech_transcribe_json(wav.c_str(), "en-US")),
              R"({"ok":true,"text":"go forward ten meters","locale":"en-US","on_device":true,"status":"authorized"})");
    // The locale is normalised, here from en_US.UTF-8 to en-US, and the reply carries the
    // normalised name.
    EXPECT_EQ(take(pelk_speech_transcribe_local_json(wav.c_str(), "en_US.UTF-8")),
              R"({"ok":true,"text":"go forward ten meters","locale":"en-US","on_device":true,"status":"authorized"})");
    const std::string missing = home.path().string() + "/no such/file.wav";
    // The missing file is reported with no on_device or status key, in contrast to failures of the
    // recognition itself further down.
    EXPECT_EQ(take(pelk_speech_transcribe_json(missing.c_str(), "en-US")),
              R"({"ok":false,"locale":"en-US","error":"file_not_found","detail":")" + missing + "\"}");
    EXPECT_EQ(take(pelk_speech_transcribe_json(wav.c_str(), "zh-CN")),
              R"({"ok":false,"locale":"zh-CN","error":"unsupported_locale"})");
    // A null path still gets a JSON reply, with the locale filled in.
    EXPECT_EQ(take(pelk_speech_transcribe_json(nullptr, "zh-TW")),
              R"({"ok":false,"locale":"zh-TW","error":"missing_audio_path"})");
    // Silence: nothing on the device, and no network recogniser on Linux.
    testing::write_wav(home.path() / "silence.wav", 16000, std::vector<std::int16_t>(8000, 0));
    // The recording is 8000 zero samples at 16000 per second, half a second long. This call
    // reports on_device as false although the device was tried first; the local-only call below
    // reports true.
    EXPECT_EQ(take(pelk_speech_transcribe_json((home.path() / "silence.wav").c_str(), "en-US")),
              R"({"ok":false,"locale":"en-US","on_device":false,"status":"authorized","error":"recognition_failed",)"
              R"("detail":"empty_transcription"})");
    testing::write_file(home.path() / "junk.wav", "not audio");
    EXPECT_EQ(take(pelk_speech_transcribe_local_json((home.path() / "junk.wav").c_str(), "en-US")),
              R"({"ok":false,"locale":"en-US","on_device":true,"status":"authorized",)"
              R"("error":"on_device_recognition_failed","detail":"could_not_read_recording"})");
}

TEST(PelkSpeech, RealStatus) {
    testing::TempHome home;
    EXPECT_EQ(take(pelk_speech_status_for_locale_json("en-US")),
              R"({"ok":true,"locale":"en-US","on_device":true,"status":"authorized"})");
    // A locale without a recogniser on the device still gives ok true; only on_device tells the
    // difference.
    EXPECT_EQ(take(pelk_speech_status_for_locale_json("zh_TW")),
              R"({"ok":true,"locale":"zh-TW","on_device":false,"status":"authorized"})");
    EXPECT_EQ(take(pelk_speech_request_auth_for_locale_json("ja")),
              R"({"ok":true,"locale":"ja-JP","on_device":false,"status":"authorized"})");
    // A model folder for the locale makes its recogniser exist.
    std::filesystem::create_directories(home.path() / ".vantrel" / "speech_models" / "ja-JP");
    // An empty folder is enough. The bare ja is completed to ja-JP, which is the name the folder
    // carries.
    EXPECT_EQ(take(pelk_speech_request_auth_for_locale_json("ja")),
              R"({"ok":true,"locale":"ja-JP","on_device":true,"status":"authorized"})");
    // Without a locale: the preferred system language.
    auto status = take(pelk_speech_status_json());
    // The locale depends on the machine, so only the start of the reply is fixed. The whole text
    // then serves as the yardstick for the authorisation call, which must give the same reply.
    EXPECT_EQ(status.rfind(R"({"ok":true,"locale":")", 0), 0u) << status;
    EXPECT_EQ(take(pelk_speech_request_auth_json()), status);
}

TEST(PelkSpeech, InvalidUtf8ArgumentsAreRepaired) {
    testing::TempHome home;
    // 0xff is not valid in UTF-8. In the reply it appears as U+FFFD, the bytes EF BF BD, so the
    // detail is valid text but no longer matches the given path byte for byte.
    const std::string path = home.path().string() + "/\xff.wav";
    EXPECT_EQ(take(pelk_speech_transcribe_json(path.c_str(), "en-US")),
              R"({"ok":false,"locale":"en-US","error":"file_not_found","detail":")" + home.path().string() +
                  "/\xEF\xBF\xBD.wav\"}");
    // The damaged region does not make the locale unusable: the call settles on zh-CN.
    EXPECT_EQ(take(pelk_speech_status_for_locale_json("zh-\xff")),
              R"({"ok":true,"locale":"zh-CN","on_device":false,"status":"authorized"})");
}

// wav is written inside home, so home must be declared first. saved takes the current waits before
// the constructor body changes them; the first wait becomes 50 ms and the recognition timeout
// stays. The destructor removes the fake and restores the waits, since both would otherwise carry
// over into later tests.
struct InprocWithFake : ::testing::Test {
    testing::TempHome home;
    std::filesystem::path wav = testing::goforward_wav(home.path());
    InprocWaits saved = inproc_waits();
    InprocWithFake() { set_inproc_waits({std::chrono::milliseconds(50), saved.recognition_timeout}); }
    ~InprocWithFake() override {
        platform::uninstall_fake_speech_recognizer();
        set_inproc_waits(saved);
    }
    std::string transcribe(bool local) {
        return take(local ? pelk_speech_transcribe_local_json(wav.c_str(), "en-US")
                          : pelk_speech_transcribe_json(wav.c_str(), "en-US"));
    }
};

// A denied status or an unavailable recogniser ends a normal call early, while a local-only call
// goes on despite the latter and starts no server task. A server error replaces the device error,
// but a silent server leaves the device's in place. Partial text kept at a device timeout counts
// as a result, so the server is not tried.
TEST_F(InprocWithFake, TranscriptionRows) {
    using R = platform::SpeechTaskRoute;
    // Fields a row leaves out keep the fake's defaults, under which speech is authorised and
    // on-device support exists. tasks lists the routes started, in order; an empty list means the
    // call ended before recognition. For example, two spaces from the device trim to nothing, so
    // the server is tried and its "far" is returned with on_device false.
    struct Case {
        const char* name;
        bool local;
        FakeSpeechRecognizerConfig config;
        std::string expected;
        std::vector<R> tasks;
    } cases[] = {
        {"denied", false, {.status = platform::kSpeechAuthDenied},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"denied","error":"speech_not_authorized",)"
         R"("detail":"status=denied"})", {}},
        {"not determined", false, {.status = platform::kSpeechAuthNotDetermined},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"not_determined",)"
         R"("error":"speech_not_authorized","detail":"status=not_determined"})", {}},
        {"unavailable", false, {.available = false},
         R"({"ok":false,"locale":"en-US","on_device":true,"error":"recognizer_unavailable"})", {}},
        {"unavailable, local", true, {.available = false, .device = {.final_text = "go"}},
         R"({"ok":true,"text":"go","locale":"en-US","on_device":true,"status":"authorized"})", {R::on_device}},
        {"on device, trimmed", false, {.device = {.final_text = "\n go \t"}},
         R"({"ok":true,"text":"go","locale":"en-US","on_device":true,"status":"authorized"})", {R::on_device}},
        {"blank on device, then server", false, {.device = {.final_text = "  "}, .server = {.final_text = "far"}},
         R"({"ok":true,"text":"far","locale":"en-US","on_device":false,"status":"authorized"})",
         {R::on_device, R::server}},
        {"no on-device support: server only", false, {.on_device = false, .server = {.final_text = "far"}},
         R"({"ok":true,"text":"far","locale":"en-US","on_device":false,"status":"authorized"})", {R::server}},
        {"both fail, server error wins", false,
         {.device = {.final_error = "device error"}, .server = {.final_error = "server error"}},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"authorized","error":"recognition_failed",)"
         R"("detail":"server error"})", {R::on_device, R::server}},
        {"server silent: first error", false, {.device = {.final_error = "device error"}},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"authorized","error":"recognition_failed",)"
         R"("detail":"device error"})", {R::on_device, R::server}},
        {"no server (Linux)", false, {.server = {.no_recognizer = true}},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"authorized","error":"recognition_failed",)"
         R"("detail":"empty_transcription"})", {R::on_device}},
        {"device timeout keeps partial", false, {.device = {.partial = "go for", .ms_per_feed = 11'000}},
         R"({"ok":true,"text":"go for","locale":"en-US","on_device":true,"status":"authorized"})", {R::on_device}},
        {"server timeout without text", false,
         {.on_device = false, .server = {.ms_per_feed = 11'000}},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"authorized","error":"recognition_failed",)"
         R"("detail":"recognition_timeout"})", {R::server}},
        {"local, nothing recognised", true, {.device = {.final_error = "no speech"}},
         R"({"ok":false,"locale":"en-US","on_device":true,"status":"authorized",)"
         R"("error":"on_device_recognition_failed","detail":"no speech"})", {R::on_device}},
        {"local, empty without error", true, {},
         R"({"ok":false,"locale":"en-US","on_device":true,"status":"authorized",)"
         R"("error":"on_device_recognition_failed","detail":"local_recognizer_unavailable"})", {R::on_device}},
        {"local, no on-device support", true, {.on_device = false, .server = {.final_text = "never"}},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"authorized",)"
         R"("error":"on_device_recognition_failed","detail":"local_recognizer_unavailable"})", {}},
        {"no recogniser", false, {.locales = {}},
         R"({"ok":false,"locale":"en-US","error":"unsupported_locale"})", {}},
    };
    for (auto& c : cases) {
        // Each row gets a freshly installed fake, so the log read below covers this call alone.
        platform::install_fake_speech_recognizer(c.config);
        EXPECT_EQ(transcribe(c.local), c.expected) << c.name;
        auto log = platform::fake_speech_recognizer_log();
        EXPECT_EQ(log.tasks, c.tasks) << c.name;
        // Tasks that failed or timed out must be released as well as those that gave text.
        EXPECT_EQ(log.released, static_cast<int>(log.tasks.size())) << c.name;
        EXPECT_EQ(log.requests, 0) << c.name;  // transcription never asks
    }
}

TEST_F(InprocWithFake, LocalOnlyDoesNotTouchAudioWithoutOnDeviceSupport) {
    // on_device false leaves a local-only call with no route. The rows above already check the
    // reply, so only the fed samples count here.
    platform::install_fake_speech_recognizer({.on_device = false});
    (void)transcribe(true);
    EXPECT_EQ(platform::fake_speech_recognizer_log().samples_fed, 0u);
}

TEST_F(InprocWithFake, AuthorisationRows) {
    // Begins with a comma because it continues the reply of a row that is cut off after its
    // status.
    const std::string launch =
        R"(,"error":"speech_not_authorized","detail":"Launch Vantrel Tabberly.app to trigger macOS Speech )"
        R"(Recognition permission dialog"})";
    // requests is the number of permission prompts. It is 1 only when the status is not determined
    // and the fake says it runs in a launched app bundle; settled statuses, and an undetermined
    // one outside an app, give 0. In the unanswered row the empty request_answer means no decision
    // arrives, so the status stays not_determined.
    struct Case {
        const char* name;
        FakeSpeechRecognizerConfig config;
        std::string expected;
        int requests;
    } cases[] = {
        {"denied: no prompt", {.status = platform::kSpeechAuthDenied},
         R"({"ok":false,"locale":"en-US","on_device":true,"status":"denied"})", 0},
        {"restricted", {.status = platform::kSpeechAuthRestricted, .on_device = false},
         R"({"ok":false,"locale":"en-US","on_device":false,"status":"restricted"})", 0},
        {"authorized", {}, R"({"ok":true,"locale":"en-US","on_device":true,"status":"authorized"})", 0},
        {"not determined outside an app",
         {.status = platform::kSpeechAuthNotDetermined},
         R"({"ok":false,"locale":"en-US","on_device":true,"status":"not_determined")" + launch, 0},
        {"granted", {.status = platform::kSpeechAuthNotDetermined, .launched_app_bundle = true},
         R"({"ok":true,"locale":"en-US","on_device":true,"status":"authorized"})", 1},
        {"granted on another thread",
         {.status = platform::kSpeechAuthNotDetermined, .answer_from_other_thread = true, .launched_app_bundle = true},
         R"({"ok":true,"locale":"en-US","on_device":true,"status":"authorized"})", 1},
        {"refused",
         {.status = platform::kSpeechAuthNotDetermined, .request_answer = platform::kSpeechAuthDenied,
          .launched_app_bundle = true},
         R"({"ok":false,"locale":"en-US","on_device":true,"status":"denied"})", 1},
        {"unanswered", {.status = platform::kSpeechAuthNotDetermined, .request_answer = {}, .launched_app_bundle = true},
         R"({"ok":false,"locale":"en-US","on_device":true,"status":"not_determined"})", 1},
    };
    for (auto& c : cases) {
        platform::install_fake_speech_recognizer(c.config);
        EXPECT_EQ(take(pelk_speech_request_auth_for_locale_json("en-US")), c.expected) << c.name;
        EXPECT_EQ(platform::fake_speech_recognizer_log().requests, c.requests) << c.name;
        // Delivers an answer after the call has returned. In the unanswered row a request is still
        // open at this point, so the answer comes once its caller has gone.
        platform::fake_speech_answer_pending(platform::kSpeechAuthAuthorized);  // late answers are harmless
        // Status never asks.
        platform::install_fake_speech_recognizer(c.config);
        (void)take(pelk_speech_status_for_locale_json("en-US"));
        // The second install starts a new log, so the prompts counted above do not show here.
        EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 0) << c.name;
    }
}

TEST(PelkSpeechConcurrency, CallsAreIndependent) {
    testing::TempHome home;
    auto wav = testing::goforward_wav(home.path());
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    // The lambdas capture wav and good by reference, which holds because the threads are joined
    // before either leaves scope. All three read the same recording.
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            auto out = take(pelk_speech_transcribe_json(wav.c_str(), "en-US"));
            if (out.find("\"text\":\"go forward ten meters\"") != std::string::npos) ++good;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 3);
}

}  // namespace
}  // namespace vantrel::speech::inproc
