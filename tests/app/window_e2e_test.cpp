// vantrel-desktop with its window, on a private Xvfb display and session bus:
// the window comes up at its size with the embedded web interface, closing
// the window keeps the process, and the window is not blank; with the test
// page in place of the interface, the page reaches the backend through the
// web view's bridge in both directions.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/tray_activation.hpp"
#include "support/window_process.hpp"
#include "platform/env.hpp"
#include "window/png_image.hpp"
#include "support/lsan_desktop.hpp"
#include "support/eventually.hpp"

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
    auto png = window::encode_png(image);
    if (!png) return;
    std::filesystem::create_directories(screenshot_dir());
    write_file(screenshot_dir() / name, *png);
}

// The desktop libraries' own leaks are not ours: the program of the test
// build runs with the sanitizers and these suppressions.
std::vector<std::string> child_env(const TempHome& home) {
    write_file(home.path() / "lsan.supp", __lsan_default_suppressions());
    return {"LSAN_OPTIONS=suppressions=" + (home.path() / "lsan.supp").string(), "NO_AT_BRIDGE=1"};
}

// Closing hides the window; the process runs on (in the tray) until SIGTERM,
// which ends it with 0.
void close_hides_and_term_quits(XClient& x, Window w, WindowProcess& app) {
    x.request_close(w);
    EXPECT_TRUE(testing::eventually([&] { return !x.viewable(w); }, std::chrono::seconds(30)));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(app.running()) << app.stderr_text();
    EXPECT_TRUE(x.exists(w)) << "the window was destroyed, not hidden";

    int status = app.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << app.stderr_text();
}

// The value of `key` in the menu entry's [Desktop Entry] group.
std::string desktop_entry_value(const std::string& key) {
    std::istringstream in(read_file(VANTREL_DESKTOP_ENTRY));
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// Clicks the test page's other Chinese until the saved language is it (the
// call went through the bridge).
bool switch_language_from_the_page(XClient& x, Window w, const TempHome& home) {
    std::string before = saved_language(home);
    std::string target = before == "zh-CN" ? "zh-TW" : "zh-CN";
    int button_x = target == "zh-CN" ? 530 : 870;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (saved_language(home) != target && std::chrono::steady_clock::now() < until) {
        x.click(w, button_x, 300);
        for (int i = 0; i < 20 && saved_language(home) != target; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return saved_language(home) == target;
}

TEST(WindowApp, ShowsTheEmbeddedInterfaceAndHidesOnClose) {
    PrivateSession session;
    ASSERT_TRUE(session.ok()) << "Xvfb or dbus-daemon did not start";
    TempHome home;
    // The icons this build drew, as an installed theme would offer them.
    auto env = child_env(home);
    if (auto dir = platform::env_var("VANTREL_TEST_BINARY_DIR")) env.push_back("XDG_DATA_DIRS=" + *dir + ":/usr/share");
    WindowProcess app(home, session, env);
    ASSERT_GT(app.pid(), 0);

    XClient x(session.display());
    ASSERT_TRUE(x.ok());
    Window w{};
    ASSERT_TRUE(x.wait_for_window("Vantrel Hub", w, std::chrono::seconds(90))) << app.stderr_text();
    int wx = 0, wy = 0, width = 0, height = 0;
    ASSERT_TRUE(x.geometry(w, wx, wy, width, height));
    EXPECT_EQ(width, 1240);
    EXPECT_EQ(height, 840);

    // Docks match the window to the menu entry by its class, and show the
    // icon the window names.
    const std::string entry_class = desktop_entry_value("StartupWMClass");
    EXPECT_FALSE(entry_class.empty());
    auto wm_class = x.wm_class(w);
    ASSERT_TRUE(wm_class);
    EXPECT_EQ(wm_class->second, entry_class) << "WM_CLASS is \"" << wm_class->first << "\", \"" << wm_class->second << "\"";
    auto icons = x.icon_sizes(w);
    EXPECT_NE(std::find(icons.begin(), icons.end(), std::make_pair(48L, 48L)), icons.end())
        << "no 48-pixel picture in _NET_WM_ICON (" << icons.size() << " pictures)";

    auto shot = wait_for_drawn_page(x, w, std::chrono::seconds(120));
    ASSERT_TRUE(shot) << "the web interface was not drawn\n" << app.stderr_text();
    save_png(*shot, "window-interface.png");

    close_hides_and_term_quits(x, w, app);
}

TEST(WindowApp, ThePageTalksToTheBackendThroughTheView) {
    PrivateSession session;
    ASSERT_TRUE(session.ok()) << "Xvfb or dbus-daemon did not start";
    TempHome home;
    WindowProcess app(home, session, child_env(home), test_page_binary());
    ASSERT_GT(app.pid(), 0);

    XClient x(session.display());
    ASSERT_TRUE(x.ok());
    Window w{};
    ASSERT_TRUE(x.wait_for_window("Vantrel Hub", w, std::chrono::seconds(90))) << app.stderr_text();
    // The page asked get_settings and got its answer.
    auto shot = wait_for_colour(x, w, 20, 20, kBandConnected, std::chrono::seconds(90));
    ASSERT_TRUE(shot) << "the page did not get its settings\n" << app.stderr_text();
    save_png(*shot, "window-test-page.png");

    // Switch the language from the page: save_desktop_settings goes through
    // the bridge, the file changes, and the page hears "tabberly://settings".
    ASSERT_TRUE(switch_language_from_the_page(x, w, home));
    shot = wait_for_colour(x, w, 20, 20, kBandUpdated, std::chrono::seconds(60));
    ASSERT_TRUE(shot) << "the page did not receive tabberly://settings";
    save_png(*shot, "window-test-page-event.png");

    // Not blank: the page's colours, its text and its buttons are there.
    EXPECT_TRUE(looks_drawn(*shot));
    EXPECT_TRUE(near(shot->at(20, 100), Rgb{0x09, 0x0a, 0x0c}));  // the page's background

    close_hides_and_term_quits(x, w, app);
}

// Closed to the tray past the hidden delay, the window's web view goes with
// WebKit's processes; the tray icon brings the window back with a new page
// that calls the backend through the same bridge.
TEST(WindowApp, TheHiddenViewIsDroppedAndTheTrayBringsThePageBack) {
    PrivateSession session;
    ASSERT_TRUE(session.ok()) << "Xvfb or dbus-daemon did not start";
    TempHome home;
    auto env = child_env(home);
    env.push_back("VANTREL_HIDDEN_VIEW_SECONDS=1");
    WindowProcess app(home, session, env, test_page_binary());
    ASSERT_GT(app.pid(), 0);

    XClient x(session.display());
    ASSERT_TRUE(x.ok());
    Window w{};
    ASSERT_TRUE(x.wait_for_window("Vantrel Hub", w, std::chrono::seconds(90))) << app.stderr_text();
    ASSERT_TRUE(wait_for_colour(x, w, 20, 20, kBandConnected, std::chrono::seconds(90))) << app.stderr_text();
    EXPECT_GT(webkit_processes(app.pid()), 0);

    x.request_close(w);
    ASSERT_TRUE(testing::eventually([&] { return !x.viewable(w); }, std::chrono::seconds(30)));
    ASSERT_TRUE(testing::eventually([&] { return webkit_processes(app.pid()) == 0; }, std::chrono::seconds(90),
                                    std::chrono::milliseconds(100)))
        << "the hidden window's web and network processes did not end";
    ASSERT_TRUE(app.running()) << app.stderr_text();

    const std::string name = bus_name_of(session.bus_address(), app.pid());
    ASSERT_FALSE(name.empty()) << "the program is not on the session bus";
    ASSERT_TRUE(activate_tray_icon(session.bus_address(), name));
    ASSERT_TRUE(testing::eventually([&] { return x.viewable(w); }, std::chrono::seconds(30)));
    // The new page asked get_settings and got its answer, and its calls
    // reach the backend.
    ASSERT_TRUE(wait_for_colour(x, w, 20, 20, kBandConnected, std::chrono::seconds(90)))
        << "the page did not come back\n" << app.stderr_text();
    ASSERT_TRUE(switch_language_from_the_page(x, w, home));
    EXPECT_TRUE(wait_for_colour(x, w, 20, 20, kBandUpdated, std::chrono::seconds(60)));

    int status = app.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << app.stderr_text();
}

}  // namespace
}  // namespace vantrel::app
