/*
 * Checks that the installed voices are listed once, kept in a file in the user's cache folder, and
 * listed again when something they depend on changes. The fake tool logs its calls, so a
 * "--version" and "--voices" pair in the log means a fresh listing, and no new pair means the
 * cache was used. Tests therefore compare both the chosen voice and the whole log, and clear the
 * log where earlier calls would count. One test runs a copy of the helper as its own process, and
 * the last ones check the parsing of the data folder and the cache path.
 */
#include "speech_helper/voice_list_cache.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/speech_synthesizer.hpp"
#include "speech_common/tts_language.hpp"
#include "speech_helper/synthesize.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/scoped_tools.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"
#include "util/json.hpp"

namespace vantrel::speech_helper {
namespace {

constexpr const char* kListing =
    "Pty Language Age/Gender VoiceName File Other\n"
    " 5  en-us --/M English_(America) gmw/en-US\n"
    " 5  cmn --/M Chinese_(Mandarin) sit/cmn\n"
    " 5  de --/M German gmw/de\n";

// Gives each test an empty home, so it starts without a cache file, and a fake tool that speaks a
// prepared recording.
struct VoiceCache : ::testing::Test {
    testing::TempHome home;
    // Unset so that the cache lands under the temporary home, where cache_file() looks, and not in
    // a folder the caller's environment names.
    testing::ScopedEnv cache_home{"XDG_CACHE_HOME", std::nullopt};
    // Unset so that an outside setting cannot change which data folder the cache is tied to.
    testing::ScopedEnv data_path{"ESPEAK_DATA_PATH", std::nullopt};
    testing::ScopedTools<platform::SpeechSynthTools> tools;
    std::filesystem::path spoken = home.path() / "spoken22k.wav";

    // 2205 samples at 22050 Hz are a tenth of a second, enough for a result that is not empty.
    VoiceCache() { testing::write_wav(spoken, 22050, std::vector<std::int16_t>(2205, 1000)); }

    testing::FakeEspeak use(const std::string& listing, const std::string& voices_error = "",
                            const std::string& reject = "no-voice-rejected") {
        auto fake = testing::FakeEspeak::create(home.path(), listing, voices_error, reject, spoken);
        tools.set({fake.script.string()});
        return fake;
    }
    // Asks for "auto", because a voice from the built-in table would speak without the listing and
    // leave the cache untouched. Returns the name that was reported.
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
    // The direct listing above was logged too; left in place it would spoil the count at the end.
    std::filesystem::remove(home.path() / "espeak-calls.log");
    // Chinese is read from the text; the hint names the others.
    const std::pair<std::string, std::string> texts[] = {
        {"hello", "en-US"}, {"\u8bf4\u8fd9\u4e2a", "zh-CN"}, {"\u8aaa\u9019\u500b", "zh-TW"}, {"hallo", "de-DE"},
        {"hello", "en-GB"}, {"\u8bf4\u8fd9\u4e2a", ""},      {"hello", "en-US"},
    };
    std::vector<std::string> chosen;
    for (const auto& [text, hint] : texts) {
        // Works out the language as synthesis should, so the expected voice comes from the
        // uncached listing and the same text and hint.
        const std::string language = speech_common::detect_tts_language(text, hint);
        const auto expected = find_best_voice_for_locale(language, fresh);
        ASSERT_TRUE(expected) << language;
        EXPECT_EQ(synthesize(hint, text), *expected) << language;
        chosen.push_back(*expected);
    }
    // Fixed names as well, so that an error shared by both ways of choosing would still show.
    // German ends at Samantha although a German voice is listed, and Chinese text picks Tingting
    // even with an empty hint.
    EXPECT_EQ(chosen, (std::vector<std::string>{"Samantha", "Tingting", "Meijia", "Samantha", "Samantha", "Tingting",
                                                "Samantha"}));
    // One listing (and one look at the data folder) for all of them.
    EXPECT_EQ(fake.calls(), "--version\n--voices\n");
    struct stat st {};
    ASSERT_EQ(::stat(cache_file().c_str(), &st), 0);
    // Readable and writable by the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(VoiceCache, ListedAgainWhenTheDataFolderOrTheProgramChanges) {
    // Has no English voice, so a stale cache shows up in the choice itself and not just in the
    // log.
    const std::string no_english =
        "Pty Language Age/Gender VoiceName File Other\n 5  cmn --/M Chinese_(Mandarin) sit/cmn\n";
    auto fake = use(no_english);
    EXPECT_EQ(synthesize("en-US"), "system-default");  // no English voice: none chosen
    EXPECT_EQ(synthesize("en-US"), "system-default");
    // Two runs, one listing: a result without a fitting voice is cached like any other.
    EXPECT_EQ(fake.calls(), "--version\n--voices\n");

    // A voice package adds a folder of voices: listed again, and the new
    // listing is what chooses.
    testing::write_file(home.path() / "listing.txt", kListing);
    // The new folder is the change that must be noticed. The rewritten listing lets the next
    // choice prove that the new list was read.
    std::filesystem::create_directories(fake.data_folder() / "voices" / "mb");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    EXPECT_EQ(fake.calls(), "--version\n--voices\n--version\n--voices\n");

    // A voice file added, then removed again.
    testing::write_file(fake.data_folder() / "voices" / "mb" / "mb-de1", "x");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    std::filesystem::remove(fake.data_folder() / "voices" / "mb" / "mb-de1");
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    // Four pairs: the first run, the new folder, the file added and the file removed. Removal
    // counts as a change too, although it brings back an earlier set of files.
    EXPECT_EQ(fake.calls(), "--version\n--voices\n--version\n--voices\n--version\n--voices\n--version\n--voices\n");

    // Another program (here: the fake written anew, of another size) with
    // no English voice.
    std::filesystem::remove(home.path() / "espeak-calls.log");
    // The longer rejected name makes the script a different size, so the program differs even if
    // both were written within the same clock tick.
    fake = use(no_english, "", "a-voice-rejected-by-a-longer-name");
    EXPECT_EQ(synthesize("en-US"), "system-default");
    EXPECT_EQ(fake.calls(), "--version\n--voices\n");
}

// pelk-speech as its own program, run from a copy so a row can change the
// helper the cache was written by.
TEST_F(VoiceCache, ListedAgainWhenAVoiceFileOrTheHelperChanges) {
    namespace fs = std::filesystem;
    // A private copy, since one row changes the file's time and must not touch the binary other
    // tests use.
    const fs::path helper = home.path() / "pelk-speech";
    fs::copy_file(testing::pelk_speech_binary(), helper);
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas in the table can capture nothing and get both
        // paths as arguments.
        void (*change)(const fs::path& voice, const fs::path& helper);
        bool lists_again;
    } cases[] = {
        {"nothing changed", [](const fs::path&, const fs::path&) {}, false},
        {"a voice rewritten in place at its size",
         [](const fs::path& voice, const fs::path&) {
             // The new content has the same length, so the time is the one thing that gives it
             // away. It moves by a single nanosecond, which a comparison in whole seconds would
             // miss.
             const auto was = fs::last_write_time(voice);
             testing::write_file(voice, "y");
             fs::last_write_time(voice, was + std::chrono::nanoseconds(1));
         },
         true},
        {"a voice grown, its time kept",
         [](const fs::path& voice, const fs::path&) {
             // The opposite case: the time is put back and only the size differs, one byte grown
             // to two.
             const auto was = fs::last_write_time(voice);
             testing::write_file(voice, "xy");
             fs::last_write_time(voice, was);
         },
         true},
        {"the helper changed",
         [](const fs::path&, const fs::path& helper) {
             // The helper's own time is part of the check, so a cache written by one build is not
             // reused by another.
             fs::last_write_time(helper, fs::last_write_time(helper) + std::chrono::seconds(1));
         },
         true},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row has its own home and therefore its own cache; a shared one would let a row
        // start with the file of the row before.
        const fs::path dir = home.path() / ("row" + std::to_string(row++));
        fs::create_directories(dir / "bin");
        auto fake = testing::FakeEspeak::create(dir, kListing, "", "no-voice-rejected", spoken);
        // The helper finds the tool by name on PATH, through a link to the script.
        fs::create_symlink(fake.script, dir / "bin" / "espeak-ng");
        const fs::path voice = fake.data_folder() / "voices" / "mb" / "mb-de1";
        testing::write_file(voice, "x");
        // A separate process each time, so what the second run knows can come only from the file
        // on disk. The ASSERT inside leaves just this lambda, not the test.
        auto speak = [&] {
            platform::ProcessSpec spec;
            spec.argv = {helper.string(), "synthesize", "hello", (dir / "o.wav").string(), "auto", "185", "en-US"};
            spec.env_set = {{"HOME", dir.string()}, {"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}};
            spec.env_unset = {"XDG_CACHE_HOME", "ESPEAK_DATA_PATH"};
            spec.timeout = std::chrono::seconds(120);
            auto run = platform::run_process(spec);
            ASSERT_TRUE(run && run->success()) << (run ? run->err : run.error().text());
            EXPECT_EQ(util::parse_json_strict(run->out).value_or(util::Json())["voice"], "Samantha") << run->out;
        };
        speak();
        // Edited in place: the folder's own time stays as it was.
        const auto folder_time = fs::last_write_time(voice.parent_path());
        c.change(voice, helper);
        // Puts the folder's time back after the change, so a new listing can only come from
        // looking at the files themselves.
        fs::last_write_time(voice.parent_path(), folder_time);
        speak();
        // The first run always lists. A second pair is expected just where the row changed
        // something.
        EXPECT_EQ(fake.calls(), c.lists_again ? "--version\n--voices\n--version\n--voices\n" : "--version\n--voices\n");
    }
}

TEST_F(VoiceCache, TheCacheFolderIsPrivateAndNeverAnotherAccounts) {
    // The usual number of the "nobody" account; it stands for an owner other than the account
    // running the tests.
    constexpr uid_t kNobody = 65534;
    use(kListing);
    const std::filesystem::path folder = cache_file().parent_path();
    const struct {
        const char* name;
        // nullopt means that no folder exists beforehand and the cache has to create it.
        std::optional<uid_t> owner;  // of the folder there already, open to others
        mode_t after;
        bool written;
    } cases[] = {
        {"made by the cache", std::nullopt, 0700, true},
        {"ours", ::geteuid(), 0700, true},
        {"another account's", kNobody, 0755, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a folder away needs root (the tests run as root here).
        if (c.owner && *c.owner != ::geteuid() && ::geteuid() != 0) continue;
        // The row before left a folder and perhaps a cache file; both would decide this row's
        // result.
        std::filesystem::remove_all(folder);
        if (c.owner) {
            std::filesystem::create_directories(folder);
            ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
            ASSERT_EQ(::chown(folder.c_str(), *c.owner, *c.owner), 0);
        }
        // The voice is right in every row: a folder that cannot be used costs a new listing, not
        // the speech.
        EXPECT_EQ(synthesize("en-US"), "Samantha");
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        // The wider mask takes in the set-id and sticky bits as well. Our own folder is tightened
        // from 0755 to 0700, while another account's keeps its mode and gets no file.
        EXPECT_EQ(st.st_mode & 07777, c.after);
        EXPECT_EQ(std::filesystem::exists(cache_file()), c.written);
    }
}

TEST_F(VoiceCache, FailedListingsAndBadCachesAreNeverUsed) {
    auto fake = use(kListing, "voices broke");
    EXPECT_EQ(synthesize("en-US"), "system-default");
    EXPECT_EQ(synthesize("en-US"), "system-default");
    // Two runs, two pairs: a failure is not remembered, so the next run tries again.
    EXPECT_EQ(fake.calls(), "--version\n--voices\n--version\n--voices\n");
    EXPECT_FALSE(std::filesystem::exists(cache_file()));

    fake = use(kListing);
    std::filesystem::remove(home.path() / "espeak-calls.log");
    // Each pass overwrites the good file the pass before wrote. The contents range from empty and
    // cut-off text to valid JSON of the wrong shape, and each must lead to a new listing instead
    // of an error.
    for (const std::string bad : {"", "{", "[]", "{\"program\":1}", "not json at all"}) {
        std::filesystem::create_directories(cache_file().parent_path());
        testing::write_file(cache_file(), bad);
        EXPECT_EQ(synthesize("en-US"), "Samantha") << bad;
    }
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    std::string calls = fake.calls();
    // Five pairs for six runs: one for each bad file, and none for the last run, which reads the
    // cache written after the fifth.
    EXPECT_EQ(calls, "--version\n--voices\n--version\n--voices\n--version\n--voices\n--version\n--voices\n"
                     "--version\n--voices\n");

    // A cache written for another data folder is not this one's.
    testing::ScopedEnv other("ESPEAK_DATA_PATH", (home.path() / "elsewhere").string());
    EXPECT_EQ(synthesize("en-US"), "Samantha");
    EXPECT_EQ(fake.calls(), calls + "--version\n--voices\n");
}

TEST(VoiceCacheParts, DataFolderFromTheVersionLine) {
    // The folder is what follows "Data at:" on its line. Spaces inside it stay, those at the end
    // are cut, and a relative or missing path gives nullopt.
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
    // A relative, an empty and an unset value are treated alike: all fall back to .cache under
    // HOME.
    for (std::optional<std::string> xdg : {std::optional<std::string>("relative"), std::optional<std::string>(""),
                                           std::optional<std::string>()}) {
        testing::ScopedEnv e("XDG_CACHE_HOME", xdg);
        EXPECT_EQ(voice_list_cache_path(), "/home/u/.cache/com.vantrel.desktop/espeak-voices.json");
    }
    testing::ScopedEnv xdg("XDG_CACHE_HOME", std::nullopt);
    testing::ScopedEnv no_home("HOME", std::nullopt);
    // With neither variable there is no place for the file, and the path is nullopt rather than
    // one relative to the current folder.
    EXPECT_EQ(voice_list_cache_path(), std::nullopt);
}

}  // namespace
}  // namespace vantrel::speech_helper
