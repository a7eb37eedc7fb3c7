/*
 * Checks how text becomes a WAV file: reading the rate, choosing a voice, calling the speech tool,
 * converting its audio and reporting the result. Most tests swap the tool's path for a fake script
 * that logs its arguments and hands back a prepared recording, so a test can see which voices were
 * tried and in what order. That path is global to the process, and the fixture puts the old one
 * back. The last tests run the real helper program with the real espeak-ng.
 */
#include "speech_helper/synthesize.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "media/wav.hpp"
#include "platform/speech_synthesizer.hpp"
#include "speech_helper/cli.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace vantrel::speech_helper {
namespace {

TEST(Synthesize, RateArgument) {
    struct Case {
        std::optional<std::string_view> entry;
        // The whole text must be one signed 64-bit decimal number. Blanks, a lone sign, an
        // exponent or a value one past either limit give the default of 185.
        std::int64_t parsed;
        // The rate after clamping to 90..320. "10" parses as 10 and is used as 90, so a number out
        // of range is bent to the nearest limit, not replaced by 185.
        std::int64_t used;
    } cases[] = {
        {"abc", 185, 185},   {"10", 10, 90},       {"1000", 1000, 320}, {"+200", 200, 200},
        {"-5", -5, 90},      {"", 185, 185},       {std::nullopt, 185, 185}, {"+", 185, 185},
        {"-", 185, 185},     {" 200", 185, 185},   {"200 ", 185, 185},  {"2e2", 185, 185},
        {"90", 90, 90},      {"89", 89, 90},       {"320", 320, 320},   {"321", 321, 320},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), 320},
        {"9223372036854775808", 185, 185},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 90},
        {"-9223372036854775809", 185, 185},
        {"00200", 200, 200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_rate_argument(c.entry), c.parsed) << c.entry.value_or("(none)");
        // The parser itself does not clamp; the caller has to, and this line repeats that step
        // with the shared limits.
        EXPECT_EQ(std::clamp(parse_rate_argument(c.entry), kMinSpeechRate, kMaxSpeechRate), c.used);
    }
}

// pelk-speech's synthesis against a fake espeak-ng.
struct FakeTools : ::testing::Test {
    // Declared first because spoken is built from its path, and members are initialised in order
    // of declaration.
    testing::TempHome home;
    // Copied while the real tools are still set, before a test can call use().
    platform::SpeechSynthTools saved = platform::speech_synth_tools();
    std::filesystem::path spoken = home.path() / "spoken22k.wav";

    FakeTools() {
        // What the fake "speaks": half a second at 22050 Hz.
        testing::write_wav(spoken, 22050, std::vector<std::int16_t>(11025, 1000));
    }
    // Without this, later tests in the same process would go on calling a script in a deleted
    // folder.
    ~FakeTools() override { platform::set_speech_synth_tools(saved); }

    // The listing is what the fake prints for --voices, voices_error makes that call fail, and
    // reject names a voice the fake refuses to speak. The default for reject matches no voice in
    // these tests, so nothing is refused.
    testing::FakeEspeak use(const std::string& listing, const std::string& voices_error = "",
                            const std::string& reject = "no-voice-rejected") {
        auto fake = testing::FakeEspeak::create(home.path(), listing, voices_error, reject, spoken);
        platform::set_speech_synth_tools({fake.script.string()});
        return fake;
    }
};

// Two voices with languages that map to known names, and "zz", which has none and can be reached
// just by its own identifier.
constexpr const char* kListing =
    "Pty Language Age/Gender VoiceName File Other\n"
    " 5  en-us --/M English_(America) gmw/en-US\n"
    " 5  cmn --/M Chinese_(Mandarin) sit/cmn\n"
    " 5  zz --/M Broken sit/zz\n";

TEST_F(FakeTools, ArgumentsReachTheTool) {
    auto fake = use(kListing);
    // Neither folder exists yet, so a successful run also shows that the parents of the output
    // file are created.
    const auto out = (home.path() / "out" / "deep" / "a.wav").string();
    struct Case {
        std::vector<std::string> args;
        // The full argument list the tool must get. The text stands after "--", so texts such as
        // "-v" and "--help" are spoken and not read as options. Chinese text selects cmn without a
        // hint, and a named voice such as Tingting does so even for "hi".
        std::vector<std::string> tool_args;
    } cases[] = {
        {{"Hello there", out}, {"-v", "en-us", "-s", "185", "-w", "*", "--", "Hello there"}},
        {{"-v", out, "auto", "abc"}, {"-v", "en-us", "-s", "185", "-w", "*", "--", "-v"}},
        {{"--help", out, "Samantha", "10"}, {"-v", "en-us", "-s", "90", "-w", "*", "--", "--help"}},
        {{"hi", out, "auto", "+200"}, {"-v", "en-us", "-s", "200", "-w", "*", "--", "hi"}},
        {{"hi", out, "auto", "1000"}, {"-v", "en-us", "-s", "320", "-w", "*", "--", "hi"}},
        {{"说这个", out}, {"-v", "cmn", "-s", "185", "-w", "*", "--", "说这个"}},
        {{"hi", out, "Tingting", "185", "zh-CN", "ignored"}, {"-v", "cmn", "-s", "185", "-w", "*", "--", "hi"}},
    };
    // The log grows over the rows, so the run count must rise by exactly one each time; a retry or
    // a second call would break the match.
    std::size_t n = 0;
    for (const auto& c : cases) {
        auto r = run_synthesize(c.args);
        ASSERT_TRUE(r.ok) << r.error.value_or("") << " " << r.detail.value_or("");
        auto runs = fake.runs();
        ASSERT_EQ(runs.size(), ++n);
        auto got = runs.back();
        // Guards the use of got[5] below, which would read past the end of a shorter list.
        ASSERT_EQ(got.size(), c.tool_args.size());
        // The temporary file: a fresh "pelk_tts_*.wav" in the private temporary folder.
        EXPECT_NE(got[5].find("/pelk_tts_"), std::string::npos);
        // The tool's own output is gone once the run ends; the caller's file is a separate one.
        EXPECT_FALSE(std::filesystem::exists(got[5]));
        // The name differs from run to run, so it is masked before the lists are compared.
        got[5] = "*";
        EXPECT_EQ(got, c.tool_args);
    }
}

TEST_F(FakeTools, SuccessResult) {
    use(kListing);
    const auto out = (home.path() / "new" / "dir" / "o.wav").string();
    auto run = run_pelk_speech({"synthesize", "Hello there", out, "auto", "185", "en-US"}, {});
    EXPECT_EQ(run.exit_code, 0);
    // 0.5 s at 16 kHz: 8000 samples, 16044 bytes.
    EXPECT_EQ(run.out, "{\"ok\":true,\"locale\":\"en-US\",\"path\":\"" + out +
                           "\",\"voice\":\"Samantha\",\"bytes\":16044}\n");
    std::string bytes = testing::read_file(out);
    auto wav = media::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sample_rate, 16000u);
    // 11025 samples at 22050 Hz become 11025 * 16000 / 22050 = 8000. At two bytes each plus a
    // 44-byte header that makes the 16044 reported above.
    EXPECT_EQ(wav->samples.size(), 8000u);
}

TEST_F(FakeTools, RejectedVoiceRetriesWithTheLanguageDefault) {
    auto fake = use(kListing, "", "zz");
    auto r = run_synthesize({"hi", (home.path() / "o.wav").string(), "zz"});
    EXPECT_TRUE(r.ok);
    // Once the retry has spoken, the result no longer names the requested voice.
    EXPECT_EQ(r.voice, "system-default");
    auto runs = fake.runs();
    ASSERT_EQ(runs.size(), 2u);
    // Index 1 is the value after "-v": first the voice asked for, then the default for the text's
    // language.
    EXPECT_EQ(runs[0][1], "zz");
    EXPECT_EQ(runs[1][1], "en-us");
}

TEST_F(FakeTools, AVoiceOfTheTableSpeaksWithoutTheVoiceList) {
    struct Case {
        std::string listing_error;  // a listing that fails shows it was not needed
        std::string reject;
        std::string requested;
        std::string reported;
        // The "-v" values in order. When cmn is refused for Tingting it shows up a single time,
        // followed by the language default. When en-gb is refused for Daniel, the listing offers
        // Samantha, who speaks as en-us, so her name is reported.
        std::vector<std::string> voices_run;
    } cases[] = {
        {"voices broke", "no-voice-rejected", "Tingting", "Tingting", {"cmn"}},
        {"voices broke", "no-voice-rejected", " samantha ", "Samantha", {"en-us"}},
        {"voices broke", "no-voice-rejected", "KYOKO", "Kyoko", {"ja"}},
        // Not in the table: chosen from the (failing) listing, as before.
        {"voices broke", "no-voice-rejected", "auto", "system-default", {"en-us"}},
        // The table's voice is not installed: the listing chooses, then the
        // language's default speaks.
        {"", "cmn", "Tingting", "system-default", {"cmn", "en-us"}},
        {"", "en-gb", "Daniel", "Samantha", {"en-gb", "en-us"}},
    };
    for (const auto& c : cases) {
        auto fake = use(kListing, c.listing_error, c.reject);
        // Clears the runs of the row before, since the fake lives in the same folder for all rows.
        std::filesystem::remove(fake.log);
        auto r = run_synthesize({"hi", (home.path() / "o.wav").string(), c.requested});
        EXPECT_TRUE(r.ok) << c.requested;
        EXPECT_EQ(r.voice, c.reported) << c.requested;
        std::vector<std::string> voices;
        for (const auto& run : fake.runs()) voices.push_back(run.at(1));
        EXPECT_EQ(voices, c.voices_run) << c.requested;
    }
}

TEST_F(FakeTools, SpeechFailure) {
    // Samantha speaks as en-us and so does the language default, so refusing that one voice makes
    // both attempts fail.
    auto fake = use(kListing, "", "en-us");
    // The chosen voice and the retry both fail: the last error is reported.
    auto r = run_synthesize({"hi", (home.path() / "o.wav").string()});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.voice, "system-default");
    EXPECT_EQ(r.error, "say_failed");
    // The tool's error output is passed on as it came, with its newline.
    EXPECT_EQ(r.detail, "Error: unknown voice\n");
    EXPECT_EQ(fake.runs().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(home.path() / "o.wav"));
}

TEST_F(FakeTools, FailingVoiceListIsNoError) {
    auto fake = use(kListing, "voices broke");
    auto r = run_synthesize({"hi", (home.path() / "o.wav").string()});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.voice, "system-default");  // no voice chosen
    EXPECT_EQ(fake.runs().at(0).at(1), "en-us");

    // The same failure that synthesis works around is an error here, because the list itself was
    // asked for. The voices field stays unset, unlike the empty list of a listing that succeeds.
    auto v = run_voices();
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.error, "voices_list_failed");
    EXPECT_EQ(v.detail, "voices broke\n");
    EXPECT_FALSE(v.voices);
}

TEST_F(FakeTools, VoicesList) {
    use(kListing);
    auto v = run_voices();
    ASSERT_TRUE(v.ok);
    // One installed voice appears under several names: en-us gives Samantha, Alex and Victoria,
    // and cmn gives Tingting and Meijia. The familiar names come first, then the tool's own
    // identifiers. The unmapped zz gets the made-up locale zz_ZZ.
    EXPECT_EQ(*v.voices, (std::vector<std::string>{
                             "Samantha  en_US  # English_(America)", "Alex  en_US  # English_(America)",
                             "Victoria  en_US  # English_(America)", "Tingting  zh_CN  # Chinese_(Mandarin)",
                             "Meijia  zh_TW  # Chinese_(Mandarin)", "en-us  en_US  # English_(America)",
                             "cmn  zh_CN  # Chinese_(Mandarin)", "zz  zz_ZZ  # Broken"}));
    // An empty listing is a success with a list of length zero, printed as [] and not left out.
    use("");
    auto empty = run_voices();
    EXPECT_TRUE(empty.ok);
    ASSERT_TRUE(empty.voices);
    EXPECT_TRUE(empty.voices->empty());
    EXPECT_EQ(run_pelk_speech({"voices"}, {}).out, "{\"ok\":true,\"voices\":[]}\n");
}

TEST_F(FakeTools, ConversionAndSizeFailures) {
    use(kListing);
    // The tool "succeeds" but leaves no audio behind.
    testing::write_file(spoken, "");
    // The speech step has succeeded by now, so the error comes from the conversion and the chosen
    // voice is still reported.
    auto r = run_synthesize({"hi", (home.path() / "o.wav").string()});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "afconvert_failed");
    EXPECT_EQ(r.voice, "Samantha");
    EXPECT_EQ(r.detail, "Invalid RIFF/WAVE header");
    // Audio with no samples converts to a bare header.
    testing::write_wav(spoken, 22050, {});
    r = run_synthesize({"hi", (home.path() / "o.wav").string()});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "empty_wav_output");
    EXPECT_EQ(r.voice, "Samantha");
    EXPECT_FALSE(r.detail);
}

TEST_F(FakeTools, MissingTool) {
    // A path with no file behind it fails to start, and the system's error text becomes the detail
    // for both commands.
    platform::set_speech_synth_tools({(home.path() / "nothing").string()});
    auto r = run_synthesize({"hi", (home.path() / "o.wav").string()});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "say_failed");
    EXPECT_EQ(r.detail, "No such file or directory");
    auto v = run_voices();
    EXPECT_EQ(v.error, "voices_list_failed");
    EXPECT_EQ(v.detail, "No such file or directory");
}

// The real program with the real espeak-ng.
TEST(SynthesizeProgram, HelloThere) {
    testing::TempHome home;
    const auto out = (home.path() / "OUT.wav").string();
    auto p = testing::run_pelk_speech_process({"synthesize", "Hello there", out, "auto", "185", "en-US"});
    EXPECT_EQ(p.exit_code, 0);
    EXPECT_EQ(p.err, "");
    // One newline means one line of output, which is what a caller reading by line expects.
    ASSERT_EQ(std::count(p.out.begin(), p.out.end(), '\n'), 1) << p.out;
    auto j = util::parse_json_strict(p.out);
    ASSERT_TRUE(j) << p.out;
    std::vector<std::string> keys;
    for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"bytes", "locale", "ok", "path", "voice"}));  // sorted by the reader
    // rfind from position 0 tests for a prefix. It checks the printed key order, which the parsed
    // object has lost, and stops before the byte count because that depends on the real voice.
    EXPECT_EQ(p.out.rfind("{\"ok\":true,\"locale\":\"en-US\",\"path\":\"" + out + "\",\"voice\":\"Samantha\",\"bytes\":", 0),
              0u)
        << p.out;
    std::string bytes = testing::read_file(out);
    EXPECT_EQ((*j)["bytes"].get<std::int64_t>(), static_cast<std::int64_t>(bytes.size()));
    auto wav = media::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->sample_rate, 16000u);
    // The length is given because the literal holds zero bytes, which would otherwise end the
    // string early. The two little-endian fields read 1 and 1.
    EXPECT_EQ(bytes.substr(20, 4), std::string("\x01\x00\x01\x00", 4));  // PCM, mono
    EXPECT_EQ(bytes.substr(34, 2), std::string("\x10\x00", 2));          // 16 bits
    EXPECT_GT(wav->samples.size(), 8000u);                                // more than half a second of speech
}

TEST(SynthesizeProgram, OptionLikeTextAndUnknownVoice) {
    testing::TempHome home;
    auto p = testing::run_pelk_speech_process({"synthesize", "-v", (home.path() / "dash.wav").string()});
    auto j = util::parse_json_strict(p.out);
    ASSERT_TRUE(j) << p.out;
    EXPECT_EQ((*j)["ok"], true) << p.out;
    // A bare header is 44 bytes, so a larger file holds samples.
    EXPECT_GT(std::filesystem::file_size(home.path() / "dash.wav"), 44u);

    // Only listed voices are chosen, so an unknown voice reaches espeak-ng
    // through a listing that names one it cannot load.
    auto fake_dir = home.path() / "bin";
    std::filesystem::create_directories(fake_dir);
    // The script answers --voices with a voice that does not exist and hands other calls to the
    // real tool. It uses the full path for that; looking up the name on PATH would find the script
    // again.
    testing::write_file(fake_dir / "espeak-ng",
                        "#!/bin/sh\nif [ \"$1\" = --voices ]; then echo ' 5  zz-nope --/M Nope x/zz'; exit 0; fi\n"
                        "exec /usr/bin/espeak-ng \"$@\"\n");
    ::chmod((fake_dir / "espeak-ng").c_str(), 0700);
    auto q = testing::run_pelk_speech_process({"synthesize", "hello", (home.path() / "u.wav").string(), "zz-nope"},
                                              {{"PATH", fake_dir.string() + ":/usr/bin:/bin"}});
    auto k = util::parse_json_strict(q.out);
    ASSERT_TRUE(k) << q.out;
    EXPECT_EQ((*k)["ok"], true) << q.out;
    // The listing let zz-nope through, the real tool refused it, and the retry with the language
    // default spoke.
    EXPECT_EQ((*k)["voice"], "system-default") << q.out;
}

}  // namespace
}  // namespace vantrel::speech_helper
