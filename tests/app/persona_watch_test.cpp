// The watch tick's persona, language, identity and mirror steps against the
// simulated clock over USB and over the LAN, one tick at a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>


#include "support/app_fixture.hpp"
#include "runtime/runtime_io.hpp"
#include "app/watch/device_watch.hpp"
#include "app/watch/persona_mirror.hpp"
#include "platform/events.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/serial_sim.hpp"
#include "support/event_log.hpp"
#include "support/run_on_io.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using Events = testing::EventLog;

// The application's state, a simulated clock on the LAN and, when asked, on
// USB, and a main window whose visibility the test sets.
struct PersonaWatch {
    // Members are built in this order and destroyed in reverse: the temporary home and the mDNS
    // settings must exist before load_app_state uses them, and the model before the LAN face that
    // takes it.
    testing::TempHome home;
    testing::SilentMdnsPort mdns;
    testing::UsbFolder usb_folder;
    runtime::Runtime runtime;
    std::shared_ptr<state::AppState> state = load_app_state(mdns.settings());
    sim::ClockModelPtr model = sim::make_clock_model();
    // The LAN face and the USB clock share one model, so a value set through with_model shows on
    // either route.
    sim::LanHttpSim lan{model};
    // Null while nothing is plugged in. clock_actions and forget go by this pointer to tell which
    // route is in use.
    std::unique_ptr<sim::SerialClockSim> usb;
    std::string port;
    Events events;
    // Shared with the visibility hook, which keeps its own copy of the pointer, so a test can flip
    // the flag after the context has been built.
    std::shared_ptr<std::atomic<bool>> visible = std::make_shared<std::atomic<bool>>(false);
    DeviceWatchContext watch;

    // Plugs in before the settings are saved. The LAN address is filled in on both routes, so
    // transport_mode is what separates them, and the preferred port is cleared so that no port is
    // named.
    explicit PersonaWatch(bool over_usb) {
        if (over_usb) plug();
        auto s = settings::settings_snapshot(state->settings);
        s.transport_mode = over_usb ? "usb" : "http";
        s.clock_url = lan.base_url();
        s.preferred_usb_port.clear();
        EXPECT_TRUE(settings::save_desktop_settings_record(state->settings, s));
        ShellHooks hooks;
        hooks.main_window_visible = [v = visible] { return v->load(); };
        watch = DeviceWatchContext{state, events.sink(), &runtime, hooks};
    }
    // The body runs before members are destroyed. State, model, clocks and events are declared
    // after the runtime and would go first, so work still running has to end here.
    ~PersonaWatch() { runtime.shutdown(); }

    // Makes a new serial simulator over the same model, so the clock's avatar, time and request
    // log survive an unplug. The link name stays the same while the port behind it changes.
    void plug() {
        usb = std::make_unique<sim::SerialClockSim>(model);
        port = usb_folder.link("ttyACM0", usb->port_path());
    }
    // Needs a plugged clock, since it dereferences usb. Afterwards usb is null, and clock_actions
    // would read the LAN's requests until plug() runs again.
    void unplug() {
        usb->disconnect();
        std::filesystem::remove(port);
        usb.reset();
    }

    // The LAN face stops answering its state routes (the probe then finds
    // no clock), or answers again.
    void lan_offline(bool off) {
        // Clears every fault on the LAN face, including ones a test has set itself.
        if (!off) return lan.clear_faults();
        for (const char* path : {"/api/v1/agent/state", "/api/state", "/api/v1/parlo/state"})
            lan.set_fault("*", path, {.close_before_reply = true});
    }
    // Tests read the memory and the logs right after this call, so they depend on the tick having
    // run to its end by then.
    void tick() { testing::run_on_io(runtime, device_watch_tick(watch)); }
    // Runs fn under the model's mutex, because the simulators work on the same model. The plain
    // auto return makes a copy, so a log taken this way can be walked after the lock is released.
    template <class F>
    auto with_model(F&& fn) {
        std::lock_guard lock(model->mutex);
        return fn(*model);
    }
    // The actions the clock received, in order (language over the LAN as
    // "lang", over USB as its configuration request).
    std::vector<std::string> clock_actions() {
        std::vector<std::string> out;
        if (usb) {
            // Status requests are left out because they change nothing on the clock, so an empty
            // result means that the tick pushed nothing.
            for (const auto& r : with_model([](sim::ClockModel& m) { return m.mcp_log; }))
                if (r.value("action", "") != "status") out.push_back(r.value("action", ""));
            return out;
        }
        // The LAN list comes from the HTTP requests and not from the model's log, because the
        // language has a route of its own there. Other paths are passed over.
        for (const auto& q : lan.requests()) {
            if (q.method != "POST") continue;
            if (q.path == "/api/v1/system/lang") out.push_back("lang");
            else if (q.path == "/api/v1/agent/mcp") out.push_back(json::parse(q.body).value("action", ""));
        }
        return out;
    }
    // Reads the model's log on both routes, so the full request can be checked without regard to
    // how it travelled.
    std::vector<json> personas() {
        std::vector<json> out;
        for (const auto& r : with_model([](sim::ClockModel& m) { return m.mcp_log; }))
            if (r.value("action", "") == "set_persona") out.push_back(r);
        return out;
    }
    // Empties the logs but leaves the watch's memory alone: the next tick still knows what it
    // pushed, while counts start again from zero.
    void forget() {
        with_model([](sim::ClockModel& m) { m.mcp_log.clear(); });
        lan.clear_requests();
        if (usb) usb->clear_log();
        events.clear();
    }
    // Returns a copy, so a value kept by a test does not follow later ticks.
    state::DeviceWatchMemory memory() {
        return with_device_watch_memory(*state, [](state::DeviceWatchMemory& m) { return m; });
    }
    void active_avatar(const std::string& id) {
        state->characters.write([&](settings::CharacterStore& s) { s.active_avatar_id = id; });
    }
    // Moves the recorded push into the past instead of waiting. Calls add up: 29 s and then 1 s
    // make a push 30 s old. Without a recorded push it does nothing.
    void age_persona_push(std::chrono::seconds by) {
        with_device_watch_memory(*state, [&](state::DeviceWatchMemory& m) {
            if (m.persona_pushed_at) *m.persona_pushed_at -= by;
        });
    }
};

// True stands for USB. Tests that loop over this build a fresh fixture per route, so nothing
// carries over from one to the other.
const bool kRoutes[] = {true, false};
const char* route_name(bool usb) { return usb ? "usb" : "lan"; }

// One tick has to do three things: push the persona, push the language after it, and take the
// clock's identity into the device configuration in memory, in storage and as an event.
TEST(PersonaWatchStep, FirstConnectedTickPushesPersonaThenLanguageAndAdoptsTheIdentity) {
    for (const bool usb : kRoutes) {
        SCOPED_TRACE(route_name(usb));
        PersonaWatch w(usb);
        w.active_avatar("fox");
        w.with_model([](sim::ClockModel& m) {
            // Lower case with colons on purpose: the stored identity is the bare digits in upper
            // case, A4CF120B9E01.
            m.device_mac = "a4:cf:12:0b:9e:01";
            m.fw_variant = "orb-clock";
            m.fw_version = "2.4.1";
        });
        w.tick();

        const auto actions = w.clock_actions();
        ASSERT_EQ(actions.size(), 2u) << json(actions).dump();
        EXPECT_EQ(actions[0], "set_persona");
        // The same language step shows under two names, because USB carries it inside a
        // configuration request.
        EXPECT_EQ(actions[1], usb ? "config_set" : "lang");
        const auto sent = w.personas();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["avatar_id"], "fox");
        // Checks presence alone, since the time and the offset depend on the machine running the
        // test.
        EXPECT_TRUE(sent[0].contains("unix_ts"));
        EXPECT_TRUE(sent[0].contains("tz_offset_min"));

        const auto config = w.state->device_config.snapshot();
        EXPECT_EQ(config.device.device_id, "A4CF120B9E01");
        EXPECT_EQ(config.device.fw_id, "orb-clock");
        EXPECT_EQ(config.device.fw_version, "2.4.1");
        // Loaded again through the settings, so an identity held just in memory would fail here.
        const auto stored = settings::load_device_config(settings::settings_snapshot(w.state->settings), "fox");
        EXPECT_EQ(stored.device.device_id, "A4CF120B9E01");
        EXPECT_EQ(stored.device.fw_id, "orb-clock");
        const auto emitted = w.events.of(platform::kEventDeviceConfig);
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(emitted[0]["device"]["device_id"], "A4CF120B9E01");

        auto m = w.memory();
        EXPECT_TRUE(m.persona_pushed);
        EXPECT_TRUE(m.persona_pushed_at);

        // The next tick at another time pushes nothing and adopts nothing.
        w.forget();
        // The logs were emptied just before, so the checks below cover this tick alone; the
        // remembered push is what keeps it quiet.
        w.tick();
        EXPECT_TRUE(w.clock_actions().empty());
        EXPECT_TRUE(w.events.of(platform::kEventDeviceConfig).empty());
    }
}

// The language goes out with the first push, so each source gets a fixture of its own that has not
// ticked yet.
TEST(PersonaWatchStep, LanguageIsTheClocksConfiguredOneElseTheSettings) {
    PersonaWatch w(false);
    w.state->device_config.change([](settings::DeviceConfigV1& c) { c.system.ui_lang = "ja"; }, state::DeviceConfigStore::Stamp::keep);
    w.tick();
    std::vector<json> bodies;
    for (const auto& q : w.lan.requests())
        if (q.path == "/api/v1/system/lang") bodies.push_back(json::parse(q.body));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["lang"], "ja");

    PersonaWatch e(false);
    // Cleared explicitly so that the fallback to the desktop's language is what gets tested,
    // whatever the default configuration holds.
    e.state->device_config.change([](settings::DeviceConfigV1& c) { c.system.ui_lang.clear(); }, state::DeviceConfigStore::Stamp::keep);
    e.state->settings.write([](settings::DesktopSettings& s) { s.language = "zh-TW"; });
    e.tick();
    // The list is reused; without this the first fixture's body would still be counted and the
    // size would be two.
    bodies.clear();
    for (const auto& q : e.lan.requests())
        if (q.path == "/api/v1/system/lang") bodies.push_back(json::parse(q.body));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["lang"], "zh-TW");
}

TEST(PersonaWatchStep, ClockShowingSevenThirtyGetsARepushEveryThirtySeconds) {
    for (const bool usb : kRoutes) {
        SCOPED_TRACE(route_name(usb));
        PersonaWatch w(usb);
        w.with_model([](sim::ClockModel& m) { m.clock_hhmm = "07:30"; });
        w.tick();
        // The first push is a single one even though the clock already shows 07:30: the repeat
        // rule does not add a second in the same tick.
        ASSERT_EQ(w.personas().size(), 1u);

        // Within 30 s of the last push: nothing.
        w.forget();
        // One second short of the limit. That second is also the room the test has for its own
        // running time before the push would fall due.
        w.age_persona_push(29s);
        w.tick();
        EXPECT_TRUE(w.clock_actions().empty());

        // 30 s on: the persona with the time, and the language after it.
        w.age_persona_push(1s);
        // Taken before the tick so that the recorded time can be shown to move: a re-push must
        // restart the 30 s, or the following tick would push again.
        const auto before = std::chrono::steady_clock::now();
        w.tick();
        const auto actions = w.clock_actions();
        ASSERT_EQ(actions.size(), 2u) << json(actions).dump();
        EXPECT_EQ(actions[0], "set_persona");
        EXPECT_EQ(actions[1], usb ? "config_set" : "lang");
        EXPECT_GE(*w.memory().persona_pushed_at, before);
        // A re-push adopts nothing.
        EXPECT_TRUE(w.events.of(platform::kEventDeviceConfig).empty());

        // Another minute: only while the clock shows 07:30.
        w.forget();
        w.with_model([](sim::ClockModel& m) { m.clock_hhmm = "07:31"; });
        // Far beyond 30 s, so the clock's time, now 07:31, is the one thing that can hold the push
        // back.
        w.age_persona_push(60s);
        w.tick();
        EXPECT_TRUE(w.clock_actions().empty());
    }
}

// Follows the avatar through three pushes: the desktop's "neko" on connecting, the clock's "panda"
// on a timed re-push, and "neko" once more after a lost connection. The log is not emptied in
// between, so the counts run 1, 2, 3.
TEST(PersonaWatchStep, LaterPushesKeepTheClocksAvatarAndAReconnectSendsTheDesktopsAgain) {
    for (const bool usb : kRoutes) {
        SCOPED_TRACE(route_name(usb));
        PersonaWatch w(usb);
        w.active_avatar("neko");
        w.tick();
        ASSERT_EQ(w.personas().back()["avatar_id"], "neko");

        // The user picked another companion on the clock.
        w.with_model([](sim::ClockModel& m) {
            // Changes the model as a choice on the device would, and sets 07:30 so that a re-push
            // can fall due without a reconnect.
            m.avatar_id = "panda";
            m.clock_hhmm = "07:30";
        });
        w.age_persona_push(31s);
        w.tick();
        ASSERT_EQ(w.personas().size(), 2u);
        EXPECT_EQ(w.personas().back()["avatar_id"], "panda");

        // Gone for a tick, then back: the desktop's companion again.
        w.with_model([](sim::ClockModel& m) { m.clock_hhmm = "12:00"; });
        if (usb) w.unplug();
        else w.lan_offline(true);
        w.tick();
        // The tick that finds no clock must drop this mark. If it stayed set, the return would
        // look like an unbroken connection and the desktop's avatar would not be sent.
        EXPECT_FALSE(w.memory().persona_pushed);
        if (usb) w.plug();
        else w.lan_offline(false);
        w.tick();
        ASSERT_EQ(w.personas().size(), 3u);
        EXPECT_EQ(w.personas().back()["avatar_id"], "neko");
    }
}

// Both pushes answer 500. The language is still tried after the failed persona, and the push is
// remembered as made, so a clock that refuses is not asked again on the following tick.
TEST(PersonaWatchStep, FailedPushesAreNotRetriedBeforeTheirTime) {
    PersonaWatch w(false);
    w.lan.set_fault("POST", "/api/v1/agent/mcp", {.status = 500});
    w.lan.set_fault("POST", "/api/v1/system/lang", {.status = 500});
    w.tick();
    EXPECT_EQ(w.lan.count("POST", "/api/v1/agent/mcp"), 1u);
    EXPECT_EQ(w.lan.count("POST", "/api/v1/system/lang"), 1u);
    EXPECT_TRUE(w.memory().persona_pushed);
    // The identity is adopted all the same.
    EXPECT_FALSE(w.state->device_config.snapshot().device.device_id.empty());
    w.tick();
    EXPECT_EQ(w.lan.count("POST", "/api/v1/agent/mcp"), 1u);
}

// Runs adopt_clock_identity on plain values, without a clock. An empty device id is filled from
// the first twelve MAC digits, while firmware texts follow the clock when they are not empty.
TEST(AdoptClockIdentity, TakesTheMacDigitsAndBoundsTheFirmwareTexts) {
    struct Case {
        const char* name;
        // These four are the input: the id already stored, then what the clock reports. The next
        // three are the expected configuration.
        std::string stored_id, mac, variant, version;
        std::string id, fw_id, fw_version;
        // The expected return value: true when the call altered the configuration, so a stored id
        // or unchanged firmware gives false.
        bool changed;
    };
    // Texts beyond the limits: the 40-byte variant is cut to 32 bytes. The version below is 6 + 24
    // = 30 bytes and is cut to 24, which leaves "1.2.3-" and 18 of the b's.
    const std::string v40(40, 'v');
    const std::string n30 = "1.2.3-" + std::string(24, 'b');
    // The MAC rows fix the digit rule: eleven digits are too few and leave the id empty, while
    // fourteen give their first twelve. Where variant or version is empty, "old" and "0.1" must
    // remain.
    const Case cases[] = {
        {"colon pairs", "", "a4:cf:12:0b:9e:01", "", "", "A4CF120B9E01", "old", "0.1", true},
        {"dash pairs", "", "A4-CF-12-0B-9E-01", "", "", "A4CF120B9E01", "old", "0.1", true},
        {"stored id kept", "KEEP", "a4:cf:12:0b:9e:01", "", "", "KEEP", "old", "0.1", false},
        {"eleven digits", "", "a4:cf:12:0b:9e:0", "", "", "", "old", "0.1", false},
        {"more than twelve", "", "a4cf120b9e01ff", "", "", "A4CF120B9E01", "old", "0.1", true},
        {"no mac", "", "", "", "", "", "old", "0.1", false},
        {"firmware follows", "X", "", "parlo-clock", "1.0.6", "X", "parlo-clock", "1.0.6", true},
        {"same firmware", "X", "", "old", "0.1", "X", "old", "0.1", false},
        {"trimmed", "X", "", " new ", " 2.0 ", "X", "new", "2.0", true},
        {"variant of 40 bytes", "X", "", v40, "", "X", std::string(32, 'v'), "0.1", true},
        {"version of 30 bytes", "X", "", "", n30, "X", "old", n30.substr(0, 24), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each row, because the function changes the configuration in place.
        settings::DeviceConfigV1 config;
        config.device.device_id = c.stored_id;
        config.device.fw_id = "old";
        config.device.fw_version = "0.1";
        transport::DeviceState next;
        next.device_mac = c.mac;
        next.fw_variant = c.variant;
        next.fw_version = c.version;
        EXPECT_EQ(adopt_clock_identity(config, next), c.changed);
        EXPECT_EQ(config.device.device_id, c.id);
        EXPECT_EQ(config.device.fw_id, c.fw_id);
        EXPECT_EQ(config.device.fw_version, c.fw_version);
    }
}

// The checksum the clock reports is compared with the one remembered from the last capture. Events
// are not cleared here, so the counts 1, 2, 3 are running totals.
TEST(ScreenMirrorStep, CapturesOnlyWhileVisibleAndWhenTheChecksumChanged) {
    for (const bool usb : kRoutes) {
        SCOPED_TRACE(route_name(usb));
        PersonaWatch w(usb);
        w.with_model([](sim::ClockModel& m) { m.fb_crc32 = "0000AAAA"; });

        // Hidden: nothing.
        w.tick();
        w.tick();
        EXPECT_TRUE(w.events.of(platform::kEventMirror).empty());
        // No capture time may be recorded while hidden, or the first visible tick would not count
        // as the first capture.
        EXPECT_FALSE(w.memory().mirror_at);

        // Shown: the first tick captures (none was ever taken).
        w.visible->store(true);
        w.tick();
        auto mirrors = w.events.of(platform::kEventMirror);
        ASSERT_EQ(mirrors.size(), 1u);
        // The LAN route is reported as "http", the same word as the transport mode in the
        // settings.
        EXPECT_EQ(mirrors[0]["via"], usb ? "usb" : "http");
        EXPECT_EQ(mirrors[0]["width"], 8);
        EXPECT_EQ(mirrors[0]["height"], 4);
        EXPECT_FALSE(mirrors[0]["rgba_b64"].get<std::string>().empty());
        EXPECT_EQ(w.memory().mirror_key, "0000AAAA");

        // Same checksum: nothing; a new one: a capture.
        w.tick();
        // Still the one event from the tick before.
        EXPECT_EQ(w.events.of(platform::kEventMirror).size(), 1u);
        w.with_model([](sim::ClockModel& m) { m.fb_crc32 = "0000BBBB"; });
        w.tick();
        EXPECT_EQ(w.events.of(platform::kEventMirror).size(), 2u);
        EXPECT_EQ(w.memory().mirror_key, "0000BBBB");

        // Hidden while it changes, shown again: a capture only because it changed.
        w.visible->store(false);
        w.with_model([](sim::ClockModel& m) { m.fb_crc32 = "0000CCCC"; });
        // A hidden tick must not remember the new checksum. If it stored "0000CCCC" here, the
        // screen would look unchanged when shown again and the window would keep the old picture.
        w.tick();
        EXPECT_EQ(w.events.of(platform::kEventMirror).size(), 2u);
        w.visible->store(true);
        w.tick();
        EXPECT_EQ(w.events.of(platform::kEventMirror).size(), 3u);
        w.tick();
        EXPECT_EQ(w.events.of(platform::kEventMirror).size(), 3u);
    }
}

// The model's checksum is left as it was made. The capture's own crc32 then serves as the
// remembered key, which keeps later ticks from fetching the picture again.
TEST(ScreenMirrorStep, AClockWithoutChecksumIsMirroredOnceUnderTheCapturesOwn) {
    PersonaWatch w(false);
    w.visible->store(true);
    w.tick();
    const auto mirrors = w.events.of(platform::kEventMirror);
    ASSERT_EQ(mirrors.size(), 1u);
    EXPECT_EQ(w.memory().mirror_key, mirrors[0]["crc32"]);
    w.tick();
    w.tick();
    EXPECT_EQ(w.events.of(platform::kEventMirror).size(), 1u);
    // Counts fetches as well as events, so a picture fetched and then thrown away would also fail.
    EXPECT_EQ(w.lan.count("GET", "/api/v1/screen/capture.bmp"), 1u);
}

TEST(ScreenMirrorStep, AFailedCaptureIsTriedAgainNextTick) {
    PersonaWatch w(false);
    w.visible->store(true);
    // The fault holds for one request, so the second tick reaches a working route.
    w.lan.set_fault("GET", "/api/v1/screen/capture.bmp", {.status = 500, .times = 1});
    w.tick();
    EXPECT_TRUE(w.events.of(platform::kEventMirror).empty());
    // The failed attempt leaves no capture time, and that is why the next tick tries again
    // although the screen has not changed.
    EXPECT_FALSE(w.memory().mirror_at);
    w.tick();
    EXPECT_EQ(w.events.of(platform::kEventMirror).size(), 1u);
}

// Removes one condition at a time: first a visible window with no clock answering, then an
// answering clock with no visibility hook.
TEST(ScreenMirrorStep, NoCaptureWithoutAClockOrAWindow) {
    PersonaWatch w(false);
    w.visible->store(true);
    w.lan_offline(true);
    w.tick();
    EXPECT_EQ(w.lan.count("GET", "/api/v1/screen/capture.bmp"), 0u);

    PersonaWatch none(false);
    // An unset hook must count as no visible window and must not be called. The change takes
    // effect because tick() passes the context in anew.
    none.watch.shell.main_window_visible = nullptr;
    none.tick();
    EXPECT_EQ(none.lan.count("GET", "/api/v1/screen/capture.bmp"), 0u);
}

}  // namespace
}  // namespace vantrel::app
