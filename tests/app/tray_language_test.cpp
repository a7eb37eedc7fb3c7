// The tray follows a language change saved from the page, also while worker
// threads keep updating it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "support/app_fixture.hpp"
#include "app/setup.hpp"
#include "app/tray.hpp"
#include "settings/settings_store.hpp"

namespace vantrel::app {
namespace {

using vantrel::testing::AppFixture;

nlohmann::json settings_with_language(const state::AppState& state, const std::string& language) {
    auto s = settings::settings_snapshot(state.settings);
    s.language = language;
    return nlohmann::json::parse(settings::write_settings_json(s));
}

std::string shown(AppFixture& f, std::string_view id) {
    f.view.run_pending();
    return f.view.fake_tray().item(std::string(id))->shown_text();
}

TEST(TrayLanguage, SavingAnotherLanguageRelabelsTheTray) {
    AppFixture f;
    ASSERT_TRUE(setup_app(f.view, {"en", "en-US", f.state, &f.runtime}));
    f.state->device_state.write([](transport::DeviceState& d) {
        d.connected = true;
        d.via = transport::DeviceVia::usb;
        d.ui_state = "clock";
        d.muted = true;
    });
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", settings_with_language(*f.state, "zh-TW")}}));
    EXPECT_EQ(shown(f, kTrayMuteId), "靜音裝置");
    EXPECT_EQ(shown(f, kTrayOpenId), "開啟控制台");
    EXPECT_EQ(shown(f, kTrayQuitId), "結束 Vantrel Hub");
    EXPECT_EQ(shown(f, kTrayStatusId), "狀態: 已連接 (USB) · clock");
    EXPECT_TRUE(f.view.fake_tray().item("tray_mute")->shown_checked());

    // "en-GB" normalises to English like "en": no language change, no relabel.
    ASSERT_TRUE(f.state->tray_open_item.get()->set_text("marker"));
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", settings_with_language(*f.state, "zh-TW")}}));
    EXPECT_EQ(shown(f, kTrayOpenId), "marker");
    ASSERT_TRUE(f.call("save_desktop_settings", {{"settings", settings_with_language(*f.state, "ja")}}));
    EXPECT_EQ(shown(f, kTrayOpenId), "Open Console");
}

// Eight workers update the tray (as the watch tick and the audio commands do)
// while the main thread saves a new language again and again. Nothing may
// wait on the main thread, so nothing can deadlock; a hang fails the test.
TEST(TrayLanguage, WorkersAndLanguageSavesNeverDeadlock) {
    AppFixture f;
    ASSERT_TRUE(setup_app(f.view, {"en", "en-US", f.state, &f.runtime}));
    constexpr int kRounds = 1000;
    constexpr int kWorkers = 8;
    std::atomic<bool> stop{false};
    std::atomic<long> worker_updates{0};

    // A deadlock is a minute without a round: the whole run takes as long
    // as a busy machine makes it.
    std::atomic<int> rounds_done{0};
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        int seen = -1;
        auto since = std::chrono::steady_clock::now();
        while (!done.load()) {
            const auto now = std::chrono::steady_clock::now();
            if (const int r = rounds_done.load(); r != seen) {
                seen = r;
                since = now;
            } else if (now - since > std::chrono::minutes(1)) {
                std::fprintf(stderr, "tray updates and language saves deadlocked\n");
                std::fflush(stderr);
                std::_Exit(1);  // a deadlocked thread cannot be joined
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });

    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            auto device = transport::device_state_default();
            device.connected = (w % 2) == 0;
            device.via = transport::DeviceVia::http;
            device.env_valid = true;
            device.temp_c = 20 + w;
            device.rh_pct = 40;
            int i = 0;
            while (!stop.load()) {
                device.muted = (++i % 2) == 0;
                const char* lang = (i % 3 == 0) ? "zh-CN" : (i % 3 == 1) ? "zh-TW" : "en";
                if (w % 2) refresh_tray_menu(*f.state, lang);
                else tray_status_text(*f.state, device, lang);
                ++worker_updates;
            }
        });
    }
    // This (the test's) thread is the main thread of the fake framework.
    bool saves_ok = true;
    const char* languages[] = {"zh-CN", "en", "zh-TW"};
    for (int round = 0; round < kRounds; ++round) {
        auto result =
            f.call("save_desktop_settings", {{"settings", settings_with_language(*f.state, languages[round % 3])}});
        saves_ok = saves_ok && result;
        f.view.run_pending();
        ++rounds_done;
    }
    stop = true;
    for (auto& t : workers) t.join();
    done = true;
    watchdog.join();
    EXPECT_TRUE(saves_ok);
    EXPECT_GT(worker_updates.load(), 0);

    // Once everything is applied, a last change from the main thread wins.
    refresh_tray_menu(*f.state, "zh-TW");
    tray_status_text(*f.state, transport::device_state_default(), "zh-TW");
    f.view.run_pending();
    auto& tray = f.view.fake_tray();
    EXPECT_EQ(tray.item("tray_open")->shown_text(), "開啟控制台");
    EXPECT_EQ(tray.item("tray_status")->shown_text(), "狀態: 未連接 Vantrel 鬧鐘");
    for (const char* id : {"tray_status", "tray_mute", "tray_open", "tray_quit"})
        EXPECT_EQ(tray.item(id)->off_main_applies(), 0) << id;
    EXPECT_EQ(settings::settings_snapshot(f.state->settings).language, "zh-CN");  // round 999
}

}  // namespace
}  // namespace vantrel::app
