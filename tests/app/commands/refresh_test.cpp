// refresh_now and fetch_screen_mirror through the dispatcher, with no clock
// and with the simulator on either face.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/app_fixture.hpp"
#include "platform/events.hpp"
#include "settings/settings_store.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/serial_sim.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/screen/screen_capture.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;

// Changes only the route fields of the fixture's current settings and saves the whole record back,
// so a later command picks its transport from them. The default URL uses loopback port 1, where no
// listener is expected, so a test that leaves it alone gets no clock over HTTP. ASSERT_TRUE needs
// a void function and leaves only this helper; the calling test carries on.
void route(testing::AppFixture& f, const std::string& mode, const std::string& clock_url = "http://127.0.0.1:1") {
    auto s = settings::settings_snapshot(f.state->settings);
    s.transport_mode = mode;
    s.clock_url = clock_url;
    s.preferred_usb_port.clear();
    ASSERT_TRUE(settings::save_desktop_settings_record(f.state->settings, s));
}

// Keeps only the state events, in the order the view recorded them, so other events cannot disturb
// the counts and back() is the latest one.
std::vector<json> state_events(testing::AppFixture& f) {
    std::vector<json> out;
    for (const auto& e : f.view.events())
        if (e.name == platform::kEventState) out.push_back(json::parse(e.payload_json));
    return out;
}

TEST(RefreshNow, NoClockAnswersAndPublishesTheOfflineState) {
    testing::AppFixture f;
    route(f, "auto");
    // The view is not cleared between the calls, so the expected event count equals the call
    // number: 1 after the first, 2 after the second. A second call that reused the first result
    // without publishing would fail here.
    for (int call = 1; call <= 2; ++call) {
        SCOPED_TRACE(call);
        auto r = f.call("refresh_now");
        ASSERT_TRUE(r) << r.error().text();
        auto answer = json::parse(*r);
        EXPECT_EQ(answer.size(), 84u);
        EXPECT_EQ(answer["connected"], false);
        EXPECT_TRUE(answer["last_error"].is_string());
        // Each call publishes its own probe; the stored state is the last one.
        auto events = state_events(f);
        ASSERT_EQ(events.size(), static_cast<std::size_t>(call));
        EXPECT_EQ(events.back(), answer);
        EXPECT_EQ(json::parse(*f.call("get_device_state")), answer);
    }
}

TEST(RefreshNow, SimulatedClockOverUsbAndLan) {
    struct Case {
        const char* mode;
        const char* via;
    };
    // Both simulators run in each case and share one model, so a clock can be reached either way.
    // Only the saved mode differs, which makes the via check prove that the setting chose the
    // route.
    for (const Case& c : {Case{"usb", "usb"}, Case{"http", "http"}}) {
        SCOPED_TRACE(c.mode);
        testing::AppFixture f;
        auto model = sim::make_clock_model();
        sim::SerialClockSim usb(model);
        sim::LanHttpSim lan(model);
        // Puts the simulator's port into the fixture's USB folder under a serial device name. It
        // has to be there before the command runs, since the command looks for the clock only
        // then.
        f.usb_folder.link("ttyACM0", usb.port_path());
        route(f, c.mode, lan.base_url());
        auto r = f.call("refresh_now");
        ASSERT_TRUE(r) << r.error().text();
        auto answer = json::parse(*r);
        EXPECT_EQ(answer.size(), 84u);
        EXPECT_EQ(answer["connected"], true);
        EXPECT_EQ(answer["via"], c.via);
        EXPECT_EQ(answer["fw_variant"], model->fw_variant);
        auto events = state_events(f);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], answer);
        EXPECT_EQ(json::parse(*f.call("get_device_state")), answer);
    }
}

TEST(FetchScreenMirror, AnswersTheSimulatedScreen) {
    struct Case {
        const char* mode;
        const char* via;
    };
    for (const Case& c : {Case{"usb", "usb"}, Case{"http", "http"}}) {
        SCOPED_TRACE(c.mode);
        testing::AppFixture f;
        auto model = sim::make_clock_model();
        sim::SerialClockSim usb(model);
        sim::LanHttpSim lan(model);
        f.usb_folder.link("ttyACM0", usb.port_path());
        route(f, c.mode, lan.base_url());
        auto r = f.call("fetch_screen_mirror");
        ASSERT_TRUE(r) << r.error().text();
        // Parsed as ordered_json because the plain json type sorts its keys, and the key list
        // below checks the order in which they were written.
        auto answer = nlohmann::ordered_json::parse(*r);
        std::vector<std::string> keys;
        for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "rgba_b64", "crc32", "via"}));
        EXPECT_EQ(answer["width"], model->screen_width);
        EXPECT_EQ(answer["height"], model->screen_height);
        EXPECT_EQ(answer["via"], c.via);
        // Each pixel takes 4 bytes, and padded base64 turns every started group of 3 bytes into 4
        // characters; the + 2 rounds the division up. A screen of 8 by 4 would give 128 bytes,
        // (128 + 2) / 3 = 43 groups and 172 characters.
        EXPECT_EQ(answer["rgba_b64"].get<std::string>().size(), 4 * ((model->screen_width * model->screen_height * 4 + 2) / 3));
        // Nothing stored, nothing announced.
        EXPECT_TRUE(f.view.events().empty());
    }
}

TEST(FetchScreenMirror, PassesTheCaptureFailureThroughUnchanged) {
    for (const char* mode : {"usb", "http", "auto"}) {
        SCOPED_TRACE(mode);
        testing::AppFixture f;
        route(f, mode);
        // Taken before the direct capture as well as the command, so the comparison at the end
        // shows that neither of them touched the stored device state.
        const auto before = f.state->device_state.snapshot();
        auto s = settings::settings_snapshot(f.state->settings);
        // The expected error comes from running the capture directly on the same link and route.
        // The test therefore holds the command to passing the text on, whatever the wording is for
        // each mode.
        auto direct = transport::capture_clock_screen(f.state->clock_link, transport::clock_route_of(s));
        ASSERT_FALSE(direct);
        auto r = f.call("fetch_screen_mirror");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), direct.error().text());
        EXPECT_TRUE(f.view.events().empty());
        EXPECT_EQ(*transport::device_state_to_json(f.state->device_state.snapshot()),
                  *transport::device_state_to_json(before));
    }
}

TEST(FetchScreenMirror, BrokenUsbShotTextReachesThePage) {
    testing::AppFixture f;
    sim::SerialSwitches sw;
    // The simulator answers with the begin and end markers and no lines between them, so the
    // capture fails on the content of a reply and not on a missing clock.
    sw.shot_lines = std::vector<std::string>{"@@HIL_FB_BEGIN:8:4:0:10@@", "@@HIL_FB_END@@"};
    sim::SerialClockSim usb(sim::make_clock_model(), sw);
    f.usb_folder.link("ttyACM0", usb.port_path());
    route(f, "usb");
    auto s = settings::settings_snapshot(f.state->settings);
    auto r = f.call("fetch_screen_mirror");
    ASSERT_FALSE(r);
    auto direct = transport::capture_clock_screen(f.state->clock_link, transport::clock_route_of(s));
    ASSERT_FALSE(direct);
    EXPECT_EQ(r.error().text(), direct.error().text());
    // Two empty texts would also compare equal, so this makes sure that there is a message to
    // show.
    EXPECT_FALSE(r.error().text().empty());
}

}  // namespace
}  // namespace vantrel::app
