// vantrel-desktop with its window, on a private Xvfb display and session bus:
// the window comes up at its size with the embedded page, the page reaches
// the backend through the web view's bridge in both directions, closing the
// window keeps the process, and the window is not blank.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "app/window_process.hpp"
#include "platform/env.hpp"
#include "platform/png_image.hpp"
#include "support/lsan_desktop.hpp"

namespace vantrel::app {
namespace {

using namespace vantrel::testing;

std::string saved_language(const TempHome& home) {
    auto text = read_file(home.data_dir() / "desktop_config.json");
    auto json = nlohmann::json::parse(text, nullptr, false);
    return json.is_object() ? json.value("language", "") : "";
}

// Where screenshots go for a reviewer: the build folder when known.
std::filesystem::path screenshot_dir() {
    if (auto dir = platform::env_var("VANTREL_TEST_BINARY_DIR")) return std::filesystem::path(*dir) / "screenshots";
    return std::filesystem::temp_directory_path() / "vantrel-screenshots";
}

void save_png(const Screenshot& shot, const std::string& name) {
    platform::RgbaImage image;
    image.width = static_cast<std::uint32_t>(shot.width);
    image.height = static_cast<std::uint32_t>(shot.height);
    image.rgba = shot.rgba;
    auto png = platform::encode_png(image);
    if (!png) return;
    std::filesystem::create_directories(screenshot_dir());
    write_file(screenshot_dir() / name, *png);
}

TEST(WindowApp, ShowsThePageWhichTalksToTheBackendAndHidesOnClose) {
    PrivateSession session;
    ASSERT_TRUE(session.ok()) << "Xvfb or dbus-daemon did not start";
    TempHome home;
    // The program of the test build runs with the sanitizers: the desktop
    // libraries' own leaks are not ours.
    write_file(home.path() / "lsan.supp", __lsan_default_suppressions());
    WindowProcess app(home, session,
                      {"LSAN_OPTIONS=suppressions=" + (home.path() / "lsan.supp").string(), "NO_AT_BRIDGE=1"});
    ASSERT_GT(app.pid(), 0);

    XClient x(session.display());
    ASSERT_TRUE(x.ok());
    Window w{};
    ASSERT_TRUE(x.wait_for_window("Vantrel Hub", w, std::chrono::seconds(90))) << app.stderr_text();
    int wx = 0, wy = 0, width = 0, height = 0;
    ASSERT_TRUE(x.geometry(w, wx, wy, width, height));
    EXPECT_EQ(width, 1240);
    EXPECT_EQ(height, 840);

    // The page asked get_settings and got its answer.
    auto shot = wait_for_colour(x, w, 20, 20, kBandConnected, std::chrono::seconds(90));
    ASSERT_TRUE(shot) << "the page did not get its settings\n" << app.stderr_text();
    save_png(*shot, "window-start.png");

    // Switch the language from the page: save_desktop_settings goes through
    // the bridge, the file changes, and the page hears "tabberly://settings".
    std::string before = saved_language(home);
    std::string target = before == "zh-CN" ? "zh-TW" : "zh-CN";
    int button_x = target == "zh-CN" ? 530 : 870;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (saved_language(home) != target && std::chrono::steady_clock::now() < until) {
        x.click(w, button_x, 300);
        for (int i = 0; i < 20 && saved_language(home) != target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(saved_language(home), target);
    shot = wait_for_colour(x, w, 20, 20, kBandUpdated, std::chrono::seconds(60));
    ASSERT_TRUE(shot) << "the page did not receive tabberly://settings";
    save_png(*shot, "window-main.png");

    // Not blank: the page's colours, its text and its buttons are there.
    std::set<std::uint32_t> colours;
    std::map<std::uint32_t, long> counts;
    for (int y = 0; y < shot->height; y += 2)
        for (int px = 0; px < shot->width; px += 2) {
            auto c = shot->at(px, y);
            auto key = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
            colours.insert(key);
            ++counts[key];
        }
    long total = static_cast<long>(shot->width / 2) * (shot->height / 2);
    long most = 0;
    for (const auto& [k, n] : counts) most = std::max(most, n);
    EXPECT_GE(colours.size(), 8u);
    EXPECT_LT(most, total * 95 / 100);
    EXPECT_TRUE(near(shot->at(20, 100), Rgb{0x09, 0x0a, 0x0c}));  // the page's background

    // Closing hides the window; the process runs on (in the tray).
    x.request_close(w);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (x.viewable(w) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(x.viewable(w));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(app.running()) << app.stderr_text();
    EXPECT_TRUE(x.exists(w)) << "the window was destroyed, not hidden";

    int status = app.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << app.stderr_text();
}

}  // namespace
}  // namespace vantrel::app
