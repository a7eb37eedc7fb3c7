// vantrel-desktop --headless as its own process with the clock simulator on
// USB: a clip recorded on the clock goes through recognition into the voice
// history file, the page's event and the clock's transcript preview.
#include <gtest/gtest.h>

#include <filesystem>

#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "state/voice_history.hpp"
#include "support/bridge_test_client.hpp"
#include "support/desktop_process.hpp"
#include "support/eventually.hpp"
#include "support/speech_fixtures.hpp"
#include "support/usb_clock_home.hpp"

namespace vantrel::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(VoiceClipProcess, ClipRaisedOnTheClockReachesHistoryEventAndClock) {
    testing::TempHome home;
    testing::UsbClockInHome usb(home);
    ASSERT_TRUE(usb.settings_written);
    auto desktop = settings::default_desktop_settings();
    desktop.transport_mode = "usb";
    desktop.clock_url = "http://127.0.0.1:1";
    desktop.asr_mode = settings::AsrMode::macos;  // the in-process recogniser of this machine
    desktop.asr_locale = "en-US";
    desktop.language = "en";
    desktop.cloud_fallback_to_local = false;
    ASSERT_TRUE(settings::write_settings_file(desktop));
    const std::string clip = testing::read_file(testing::goforward_wav(home.path()));

    testing::DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready()) << testing::read_file(home.path() / "stdout.txt");
    testing::BridgeEvents events(app.port, app.token);
    // Connected first, so the clip below is new to the loop.
    for (int i = 0;; ++i) {
        ASSERT_LT(i, 40) << app.stderr_text();
        auto e = events.wait_for("tabberly://state", 60s);
        ASSERT_TRUE(e) << app.stderr_text();
        if ((*e)["payload"]["connected"] == true) break;
    }
    {
        std::lock_guard lock(usb.model->mutex);
        usb.model->voice_clip.assign(clip.begin(), clip.end());
        usb.model->raise_voice_clip(4);
    }

    auto history = events.wait_for("tabberly://voice-history", 90s);
    ASSERT_TRUE(history) << app.stderr_text();
    const json list = (*history)["payload"];
    ASSERT_EQ(list.size(), 1u) << list.dump();
    EXPECT_EQ(list[0]["seq"], 4);
    EXPECT_EQ(list[0]["transcript"], testing::kGoForwardText);
    EXPECT_EQ(list[0]["decision"], "pending");
    EXPECT_TRUE(std::filesystem::exists(list[0]["wav_path"].get<std::string>()));

    const auto stored = state::load_voice_history(settings::app_data_dir() / "voice_history.json");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].transcript, testing::kGoForwardText);

    // The clock's preview got the text.
    EXPECT_TRUE(testing::eventually([&] {
        std::lock_guard lock(usb.model->mutex);
        for (const auto& r : usb.model->mcp_log)
            if (r.value("action", "") == "voice_transcript" && r.value("text", "") == testing::kGoForwardText)
                return true;
        return false;
    }));
    EXPECT_EQ(WEXITSTATUS(app.stop()), 0);
    const auto err = app.stderr_text();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

}  // namespace
}  // namespace vantrel::app
