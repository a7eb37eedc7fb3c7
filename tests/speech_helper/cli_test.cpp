/*
 * Exercises the speech helper at three levels: its command dispatcher called in-process, its JSON
 * result writer, and the built program run as a process. The dispatcher takes arguments and an
 * environment and returns an exit code with the output text, so most cases need no process. The
 * same usage text and error lines are then expected from the real program. A last test looks at
 * the libraries the program is linked to.
 */
#include "speech_helper/cli.hpp"

#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "speech_helper/speech_json_result.hpp"
#include "support/speech_fixtures.hpp"

namespace vantrel::speech_helper {
namespace {

// Ends with a newline that usage_text() itself does not have, so the comparison with that function
// adds one. The three escaped bytes are a dash in UTF-8.
constexpr const char* kUsage =
    "pelk-speech \xE2\x80\x94 Vantrel Tabberly Native macOS Speech & TTS Helper\n"
    "\n"
    "Usage:\n"
    "  pelk-speech --help\n"
    "  pelk-speech status [locale=en-US|zh-CN|zh-TW]\n"
    "  pelk-speech transcribe <wav_or_aiff_path> [locale=en-US|zh-CN|zh-TW] [--on-device]\n"
    "  pelk-speech synthesize <text> <out_wav_path> [voice=auto|Meijia|Tingting|Samantha] [rate=185] "
    "[locale_hint=auto]\n"
    "  pelk-speech voices\n";

TEST(HelperCli, UsageAndUnknownCommands) {
    // Only an unknown command exits with 1. Missing arguments and a missing file exit with 0 and
    // report "ok":false, so a caller has to read the JSON and not rely on the exit code. Commands
    // are case-sensitive, and an empty string is an unknown command, whereas no argument at all
    // prints the usage.
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    } cases[] = {
        {{}, 0, kUsage},
        {{"help"}, 0, kUsage},
        {{"-h"}, 0, kUsage},
        {{"--help", "status"}, 0, kUsage},
        {{"HELP"}, 1, "{\"ok\":false,\"error\":\"unknown_command\",\"detail\":\"HELP\"}\n"},
        {{"Status"}, 1, "{\"ok\":false,\"error\":\"unknown_command\",\"detail\":\"Status\"}\n"},
        {{"a/b"}, 1, "{\"ok\":false,\"error\":\"unknown_command\",\"detail\":\"a/b\"}\n"},
        {{""}, 1, "{\"ok\":false,\"error\":\"unknown_command\",\"detail\":\"\"}\n"},
        {{"synthesize"}, 0,
         "{\"ok\":false,\"error\":\"missing_arguments\",\"hint\":\"Usage: synthesize <text> <out_wav_path> [voice] "
         "[rate] [locale_hint]\"}\n"},
        {{"transcribe"}, 0,
         "{\"ok\":false,\"error\":\"missing_audio_path\",\"hint\":\"Usage: transcribe <wav_or_aiff_path> "
         "[locale=en-US]\"}\n"},
        {{"transcribe", "/no/such/dir/x.wav", "zh-TW"}, 0,
         "{\"ok\":false,\"error\":\"file_not_found\",\"detail\":\"/no/such/dir/x.wav\"}\n"},
    };
    HelperEnvironment env;
    for (const auto& c : cases) {
        auto run = run_pelk_speech(c.args, env);
        EXPECT_EQ(run.exit_code, c.exit_code) << (c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(run.out, c.out) << (c.args.empty() ? "(none)" : c.args[0]);
    }
    EXPECT_EQ(std::string(usage_text()) + "\n", kUsage);
}

TEST(HelperCli, ResultMembersInOrder) {
    SpeechJsonResult all;
    all.ok = true;
    all.text = "t";
    all.locale = "en-US";
    all.on_device = false;
    all.path = "/p/q.wav";
    all.voice = "v";
    // The smallest 64-bit value, written as a subtraction because 9223372036854775808 does not fit
    // a signed literal. It must be printed in full, not rounded through a double.
    all.bytes = -9'223'372'036'854'775'807 - 1;
    all.status = "s";
    all.error = "e";
    all.hint = "h";
    all.detail = "d";
    all.voices = std::vector<std::string>{"a  en_US  # x", "b"};
    // The members are written in a fixed order, and the double blanks inside a voice line are
    // kept.
    EXPECT_EQ(speech_json_result_text(all),
              R"({"ok":true,"text":"t","locale":"en-US","on_device":false,"path":"/p/q.wav","voice":"v",)"
              R"("bytes":-9223372036854775808,"status":"s","error":"e","hint":"h","detail":"d",)"
              R"("voices":["a  en_US  # x","b"]})");
    // Members that were not set are left out, but "ok" is written even when it keeps its default,
    // false.
    SpeechJsonResult two;
    two.error = "say_failed";
    EXPECT_EQ(speech_json_result_text(two), R"({"ok":false,"error":"say_failed"})");
    SpeechJsonResult empty_list;
    empty_list.ok = true;
    // A list that is set but empty is written as [], unlike an unset one, so "no voices" can be
    // told from "not asked".
    empty_list.voices = std::vector<std::string>{};
    EXPECT_EQ(speech_json_result_text(empty_list), R"({"ok":true,"voices":[]})");
    std::string out;
    emit_json(two, out);
    EXPECT_EQ(out, "{\"ok\":false,\"error\":\"say_failed\"}\n");
}

TEST(HelperCli, TheProgramItself) {
    // Stops here if the program was not built, since the cases below would fail with less telling
    // messages.
    ASSERT_TRUE(std::filesystem::exists(testing::pelk_speech_binary())) << testing::pelk_speech_binary();
    // Built beside the application.
    EXPECT_TRUE(std::filesystem::exists(testing::pelk_speech_binary().parent_path() / "vantrel-desktop"));
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string out;
    } cases[] = {
        {{}, 0, kUsage},
        {{"--help"}, 0, kUsage},
        {{"HELP"}, 1, "{\"ok\":false,\"error\":\"unknown_command\",\"detail\":\"HELP\"}\n"},
        // Arguments that are not UTF-8 are read with U+FFFD.
        {{"a/\xff"}, 1, "{\"ok\":false,\"error\":\"unknown_command\",\"detail\":\"a/\xEF\xBF\xBD\"}\n"},
    };
    for (const auto& c : cases) {
        auto out = testing::run_pelk_speech_process(c.args);
        EXPECT_EQ(out.exit_code, c.exit_code);
        EXPECT_EQ(out.out, c.out);
        // Errors go to stdout as JSON; stderr must stay empty even when the exit code is 1.
        EXPECT_EQ(out.err, "");
    }
}

TEST(HelperCli, VoicesIgnoresFurtherArguments) {
    auto a = run_pelk_speech({"voices"}, {});
    auto b = run_pelk_speech({"voices", "extra", "--x"}, {});
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(b.exit_code, 0);
}

// Speaking needs neither the recogniser nor the audio decoders: the helper
// opens them on first use, so its start loads none of them (nor the BLAS,
// LAPACK and codec libraries under them).
TEST(HelperCli, StartLoadsNoRecogniserOrDecoderLibrary) {
    // ldd lists what the loader would bring in at start, including the libraries of libraries. One
    // opened later at run time does not show up, and that is the difference under test.
    auto run = platform::run_process(
        {.argv = {"/usr/bin/ldd", testing::pelk_speech_binary().string()}, .timeout = std::chrono::seconds(60)});
    ASSERT_TRUE(run && run->success());
    // Guards the loop below: it looks for absent names, so empty or unrelated output would pass it
    // without proving anything.
    ASSERT_NE(run->out.find("libc.so"), std::string::npos) << run->out;
    for (std::string_view lib : {"libpocketsphinx", "libsphinxbase", "libsndfile", "libblas", "liblapack"})
        EXPECT_EQ(run->out.find(lib), std::string::npos) << lib << " in\n" << run->out;
}

}  // namespace
}  // namespace vantrel::speech_helper
