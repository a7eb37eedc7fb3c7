// The system voice listing, the built-in voice mapping and the application's
// own rendering through the synthesiser.
#include "speech/voice_system.hpp"

#include <gtest/gtest.h>

#include "platform/speech_synthesizer.hpp"
#include "support/synthesis_fixture.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::speech {
namespace {

using testing::SynthesisHome;

TEST(SystemVoiceListing, Parses) {
    const char* listing =
        "Flo (English (US))    en_US    # Hello! My name is Flo.\n"
        "Samantha            en_US    # Hello, my name is Samantha.\n"
        "Samantha            en_GB    # A second Samantha is dropped.\n"
        "Bells               bare     # A locale without _ or - is skipped.\n"
        "NoHashHere          en_US\n"
        "Solo# no blank before the hash\n"
        "   \t  # nothing before the hash\n"
        "Sin-ji  zh-HK  #   Ni hao   \r\n";
    const auto voices = parse_system_voice_listing(listing);
    ASSERT_EQ(voices.size(), 3u);
    EXPECT_EQ(voices[0], (SystemVoiceEntry{"Flo (English (US))", "en_US", "Hello! My name is Flo."}));
    EXPECT_EQ(voices[1], (SystemVoiceEntry{"Samantha", "en_US", "Hello, my name is Samantha."}));
    EXPECT_EQ(voices[2], (SystemVoiceEntry{"Sin-ji", "zh-HK", "Ni hao"}));
}

// Runs against the real installed list, not a fixture. Index 0 is pinned to Samantha in en_US, and
// a second call must give an equal list, so neither the order nor the content may vary between
// calls.
TEST(SystemVoiceListing, RealListHoldsTheMappedVoices) {
    const auto voices = installed_macos_voices();
    ASSERT_FALSE(voices.empty());
    EXPECT_EQ(voices[0].name, "Samantha");
    EXPECT_EQ(voices[0].locale, "en_US");
    EXPECT_EQ(installed_macos_voices(), voices);
}

TEST(ResolveBuiltinVoice, Table) {
    // Awkward rows on purpose. "reed" is lower case with a padded, oddly cased locale and must
    // still match. Two French Flo voices stand in a row, and the first is the one expected. The
    // Chinese Flo is listed under yue_CN, yet it has to serve zh-CN.
    const std::vector<SystemVoiceEntry> installed = {
        {"Sandy (English (US))", "en_US", ""}, {"Sandy (Japanese (Japan))", "ja_JP", ""},
        {"Flo (French (Canada))", "fr_CA", ""}, {"Flo (French)", "fr-BE", ""},
        {"Eddy (German (Germany))", "de_DE", ""}, {"reed", " EN-gb ", ""},
        {"Flo (Chinese (China mainland))", "yue_CN", ""}, {"Florence", "en_US", ""},
    };
    // An id matches with or without the "builtin:" prefix, in either case, and with - or _ between
    // its words. When the wanted voice is not installed for the language, a fixed name for that
    // language comes back even though it is not in the installed list: clear_male with "ja" finds
    // no Japanese reed and gives Kyoko. Italian ends at Samantha.
    struct Case {
        const char* id;
        const char* language;
        const char* want;
    } cases[] = {
        {"builtin:bright_female", "ja", "Sandy (Japanese (Japan))"},
        {"bright-female", "en-US", "Sandy (English (US))"},
        {"auto", "fr", "Flo (French (Canada))"},
        {"", "fr_FR", "Flo (French (Canada))"},
        {"Deep_Male", "de", "Eddy (German (Germany))"},
        {"builtin:clear_male", "en", "reed"},
        {"builtin:clear_male", "ja", "Kyoko"},
        {"builtin:warm_female", "zh-CN", "Flo (Chinese (China mainland))"},
        {"builtin:warm_female", "zh-TW", "Meijia"},
        {"builtin:warm_female", "en", "Samantha"},  // "Florence" is not a Flo voice
        {"nonsense", "ko", "Yuna"},
        {"builtin:deep_male", "es", "Paulina"},
        {"builtin:deep_male", "it", "Samantha"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_builtin_voice(c.id, c.language, installed), c.want) << c.id << " " << c.language;
    // With two French Flo voices the one listed first is expected; with an empty list only the
    // fixed French name is left.
    const std::vector<SystemVoiceEntry> fr_only = {{"Flo (French (France))", "fr_FR", ""}, {"Flo (Other)", "fr_CA", ""}};
    EXPECT_EQ(resolve_builtin_voice("auto", "fr", fr_only), "Flo (French (France))");
    EXPECT_EQ(resolve_builtin_voice("auto", "fr", {}), "Thomas");
}

// A synthesiser standing in for espeak-ng: logs its arguments and copies a
// prepared WAV to the -w path; fails for the voice "bad".
class FakeSynth : public ::testing::Test {
protected:
    // Must stay the first member: log and ready build their paths from it, and members are
    // initialised in declaration order.
    SynthesisHome home;
    std::filesystem::path log = home.path() / "espeak.log";
    std::filesystem::path ready = home.path() / "ready.wav";
    testing::ScopedTools<platform::SpeechSynthTools> synth;

    void SetUp() override {
        // 0.1 s at 22050 Hz.
        std::string wav = "RIFF";
        // Appends the low n bytes of v, lowest byte first, as WAV needs: le(22050, 4) adds 22 56
        // 00 00 in hex.
        auto le = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        };
        // The RIFF size counts what follows this field: 4 bytes of "WAVE", 24 of the fmt chunk and
        // 8 of the data header make 36, plus 2205 samples of two bytes, 4410.
        le(36 + 4410, 4);
        wav += "WAVEfmt ";
        // PCM, one channel, 22050 Hz, then the derived values: 22050 * 2 = 44100 bytes a second
        // and 2 bytes a frame at 16 bits.
        le(16, 4), le(1, 2), le(1, 2), le(22050, 4), le(44100, 4), le(2, 2), le(16, 2);
        wav += "data";
        le(4410, 4);
        for (int i = 0; i < 2205; ++i) le(static_cast<std::uint16_t>(i % 2 ? 3000 : -3000), 2);
        testing::write_file(ready, wav);
        // The log line is written before the voice is looked at, so a refused attempt is recorded
        // too. $2 is the voice because the arguments begin with -v. The loop shifts through the
        // arguments and copies the WAV to whatever follows -w.
        auto script = testing::write_script(home.path() / "espeak-ng",
                                            "echo \"$*\" >> " + testing::sh_quote(log.string()) +
                                                "\ncase \"$2\" in bad) echo 'no such voice' >&2; exit 1;; esac\n"
                                                "while [ $# -gt 0 ]; do if [ \"$1\" = -w ]; then cp " +
                                                testing::sh_quote(ready.string()) + " \"$2\"; fi; shift; done\n");
        auto tools = synth.saved();
        tools.espeak = script.string();
        synth.set(tools);
    }
};

TEST_F(FakeSynth, RateIsClampedAndTheVoiceMapped) {
    struct Case {
        std::int64_t rate;
        const char* want;
    } cases[] = {{50, "-s 100"}, {100, "-s 100"}, {195, "-s 195"}, {300, "-s 300"}, {400, "-s 300"}};
    for (const auto& c : cases) {
        // The script appends to its log. Without this removal a later case would still read the
        // first case's line, and the checks on the rate and on the start of the text could pass on
        // old output.
        std::filesystem::remove(log);
        auto r = synthesize_with_say("Hello", "Samantha", c.rate, "en");
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->voice_used, "Samantha");
        EXPECT_EQ(r->samples.size(), 1600u);  // 22.05 kHz brought to 16 kHz
        const std::string args = testing::read_file(log);
        EXPECT_NE(args.find(c.want), std::string::npos) << args;
        // rfind with position 0 tests for a prefix. The synthesiser gets its own voice code, while
        // voice_used above keeps the name the caller asked for.
        EXPECT_EQ(args.rfind("-v en-us ", 0), 0u) << args;
    }
    EXPECT_TRUE(home.temp_files().empty());
}

TEST_F(FakeSynth, UnknownVoiceRetriesWithTheLanguageVoice) {
    auto r = synthesize_with_say("Bonjour", "No Such Voice", 185, "fr");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->voice_used, "system-default");
    // The unusable name never reached the synthesiser; the language's voice did.
    EXPECT_EQ(testing::read_file(log).rfind("-v fr-fr ", 0), 0u);
    // The script exits with 1 when it is handed "bad", and the call must still succeed through the
    // German voice. Only the result is checked here, not the log.
    r = synthesize_with_say("Hallo", "bad", 185, "de");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->voice_used, "system-default");
    EXPECT_TRUE(home.temp_files().empty());
}

TEST_F(FakeSynth, FailureOfBothAttempts) {
    auto tools = platform::speech_synth_tools();
    // A program that starts but fails: its stderr is trimmed and put after the prefix, and the
    // message names /usr/bin/say although another program ran.
    tools.espeak = testing::write_script(home.path() / "broken", "echo '  broken synth ' >&2\nexit 3\n").string();
    synth.set(tools);
    auto r = synthesize_with_say("Hi", "Samantha", 185, "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "/usr/bin/say failed: broken synth");
    // A program that cannot be started gives a different prefix. The system's own reason follows
    // it and is printed only on failure.
    tools.espeak = (home.path() / "missing").string();
    synth.set(tools);
    r = synthesize_with_say("Hi", "Samantha", 185, "en");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("Failed invoking /usr/bin/say: ", 0), 0u) << r.error().text();
    EXPECT_TRUE(home.temp_files().empty());
}

TEST(SynthesizeWithSay, RealSynthesiser) {
    SynthesisHome home;
    auto r = synthesize_with_say("The build settles cleanly.", "Samantha", 195, "en");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->voice_used, "Samantha");
    // At 16 kHz, 8000 samples are half a second, a loose lower bound that does not depend on the
    // exact speech.
    EXPECT_GT(r->samples.size(), 8000u);
    EXPECT_TRUE(home.temp_files().empty());
}

}  // namespace
}  // namespace vantrel::speech
