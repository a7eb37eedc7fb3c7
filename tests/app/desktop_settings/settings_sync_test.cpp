// A settings save brings the clock in line: the changed clock configuration
// first (when the save changed it), then the language, whatever happened to
// the configuration push. Against the simulated clock's LAN face.
#include "app/desktop_settings/settings_sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/app_fixture.hpp"
#include "settings/settings_store.hpp"
#include "sim/lan_http_sim.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/persona/language_sync.hpp"
#include "support/eventually.hpp"

namespace vantrel::app::desktop_settings {
namespace {

using util::Json;

struct SyncFixture : testing::AppFixture {
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim lan{model};

    // The live settings point at the simulator over the LAN only.
    SyncFixture() {
        auto s = settings::settings_snapshot(state->settings);
        s.clock_url = lan.base_url();
        s.transport_mode = "http";
        EXPECT_TRUE(settings::save_desktop_settings_record(state->settings, s));
    }
    Json current_settings() { return Json::parse(*call("get_settings")); }

    // Waits until the clock got `n` requests on `path`.
    bool wait_for(const std::string& path, std::size_t n) {
        return testing::eventually([&] { return lan.count("POST", path) >= n; }, std::chrono::seconds(10));
    }
    std::vector<std::string> posted_paths() {
        std::vector<std::string> out;
        for (const auto& r : lan.requests())
            if (r.method == "POST") out.push_back(r.path);
        return out;
    }
};

TEST(SettingsSync, SaveWithoutAClockChangeStillSendsTheLanguageOnce) {
    SyncFixture f;
    auto s = f.current_settings();
    s["ollama_model"] = "other";
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", s}}));
    ASSERT_TRUE(f.wait_for(std::string(transport::kLangPath), 1));
    f.runtime.shutdown();  // every task has ended
    EXPECT_EQ(f.posted_paths(), (std::vector<std::string>{std::string(transport::kLangPath)}));
    EXPECT_EQ(Json::parse(f.lan.requests().back().body), (Json{{"lang", "en"}}));
}

TEST(SettingsSync, ChangedConfigurationGoesFirstAndItsLanguageIsSent) {
    SyncFixture f;
    auto s = f.current_settings();
    s["language"] = "zh-TW";  // the stored clock configuration is in "en": it follows
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", s}}));
    ASSERT_TRUE(f.wait_for(std::string(transport::kLangPath), 1));
    f.runtime.shutdown();
    EXPECT_EQ(f.posted_paths(), (std::vector<std::string>{std::string(transport::kDeviceConfigPath),
                                                          std::string(transport::kLangPath)}));
    const Json pushed = Json::parse(f.lan.requests().front().body);
    EXPECT_EQ(pushed["system"]["ui_lang"], "zh-TW");
    EXPECT_EQ(Json::parse(f.lan.requests().back().body), (Json{{"lang", "zh-TW"}}));
}

TEST(SettingsSync, LanguageIsSentEvenWhenTheConfigurationPushFails) {
    SyncFixture f;
    f.lan.set_fault("POST", std::string(transport::kDeviceConfigPath), {.status = 500});
    auto s = f.current_settings();
    s["language"] = "zh-CN";
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", s}}));
    ASSERT_TRUE(f.wait_for(std::string(transport::kLangPath), 1));
    EXPECT_EQ(f.lan.count("POST", std::string(transport::kDeviceConfigPath)), 1u);
    EXPECT_EQ(Json::parse(f.lan.requests().back().body), (Json{{"lang", "zh-CN"}}));
}

}  // namespace
}  // namespace vantrel::app::desktop_settings
