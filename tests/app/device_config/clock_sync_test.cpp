// The configuration read and the language sync as commands: what they store,
// save and announce, against the clock simulator (USB and LAN faces).
#include "app/device_config/clock_sync.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "app/command_table.hpp"
#include "state/app_state.hpp"
#include "platform/events.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "support/event_log.hpp"
#include "support/files.hpp"
#include "support/config_clock_rig.hpp"

namespace vantrel::app::device_config {
namespace {

using settings::DeviceConfigV1;
using util::Json;
using ::vantrel::testing::read_file;

// The application's state over a clock on both faces, in a private data dir.
struct ConfigRig : transport::testing::ConfigClockRig {
    std::shared_ptr<state::AppState> state;
    ::vantrel::testing::EventLog log;

    // The base class is built first, so the simulated clock and its addresses exist when the
    // settings and the state take them. The local audio values are set apart from the clock's, so
    // that a test can tell whose value won after a read.
    explicit ConfigRig(std::string mode, bool attach_usb = true, bool reachable_lan = true)
        : ConfigClockRig(attach_usb) {
        settings::DesktopSettings s = settings::default_desktop_settings();
        s.transport_mode = std::move(mode);
        s.preferred_usb_port = "";
        s.clock_url = reachable_lan ? lan.base() : lan.dead_base();
        DeviceConfigV1 local = settings::default_device_config();
        local.audio.sound_mode = settings::SoundMode::mechanical;
        local.audio.tts_voice_id = "desk-voice";
        local.audio.confirm_custom_text = "Look here";
        // Left empty so that the USB test can see the id being filled in from the MAC address.
        local.device.device_id = "";
        state = std::make_shared<state::AppState>(std::move(s), settings::default_character_store(),
                                           settings::apply_device_config(local), lan.ctx,
                                           transport::device_state_default(), state::VoiceHistory{});
    }

    CommandContext context() { return CommandContext{state, log.sink(), nullptr}; }
    // The command of that name from the real table, run here on this thread.
    Result<std::string> call(const std::string& name, const Json& args = Json::object()) {
        // Built once and shared by all rigs, which works because the state travels in the context
        // and not in the table. The name has to be a registered one, as the result of find is used
        // directly.
        static const CommandTable table = build_command_table().value();
        return table.find(name)->run(context(), CommandArgs(name, args));
    }
    // The record device_config_get answered.
    DeviceConfigV1 get() {
        // A failed call or an unreadable record is reported here, and a default record is returned
        // so that the test can go on to its other checks.
        auto answer = call("device_config_get");
        EXPECT_TRUE(answer) << answer.error().text();
        auto record = settings::read_device_config_json(answer.value_or("{}"));
        EXPECT_TRUE(record) << *answer;
        return record.value_or(DeviceConfigV1{});
    }
    DeviceConfigV1 live() const { return state->device_config.snapshot(); }
};

// The clock's values win over the local ones, and the device id is the MAC address without colons
// in upper case: a4:cf:12:0b:9e:01 becomes A4CF120B9E01. The answer, the live record and the file
// must all be the same record, announced once.
TEST(DeviceConfigGet, OverUsbRewritesStoresAndAnnounces) {
    ConfigRig rig("usb");
    rig.state->device_state.write([](transport::DeviceState& s) { s.device_mac = "a4:cf:12:0b:9e:01"; });
    const DeviceConfigV1 got = rig.get();
    EXPECT_EQ(got.sync_via, "usb");
    EXPECT_EQ(got.synced_from_device, true);
    EXPECT_TRUE(got.updated_at.has_value());
    EXPECT_EQ(got.system.ui_lang, "ja");
    EXPECT_EQ(got.system.brightness_pct, 40);
    EXPECT_EQ(got.audio.volume_pct, 55);
    EXPECT_EQ(got.device.device_id, "A4CF120B9E01");
    EXPECT_EQ(rig.live(), got);
    EXPECT_EQ(read_file(rig.file()), settings::device_config_file_text(got));
    EXPECT_EQ(rig.log.count(platform::kEventDeviceConfig), 1u);
    // The LAN face is up as well, so no request there means that USB alone was used.
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);
}

TEST(DeviceConfigGet, OverTheLanInModeHttp) {
    ConfigRig rig("http");
    const DeviceConfigV1 got = rig.get();
    EXPECT_EQ(got.sync_via, "http");
    EXPECT_EQ(got.audio.volume_pct, 55);
    // The desktop's own audio choices are kept.
    EXPECT_EQ(got.audio.tts_voice_id, "desk-voice");
    EXPECT_EQ(got.audio.confirm_custom_text, "Look here");
    // USB is attached here too, and mode http must leave it alone.
    EXPECT_EQ(rig.serial.received_lines().size(), 0u);
    EXPECT_EQ(read_file(rig.file()), settings::device_config_file_text(got));
}

TEST(DeviceConfigGet, UnreachableClockGivesTheCacheAndLeavesTheFile) {
    ConfigRig rig("auto", /*attach_usb=*/false, /*reachable_lan=*/false);
    const DeviceConfigV1 before = rig.live();
    // Puts a file in place first, so there is something that the failed read could have changed.
    ASSERT_TRUE(settings::save_device_config_file(before).ok());
    const std::string file_before = read_file(rig.file());
    // What is known of the firmware from the device state is filled into the cached answer, but
    // not into the stored record, which must equal the earlier copy below.
    rig.state->device_state.write([](transport::DeviceState& s) {
        s.fw_variant = "tabberly-s3";
        s.fw_version = "2.5.1";
    });

    const DeviceConfigV1 got = rig.get();
    EXPECT_EQ(got.sync_via, "cache");
    EXPECT_EQ(got.synced_from_device, false);
    EXPECT_EQ(got.device.fw_id, "tabberly-s3");
    EXPECT_EQ(got.device.fw_version, "2.5.1");
    EXPECT_EQ(read_file(rig.file()), file_before);
    EXPECT_EQ(rig.live(), before);
    // A cached answer is still announced once, although nothing was stored.
    EXPECT_EQ(rig.log.count(platform::kEventDeviceConfig), 1u);
}

TEST(DeviceConfigGet, UsbRefusalInModeUsbNeverTriesTheLan) {
    ConfigRig rig("usb");
    {
        // The simulator shares this model, so it is changed under its mutex. The block ends before
        // get(), which needs the simulator free to answer.
        std::lock_guard lock(rig.lan.model->mutex);
        rig.lan.model->refused_actions = {"config_get"};
    }
    const DeviceConfigV1 got = rig.get();
    EXPECT_EQ(got.sync_via, "cache");
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);
    // This rig never saved a file, so its absence shows that a cached answer is not written out.
    EXPECT_FALSE(std::filesystem::exists(rig.file()));
}

// Clock and desktop hold different personas, nova and duck. The read does succeed, as sync_via
// says usb, yet for this firmware variant the persona it brought is not taken over.
TEST(DeviceConfigGet, ParloFirmwareKeepsTheDesktopPersona) {
    ConfigRig rig("usb");
    rig.state->device_state.write([](transport::DeviceState& s) { s.fw_variant = "parlo-clock"; });
    rig.state->device_config.change([](DeviceConfigV1& c) {
        c.persona.avatar_id = "duck";
        c.persona.custom_name = "Quackers";
    }, state::DeviceConfigStore::Stamp::keep);
    {
        std::lock_guard lock(rig.lan.model->mutex);
        rig.lan.model->config["persona"] = {{"avatar_id", "nova"}, {"custom_name", "Clocky"}};
    }
    const DeviceConfigV1 got = rig.get();
    EXPECT_EQ(got.sync_via, "usb");
    EXPECT_EQ(got.persona.avatar_id, "duck");
    EXPECT_EQ(got.persona.custom_name, "Quackers");
}

// Forces the order that matters: the read is sent, the user saves, and only then does the clock
// answer. The late answer has to give way to the save.
TEST(DeviceConfigGet, AReadDoesNotOverwriteANewerSave) {
    ConfigRig rig("usb");
    sim::SerialSwitches slow;
    // The copy put into the switches shares its state with this gate, so open() below releases the
    // simulator.
    sim::ReplyGate clock_answers;  // the clock is slow until the user has saved
    slow.mcp_reply_gate = clock_answers;
    rig.serial.set_switches(slow);

    Result<std::string> answer = make_error("not run");
    std::thread reader([&] { answer = rig.call("device_config_get"); });
    // Makes sure the read is under way before the save. The result is asserted only after the
    // join, since leaving the test with the thread still running would end the whole program.
    const bool asked = rig.serial.wait_for_line("B64_MCP", std::chrono::seconds(20));
    DeviceConfigV1 saved = rig.live();
    saved.persona.custom_name = "Saved by the user";
    saved = settings::apply_device_config(saved);
    rig.state->device_config.store(saved);
    clock_answers.open();
    reader.join();
    ASSERT_TRUE(asked);

    EXPECT_EQ(rig.live(), saved);
    ASSERT_TRUE(answer) << answer.error().text();
    // The caller gets the user's record and not the outdated one from the clock, and the dropped
    // read announces no event.
    EXPECT_EQ(*answer, settings::device_config_to_json_string(saved));
    EXPECT_EQ(read_file(rig.file()), settings::device_config_file_text(saved));
    EXPECT_EQ(rig.log.count(platform::kEventDeviceConfig), 0u);
}

// A blank argument counts as none, so the language comes from the settings; " es " is trimmed and
// wins over them. The last call has no argument at all and a dead address, which turns the
// connection failure into an error of the command.
TEST(SyncClockLanguage, UsesTheArgumentOrTheSettings) {
    ConfigRig rig("http", /*attach_usb=*/false);
    rig.state->settings.write([](settings::DesktopSettings& s) { s.language = "zh-CN"; });

    auto from_settings = rig.call("sync_clock_language", Json{{"lang", "   "}});
    ASSERT_TRUE(from_settings) << from_settings.error().text();
    EXPECT_EQ(*from_settings,
              R"({"ok":true,"via":"http","detail":"POST /api/v1/system/lang (zh-CN) OK","data":{"ok":true}})");

    auto from_argument = rig.call("sync_clock_language", Json{{"lang", " es "}});
    ASSERT_TRUE(from_argument);
    {
        // The simulator writes ui_lang while it serves requests, so the test reads it under the
        // same mutex.
        std::lock_guard lock(rig.lan.model->mutex);
        EXPECT_EQ(rig.lan.model->ui_lang, "es");
    }

    rig.state->settings.write([&](settings::DesktopSettings& s) { s.clock_url = rig.lan.dead_base(); });
    auto failed = rig.call("sync_clock_language");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("http_err: ")) << failed.error().text();
}

// The same fallback as with the rig, but through the application fixture and its recorded page
// events. Nothing is expected to listen on port 1 of the loopback address, so the read fails and
// the cache answers.
TEST(DeviceConfigGetCommand, AnswersTheCacheWithoutAClock) {
    ::vantrel::testing::AppFixture rig;
    rig.state->settings.write([](settings::DesktopSettings& s) {
        s.transport_mode = "http";
        s.clock_url = "http://127.0.0.1:1";
    });
    auto r = rig.call("device_config_get");
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto j = nlohmann::json::parse(*r);
    EXPECT_EQ(j["sync_via"], "cache");
    EXPECT_EQ(j["synced_from_device"], false);
    std::size_t announced = 0;
    // The comparison is made before the addition and counts as 0 or 1, so this sums the events of
    // that name.
    for (const auto& e : rig.view.events()) announced += e.name == platform::kEventDeviceConfig;
    EXPECT_EQ(announced, 1u);
}

}  // namespace
}  // namespace vantrel::app::device_config
