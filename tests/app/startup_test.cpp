/*
 * Checks what load_app_state does with the data directory on a fresh start, with good files, with
 * damaged ones, with FIFOs in their place and with leftovers of earlier writes. Each case prepares
 * a temporary home, loads the state, and then compares the state in memory with what is on disk.
 * Damaged files are followed further, through the first write that replaces them, using a table
 * that pairs each file with its writer.
 */
#include "app/run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "state/voice_history.hpp"
#include "platform/fake_web_view.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "settings/role_activation.hpp"
#include "settings/settings_store.hpp"
#include "support/fifo.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::app {
namespace {

TEST(Startup, FirstStartWritesSettingsAndClockConfigurationOnly) {
    testing::TempHome home;
    auto state = load_app_state();
    ASSERT_TRUE(state);
    auto dir = home.data_dir();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Owner access alone, since the directory holds the user's settings and voice history.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir / "desktop_config.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "device_config.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "characters.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "voice_history.json"));
    EXPECT_TRUE(state->voice_history.snapshot().empty());
    EXPECT_FALSE(state->device_state.snapshot().connected);
    // Writing the default configuration at the start does not count as a change.
    EXPECT_EQ(state->device_config.revision(), 0u);
}

TEST(Startup, LoadsWhatTheFilesHold) {
    testing::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    auto history = R"([{"seq":9,"timestamp_iso":"t","wav_path":"w","sample_count":32,"duration_ms":2,)"
                   R"("transcript":"hi","asr_engine":"e","decision":"send","delivered":true}])";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // state is loaded.
    std::ofstream(home.data_dir() / "voice_history.json") << history;
    {
        // Scoped so that the first state is gone before the second load, which then has to take
        // the voice from the file.
        auto first = load_app_state();
        auto s = settings::settings_snapshot(first->settings);
        s.tts_voice = "builtin:clear_male";
        ASSERT_TRUE(settings::write_settings_file(s));
    }
    auto state = load_app_state();
    EXPECT_EQ(settings::settings_snapshot(state->settings).tts_voice, "builtin:clear_male");
    auto clips = state->voice_history.snapshot();
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].seq, 9u);
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "characters.json"));
}

TEST(Startup, BadVoiceHistoryGivesAnEmptyListAndStays) {
    // An object in place of the list, text after the list, and an entry without its fields. The
    // last shows that one bad entry voids the list.
    for (std::string text : {R"({"seq":1})", "[] trailing", "[{}]"}) {
        testing::TempHome home;
        std::filesystem::create_directories(home.data_dir());
        std::ofstream(home.data_dir() / "voice_history.json") << text;
        auto state = load_app_state();
        EXPECT_TRUE(state->voice_history.snapshot().empty()) << text;
        std::ifstream in(home.data_dir() / "voice_history.json");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
}

namespace fs = std::filesystem;

// Counts the kept copies of one file. A match at position 0 means the name starts with
// "<name>.corrupt-", so the live file itself is not counted.
int copies_of(const fs::path& dir, const std::string& name) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        n += e.path().filename().string().rfind(name + ".corrupt-", 0) == 0;
    return n;
}

// Uses lstat, so a symbolic link is judged by itself and not by its target. A missing file gives
// 0, which matches none of the modes expected here.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Each data file, and the first write that replaces it.
struct DataFile {
    const char* name;
    std::function<Status(state::AppState&)> first_write;
};

// The damaged-file test runs each writer, and the FIFO test takes just the names, so a new data
// file added here is covered by both.
std::vector<DataFile> data_files() {
    return {
        {"desktop_config.json",
         [](state::AppState& s) { return settings::write_settings_file(settings::settings_snapshot(s.settings)); }},
        {"characters.json",
         [](state::AppState& s) {
             return settings::write_character_store_file(settings::character_store_snapshot(s.characters));
         }},
        {"device_config.json",
         [](state::AppState& s) { return settings::save_device_config_file(s.device_config.snapshot()); }},
        {"voice_history.json",
         [](state::AppState& s) {
             platform::FakeWebView view;
             state::VoiceClipRecord clip;
             clip.seq = 1;
             state::add_voice_clip(view.event_sink(), s.voice_history, clip);
             // The add gives no result that is checked here, so success is read back from the
             // file. The writer is run twice with the same seq, and the list must still hold one
             // clip.
             return state::load_voice_history().size() == 1 ? Status{} : make_error("not saved");
         }},
    };
}

// A damaged file may be the user's only copy, so loading must not touch it and the first write
// must set it aside before replacing it.
TEST(Startup, UnreadableDataFilesStayAndTheFirstWriteKeepsACopy) {
    const std::string damaged = "{\"not\": json";
    for (const auto& file : data_files()) {
        testing::TempHome home;
        const auto path = home.data_dir() / file.name;
        testing::write_file(path, damaged);
        auto state = load_app_state();
        // The start uses the defaults in memory and leaves the file untouched.
        EXPECT_EQ(testing::read_file(path), damaged) << file.name;
        EXPECT_EQ(copies_of(home.data_dir(), file.name), 0) << file.name;

        ASSERT_TRUE(file.first_write(*state)) << file.name;
        EXPECT_EQ(copies_of(home.data_dir(), file.name), 1) << file.name;
        EXPECT_NE(testing::read_file(path), damaged) << file.name;
        for (const auto& e : fs::directory_iterator(home.data_dir())) {
            if (e.path().filename().string().rfind(std::string(file.name) + ".corrupt-", 0) == 0) {
                // The copy holds the damaged text byte for byte, so nothing is lost by the new
                // file.
                EXPECT_EQ(testing::read_file(e.path()), damaged) << file.name;
            }
        }
        // The file now loads, so the next write keeps nothing more.
        ASSERT_TRUE(file.first_write(*state)) << file.name;
        EXPECT_EQ(copies_of(home.data_dir(), file.name), 1) << file.name;
    }
}

TEST(Startup, FifoInPlaceOfADataFileDoesNotHangTheStart) {
    std::vector<std::string> names;
    for (const auto& f : data_files()) names.push_back(f.name);
    // The role activation marker is also looked at on start but has no writer in the table, so it
    // is added by hand.
    names.emplace_back(settings::kRoleActivationMarkerFileName);
    for (const auto& name : names) {
        testing::TempHome home;
        const auto path = home.data_dir() / name;
        testing::make_fifo(path);
        std::shared_ptr<state::AppState> state;
        // Opening a FIFO to read can block until a writer comes, so the load runs under a helper
        // that reports whether it finished.
        ASSERT_TRUE(testing::finishes_beside_fifo(path, [&] { state = load_app_state(); })) << name << " hung the start";
        ASSERT_TRUE(state) << name;
        if (name == settings::kRoleActivationMarkerFileName) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << name;  // not a marker of ours
        } else {
            // A data file's FIFO is left in place, unlike the marker's, which is removed.
            EXPECT_TRUE(fs::is_fifo(fs::symlink_status(path))) << name;
        }
    }
}

TEST(Startup, RemovesStaleTemporaryFilesAndMakesTheDataPrivate) {
    testing::TempHome home;
    const auto dir = home.data_dir();
    {
        // Creates real files first, so that their modes can be widened below and have to be
        // narrowed again by the second load.
        auto first = load_app_state();  // writes desktop_config.json and device_config.json
    }
    // Names of the temporary files: a dot, the data file's name, ".tmp-" and sixteen hex digits.
    // The notes file below has neither a data file's name nor such an ending, so it must survive.
    const std::vector<std::string> stale = {".desktop_config.json.tmp-0123456789abcdef",
                                            ".characters.json.tmp-fedcba9876543210"};
    for (const auto& name : stale) testing::write_file(dir / name, R"({"openai_tts_api_key":"sk-secret")");
    testing::write_file(dir / ".notes.tmp-mine", "not ours");
    ::chmod(dir.c_str(), 0755);
    ::chmod((dir / "desktop_config.json").c_str(), 0644);
    ::chmod((dir / ".notes.tmp-mine").c_str(), 0664);

    auto state = load_app_state();
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(dir / name)) << name;
    EXPECT_EQ(testing::read_file(dir / ".notes.tmp-mine"), "not ours");
    EXPECT_EQ(mode_of(dir), 0700u);
    // Covers the notes file too: it is not removed, but its mode goes from 0664 to 0600 like the
    // others.
    for (const auto& e : fs::directory_iterator(dir)) EXPECT_EQ(mode_of(e.path()), 0600u) << e.path();
}

}  // namespace
}  // namespace vantrel::app
