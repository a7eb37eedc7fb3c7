/*
 * Checks the transcribe and status commands by comparing their whole JSON answer, so key order and
 * left-out keys count too. Most tests install a fake recogniser, run the command in this process
 * through the fixture and read the fake's log where prompts matter. The fake is shared state
 * outside the fixture, so it is installed before each run that depends on it and removed when the
 * fixture ends. The last tests start the real helper program and check its printed line.
 */
#include "speech_helper/status_transcribe.hpp"

#include <gtest/gtest.h>

#include "platform/fake_speech_recognizer.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace vantrel::speech_helper {
namespace {

using platform::FakeSpeechRecognizerConfig;

// Expected when permission is undetermined and the run may not prompt; permission_hint covers the
// runs where a status is already settled or a prompt went unanswered.
const char* const kLaunchHint =
    "macOS Speech Recognition requires launching Vantrel Tabberly.app to grant permission, or configure Whisper API "
    "fallback.";

std::string permission_hint(const std::string& word) {
    return "macOS Speech Recognition is not authorized (" + word +
           "). Grant permission in System Settings > Privacy & Security > Speech Recognition, or use Whisper API "
           "fallback.";
}

// Holds what a transcription run needs: a recording in a temporary home, an environment the test
// controls, and a short wait for permission.
struct HelperWithFake : ::testing::Test {
    testing::TempHome home;
    std::filesystem::path wav = testing::goforward_wav(home.path());
    std::map<std::string, std::string> vars;  // the environment the run sees
    HelperEnvironment env;

    HelperWithFake() {
        // Looks in vars at call time, so a test can change the variables after construction. A
        // variable set to "" comes back as an empty string, not as nullopt, and the terminal
        // checks depend on that difference.
        env.env = [this](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        // Bounds the run in which nobody answers the permission request; a long wait here would
        // slow that test by the same amount.
        env.auth_wait = std::chrono::milliseconds(50);
    }
    ~HelperWithFake() override { platform::uninstall_fake_speech_recognizer(); }

    // An application bundle holding the helper program, as macOS lays it out.
    std::string bundled_program() {
        // The program sits in Contents/MacOS with Info.plist one level up. The plist carries the
        // usage key that macOS demands before an app may ask for speech recognition.
        auto app = home.path() / "Vantrel Tabberly.app" / "Contents";
        testing::write_file(app / "MacOS" / "pelk-speech", "");
        testing::write_file(app / "Info.plist", "<dict><key>NSSpeechRecognitionUsageDescription</key></dict>");
        return (app / "MacOS" / "pelk-speech").string();
    }

    std::string transcribe(std::vector<std::string> args) {
        return speech_json_result_text(run_transcribe(args, env));
    }
};

TEST_F(HelperWithFake, RecognitionRows) {
    struct Case {
        const char* name;
        // Fields a row leaves out keep the fake's defaults. The device and server parts hold
        // separate answers, so the row without on-device support shows that the server's text is
        // used and on_device turns false despite the flag.
        FakeSpeechRecognizerConfig config;
        std::vector<std::string> extra;
        // Text is passed on untrimmed, as " go forward " shows. A partial "go" followed by an
        // error still counts as success, while the same partial followed by a timeout is dropped
        // and only the error is reported.
        std::string expected;
    } cases[] = {
        {"text", {.device = {.final_text = " go forward "}}, {},
         R"({"ok":true,"text":" go forward ","locale":"en-US","on_device":false})"},
        {"on-device flag", {.device = {.final_text = "go"}}, {"--on-device"},
         R"({"ok":true,"text":"go","locale":"en-US","on_device":true})"},
        {"flag without on-device support", {.on_device = false, .server = {.final_text = "go"}}, {"--on-device"},
         R"({"ok":true,"text":"go","locale":"en-US","on_device":false})"},
        {"empty", {}, {}, R"({"ok":false,"locale":"en-US","error":"recognition_failed","detail":"empty_transcription"})"},
        {"error", {.device = {.final_error = "engine failed"}}, {},
         R"({"ok":false,"locale":"en-US","error":"recognition_failed","detail":"engine failed"})"},
        {"error after text", {.device = {.feed_error = "late", .partial = "go"}}, {},
         R"({"ok":true,"text":"go","locale":"en-US","on_device":false})"},
        {"timeout", {.device = {.partial = "go", .ms_per_feed = 20'000}}, {},
         R"({"ok":false,"locale":"en-US","error":"recognition_timeout"})"},
        {"no recogniser", {.locales = {"ja-JP"}}, {}, R"({"ok":false,"locale":"en-US","error":"unsupported_locale"})"},
        {"unavailable", {.available = false}, {}, R"({"ok":false,"locale":"en-US","error":"recognizer_unavailable"})"},
        {"denied", {.status = platform::kSpeechAuthDenied}, {},
         R"({"ok":false,"locale":"en-US","status":"denied","error":"speech_not_authorized","hint":")" +
             permission_hint("denied") + "\"}"},
        {"restricted", {.status = platform::kSpeechAuthRestricted}, {},
         R"({"ok":false,"locale":"en-US","status":"restricted","error":"speech_not_authorized","hint":")" +
             permission_hint("restricted") + "\"}"},
        {"other status", {.status = 7}, {},
         R"({"ok":false,"locale":"en-US","status":"unknown","error":"speech_not_authorized","hint":")" +
             permission_hint("unknown") + "\"}"},
    };
    for (auto& c : cases) {
        // Installed anew for each row, so no status or answer carries over from the row before.
        platform::install_fake_speech_recognizer(c.config);
        std::vector<std::string> args = {wav.string(), "en-US"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(transcribe(args), c.expected) << c.name;
    }
}

TEST_F(HelperWithFake, LocaleArguments) {
    platform::install_fake_speech_recognizer({.locales = {"zh-TW", "zh-CN", "en-US"}, .device = {.final_text = "x"}});
    // Arguments after the file that begin with a dash are passed over, so "-x" does not disturb
    // the locales around it.
    EXPECT_EQ(run_transcribe({wav.string(), "zh-CN", "-x", "zh_TW"}, env).locale, "zh-TW");  // the last one wins
    // The underscore becomes a dash and the codeset is cut: zh_CN.UTF-8 gives zh-CN.
    EXPECT_EQ(run_transcribe({wav.string(), "--on-device", "zh_CN.UTF-8"}, env).locale, "zh-CN");
    // The leading dash makes "-zh-TW" an option rather than a locale, although zh-TW is on offer.
    // The bare "en" is widened to en-US.
    EXPECT_EQ(run_transcribe({wav.string(), "-zh-TW", "en"}, env).locale, "en-US");
}

TEST_F(HelperWithFake, NotDeterminedFromATerminalOrOutsideABundle) {
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthNotDetermined});
    const std::string expected = R"({"ok":false,"locale":"en-US","status":"not_determined",)"
                                 R"("error":"speech_not_authorized","hint":")" + std::string(kLaunchHint) + "\"}";
    // Outside a bundle.
    env.program_path = "/usr/bin/pelk-speech";
    // No locale argument is given, and the answer still reports en-US.
    EXPECT_EQ(transcribe({wav.string()}), expected);
    // Inside one, but from a terminal.
    env.program_path = bundled_program();
    for (const char* var : {"TERM_PROGRAM", "SHLVL"}) {
        // Replaces the whole map, so each variable is tested alone. Its value is empty: being set
        // is enough to count as a terminal.
        vars = {{var, ""}};
        EXPECT_EQ(transcribe({wav.string()}), expected) << var;
    }
    EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 0);  // never a prompt
}

TEST_F(HelperWithFake, NotDeterminedInsideABundleAsks) {
    env.program_path = bundled_program();
    // The answer arrives on another thread, so the run has to wait for it and then carry on to
    // recognise, rather than report the status it saw first.
    platform::install_fake_speech_recognizer(
        {.status = platform::kSpeechAuthNotDetermined, .request_answer = platform::kSpeechAuthAuthorized,
         .answer_from_other_thread = true, .device = {.final_text = "go"}});
    EXPECT_EQ(transcribe({wav.string()}), R"({"ok":true,"text":"go","locale":"en-US","on_device":false})");
    EXPECT_EQ(platform::fake_speech_recognizer_log().requests, 1);

    platform::install_fake_speech_recognizer(
        {.status = platform::kSpeechAuthNotDetermined, .request_answer = platform::kSpeechAuthDenied});
    EXPECT_EQ(run_transcribe({wav.string()}, env).status, "denied");

    // Nobody answers within the wait: not authorised, still "not_determined".
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthNotDetermined, .request_answer = {}});
    // With no answer set, the run gives up after the 50 ms of auth_wait.
    auto r = run_transcribe({wav.string()}, env);
    EXPECT_EQ(r.status, "not_determined");
    // The prompt was possible here, so the hint is the one about granting permission and not the
    // one about launching the app.
    EXPECT_EQ(r.hint, permission_hint("not_determined"));
    // Delivered once run_transcribe has returned, so whatever the pending request holds must
    // outlive that call.
    platform::fake_speech_answer_pending(platform::kSpeechAuthAuthorized);  // a late answer is harmless
}

TEST_F(HelperWithFake, Status) {
    platform::install_fake_speech_recognizer({.locales = {"en-US", "zh-TW"}});
    // The locale is normalised from zh_TW, and arguments after the first are not used.
    EXPECT_EQ(speech_json_result_text(run_status({"zh_TW", "ignored"})),
              R"({"ok":true,"locale":"zh-TW","on_device":true,"status":"authorized"})");
    // A locale the fake does not offer still gives ok true: it shows in on_device, not as an
    // error.
    EXPECT_EQ(speech_json_result_text(run_status({"zh-CN"})),
              R"({"ok":true,"locale":"zh-CN","on_device":false,"status":"authorized"})");
    platform::install_fake_speech_recognizer({.status = platform::kSpeechAuthDenied, .available = false});
    EXPECT_EQ(speech_json_result_text(run_status({"en-US"})),
              R"({"ok":false,"locale":"en-US","on_device":false,"status":"denied"})");
}

// The real program: pocketsphinx on the test recording.
TEST(TranscribeProgram, GoForwardTenMeters) {
    testing::TempHome home;
    auto wav = testing::goforward_wav(home.path());
    auto p = testing::run_pelk_speech_process({"transcribe", wav.string(), "en-US", "--on-device"});
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.out, "{\"ok\":true,\"text\":\"go forward ten meters\",\"locale\":\"en-US\",\"on_device\":true}\n");

    // The path has a space and names no file. This error carries the path as detail and has no
    // locale key.
    auto missing = testing::run_pelk_speech_process({"transcribe", home.path().string() + "/a b/none.wav"});
    EXPECT_EQ(missing.out, "{\"ok\":false,\"error\":\"file_not_found\",\"detail\":\"" + home.path().string() +
                               "/a b/none.wav\"}\n");
    // The same recording with a locale the real recogniser does not support fails with that error
    // rather than being read as English.
    auto zh = testing::run_pelk_speech_process({"transcribe", wav.string(), "zh-CN"});
    EXPECT_EQ(zh.out, "{\"ok\":false,\"locale\":\"zh-CN\",\"error\":\"unsupported_locale\"}\n");
}

TEST(StatusProgram, FollowsThePreferredLanguage) {
    testing::TempHome home;
    struct Case {
        // Variables set for the child process. LANGUAGE is a list split by colons and its first
        // entry counts, so zh_TW:en gives zh-TW. Empty variables are passed over until LANG
        // supplies ja_JP.UTF-8.
        std::vector<std::pair<std::string, std::string>> env;
        std::string expected;
    } cases[] = {
        {{{"LANGUAGE", "zh_TW:en"}}, R"({"ok":true,"locale":"zh-TW","on_device":false,"status":"authorized"})"},
        {{{"LANGUAGE", ""}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANG", "ja_JP.UTF-8"}},
         R"({"ok":true,"locale":"ja-JP","on_device":false,"status":"authorized"})"},
    };
    for (const auto& c : cases) {
        auto p = testing::run_pelk_speech_process({"status"}, c.env);
        EXPECT_EQ(p.out, c.expected + "\n");
    }
    // An empty environment: en-US, which has Debian's model.
    auto p = testing::run_pelk_speech_process({"status", "auto"}, {}, {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"});
    EXPECT_EQ(p.out, "{\"ok\":true,\"locale\":\"en-US\",\"on_device\":true,\"status\":\"authorized\"}\n");
}

}  // namespace
}  // namespace vantrel::speech_helper
