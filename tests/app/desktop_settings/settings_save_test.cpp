// Saving the desktop settings: what is written, stored, announced and
// mirrored into the clock configuration, and what a refused or failed save
// leaves alone.
#include "app/desktop_settings/settings_save.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "support/app_fixture.hpp"
#include "settings/settings_store.hpp"
#include "support/fake_player.hpp"
#include "support/files.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::app::desktop_settings {
namespace {

using testing::AppFixture;
using util::Json;

using ::vantrel::testing::read_file;

// Follows one save through all its effects: settings in memory, settings file, event to the page,
// and the clock configuration that mirrors the voice. The key "unknown" is there to show that a
// name the settings do not have is no error.
TEST(ShellCommands, SaveWritesStoresAndAnnounces) {
    AppFixture f;
    auto before = settings::settings_snapshot(f.state->settings);
    // Taken before the save, as the last check only asks that the number has grown.
    const auto saves_before = f.state->device_config.revision();
    auto r = f.call("save_desktop_settings", {{"settings", {{"tts_voice", "builtin:deep_male"}, {"unknown", 1}}}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "null");

    auto now = settings::settings_snapshot(f.state->settings);
    EXPECT_EQ(now.tts_voice, "builtin:deep_male");
    EXPECT_NE(now, before);
    // Reads the file back through the settings reader, so the comparison covers what a later start
    // would load and not just the memory copy.
    auto file = settings::read_desktop_settings_json(read_file(settings::settings_file_path()));
    ASSERT_TRUE(file);
    EXPECT_EQ(*file, now);

    auto events = f.view.events();
    ASSERT_FALSE(events.empty());
    // The settings event has to be the first one; the one for the clock configuration may come
    // later and is waited for.
    EXPECT_EQ(events.front().name, "tabberly://settings");
    EXPECT_EQ(events.front().payload_json, settings::write_settings_json(now));
    // The voice change reaches the clock configuration, its file and the page.
    EXPECT_EQ(f.state->device_config.snapshot().audio.system_voice_name, "builtin:deep_male");
    EXPECT_TRUE(f.view.wait_for_event("tabberly://device-config"));
    // Counted as a user save, so a clock read begun before it is dropped.
    EXPECT_GT(f.state->device_config.revision(), saves_before);
}

// A save replaces the settings as a whole and does not merge: the zh-TW stored by the first call
// is gone after an empty object.
TEST(ShellCommands, SaveWithAnEmptyObjectStoresTheDefaults) {
    AppFixture f;
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", {{"language", "zh-TW"}}}}));
    // Drops the events of the first save, so that the wait at the end looks for the second one.
    f.view.clear_events();
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", Json::object()}}));
    auto now = settings::settings_snapshot(f.state->settings);
    EXPECT_EQ(now, settings::sanitize_desktop_settings(settings::default_desktop_settings()));
    EXPECT_TRUE(f.view.wait_for_event("tabberly://settings"));
}

// Covers a missing key, a null, one field of the wrong type and settings that are no object. The
// missing key has a text of its own; the other three share the "invalid args" form.
TEST(ShellCommands, SaveRejectsBadSettingsAndChangesNothing) {
    AppFixture f;
    auto before = read_file(settings::settings_file_path());
    struct Case {
        Json args;
        std::string error_prefix;
    };
    const Case cases[] = {
        {Json::object(), "command save_desktop_settings missing required key settings"},
        {{{"settings", nullptr}}, "invalid args `settings` for command `save_desktop_settings`: "},
        {{{"settings", {{"tts_rate", "fast"}}}}, "invalid args `settings` for command `save_desktop_settings`: "},
        {{{"settings", "x"}}, "invalid args `settings` for command `save_desktop_settings`: "},
    };
    for (const auto& c : cases) {
        auto r = f.call("save_desktop_settings", c.args);
        ASSERT_FALSE(r) << c.args.dump();
        // Only the beginning is compared, because the reader's own detail follows after the colon.
        EXPECT_EQ(r.error().text().rfind(c.error_prefix, 0), 0u) << r.error().text();
    }
    EXPECT_EQ(read_file(settings::settings_file_path()), before);
    EXPECT_TRUE(f.view.events().empty());
}

TEST(ShellCommands, SaveFailsWhenTheFileCannotBeWritten) {
    AppFixture f;
    auto before = settings::settings_snapshot(f.state->settings);
    ::chmod(f.home.data_dir().c_str(), 0500);
    // Mode 0500 keeps new files from being created in the data directory. The mode goes back to
    // 0700 straight after the call, before a check can leave the test, so that the fixture gets a
    // writable directory back.
    auto r = f.call("save_desktop_settings", {{"settings", {{"tts_voice", "x"}}}});
    ::chmod(f.home.data_dir().c_str(), 0700);
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text().rfind("Failed to write desktop_config.json: ", 0), 0u) << r.error().text();
    // A save that cannot reach the file must not reach the memory copy either, or the two would
    // differ until the next start.
    EXPECT_EQ(settings::settings_snapshot(f.state->settings), before);
}

// One row of the mirror test: an edit to the settings, the clock configuration it meets, and what
// should come of it.
struct MirrorCase {
    std::string name;
    // Edits a copy of the old settings, so the difference between the two is exactly this edit.
    std::function<void(settings::DesktopSettings&)> change;
    // Prepares the configuration before the mirror runs; an empty lambda leaves the defaults.
    std::function<void(settings::DeviceConfigV1&)> config;
    // The expected return value: false when the mirror leaves the configuration as it was.
    bool applied;
    std::function<void(const settings::DeviceConfigV1&)> check;
};

TEST(ShellCommands, SettingsMirrorIntoTheClockConfiguration) {
    using DS = settings::DesktopSettings;
    using DC = settings::DeviceConfigV1;
    // The language follows only where the clock's own language allows it: en gives way to zh-TW,
    // ja stays. The long voice name shows the order of two steps: the blanks go first and then the
    // cut to 64 leaves 64 letters; cutting first would keep the two leading blanks and only 62
    // letters.
    const MirrorCase cases[] = {
        {"language on a clock in ja stays", [](DS& s) { s.language = "zh-TW"; }, [](DC& c) { c.system.ui_lang = "ja"; },
         false, [](const DC& c) { EXPECT_EQ(c.system.ui_lang, "ja"); }},
        {"language on an en clock follows", [](DS& s) { s.language = "zh-TW"; }, [](DC& c) { c.system.ui_lang = "en"; },
         true, [](const DC& c) { EXPECT_EQ(c.system.ui_lang, "zh-TW"); }},
        {"cloud mode with a cloned voice", [](DS& s) { s.tts_mode = settings::TtsMode::vantrel_cloud; },
         [](DC& c) {
             // The blanks around the id are deliberate: it still has to be recognized as a cloned
             // voice.
             c.audio.tts_voice_id = " cv_abc ";
             c.audio.voice_engine = settings::VoiceEngine::system;
         },
         true,
         [](const DC& c) {
             // For a cloned voice the mode changes but the engine keeps the value set above; the
             // stock voice in the next case ends up with the cloud engine.
             EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::cloned);
             EXPECT_EQ(c.audio.voice_engine, settings::VoiceEngine::system);
         }},
        {"cloud mode with a stock voice", [](DS& s) { s.tts_mode = settings::TtsMode::vantrel_cloud; },
         [](DC& c) { c.audio.tts_voice_id = "alloy"; }, true,
         [](const DC& c) {
             EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::human);
             EXPECT_EQ(c.audio.voice_engine, settings::VoiceEngine::cloud);
         }},
        {"spoken done off with signature", [](DS& s) { s.auto_tts_on_stop = !s.auto_tts_on_stop; },
         [](DC& c) {
             // The base settings have auto_tts_on_stop set to true, so the flip turns speech off.
             // The phrase then gives way to a chime and not to silence.
             c.audio.on_done_mode = settings::EventSoundMode::phrase;
             c.audio.play_signature_on_done = true;
         },
         true, [](const DC& c) { EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::chime); }},
        {"chime off turns the chime mode off", [](DS& s) { s.auto_chime_on_stop = false; },
         [](DC& c) { c.audio.on_done_mode = settings::EventSoundMode::chime; }, true,
         [](const DC& c) {
             // Switching the chime off clears the two flags along with the mode, so no other sound
             // is left on for this event.
             EXPECT_EQ(c.audio.on_done_mode, settings::EventSoundMode::off);
             EXPECT_FALSE(c.audio.chime_before_voice);
             EXPECT_FALSE(c.audio.play_signature_on_done);
         }},
        {"long voice name is cut", [](DS& s) { s.tts_voice = "  " + std::string(80, 'v') + " "; }, [](DC&) {}, true,
         [](const DC& c) { EXPECT_EQ(c.audio.system_voice_name, std::string(64, 'v')); }},
        {"cloud voice sets cloned", [](DS& s) { s.cloud_tts_voice = "cv_me"; }, [](DC&) {}, true,
         [](const DC& c) {
             // The cv_ id alone selects the cloned mode; tts_mode is not touched in this case.
             EXPECT_EQ(c.audio.tts_voice_id, "cv_me");
             EXPECT_EQ(c.audio.sound_mode, settings::SoundMode::cloned);
         }},
        {"nothing changed", [](DS&) {}, [](DC&) {}, false, [](const DC&) {}},
    };
    for (const auto& c : cases) {
        // Fixed starting values, so that a case setting zh-TW or flipping auto_tts_on_stop is a
        // real change whatever the defaults are.
        settings::DesktopSettings old_s;
        old_s.language = "en-US";
        old_s.auto_tts_on_stop = true;
        auto new_s = old_s;
        c.change(new_s);
        settings::DeviceConfigV1 config;
        c.config(config);
        // Takes both old and new settings, since it acts on what differs between them, and edits
        // config in place for the check that follows.
        EXPECT_EQ(mirror_settings_into_device_config(old_s, new_s, config), c.applied) << c.name;
        c.check(config);
    }
}

}  // namespace
}  // namespace vantrel::app::desktop_settings
