// The shell's own commands through the command table: unknown names, the
// settings and the clock's state read, the system locale.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {
namespace {

using testing::AppFixture;
using util::Json;

TEST(ShellCommands, UnknownNamesAreNotFound) {
    AppFixture f;
    // Near misses of a real name: a missing last letter, a capital, nothing at all and a trailing
    // space. Lookup must be exact, without trimming or case folding. The empty name leaves two
    // spaces in a row in the message.
    for (std::string name : {"get_setting", "Get_settings", "", "get_settings "}) {
        auto r = f.call(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().text(), "Command " + name + " not found");
    }
}

TEST(ShellCommands, GetSettingsAnswersTheLiveRecord) {
    AppFixture f;
    auto r = f.call("get_settings");
    ASSERT_TRUE(r) << r.error().text();
    // Compared as text with the store's own writer, so key order and formatting have to match too.
    EXPECT_EQ(*r, settings::write_settings_json(settings::settings_snapshot(f.state->settings)));
    EXPECT_EQ(Json::parse(*r).size(), 51u);
}

TEST(ShellCommands, DeviceStateAndLocale) {
    AppFixture f;
    auto state = f.call("get_device_state");
    ASSERT_TRUE(state);
    auto j = util::OrderedJson::parse(*state);
    EXPECT_EQ(j.size(), 84u);
    // The ordered parse keeps the written order, so begin() is the first key of the answer and not
    // the alphabetically first one.
    EXPECT_EQ(j.begin().key(), "connected");
    EXPECT_TRUE(j["last_error"].is_null());

    auto locale = f.call("get_detected_system_locale");
    ASSERT_TRUE(locale);
    auto l = util::OrderedJson::parse(*locale);
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l.begin().key(), "ui_locale");
    // Five characters is the length of a language and region tag such as en-US.
    EXPECT_EQ(l["asr_locale"].get<std::string>().size(), 5u);
}

}  // namespace
}  // namespace vantrel::app
