// Synthesis through pelk-speech: the language rules, the arguments the helper
// gets, its answers, and a real run.
#include "speech/tts_helper.hpp"

#include <gtest/gtest.h>

#include "media/wav.hpp"
#include "speech/synthesis.hpp"
#include "support/synthesis_fixture.hpp"

namespace vantrel::speech {
namespace {

using testing::ScopedEnv;
using testing::SynthesisHome;

// The rows fix the order of decision. Text without Han, or with kana or Hangul beside it, gives
// en-US whatever the hints say. Otherwise the characters that exist in one script only are
// counted, a tie goes to a Chinese hint, then to a Chinese system language, and last to zh-CN.
TEST(TtsLanguage, DetectTable) {
    struct Case {
        const char* text;
        const char* hint;
        const char* system;
        const char* want;
    } cases[] = {
        {"", "zh-TW", "zh-TW", "en-US"},
        {"Hello there", "zh-TW", "zh-TW", "en-US"},
        {"他說這個好", "en", "en", "zh-TW"},          // 說 這 個
        {"他说这个好", "zh-TW", "zh-TW", "zh-CN"},    // 说 这 个
        {"ビルドが静かに整いました", "zh-CN", "zh-CN", "en-US"},  // kana beside kanji
        {"한국어 文字", "zh-CN", "zh-CN", "en-US"},   // Hangul beside Han
        {"你好", "zh-HK", "en", "zh-TW"},             // tie: the hint decides
        {"你好", "zh_CN.UTF-8", "zh-TW", "zh-CN"},
        {"你好", "en", "zh-TW", "zh-TW"},             // tie, no Chinese hint: the system
        {"你好", "en", "en", "zh-CN"},
        {"說说", "en", "zh-TW", "zh-TW"},             // equal counts
        {"㐀", "", "en", "zh-CN"},                    // extension A counts as Han
    };
    // Text and hint print the same for the last two 你好 rows; the wanted value tells them apart.
    for (const auto& c : cases)
        EXPECT_EQ(detect_tts_language(c.text, c.hint, c.system), c.want) << c.text << " / " << c.hint;
}

// Blanks around the id are dropped, but the match is case-sensitive and needs more than a bare
// "en". The fallback "fb" is no language tag, so a row that falls through cannot pass for a match.
TEST(TtsLanguage, UiLanguageFromVoiceId) {
    struct Case {
        const char* voice;
        const char* want;
    } cases[] = {
        {"zh-TW-HsiaoChenNeural", "zh-TW"}, {"zh-HK-HiuGaaiNeural", "zh-TW"}, {"zh-Hant-x", "zh-TW"},
        {"  zh-CN-Xiaoxiao ", "zh-CN"},     {"zh-SG-a", "zh-CN"},             {"zh-Hans", "zh-CN"},
        {"en-US-Aria", "en"},               {"zh-tw-lower", "fb"},            {"ja-JP-Nanami", "fb"},
        {"en", "fb"},                       {"", "fb"},
    };
    for (const auto& c : cases) EXPECT_EQ(ui_tts_language(c.voice, "fb"), c.want) << c.voice;
}

TEST(SpeechHelper, Arguments) {
    settings::DesktopSettings s;
    s.language = "en";
    struct RateCase {
        std::uint32_t rate;
        // The rate is text because it becomes a command-line argument. It is held to 90 through
        // 320, so 89 gives "90" and 321 gives "320".
        const char* want;
    } rates[] = {{0, "90"}, {89, "90"}, {90, "90"}, {185, "185"}, {320, "320"}, {321, "320"}, {1000, "320"}};
    for (const auto& r : rates) {
        s.tts_rate = r.rate;
        EXPECT_EQ(speech_helper_request("Hello", s, false).rate, r.want) << r.rate;
    }
    s.tts_voice = "Samantha";
    EXPECT_EQ(speech_helper_request("Hello", s, false).voice, "Samantha");
    // A blank voice counts as none and turns into "auto".
    s.tts_voice = "  ";
    EXPECT_EQ(speech_helper_request("Hello", s, false).voice, "auto");
    // A built-in id becomes a system voice; no Eddy is installed here, so the
    // English default speaks.
    s.tts_voice = "builtin:deep_male";
    EXPECT_EQ(speech_helper_request("Hello", s, false).voice, "Samantha");
    // With "auto" the voice follows the language found in the text: 说, 这 and 个 are Simplified, so
    // zh-CN and its voice are picked although the settings say "en".
    s.tts_voice = "auto";
    EXPECT_EQ(speech_helper_request("他说这个", s, false).voice, "Tingting");
    EXPECT_EQ(speech_helper_request("他说这个", s, false).language, "zh-CN");

    // Fallback: the cloud voice steers the tie and never reaches the helper.
    s.tts_voice = "Samantha";
    s.cloud_tts_voice = "zh-TW-HsiaoChenNeural";
    // 你好 has no character of one script only, so the counts tie. The true flag also drops the
    // Samantha set above, which is why the voice comes back as "auto".
    auto fb = speech_helper_request("你好", s, true);
    EXPECT_EQ(fb.language, "zh-TW");
    EXPECT_EQ(fb.voice, "auto");
}

// Puts a shell script in the place of the helper and points the environment variable at it.
// Members are set up in the order they are declared, so home must stay first, since both paths are
// built from it, and env last, since it reads helper.
class FakeHelper : public ::testing::Test {
protected:
    SynthesisHome home;
    std::filesystem::path helper = home.path() / "bin" / "pelk-speech";
    std::filesystem::path args_log = home.path() / "args.txt";
    ScopedEnv env{kSpeechHelperEnv, helper.string()};

    // Call this before the synthesis under test, as it writes the script that will run. With
    // write_wav false the helper answers without leaving an output file.
    void answer(const std::string& json, bool write_wav = true) {
        // One argument goes on each line, and the single > empties the log first, so it holds the
        // latest run only.
        std::string body = "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + testing::sh_quote(args_log.string()) + "\n";
        // "synthesize" is $1 and the text $2, so $3 is the output path the caller chose.
        if (write_wav) body += "printf 'RIFF....WAVEfmt fake' > \"$3\"\n";
        // The JSON is passed as data to %s, so a percent sign or backslash in it is not read as a
        // printf format.
        body += "printf '%s\\n' " + testing::sh_quote(json) + "\n";
        testing::write_script(helper, body);
    }
};

TEST_F(FakeHelper, ArgumentsInOrderAndTheWavAsWritten) {
    answer(R"({"ok":true,"voice":"Meijia","locale":"zh-TW"})");
    settings::DesktopSettings s;
    s.tts_rate = 1000;
    s.tts_voice = "Karen";
    auto r = synthesize_with_speech_helper("他說這個", s, "macos", false);
    ASSERT_TRUE(r) << r.error().text();
    // These bytes are no complete WAV, so equality shows that the file is handed on without being
    // parsed.
    EXPECT_EQ(std::string(r->wav.begin(), r->wav.end()), "RIFF....WAVEfmt fake");
    // The label joins the caller's prefix to the voice in the answer, Meijia, and not to Karen,
    // which was asked for.
    EXPECT_EQ(r->engine, "macos:Meijia");
    EXPECT_FALSE(r->credits_remaining);
    const std::string args = testing::read_file(args_log);
    // Cuts the log at its newlines. The loop relies on printf ending each argument with one: for
    // "ab\nc\n" it takes 0 to 2, then 3 to 4, and stops at 5, the size.
    const auto lines = [&] {
        std::vector<std::string> v;
        std::size_t s0 = 0;
        while (s0 < args.size()) {
            auto e = args.find('\n', s0);
            v.push_back(args.substr(s0, e - s0));
            s0 = e + 1;
        }
        return v;
    }();
    // An assertion that stops the test, because the indexes below need all six entries.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "synthesize");
    EXPECT_EQ(lines[1], "他說這個");
    EXPECT_NE(lines[2].find("pelk_tts_"), std::string::npos);
    EXPECT_EQ(lines[3], "Karen");
    EXPECT_EQ(lines[4], "320");
    EXPECT_EQ(lines[5], "zh-TW");
    // The output file is gone.
    EXPECT_TRUE(home.temp_files().empty());
}

TEST_F(FakeHelper, LabelFallsBackToTheVoiceAskedFor) {
    answer(R"({"ok":true})");
    settings::DesktopSettings s;
    auto r = synthesize_with_speech_helper("Hi", s, "macos-fallback", true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->engine, "macos-fallback:auto");
}

// The script ends normally in each row, so the refusal comes from the answer alone. A missing
// error code becomes "tts_failed", a missing detail leaves nothing after the colon, and JSON
// without "ok" is treated like text that is no JSON.
TEST_F(FakeHelper, Refusals) {
    struct Case {
        const char* answer;
        bool wav;
        const char* want;
    } cases[] = {
        {R"({"ok":false})", true, "tts_failed: "},
        {R"({"ok":false,"error":"say_failed","detail":"no voice"})", false, "say_failed: no voice"},
        {R"({"ok":false,"detail":"only detail"})", false, "tts_failed: only detail"},
        {"not json", true, "pelk-speech synthesize unexpected output: not json"},
        {R"({"voice":"x"})", true, "pelk-speech synthesize unexpected output: {\"voice\":\"x\"}"},
    };
    settings::DesktopSettings s;
    for (const auto& c : cases) {
        answer(c.answer, c.wav);
        auto r = synthesize_with_speech_helper("Hi", s, "macos", false);
        ASSERT_FALSE(r) << c.answer;
        EXPECT_EQ(r.error().text(), c.want);
        // Holds for the rows where the script did write a WAV as well as for those where it did
        // not.
        EXPECT_TRUE(home.temp_files().empty()) << c.answer;
    }
}

// The shell kills itself before printing, so the message ends right after the colon, where the
// output would be quoted.
TEST_F(FakeHelper, CrashWithoutOutput) {
    testing::write_script(helper, "kill -9 $$\n");
    auto r = synthesize_with_speech_helper("Hi", settings::DesktopSettings{}, "macos", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "pelk-speech synthesize unexpected output: ");
}

TEST(SpeechHelper, MissingHelper) {
    SynthesisHome home;
    ScopedEnv env(kSpeechHelperEnv, (home.path() / "nothing-here").string());
    EXPECT_FALSE(find_speech_helper());
    auto r = synthesize_with_speech_helper("Hi", settings::DesktopSettings{}, "macos", false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Bundled pelk-speech helper not found");
    // Takes over the same variable until the end of the scope. A bare file name is not accepted as
    // a helper path either.
    ScopedEnv relative(kSpeechHelperEnv, "pelk-speech");
    EXPECT_FALSE(find_speech_helper());
}

TEST(SpeechHelper, RealHelperSpeaks) {
    SynthesisHome home;
    ScopedEnv env(kSpeechHelperEnv, testing::pelk_speech_binary().string());
    settings::DesktopSettings s;
    s.tts_mode = settings::TtsMode::macos;
    s.tts_voice = "Samantha";
    auto r = synthesize_speech_wav("  The build settles cleanly.  ", s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->engine, "macos:Samantha");
    auto wav = media::parse_wav(r->wav);
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sample_rate, 16000u);
    // Byte 22 is the low byte of the channel count in a plain WAV header. The 8000 samples below
    // are half a second at 16000 Hz.
    EXPECT_EQ(r->wav[22], 1);  // one channel
    EXPECT_GT(wav->samples.size(), 8000u);
    EXPECT_TRUE(home.temp_empties());
}

}  // namespace
}  // namespace vantrel::speech
