// vantrel-desktop --headless as its own process with the watch loop running:
// the simulated clock on a serial candidate of the test's own folder, its
// states over the bridge's event socket while it is unplugged and plugged
// back, and the refresh and mirror commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/desktop_process.hpp"
#include "support/bridge_test_client.hpp"
#include "support/usb_clock_home.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::DesktopProcess;
using testing::read_file;
using namespace std::chrono_literals;

// The next state event whose `connected` is `connected`.
std::optional<json> next_state(testing::BridgeEvents& events, bool connected) {
    for (int i = 0; i < 40; ++i) {
        auto e = events.wait_for("tabberly://state", 60s);
        if (!e) return std::nullopt;
        if ((*e)["payload"]["connected"] == connected) return (*e)["payload"];
    }
    return std::nullopt;
}

TEST(WatchLoopProcess, ClockOverUsbUnpluggedAndPluggedBack) {
    testing::TempHome home;
    testing::UsbClockInHome usb(home);
    ASSERT_TRUE(usb.settings_written);
    auto& model = usb.model;

    DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");
    testing::BridgeEvents events(app.port, app.token);

    auto first = next_state(events, true);
    ASSERT_TRUE(first) << app.stderr_text();
    EXPECT_EQ(first->size(), 84u);
    EXPECT_EQ((*first)["via"], "usb");
    EXPECT_EQ((*first)["usb_port"], (usb.dev / "ttyACM0").string());

    auto refreshed = testing::bridge_invoke(app.port, app.token, "refresh_now");
    ASSERT_EQ(refreshed["ok"], true) << refreshed.dump();
    EXPECT_EQ(refreshed["value"].size(), 84u);
    EXPECT_EQ(refreshed["value"]["connected"], true);

    auto mirror = testing::bridge_invoke(app.port, app.token, "fetch_screen_mirror");
    ASSERT_EQ(mirror["ok"], true) << mirror.dump();
    EXPECT_EQ(mirror["value"]["width"], model->screen_width);
    EXPECT_EQ(mirror["value"]["height"], model->screen_height);
    EXPECT_EQ(mirror["value"]["via"], "usb");

    // Unplugged: the ticks go on with the offline state.
    usb.unplug();
    auto gone = next_state(events, false);
    ASSERT_TRUE(gone);
    EXPECT_TRUE((*gone)["last_error"].is_string());
    auto offline_mirror = testing::bridge_invoke(app.port, app.token, "fetch_screen_mirror");
    EXPECT_EQ(offline_mirror["ok"], false);
    EXPECT_TRUE(offline_mirror["error"].is_string());

    // Plugged back under the same name.
    usb.plug_in();
    auto back = next_state(events, true);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["via"], "usb");

    EXPECT_EQ(WEXITSTATUS(app.stop()), 0);
    auto err = app.stderr_text();
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

TEST(WatchLoopProcess, NoClockSendsTheOfflineStateEveryTick) {
    testing::TempHome home;
    DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");
    testing::BridgeEvents events(app.port, app.token);
    for (int i = 0; i < 3; ++i) {
        auto e = events.wait_for("tabberly://state", 60s);
        ASSERT_TRUE(e);
        EXPECT_EQ((*e)["payload"]["connected"], false);
    }
}

}  // namespace
}  // namespace vantrel::app
