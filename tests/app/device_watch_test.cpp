// The device watch loop in process: single ticks against no clock and the
// simulator over USB (unplugged and plugged back), and the loop's timing with
// a quick and a slow probe.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


#include "support/app_fixture.hpp"
#include "runtime/runtime_io.hpp"
#include "app/watch/device_watch.hpp"
#include "lan_realtime/lan_context.hpp"
#include "platform/events.hpp"
#include "platform/neighbour_table.hpp"
#include "settings/settings_store.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/serial_sim.hpp"
#include "support/eventually.hpp"
#include "support/run_on_io.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What the tick told the page and the tray, with the time of each.
struct Published {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::pair<Clock::time_point, json>> states;      // "tabberly://state" payloads
    std::vector<std::pair<transport::DeviceState, std::string>> tray;  // state, language
    std::vector<Clock::time_point> frontmost;                     // query starts

    platform::EventSink sink() {
        return platform::EventSink([this](std::string_view name, std::string payload) -> Status {
            if (name != platform::kEventState) return {};
            std::lock_guard lock(mutex);
            states.emplace_back(Clock::now(), json::parse(payload));
            cv.notify_all();
            return {};
        });
    }
    ShellHooks hooks() {
        ShellHooks h;
        h.tray_status_text = [this](state::AppState&, const transport::DeviceState& d, std::string_view language) {
            std::lock_guard lock(mutex);
            tray.emplace_back(d, std::string(language));
        };
        h.query_frontmost_app = [this] {
            std::lock_guard lock(mutex);
            frontmost.push_back(Clock::now());
            cv.notify_all();
        };
        return h;
    }
    bool wait_states(std::size_t n, std::chrono::seconds deadline = 120s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, deadline, [&] { return states.size() >= n; });
    }
    bool wait_frontmost(std::size_t n, std::chrono::seconds deadline = 120s) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, deadline, [&] { return frontmost.size() >= n; });
    }
    json last_state() {
        std::lock_guard lock(mutex);
        return states.empty() ? json() : states.back().second;
    }
};

struct WatchFixture {
    testing::TempHome home;
    testing::SilentMdnsPort mdns;
    testing::UsbFolder usb;
    runtime::Runtime runtime;
    std::shared_ptr<state::AppState> state = load_app_state(mdns.settings());
    Published published;

    ~WatchFixture() { runtime.shutdown(); }

    void settings(const std::string& mode, const std::string& clock_url = "http://127.0.0.1:1") {
        auto s = settings::settings_snapshot(state->settings);
        s.transport_mode = mode;
        s.clock_url = clock_url;
        s.preferred_usb_port.clear();
        ASSERT_TRUE(settings::save_desktop_settings_record(state->settings, s));
    }
    DeviceWatchContext context() {
        return DeviceWatchContext{state, published.sink(), &runtime, published.hooks()};
    }
    // One tick, run on the io_context as the loop runs it.
    void tick(DeviceWatchContext& watch) { testing::run_on_io(runtime, device_watch_tick(watch)); }
    state::DeviceWatchMemory memory() {
        return with_device_watch_memory(*state, [](state::DeviceWatchMemory& m) { return m; });
    }
};

TEST(DeviceWatchTick, NoClockPublishesTheOfflineStateWithTheLocalVolume) {
    struct Case {
        std::uint8_t stored_volume;
        bool stored_muted;
        std::uint8_t shown_volume;
    };
    const Case cases[] = {{150, true, 100}, {101, false, 100}, {100, false, 100}, {40, true, 40}, {0, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.stored_volume));
        WatchFixture f;
        f.settings("auto");
        f.state->device_config.change([&](settings::DeviceConfigV1& config) {
            config.audio.volume_pct = c.stored_volume;
            config.audio.muted = c.stored_muted;
        }, state::DeviceConfigStore::Stamp::keep);
        with_device_watch_memory(*f.state, [](state::DeviceWatchMemory& m) {
            m.persona_pushed = true;
            m.partner_seq = 9;
            m.initialised = true;
            m.last_notification_seq = 4;
        });
        auto watch = f.context();
        f.tick(watch);

        ASSERT_EQ(f.published.states.size(), 1u);
        const json& event = f.published.states[0].second;
        EXPECT_EQ(event.size(), 84u);
        EXPECT_EQ(event["connected"], false);
        EXPECT_EQ(event["volume"], c.shown_volume);
        EXPECT_EQ(event["muted"], c.stored_muted);
        EXPECT_TRUE(event["last_error"].is_string());
        // The stored record is the published one.
        EXPECT_EQ(json::parse(*transport::device_state_to_json(f.state->device_state.snapshot())), event);
        ASSERT_EQ(f.published.tray.size(), 1u);
        EXPECT_FALSE(f.published.tray[0].first.connected);
        EXPECT_EQ(f.published.tray[0].second, settings::settings_snapshot(f.state->settings).language);
        // Gone: the persona goes again next time; the sequence numbers stay.
        auto m = f.memory();
        EXPECT_FALSE(m.persona_pushed);
        EXPECT_FALSE(m.partner_seq);
        EXPECT_TRUE(m.initialised);
        EXPECT_EQ(m.last_notification_seq, 4u);
    }
}

TEST(DeviceWatchTick, ClockUnpluggedAndPluggedBackKeepsTheSequenceNumbers) {
    WatchFixture f;
    f.settings("usb");
    auto model = sim::make_clock_model();
    auto clock = std::make_unique<sim::SerialClockSim>(model);
    const std::string port = f.usb.link("ttyACM0", clock->port_path());
    auto watch = f.context();

    f.tick(watch);
    ASSERT_EQ(f.published.last_state()["connected"], true);
    EXPECT_EQ(f.published.last_state()["via"], "usb");
    EXPECT_EQ(f.published.last_state()["usb_port"], port);
    EXPECT_TRUE(f.published.tray.back().first.connected);
    with_device_watch_memory(*f.state, [](state::DeviceWatchMemory& m) {
        m.persona_pushed = true;
        m.initialised = true;
        m.last_notification_seq = 11;
        m.last_voice_clip_seq = 12;
        m.last_voice_decision_seq = 13;
        m.partner_seq = 12;
    });
    // A connected tick leaves the memory to the steps that own it.
    f.tick(watch);
    EXPECT_TRUE(f.memory().persona_pushed);
    EXPECT_EQ(f.memory().partner_seq, 12u);

    // Unplugged.
    clock->disconnect();
    std::filesystem::remove(port);
    f.tick(watch);
    EXPECT_EQ(f.published.last_state()["connected"], false);
    EXPECT_FALSE(f.published.tray.back().first.connected);
    auto m = f.memory();
    EXPECT_FALSE(m.persona_pushed);
    EXPECT_FALSE(m.partner_seq);
    EXPECT_EQ(m.last_notification_seq, 11u);
    EXPECT_EQ(m.last_voice_clip_seq, 12u);
    EXPECT_EQ(m.last_voice_decision_seq, 13u);

    // Plugged back: the same clock on a new pty under the same name.
    clock = std::make_unique<sim::SerialClockSim>(model);
    f.usb.link("ttyACM0", clock->port_path());
    f.tick(watch);
    EXPECT_EQ(f.published.last_state()["connected"], true);
    m = f.memory();
    EXPECT_TRUE(m.initialised);
    EXPECT_EQ(m.last_notification_seq, 11u);
    EXPECT_EQ(m.last_voice_clip_seq, 12u);
    EXPECT_EQ(m.last_voice_decision_seq, 13u);
    EXPECT_EQ(json::parse(*transport::device_state_to_json(f.state->device_state.snapshot()))["connected"], true);
}

// The LAN server trusts the clock's address only once the clock was seen
// over USB, and still after a restart, while the neighbour table shows the
// clock's MAC at that address; a report on the plain LAN route can come from
// anyone who answers there as the clock.
TEST(DeviceWatchTick, OnlyAClockSeenOverUsbMakesItsAddressTrusted) {
    constexpr const char* kMac = "a4:cf:12:0b:9e:01";
    auto model = sim::make_clock_model();
    model->wifi_ssid = "home";
    model->wifi_ip = "127.0.0.2";
    model->device_mac = kMac;
    WatchFixture f;
    // What the neighbour table holds for every address.
    std::vector<std::string> entries = {kMac};
    testing::ScopedTools<platform::NeighbourTableSettings> table(
        platform::NeighbourTableSettings{[&](const boost::asio::ip::address&) { return entries; }});
    // As the LAN server decides for a connection from the address.
    auto trusted = [&](const std::shared_ptr<state::AppState>& state, const char* address) {
        auto ctx = lan_realtime::lan_realtime_context(state, f.runtime);
        const boost::asio::ip::tcp::endpoint peer(boost::asio::ip::make_address(address), 40000);
        ctx.peer = lan_realtime::lan_peer_facts(ctx, {boost::asio::ip::make_address("192.168.1.20"), 18790}, peer);
        return lan_realtime::is_trusted_lan_peer(ctx, peer.address());
    };
    {
        sim::LanHttpSim lan{model};
        f.settings("lan", lan.base_url());
        auto watch = f.context();
        f.tick(watch);
        ASSERT_EQ(f.published.last_state()["connected"], true);
        EXPECT_EQ(f.published.last_state()["wifi_ip"], "127.0.0.2");
        // The link keeps the address to reach the clock; trust does not follow.
        {
            std::lock_guard lock(f.state->clock_link.lan_endpoint->mutex);
            EXPECT_EQ(f.state->clock_link.lan_endpoint->host, "127.0.0.2");
        }
        EXPECT_FALSE(trusted(f.state, "127.0.0.2"));
    }
    const auto file = f.home.path() / ".vantrel" / "trusted_clock.json";
    EXPECT_FALSE(std::filesystem::exists(file));

    // Over USB with a loopback address, which any account here can connect
    // from: not taken.
    auto clock = std::make_unique<sim::SerialClockSim>(model);
    f.usb.link("ttyACM0", clock->port_path());
    f.settings("usb");
    auto watch = f.context();
    f.tick(watch);
    ASSERT_EQ(f.published.last_state()["via"], "usb");
    EXPECT_FALSE(trusted(f.state, "127.0.0.2"));
    EXPECT_FALSE(std::filesystem::exists(file));

    // Over USB on the home network (the LAN is never reached in this mode).
    {
        std::lock_guard lock(model->mutex);
        model->wifi_ip = "192.168.1.40";
    }
    f.tick(watch);
    ASSERT_EQ(f.published.last_state()["wifi_ip"], "192.168.1.40");
    EXPECT_TRUE(trusted(f.state, "192.168.1.40"));
    EXPECT_FALSE(trusted(f.state, "192.168.1.41"));
    // Another device took the address, or this is another network where the
    // same address is someone else's: not trusted, the file kept.
    for (std::vector<std::string> elsewhere : {std::vector<std::string>{"a4:cf:12:0b:9e:02"}, std::vector<std::string>{}}) {
        entries = elsewhere;
        EXPECT_FALSE(trusted(f.state, "192.168.1.40"));
    }
    EXPECT_TRUE(std::filesystem::exists(file));

    // A restart reads it back from the file, bound to the MAC the same way.
    auto restarted = load_app_state(f.mdns.settings());
    EXPECT_FALSE(trusted(restarted, "192.168.1.40"));
    entries = {kMac};
    EXPECT_TRUE(trusted(restarted, "192.168.1.40"));
}

TEST(DeviceWatchTick, FrontmostQueryIsSkippedWhileThePreviousOneRuns) {
    WatchFixture f;
    f.settings("auto");
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started{0};
    auto watch = f.context();
    watch.shell.query_frontmost_app = [&, released] {
        ++started;
        released.wait();
    };
    f.tick(watch);
    f.tick(watch);
    f.tick(watch);
    // The first may still be on its way to the pool; it is the only one.
    testing::eventually([&] { return started > 0; }, 30s);
    EXPECT_EQ(started, 1);
    EXPECT_EQ(f.published.states.size(), 3u);

    release.set_value();
    testing::eventually([&] { return !watch.frontmost_busy->load(); }, 30s);
    f.tick(watch);
    testing::eventually([&] { return started >= 2; }, 30s);
    EXPECT_EQ(started, 2);
}

// The loop's waits in these tests: the product's, shortened, the first
// unlike the period so a swapped pair shows.
constexpr DeviceWatchOptions kShortWaits{.first_delay = 250ms, .period = 400ms};

// Tick starts (the frontmost query is the tick's first step) and ends (the
// state event is its last step while nothing follows a publication). The
// query runs on the pool: on a busy machine it may run after its tick has
// ended, and a tick skips it while the last one still runs. So the k-th
// query belongs to tick k or a later one, which starts a period after tick
// k's end or later still, and the pairing by index holds.
void expect_period_from_tick_end(Published& p, std::size_t ticks) {
    ASSERT_TRUE(p.wait_frontmost(ticks));
    std::lock_guard lock(p.mutex);
    ASSERT_GE(p.states.size(), ticks);
    ASSERT_GE(p.frontmost.size(), ticks);
    for (std::size_t k = 0; k + 1 < ticks; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GE(p.frontmost[k + 1] - p.states[k].first, kShortWaits.period);
    }
}

TEST(DeviceWatchLoop, FirstTickAfterTheFirstDelayThenOnePeriodAfterEachEnd) {
    // The product's waits: 0.3 s, then 1.5 s from the end of each tick.
    EXPECT_EQ(DeviceWatchOptions{}.first_delay, 300ms);
    EXPECT_EQ(DeviceWatchOptions{}.period, 1500ms);
    WatchFixture f;
    f.settings("auto");
    const auto start = Clock::now();
    spawn_device_watch_loop(f.runtime, f.published.sink(), f.state, f.published.hooks(), kShortWaits);
    ASSERT_TRUE(f.published.wait_states(4));
    ASSERT_TRUE(f.published.wait_frontmost(4));
    {
        std::lock_guard lock(f.published.mutex);
        EXPECT_GE(f.published.frontmost[0] - start, kShortWaits.first_delay);
        // Generous: only a hang or a missing first wait fails here.
        EXPECT_LT(f.published.states[0].first - start, 20s);
        for (const auto& [at, state] : f.published.states) EXPECT_EQ(state["connected"], false);
    }
    expect_period_from_tick_end(f.published, 4);
}

TEST(DeviceWatchLoop, SlowProbeStretchesThePeriodAndTicksNeverOverlap) {
    WatchFixture f;
    sim::LanHttpSim lan(sim::make_clock_model());
    f.settings("http", lan.base_url());
    // Longer than a period of probe, each reply well inside its own time
    // limit (0.8 s and 0.5 s), so a busy machine does not push it out.
    lan.set_fault("GET", "/api/v1/agent/state", {.delay_ms = 200});
    for (const char* path : {"/api/v1/hil/info", "/api/system/ota-slots", "/api/status"})
        lan.set_fault("GET", path, {.delay_ms = 150});
    const auto probe = 200ms + 3 * 150ms;

    spawn_device_watch_loop(f.runtime, f.published.sink(), f.state, f.published.hooks(), kShortWaits);
    ASSERT_TRUE(f.published.wait_states(3));
    expect_period_from_tick_end(f.published, 3);
    std::lock_guard lock(f.published.mutex);
    for (std::size_t k = 0; k + 1 < 3; ++k) {
        EXPECT_EQ(f.published.states[k].second["connected"], true);
        EXPECT_GE(f.published.states[k + 1].first - f.published.states[k].first, kShortWaits.period + probe);
    }
}

TEST(DeviceWatchLoop, ATickThatThrowsAnythingIsReportedAndTheLoopGoesOn) {
    WatchFixture f;
    f.settings("auto");
    auto hooks = f.published.hooks();
    auto tray = hooks.tray_status_text;
    std::atomic<int> calls{0};
    // Not a std::exception: the loop must not end on it either.
    hooks.tray_status_text = [&, tray](state::AppState& s, const transport::DeviceState& d, std::string_view l) {
        if (calls++ == 0) throw 42;
        tray(s, d, l);
    };
    ::testing::internal::CaptureStderr();
    spawn_device_watch_loop(f.runtime, f.published.sink(), f.state, hooks);
    const bool ticked_on = f.published.wait_states(2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ticked_on);
    EXPECT_GE(calls.load(), 2);
    EXPECT_NE(err.find("device watch tick failed: unknown failure"), std::string::npos) << err;
}

// --- coding-agent sessions from hook event files ------------------------

std::uint64_t unix_now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

void put_hook_event(const std::filesystem::path& folder, const std::string& name, const json& event) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name) << event.dump();
}

json hook_event(const std::string& session, std::uint64_t ts, std::uint64_t observed, const std::string& summary) {
    return json{{"session_id", session}, {"agent", "claude"}, {"summary", summary}, {"detail", "d"},
                {"risk_level", "LOW"},   {"unix_ts", ts},     {"observed_at_ms", observed}};
}

TEST(DeviceWatchTick, HookEventsBecomeTheParloClocksSessions) {
    WatchFixture f;
    f.settings("usb");
    auto model = sim::make_clock_model();
    auto clock = std::make_unique<sim::SerialClockSim>(model);
    f.usb.link("ttyACM0", clock->port_path());
    auto watch = f.context();
    const auto folder = f.home.data_dir() / "pending-completions";
    const std::uint64_t now = unix_now();

    // Seven sessions in one tick: the six newest stay, newest first.
    for (int i = 0; i < 7; ++i)
        put_hook_event(folder, "e" + std::to_string(i) + ".json", hook_event("s" + std::to_string(i), now - 7 + i, 0, "x"));
    f.tick(watch);
    EXPECT_TRUE(std::filesystem::is_empty(folder));
    json state = f.published.last_state();
    ASSERT_EQ(state["sessions"].size(), 6u);
    EXPECT_EQ(state["session_count"], 6);
    EXPECT_EQ(state["active_index"], 0);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(state["sessions"][i]["slot"], i);
        EXPECT_EQ(state["sessions"][i]["session_id"], "s" + std::to_string(6 - i));
    }

    // A newer event keeps the earlier next step and pictures when it has none;
    // an older one replaces nothing.
    json first = hook_event("s6", now, 5, "with pictures");
    first["event"] = "PermissionRequest";
    first["next_step"] = "review";
    first["local_images"] = {"/w/a.png"};
    first["task_workspace"] = "/w";
    put_hook_event(folder, "a.json", first);
    f.tick(watch);
    put_hook_event(folder, "b.json", hook_event("s6", now, 6, "newer"));
    f.tick(watch);
    // Older events in later ticks (the reader sorts only within a tick): an
    // earlier second, or the same second observed earlier.
    for (const json& older : {hook_event("s6", now - 1, 99, "older second"), hook_event("s6", now, 5, "older ms")}) {
        SCOPED_TRACE(older.dump());
        put_hook_event(folder, "c.json", older);
        f.tick(watch);
        EXPECT_FALSE(std::filesystem::exists(folder / "c.json"));
        state = f.published.last_state();
        EXPECT_EQ(state["sessions"][0]["session_id"], "s6");
        EXPECT_EQ(state["sessions"][0]["summary"], "newer");
        EXPECT_EQ(state["sessions"][0]["content_seq"], 6);
        EXPECT_EQ(state["sessions"][0]["updated_at_s"], now);
        EXPECT_EQ(state["sessions"][0]["next_step"], "review");
        EXPECT_EQ(state["sessions"][0]["awaiting_permission"], false);
        EXPECT_EQ(state["sessions"].size(), 6u);
    }
    const auto remembered = f.memory().sessions.at(0);
    EXPECT_EQ(remembered.local_images, std::vector<std::string>{"/w/a.png"});
    EXPECT_EQ(remembered.task_workspace, "/w");
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // Another edition: the files stay for later.
    {
        std::lock_guard lock(model->mutex);
        model->fw_variant = "keyloft-macro";
    }
    put_hook_event(folder, "d.json", hook_event("s9", now, 0, "waits"));
    f.tick(watch);
    EXPECT_TRUE(std::filesystem::exists(folder / "d.json"));
    EXPECT_EQ(f.published.last_state()["fw_variant"], "keyloft-macro");
}

}  // namespace
}  // namespace vantrel::app
