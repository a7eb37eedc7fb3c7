#include "speech_helper/voice_list_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/speech_synthesizer.hpp"
#include "speech_common/tts_language.hpp"
#include "speech_helper/synthesize.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_tools.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"

namespace vantrel::speech_helper {
namespace {

constexpr const char* kListing =
    "Pty Language Age/Gender VoiceName File Other\n"
    " 5  en-us --/M English_(America) gmw/en-US\n"
    " 5  cmn --/M Chinese_(Mandarin) sit/cmn\n"
    " 5  de --/M German gmw/de\n";

struct VoiceCache : ::testing::Test {
    testing::TempHome home;
    testing::ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
    testing::ScopedEnv data_path{"ESPEAK_DATA_PATH", std::nullopt};
    testing::ScopedTools<platform::SpeechSynthTools> tools;
    std::filesystem::path spoken = home.path() / "spoken22k.wav";

    VoiceCache() { testing::write_wav(spoken, 22050, std::vector<std::int16_t>(2205, 1000)); }

    testing::FakeEspeak use(const std::string& listing, const std::string& voices_error = "",
                            const std::string& reject = "no-voice-rejected") {
        auto fake = testing::FakeEspeak::create(home.path(), listing, voices_error, reject, spoken);
        tools.set({fake.script.string()});
        return fake;
    }
    std::string synthesize(const std::string& hint, const std::string& text = "hello") {
        auto r = run_synthesize({text, (home.path() / "o.wav").string(), "auto", "185", hint});
        EXPECT_TRUE(r.ok) << r.error.value_or("") << " " << r.detail.value_or("");
        return r.voice.value_or("");
    }
    std::filesystem::path cache_file() const {
        return home.path() / ".cache" / "com.vantrel.desktop" / "espeak-voices.json";
    }
};

TEST_F(VoiceCache, AutoPicksWhatTheFreshListingPicksAndListsOnce) {
    auto fake = use(kListing);
    const auto fresh = installed_say_voices();  // the choice as made without the cache
    std::filesystem::remove(home.path() / "espeak-calls.log");
    // Chinese is read from the text; the hint names the others.
    const std::pair<std::string, std::string> texts[] = {
        {"hello", "en-US"}, {"\u8bf4\u8fd9\u4e2a", "zh-CN"}, {"\u8aaa\u9019\u500b", "zh-TW"}, {"hallo", "de-DE"},
        {"hello", "en-GB"}, {"\u8bf4\u8fd9\u4e2a", ""},      {"hello", "en-US"},
    };
    std::vector<std::string> chosen;
    for (const auto& [text, hint] : texts) {
        const std::string language = speech_common::detect_tts_language(text, hint);
        const auto expected = find_best_voice_for_locale(language, fresh);
        ASSERT_TRUE(expected) << language;
        EXPECT_EQ(synthesize(hint, text), *expected) << language;
        chosen.push_back(*expected);
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"Samantha", "Tingting", "Meijia", "Samantha", "Samantha", "Tingting",
                                                "Samantha"}));
    // One listing (and one look at the data folder) for all of them.
    EXPECT_EQ(fake.calls(), "--version\n--voices\n");
    struct stat st {};
    ASSERT_EQ(::stat(cache_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VoiceCache, ListedAgainWhenTheDataFolderOrTheProgramChanges) {
    const std::string no_english =
        "Pty Language Age/Gender VoiceName File Other\n 5  cmn --/M Chinese_(Mandarin) sit/cmn\n";
    auto fake = use(no_english);
    EXPECT_EQ(synthesize("en-US"), "system-default");  // no English voice: none chosen
    EXPECT_EQ(synthesize("en-US"), "system-default");
    EXPECT_EQ(fake.calls(), "--version\n--voices\n");

    // A voice package adds a folder of voices: listed again, and the new
    // listing is what chooses.
    testing::write_file(home.path() / "listing.txt", kListing);
    std::filesystem::create_directories(fake.data_folder() / "voices" / "mb");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    EXPECT_EQ(fake.calls(), "--version\n--voices\n--version\n--voices\n");

    // A voice file added, then removed again.
    testing::write_file(fake.data_folder() / "voices" / "mb" / "mb-de1", "x");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    std::filesystem::remove(fake.data_folder() / "voices" / "mb" / "mb-de1");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    EXPECT_EQ(fake.calls(), "--version\n--voices\n--version\n--voices\n--version\n--voices\n--version\n--voices\n");

    // Another program (here: the fake written anew, of another size) with
    // no English voice.
    std::filesystem::remove(home.path() / "espeak-calls.log");
    fake = use(no_english, "", "a-voice-rejected-by-a-longer-name");
    EXPECT_EQ(synthesize("en-US"), "system-default");
    EXPECT_EQ(fake.calls(), "--version\n--voices\n");
}

TEST_F(VoiceCache, FailedListingsAndBadCachesAreNeverUsed) {
    auto fake = use(kListing, "voices broke");
    EXPECT_EQ(synthesize("en-US"), "system-default");
    EXPECT_EQ(synthesize("en-US"), "system-default");
    EXPECT_EQ(fake.calls(), "--version\n--voices\n--version\n--voices\n");
    EXPECT_FALSE(std::filesystem::exists(cache_file()));

    fake = use(kListing);
    std::filesystem::remove(home.path() / "espeak-calls.log");
    for (const std::string bad : {"", "{", "[]", "{\"program\":1}", "not json at all"}) {
        std::filesystem::create_directories(cache_file().parent_path());
        testing::write_file(cache_file(), bad);
        EXPECT_EQ(synthesize("en-US"), "Samantha") << bad;
    }
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    std::string calls = fake.calls();
    EXPECT_EQ(calls, "--version\n--voices\n--version\n--voices\n--version\n--voices\n--version\n--voices\n"
                     "--version\n--voices\n");

    // A cache written for another data folder is not this one's.
    testing::ScopedEnv other("ESPEAK_DATA_PATH", (home.path() / "elsewhere").string());
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    EXPECT_EQ(fake.calls(), calls + "--version\n--voices\n");
}

TEST(VoiceCacheParts, DataFolderFromTheVersionLine) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"eSpeak NG text-to-speech: 1.51  Data at: /usr/lib/x86_64-linux-gnu/espeak-ng-data\n",
         "/usr/lib/x86_64-linux-gnu/espeak-ng-data"},
        {"eSpeak NG text-to-speech: 1.52-dev  Data at: /opt/e s/data  \nmore\n", "/opt/e s/data"},
        {"eSpeak NG text-to-speech: 1.51  Data at: relative/path\n", std::nullopt},
        {"eSpeak NG text-to-speech: 1.51\n", std::nullopt},
        {"Data at:\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [out, folder] : cases) EXPECT_EQ(parse_espeak_data_folder(out), folder) << out;
}

TEST(VoiceCacheParts, CachePathUnderTheUsersCacheFolder) {
    testing::ScopedEnv home("HOME", "/home/u");
    {
        testing::ScopedEnv xdg("XDG_CACHE_HOME", "/var/cache/u");
        EXPECT_EQ(voice_list_cache_path(), "/var/cache/u/com.vantrel.desktop/espeak-voices.json");
    }
    for (std::optional<std::string> xdg : {std::optional<std::string>("relative"), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
        testing::ScopedEnv e("XDG_CACHE_HOME", xdg);
        EXPECT_EQ(voice_list_cache_path(), "/home/u/.cache/com.vantrel.desktop/espeak-voices.json");
    }
    testing::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(voice_list_cache_path(), std::nullopt);
}

}  // namespace
}  // namespace vantrel::speech_helper
