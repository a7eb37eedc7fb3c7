#include "app/run.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/temp_home.hpp"
#include "settings/character_store.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {
namespace {

TEST(Startup, FirstStartWritesSettingsAndClockConfigurationOnly) {
    testing::TempHome home;
    auto state = load_app_state();
    ASSERT_TRUE(state);
    auto dir = home.data_dir();
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(dir / "desktop_config.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "device_config.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "characters.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "voice_history.json"));
    EXPECT_TRUE(state->voice_history.snapshot().empty());
    EXPECT_FALSE(state->device_state.snapshot().connected);
    EXPECT_EQ(state->device_config_save_generation(), 0u);
}

TEST(Startup, LoadsWhatTheFilesHold) {
    testing::TempHome home;
    std::filesystem::create_directories(home.data_dir());
    auto history = R"([{"seq":9,"timestamp_iso":"t","wav_path":"w","sample_count":32,"duration_ms":2,)"
                   R"("transcript":"hi","asr_engine":"e","decision":"send","delivered":true}])";
    std::ofstream(home.data_dir() / "voice_history.json") << history;
    {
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

}  // namespace
}  // namespace vantrel::app
