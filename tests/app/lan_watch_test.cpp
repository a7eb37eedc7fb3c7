// The watch tick for a Parlo clock reached over the LAN only: the host state
// on the sealed link and the link it verifies, the clock moving to another
// address, the role, the turn it starts and the task list, against the
// simulator's LAN face and its sealed intercom face (one model behind both).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/watch/device_watch.hpp"
#include "assistant/local_talk_readiness.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/settings_store.hpp"
#include "sim/intercom_sim.hpp"
#include "sim/lan_http_sim.hpp"
#include "support/app_fixture.hpp"
#include "support/eventually.hpp"
#include "support/run_on_io.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kMac = "a4:cf:12:0b:9e:01";

std::uint64_t unix_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

struct LanTickRig {
    testing::AppFixture app;
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim lan{model};
    sim::IntercomSim intercom;
    // The sealed link reaches the intercom face's port on the reported address.
    testing::ScopedTools<platform::SealedLinkSettings> sealed_port{
        platform::SealedLinkSettings{intercom.port()}};
    DeviceWatchContext watch{app.state, app.view.event_sink(), &app.runtime, ShellHooks{}};

    template <class F>
    auto with_model(F&& fn) {
        std::lock_guard lock(model->mutex);
        return fn(*model);
    }

    explicit LanTickRig(const std::string& version) {
        app.state->clock_link.lan_address_policy.allow_loopback = true;
        intercom.share_model(model);
        const std::string challenge = intercom.challenge();
        with_model([&](sim::ClockModel& m) {
            m.fw_variant = "parlo-clock";
            m.fw_version = version;
            m.device_mac = kMac;
            m.wifi_ip = "127.0.0.1";
            m.local_talk_lan_ready = true;
            m.local_talk_lan_challenge = challenge;
            return 0;
        });
        const auto key_file = assistant::clock_pairing_key_path(kMac);
        fs::create_directories(key_file->parent_path());
        std::ofstream(*key_file) << intercom.pairing_key();
        app.state->settings.write([&](settings::DesktopSettings& s) {
            s.clock_url = lan.base_url();
            s.transport_mode = "http";
            s.preferred_usb_port.clear();
        });
    }

    void tick() { testing::run_on_io(app.runtime, device_watch_tick(watch)); }
    transport::DeviceState published() {
        return app.state->device_state.read(
            [](const transport::DeviceState& d) { return transport::device_state_clone(d); });
    }
    std::vector<json> sealed(const std::string& action) {
        std::vector<json> out;
        for (const auto& r : intercom.records())
            if (r.command.value("action", "") == action) out.push_back(r.command);
        return out;
    }
};

TEST(LanWatchTick, HostStateVerifiesTheSealedLinkUntilTheClockMoves) {
    LanTickRig t("1.0.7");
    // The LAN server's trust by address (a verified link needs no neighbour
    // entry; the simulator's 127.0.0.1 itself is decided by the owner rule).
    const auto trusts = [&](const char* address) {
        return t.app.state->trusted_clock->trusts(boost::asio::ip::make_address(address), {});
    };
    EXPECT_FALSE(trusts("127.0.0.1"));
    t.tick();
    const auto announced = t.sealed("local_talk_host");
    ASSERT_EQ(announced.size(), 1u);
    const std::string host_state = announced[0].value("state", "");
    EXPECT_TRUE(host_state == "ready" || host_state == "model_unavailable") << host_state;
    auto published = t.published();
    ASSERT_TRUE(published.connected);
    EXPECT_EQ(published.local_talk_host_state, host_state);
    EXPECT_TRUE(published.local_talk_lan_ready);
    EXPECT_TRUE(trusts("127.0.0.1"));
    // No USB: no key is written, the one on file is used.
    EXPECT_TRUE(t.with_model([](sim::ClockModel& m) { return m.action_log.empty(); }));

    // The same pair again: still verified.
    t.tick();
    EXPECT_TRUE(t.published().local_talk_lan_ready);

    // The clock moved to an address where its sealed face does not answer:
    // not ready, whatever it reports, and nothing to announce the state on.
    t.with_model([](sim::ClockModel& m) { return m.wifi_ip = "127.0.0.2"; });
    t.tick();
    published = t.published();
    EXPECT_EQ(published.wifi_ip, "127.0.0.2");
    EXPECT_FALSE(published.local_talk_lan_ready);
    EXPECT_EQ(published.local_talk_host_state, "off");
    // Trust stays with neither address: the old one may be another device's now.
    EXPECT_FALSE(trusts("127.0.0.1"));
    EXPECT_FALSE(trusts("127.0.0.2"));

    // Back, with a new challenge: announced and verified for the new pair.
    t.intercom.rotate_challenge();
    const std::string challenge = t.intercom.challenge();
    t.with_model([&](sim::ClockModel& m) {
        m.wifi_ip = "127.0.0.1";
        return m.local_talk_lan_challenge = challenge;
    });
    const std::size_t before = t.sealed("local_talk_host").size();
    t.tick();
    ASSERT_EQ(t.sealed("local_talk_host").size(), before + 1);
    EXPECT_EQ(t.intercom.records().back().challenge, t.intercom.challenge());
    EXPECT_TRUE(t.published().local_talk_lan_ready);
    EXPECT_EQ(t.published().local_talk_host_state, host_state);
    EXPECT_TRUE(trusts("127.0.0.1"));
}

TEST(LanWatchTick, RoleGoesOverTheSealedLinkOnce) {
    LanTickRig t("1.0.7");
    testing::use_only_companion(*t.app.state, "fox", "Fox");
    t.with_model([](sim::ClockModel& m) { return m.local_talk_role = "nova"; });
    t.tick();
    const auto roles = t.sealed("local_talk_role");
    ASSERT_EQ(roles.size(), 1u);
    EXPECT_EQ(roles[0], (json{{"action", "local_talk_role"},
                              {"role", settings::persona_key_for_avatar("fox")},
                              {"display_name", "Fox"}}));
    // The clock took it: not sent again.
    t.tick();
    EXPECT_EQ(t.sealed("local_talk_role").size(), 1u);
}

TEST(LanWatchTick, ATurnTheClockStartsOnTheLanIsPulledAndFinishedThere) {
    LanTickRig t("1.0.6");
    // An AI service the turn does not know ends it right after the pull.
    t.app.state->settings.write([](settings::DesktopSettings& s) {
        s.ai_service = util::TextEnum<settings::AiService>::from_text("OpenAI");
    });
    t.intercom.set_recording(7, std::vector<std::uint8_t>(1500, 0x10));
    t.with_model([](sim::ClockModel& m) {
        m.start_local_talk(7, "lan");
        return 0;
    });
    t.tick();
    ASSERT_TRUE(testing::eventually([&] { return !t.sealed("local_talk_finish").empty(); }));
    const auto pulls = t.sealed("local_talk_pull");
    ASSERT_FALSE(pulls.empty());
    EXPECT_EQ(pulls[0].value("seq", 0u), 7u);
    EXPECT_EQ(pulls[0].value("offset", 1u), 0u);
    EXPECT_EQ(t.sealed("local_talk_finish")[0], (json{{"action", "local_talk_finish"}, {"ok", false}, {"seq", 7}}));
    EXPECT_EQ(t.with_model([](sim::ClockModel& m) { return m.local_talk_seq; }), 0u);
    // Nothing of the turn went to the LAN face's plain routes.
    for (const auto& r : t.with_model([](sim::ClockModel& m) { return m.mcp_log; }))
        EXPECT_FALSE(r.value("action", "").starts_with("local_talk")) << r;
}

TEST(LanWatchTick, TaskListTakesTheSealedLink) {
    LanTickRig t("1.0.10");
    const auto folder = t.app.home.data_dir() / "pending-completions";
    fs::create_directories(folder);
    std::ofstream(folder / "a.json") << json{{"session_id", "s1"},
                                             {"agent", "claude"},
                                             {"summary", "tests pass"},
                                             {"detail", ""},
                                             {"risk_level", "LOW"},
                                             {"event", "Stop"},
                                             {"repo", "shop"},
                                             {"unix_ts", unix_seconds()},
                                             {"observed_at_ms", 1}}
                                            .dump();
    t.tick();
    std::vector<json> log;
    t.intercom.with_tasks([&](sim::TaskDesk& d) { log = d.log; });
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["action"], "clock_task_list");
    ASSERT_EQ(log[0]["rows"].size(), 1u);
    EXPECT_TRUE(t.with_model([](sim::ClockModel& m) { return m.tasks.log.empty(); }));
}

}  // namespace
}  // namespace vantrel::app
