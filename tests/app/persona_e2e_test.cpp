// vantrel-desktop --headless as its own process with a clock on USB: the
// first connected tick gives the clock its persona and adopts its identity,
// and a page connected to the event socket counts as a visible window, so
// it receives the screen mirror.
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

TEST(PersonaProcess, ConnectedPageGetsTheMirrorAndTheClockItsPersona) {
    testing::TempHome home;
    auto model = sim::make_clock_model();
    model->fb_crc32 = "12AB34CD";
    testing::UsbClockInHome usb(home, model);
    ASSERT_TRUE(usb.settings_written);

    DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");
    testing::BridgeEvents events(app.port, app.token);

    auto mirror = events.wait_for("tabberly://mirror", 60s);
    ASSERT_TRUE(mirror) << app.stderr_text();
    EXPECT_EQ((*mirror)["payload"]["width"], model->screen_width);
    EXPECT_EQ((*mirror)["payload"]["height"], model->screen_height);
    EXPECT_EQ((*mirror)["payload"]["via"], "usb");

    // By then the tick has pushed the persona and adopted the identity.
    std::lock_guard lock(model->mutex);
    bool persona = false;
    for (const auto& r : model->mcp_log) persona = persona || r.value("action", "") == "set_persona";
    EXPECT_TRUE(persona);
    const auto stored = json::parse(read_file(home.path() / ".vantrel" / "device_config.json"));
    EXPECT_EQ(stored["device"]["device_id"], "A4CF120B9E01");
}

}  // namespace
}  // namespace vantrel::app
