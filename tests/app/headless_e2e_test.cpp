// vantrel-desktop --headless as its own process, with a temporary HOME,
// driven over the bridge on 127.0.0.1.
#include <gtest/gtest.h>

#include "app/desktop_process.hpp"
#include "platform/bridge_test_client.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::DesktopProcess;
using testing::read_file;

TEST(HeadlessApp, CommandsAndEventsOverTheBridge) {
    testing::TempHome home;
    DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");
    EXPECT_EQ(app.token.size(), 64u);

    // First start wrote the two default files, not the other two.
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "desktop_config.json"));
    EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "device_config.json"));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "characters.json"));
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / "voice_history.json"));

    EXPECT_EQ(testing::bridge_invoke(app.port, app.token, "get_setting"),
              (json{{"ok", false}, {"error", "Command get_setting not found"}}));
    EXPECT_EQ(testing::bridge_invoke(app.port, app.token, "play_voice_clip"),
              (json{{"ok", false}, {"error", "command play_voice_clip missing required key wavPath"}}));

    testing::BridgeEvents events(app.port, app.token);
    auto saved = testing::bridge_invoke(app.port, app.token, "save_desktop_settings",
                                        {{"settings", {{"tts_voice", "builtin:bright_female"}, {"language", "zh-CN"}}}});
    EXPECT_EQ(saved, (json{{"ok", true}, {"value", nullptr}}));
    auto event = events.wait_for("tabberly://settings");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["payload"]["tts_voice"], "builtin:bright_female");
    EXPECT_NE(read_file(home.data_dir() / "desktop_config.json").find("builtin:bright_female"), std::string::npos);
    auto settings = testing::bridge_invoke(app.port, app.token, "get_settings");
    EXPECT_EQ(settings["value"]["language"], "zh-CN");

    auto state = testing::bridge_invoke(app.port, app.token, "get_device_state");
    ASSERT_EQ(state["ok"], true);
    EXPECT_EQ(state["value"].size(), 84u);
    EXPECT_EQ(state["value"]["connected"], false);

    testing::BridgeRequest no_token;
    no_token.body = R"({"cmd":"get_settings"})";
    EXPECT_EQ(testing::bridge_http(app.port, no_token).status, 401);

    int status = app.stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vantrel::app
