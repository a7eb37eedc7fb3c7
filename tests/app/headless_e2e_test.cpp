// vantrel-desktop --headless as its own process, with a temporary HOME,
// driven over the bridge on 127.0.0.1, alone and with the clock simulator
// attached on both faces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/desktop_process.hpp"
#include "support/bridge_test_client.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "sim/http_peer.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/serial_sim.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "transport/ops/persona/language_sync.hpp"
#include "support/eventually.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using testing::DesktopProcess;
using testing::read_file;

// Walks one process through its life: start, two refused commands, a save followed through its
// reply, event, file and read-back, the state without a clock, a call without the token, and a
// clean exit.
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

    // A refused command still comes back as a JSON reply with ok false and a text. An unknown name
    // and a known name lacking an argument give different texts, and both are compared word for
    // word.
    EXPECT_EQ(testing::bridge_invoke(app.port, app.token, "get_setting"),
              (json{{"ok", false}, {"error", "Command get_setting not found"}}));
    EXPECT_EQ(testing::bridge_invoke(app.port, app.token, "play_voice_clip"),
              (json{{"ok", false}, {"error", "command play_voice_clip missing required key wavPath"}}));

    // The stream is opened before the save; opened afterwards, it could miss the event that the
    // save sends.
    testing::BridgeEvents events(app.port, app.token);
    // The save makes the clock follow; that clock is a closed port here, so
    // nothing leaves this machine.
    auto saved = testing::bridge_invoke(app.port, app.token, "save_desktop_settings",
                                        {{"settings",
                                          {{"tts_voice", "builtin:bright_female"},
                                           {"language", "zh-CN"},
                                           {"clock_url", "http://127.0.0.1:1"},
                                           {"transport_mode", "http"}}}});
    EXPECT_EQ(saved, (json{{"ok", true}, {"value", nullptr}}));
    auto event = events.wait_for("tabberly://settings");
    ASSERT_TRUE(event);
    EXPECT_EQ((*event)["payload"]["tts_voice"], "builtin:bright_female");
    // The file is read once, without waiting, so the new voice has to be on disk by the time the
    // reply and the event have arrived.
    EXPECT_NE(read_file(home.data_dir() / "desktop_config.json").find("builtin:bright_female"), std::string::npos);
    auto settings = testing::bridge_invoke(app.port, app.token, "get_settings");
    EXPECT_EQ(settings["value"]["language"], "zh-CN");

    auto state = testing::bridge_invoke(app.port, app.token, "get_device_state");
    ASSERT_EQ(state["ok"], true);
    // Size counts the keys of the state object, so adding or dropping a field there means changing
    // this number too.
    EXPECT_EQ(state["value"].size(), 84u);
    EXPECT_EQ(state["value"]["connected"], false);

    testing::BridgeRequest no_token;
    no_token.body = R"({"cmd":"get_settings"})";
    EXPECT_EQ(testing::bridge_http(app.port, no_token).status, 401);

    int status = app.stop();
    // The exit code only has meaning if the process ended by itself; death by a signal fails here
    // first.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The clock on a pty (USB) and on 127.0.0.1 (LAN), both faces on one model;
// the settings file points the desktop at them before it starts.
TEST(HeadlessApp, TalksToTheClockSimulator) {
    // The settings are later written by a call that takes no path, so the temporary home has to be
    // in place before it.
    testing::TempHome home;
    auto model = sim::make_clock_model();
    sim::LanHttpSim lan(model);
    sim::SerialClockSim usb(model);
    {
        // Brightness 40 is the marker: it is put only into the clock's model, so finding it in the
        // desktop's reply below shows that the value came from the clock.
        auto config = settings::default_device_config();
        config.system.ui_lang = "ja";
        config.system.brightness_pct = 40;
        std::lock_guard lock(model->mutex);
        model->config = transport::build_clock_config_payload(config);
        model->config_followup = false;
    }
    auto desktop = settings::default_desktop_settings();
    desktop.clock_url = lan.base_url();
    // Both addresses are filled in, so the mode alone decides the route; the check for zero LAN
    // requests further down relies on this.
    desktop.transport_mode = "usb";
    desktop.preferred_usb_port = usb.port_path();
    ASSERT_TRUE(settings::write_settings_file(desktop));

    DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");
    // Opened before the configuration is read, so that the event this read causes is not missed.
    testing::BridgeEvents events(app.port, app.token);

    // The clock's configuration, read over USB, becomes the desktop's copy.
    auto config = testing::bridge_invoke(app.port, app.token, "device_config_get");
    ASSERT_EQ(config["ok"], true) << config.dump();
    EXPECT_EQ(config["value"]["sync_via"], "usb");
    EXPECT_EQ(config["value"]["system"]["brightness_pct"], 40);
    EXPECT_TRUE(events.wait_for("tabberly://device-config"));
    EXPECT_NE(read_file(home.data_dir() / "device_config.json").find("\"sync_via\": \"usb\""), std::string::npos);

    // The watch loop's first connected tick gives the clock its persona and
    // then its language; the language requests below come after it.
    const auto pushed_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Running out of time is not a failure in itself: after 60 seconds the test simply goes on to
    // the checks below.
    for (bool pushed = false; !pushed && std::chrono::steady_clock::now() < pushed_by;) {
        {
            // The lock is held only for this block. Sleeping with it would keep the simulator,
            // which works on the same model, from taking the requests the loop is waiting for.
            std::lock_guard lock(model->mutex);
            // The search for config_set starts at the persona entry, so one logged earlier does
            // not count. With no persona yet, the start equals the end, the range is empty and
            // pushed stays false.
            auto persona = std::find_if(model->mcp_log.begin(), model->mcp_log.end(),
                                        [](const json& r) { return r.value("action", "") == "set_persona"; });
            pushed = std::any_of(persona, model->mcp_log.end(),
                                 [](const json& r) { return r.value("action", "") == "config_set"; });
        }
        if (!pushed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The spaces around ko are deliberate: both the reply's text and the request in the clock's
    // log must hold the trimmed code.
    auto over_usb = testing::bridge_invoke(app.port, app.token, "sync_clock_language", {{"lang", " ko "}});
    ASSERT_EQ(over_usb["ok"], true) << over_usb.dump();
    const auto& usb_result = over_usb["value"];
    EXPECT_EQ(usb_result["via"], "usb");
    EXPECT_EQ(usb_result["detail"], "USB display language (ko) applied");
    EXPECT_EQ(lan.requests().size(), 0u);
    {
        std::lock_guard lock(model->mutex);
        // The watch loop's probes ask for the status in between.
        auto last = std::find_if(model->mcp_log.rbegin(), model->mcp_log.rend(), [](const json& r) {
            // The type is tested first because value() throws on anything but an object. An entry
            // that is no object therefore counts as the last request and fails the comparison
            // below.
            return !r.is_object() || (r.value("action", "") != "status" && r.value("action", "") != "session_get");
        });
        // Must come before the dereference: a log holding nothing but probes would leave the
        // iterator at rend.
        ASSERT_NE(last, model->mcp_log.rend());
        EXPECT_EQ(*last, transport::clock_language_config_request("ko"));
    }

    // Switched to the LAN: the save itself sends the new language once, and
    // the command without `lang` sends the settings' language.
    auto current = testing::bridge_invoke(app.port, app.token, "get_settings")["value"];
    // The whole settings object is fetched, changed in two fields and sent back, so clock_url
    // still points at the simulator.
    current["transport_mode"] = "http";
    current["language"] = "zh-CN";
    ASSERT_EQ(testing::bridge_invoke(app.port, app.token, "save_desktop_settings", {{"settings", current}})["ok"], true);
    // The wait's own result is not checked, since the exact count after it covers both cases: 0 if
    // the save sent nothing, 2 if it sent the language twice.
    testing::eventually([&] { return lan.count("POST", "/api/v1/system/lang") >= 1; }, std::chrono::seconds(10));
    EXPECT_EQ(lan.count("POST", "/api/v1/system/lang"), 1u);
    auto over_lan = testing::bridge_invoke(app.port, app.token, "sync_clock_language");
    ASSERT_EQ(over_lan["ok"], true) << over_lan.dump();
    EXPECT_EQ(over_lan["value"]["detail"], "POST /api/v1/system/lang (zh-CN) OK");
    // One request from the save and one from the command make 2.
    EXPECT_EQ(lan.count("POST", "/api/v1/system/lang"), 2u);
    {
        std::lock_guard lock(model->mutex);
        // The counts only show that the route was called; the model shows which language arrived.
        EXPECT_EQ(model->ui_lang, "zh-CN");
    }

    // A clock that is gone: the failure comes back as the command's error.
    lan.set_fault("POST", "/api/v1/system/lang", {.close_before_reply = true});
    auto failed = testing::bridge_invoke(app.port, app.token, "sync_clock_language", {{"lang", "de"}});
    EXPECT_EQ(failed["ok"], false);
    // The wording is left open, only a non-empty text is required. is_string comes first because
    // get would throw on another type.
    EXPECT_TRUE(failed["error"].is_string() && !failed["error"].get<std::string>().empty()) << failed.dump();

    int status = app.stop();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The firmware check of the program itself reads the catalogue from the
// loopback server the platform's override names, never the maker's service.
TEST(HeadlessApp, FirmwareCheckReadsTheCatalogueTheOverrideNames) {
    // The clock reports 1.2.0 over the LAN and the catalogue lists 1.3.5 for the same variant, so
    // the check has a newer version to offer.
    testing::TempHome home;
    auto model = sim::make_clock_model();
    {
        std::lock_guard lock(model->mutex);
        model->fw_variant = "parlo-clock";
        model->fw_version = "1.2.0";
    }
    sim::LanHttpSim lan(model);
    sim::HttpPeer catalogue;
    const std::string package_path = "/firmware/vantrel-clock-parlo.bin";
    const json document{{"devices",
                         json::array({json{{"id", "orb-4"},
                                           {"packages", json::array({json{{"id", "orb4-parlo-clock"},
                                                                          {"version", "1.3.5"},
                                                                          {"filename", "vantrel-clock-parlo.bin"},
                                                                          {"downloadUrl", package_path},
                                                                          {"downloadAvailable", true}}})}}})}};
    // Only the catalogue gets a route. The package path has none, so the offer has to be made from
    // the catalogue alone, without fetching the package.
    catalogue.route("GET", "/manifests/firmware-catalog.json",
                    [document](const sim::PeerRequest&) { return sim::peer_json(document); });
    auto desktop = settings::default_desktop_settings();
    desktop.clock_url = lan.base_url();
    desktop.transport_mode = "http";
    ASSERT_TRUE(settings::write_settings_file(desktop));

    // The override holds just the server's base address; the program adds the manifest path
    // itself, as the count at the end confirms.
    DesktopProcess app(home, {{"VANTREL_FIRMWARE_CATALOG_URL", catalogue.base_url()}});
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt");
    // The offer names the current version, so the check has to wait until the watch loop has
    // connected and read 1.2.0 from the clock.
    ASSERT_TRUE(testing::eventually(
        [&] {
            auto state = testing::bridge_invoke(app.port, app.token, "get_device_state")["value"];
            return state["connected"] == true && state["fw_version"] == "1.2.0";
        },
        std::chrono::seconds(60), std::chrono::milliseconds(100)));

    auto offer = testing::bridge_invoke(app.port, app.token, "check_firmware_update");
    EXPECT_EQ(offer, (json{{"ok", true},
                           {"value", {{"variant", "parlo-clock"}, {"current_version", "1.2.0"}, {"version", "1.3.5"}}}}));
    // Exactly one fetch: the polling for the device state above must not have read the catalogue
    // as well.
    EXPECT_EQ(catalogue.count("GET", "/manifests/firmware-catalog.json"), 1u);
}

}  // namespace
}  // namespace vantrel::app
