/*
 * Checks the tray menu, its status line, the hiding and showing of the main window, and the drawn
 * icon against a fake framework. Tests built on TrayFixture have setup_app run first, so the menu
 * items kept in the shared state exist before tray_status_text or refresh_tray_menu changes them.
 * Entry texts are then read back through shown(), which runs the queued work before looking. The
 * text, status line and pixel tests need no fixture: they call the function under test and compare
 * its result with a table.
 */
#include "app/tray.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "support/app_fixture.hpp"
#include "media/frame.hpp"
#include "app/desktop_integration.hpp"
#include "app/setup.hpp"

namespace vantrel::app {
namespace {

using vantrel::testing::AppFixture;

// The fixture with the set-up step run on the fake framework.
struct TrayFixture : AppFixture {
    // ASSERT_TRUE returns from its function and cannot be used in a constructor, so a failed
    // set-up is only recorded here and the test body still runs.
    TrayFixture() { EXPECT_TRUE(setup_app(view, {"en-US", "en-US", state, &runtime})); }
    std::shared_ptr<platform::FakeTrayItem> item(std::string_view id) { return view.fake_tray().item(std::string(id)); }
    std::string shown(std::string_view id) {
        // Texts set by the test or by another thread may still be queued; they are applied here
        // before the item is read. item() alone runs nothing.
        view.run_pending();
        return item(id)->shown_text();
    }
};

transport::DeviceState connected(transport::DeviceVia via, bool env_valid, double temp, double rh, std::string ui_state = "") {
    // Starts from the default state so that fields without a parameter, such as muted and volume,
    // keep their defaults. ui_state matters only for cases with env_valid false, where the line
    // shows it in place of the readings.
    auto d = transport::device_state_default();
    d.connected = true;
    d.via = via;
    d.env_valid = env_valid;
    d.temp_c = temp;
    d.rh_pct = rh;
    d.ui_state = std::move(ui_state);
    return d;
}

TEST(TrayMenu, SetupBuildsTheMenuInItsOrderWithItsIds) {
    TrayFixture f;
    const auto& icon = f.view.fake_tray().icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->id, "vantrel-tray");
    EXPECT_EQ(icon->tooltip, "Vantrel Hub v3.0.4");
    EXPECT_FALSE(icon->menu_on_left_click);
    EXPECT_EQ(icon->activate_entry_id, "tray_open");
    struct Entry {
        const char* id;  // nullptr: separator
        const char* text;
        bool enabled;
        bool check;
    };
    // The two separators take up positions as null entries, so status, mute, open and quit sit at
    // 0, 2, 3 and 5. The pointer checks at the end of the test use these positions.
    const Entry expected[] = {
        {"tray_status", "Status: Searching for Vantrel Hardware...", false, false},
        {nullptr, nullptr, false, false},
        {"tray_mute", "Mute Device", true, true},
        {"tray_open", "Open Console", true, false},
        {nullptr, nullptr, false, false},
        {"tray_quit", "Quit Vantrel Hub", true, false},
    };
    // Has to stop the test on a mismatch: the loop runs over the real menu and indexes expected
    // with the same i, so a longer menu would read past the table.
    ASSERT_EQ(icon->menu.size(), std::size(expected));
    for (std::size_t i = 0; i < icon->menu.size(); ++i) {
        const auto& entry = icon->menu[i];
        if (!expected[i].id) {
            EXPECT_EQ(entry, nullptr) << i;
            continue;
        }
        ASSERT_NE(entry, nullptr) << i;
        EXPECT_EQ(entry->id(), expected[i].id);
        EXPECT_EQ(entry->text(), expected[i].text);
        EXPECT_EQ(entry->enabled(), expected[i].enabled) << entry->id();
        EXPECT_EQ(entry->is_check(), expected[i].check) << entry->id();
        EXPECT_FALSE(entry->checked()) << entry->id();
    }
    // Identity, not equal text: the state must hold the very items that are in the menu, or later
    // updates made through the state would change entries nobody sees.
    EXPECT_EQ(f.state->tray_status_item.get(), icon->menu[0]);
    EXPECT_EQ(f.state->tray_mute_item.get(), icon->menu[2]);
    EXPECT_EQ(f.state->tray_open_item.get(), icon->menu[3]);
    EXPECT_EQ(f.state->tray_quit_item.get(), icon->menu[5]);
}

TEST(TrayMenu, TextsInTheThreeLanguages) {
    struct Case {
        const char* language;
        TrayMenuTexts texts;
    };
    const TrayMenuTexts en{"Status: Searching for Vantrel Hardware...", "Mute Device", "Open Console", "Quit Vantrel Hub"};
    // A language without texts of its own, such as ja, gets the English ones, and a region such as
    // en-GB makes no difference. zh_HK, written with an underscore, must still be recognised and
    // gets the same texts as zh-TW, not those of zh-CN.
    const Case cases[] = {
        {"en", en},
        {"en-GB", en},
        {"ja", en},
        {"", en},
        {"zh-CN", {"状态: 正在检测 Vantrel 设备...", "静音设备", "打开控制台", "退出 Vantrel Hub"}},
        {"zh_HK", {"狀態: 正在偵測 Vantrel 裝置...", "靜音裝置", "開啟控制台", "結束 Vantrel Hub"}},
        {"zh-TW", {"狀態: 正在偵測 Vantrel 裝置...", "靜音裝置", "開啟控制台", "結束 Vantrel Hub"}},
    };
    for (const auto& c : cases) {
        auto t = tray_menu_texts(c.language);
        EXPECT_EQ(t.status, c.texts.status) << c.language;
        EXPECT_EQ(t.mute, c.texts.mute) << c.language;
        EXPECT_EQ(t.open, c.texts.open) << c.language;
        EXPECT_EQ(t.quit, c.texts.quit) << c.language;
    }
}

TEST(TrayMenu, StatusLineFollowsTheClock) {
    struct Case {
        transport::DeviceState device;
        const char* language;
        std::string line;
    };
    const auto offline = transport::device_state_default();
    // The temperature is rounded to one decimal (23.46 gives 23.5, 21.04 gives 21.0), while the
    // humidity keeps its own decimals and drops a trailing zero (40.0 gives 40, 40.25 stays). Both
    // unknown and none as the connection read as online. The last case carries 23.0 and 40.0 with
    // env_valid false, so neither number may appear in its line.
    const Case cases[] = {
        {offline, "en", "Status: Vantrel Clock Offline"},
        {offline, "zh-CN", "状态: 未连接 Vantrel 闹钟"},
        {offline, "zh-TW", "狀態: 未連接 Vantrel 鬧鐘"},
        {connected(transport::DeviceVia::http, true, 23.46, 40.0), "en", "Status: Connected (Wi-Fi) · 23.5°C 40%"},
        {connected(transport::DeviceVia::usb, true, -3.0, 55.5), "en", "Status: Connected (USB) · -3.0°C 55.5%"},
        {connected(transport::DeviceVia::usb_http, true, 21.04, 40.25), "zh-CN", "状态: 已连接 (USB + Wi-Fi) · 21.0°C 40.25%"},
        {connected(transport::DeviceVia::unknown, false, 0, 0, "clock"), "en", "Status: Connected (Online) · clock"},
        {connected(transport::DeviceVia::none, false, 0, 0, "pomodoro"), "zh-CN", "状态: 已连接 (在线) · pomodoro"},
        {connected(transport::DeviceVia::unknown, false, 0, 0, "idle"), "zh-TW", "狀態: 已連接 (線上) · idle"},
        {connected(transport::DeviceVia::usb, false, 23.0, 40.0, ""), "ja", "Status: Connected (USB) · "},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_status_line(c.device, c.language), c.line) << c.line;
}

TEST(TrayMenu, StatusTextSetsTheLineAndTheMuteMark) {
    TrayFixture f;
    auto device = connected(transport::DeviceVia::http, true, 23.46, 40.0);
    device.muted = true;
    // The line and the mute mark come from the device passed in, not from the one in the state,
    // which this test never writes.
    tray_status_text(*f.state, device, "en-GB");
    // This call also applies the queued mute mark, so the check on the next line has to come after
    // it.
    EXPECT_EQ(f.shown(kTrayStatusId), "Status: Connected (Wi-Fi) · 23.5°C 40%");
    EXPECT_TRUE(f.item(kTrayMuteId)->shown_checked());
    device.muted = false;
    device.connected = false;
    // join() returns before shown() runs the queued work, so the call must finish on its own
    // thread without waiting for the main one; otherwise the test would hang here.
    std::thread([&] { tray_status_text(*f.state, device, "zh-TW"); }).join();
    EXPECT_EQ(f.shown(kTrayStatusId), "狀態: 未連接 Vantrel 鬧鐘");
    EXPECT_FALSE(f.item(kTrayMuteId)->shown_checked());
    EXPECT_EQ(f.shown(kTrayMuteId), "Mute Device") << "the status step leaves the other texts";
}

TEST(TrayMenu, RefreshChangesTheEntriesButNotTheStatusLine) {
    TrayFixture f;
    refresh_tray_menu(*f.state, "zh-CN");
    EXPECT_EQ(f.shown(kTrayMuteId), "静音设备");
    EXPECT_EQ(f.shown(kTrayOpenId), "打开控制台");
    EXPECT_EQ(f.shown(kTrayQuitId), "退出 Vantrel Hub");
    // Still the text from the set-up. A full change of language therefore takes a tray_status_text
    // call as well as this refresh.
    EXPECT_EQ(f.shown(kTrayStatusId), "Status: Searching for Vantrel Hardware...");
}

TEST(TrayMenu, WithoutATrayTheSetupSucceedsAndTrayCallsDoNothing) {
    // Comes first so that HOME already points at the temporary directory when load_app_state runs,
    // and stays there until the state, the view and the runtime are destroyed.
    testing::TempHome home;
    runtime::Runtime runtime;
    platform::FakeWebView headless({.main_window = false, .tray = false});
    auto state = load_app_state(testing::SilentMdnsPort().settings());
    ASSERT_TRUE(setup_app(headless, {"en", "en-US", state, &runtime}));
    // Null items are the normal state without a tray, and the two tray calls below must accept
    // them. update_main_window has no window to work on here either.
    EXPECT_EQ(state->tray_status_item.get(), nullptr);
    EXPECT_EQ(state->tray_quit_item.get(), nullptr);
    tray_status_text(*state, transport::device_state_default(), "en");
    refresh_tray_menu(*state, "zh-CN");
    update_main_window(headless);
    // The runtime is declared before the view and the state and so is destroyed after them.
    // Shutting it down by hand happens while both still exist.
    runtime.shutdown();
}

TEST(TrayMenu, AFailingEntryEndsTheSetupWithItsError) {
    testing::TempHome home;
    runtime::Runtime runtime;
    platform::FakeWebView view;
    // Has to be set before setup_app, which creates the entries. The error must come back with its
    // text unchanged.
    view.fake_tray().fail_next_create("no tray host");
    auto state = load_app_state(testing::SilentMdnsPort().settings());
    auto st = setup_app(view, {"en", "en-US", state, &runtime});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "no tray host");
    runtime.shutdown();
}

TEST(TrayMenu, MenuEntriesOpenTheWindowAndQuit) {
    TrayFixture f;
    auto window = f.view.fake_window();
    // Minimised and hidden at once, so the open entry has to undo both. The requests are cleared
    // afterwards, so that hiding the window does not count among those compared below.
    window->set_minimized(true);
    ASSERT_TRUE(window->hide());
    window->clear_requests();
    f.view.fake_tray().choose("tray_open");
    // The order is part of the check: the window is restored and shown before it is given the
    // focus.
    EXPECT_EQ(window->requests(), (std::vector<std::string>{"unminimize", "show", "set_focus"}));
    EXPECT_TRUE(window->is_visible());
    EXPECT_FALSE(window->minimized());
    EXPECT_FALSE(f.view.exit_requested());

    f.view.fake_tray().choose("tray_status");
    f.view.fake_tray().choose("something else");
    // Still the three requests from tray_open: neither the status entry nor an unknown id adds one
    // or asks for an exit.
    EXPECT_EQ(window->requests().size(), 3u);
    EXPECT_FALSE(f.view.exit_requested());

    f.view.fake_tray().choose("tray_quit");
    // Compared with 0 instead of tested for truth, because the quit entry asks for an exit with
    // code 0, while the checks above want no exit request at all.
    EXPECT_EQ(f.view.exit_requested(), 0);
}

TEST(TrayMenu, AFailingWindowRequestDoesNotStopTheNextOnes) {
    TrayFixture f;
    f.view.fake_window()->fail_requests(true);
    f.view.fake_tray().choose("tray_open");  // nothing thrown, nothing asked of a gone window
    EXPECT_TRUE(f.view.fake_window()->requests().empty());
}

TEST(TrayMenu, MuteAsksForTheOppositeOfTheClockAtItsVolume) {
    TrayFixture f;
    f.state->device_state.write([](transport::DeviceState& d) {
        d.volume = 35;
        d.muted = false;
    });
    // Built from device_state, not from the check mark: muted false turns into a request for true,
    // and the volume of 35 goes along unchanged. With muted set to true below, the same call asks
    // for false.
    auto request = tray_mute_request(*f.state);
    EXPECT_EQ(request.volume, 35);
    EXPECT_TRUE(request.muted);
    f.state->device_state.write([](transport::DeviceState& d) { d.muted = true; });
    EXPECT_FALSE(tray_mute_request(*f.state).muted);
    // Choosing it leaves the check mark alone: the audio change sets it.
    f.view.fake_tray().choose("tray_mute");
    EXPECT_FALSE(f.item(kTrayMuteId)->shown_checked());
}

TEST(TrayMenu, OnlyAReleasedLeftClickOnTheIconShowsTheWindow) {
    TrayFixture f;
    using E = platform::TrayIconEvent;
    struct Case {
        E event;
        bool shows;
    };
    // Each row that shows nothing differs from the first one in a single field, so a failure
    // points at the condition that was lost.
    const Case cases[] = {
        {{E::Kind::click, E::Button::left, E::ButtonState::up}, true},
        {{E::Kind::click, E::Button::left, E::ButtonState::down}, false},
        {{E::Kind::click, E::Button::right, E::ButtonState::up}, false},
        {{E::Kind::click, E::Button::middle, E::ButtonState::up}, false},
        {{E::Kind::double_click, E::Button::left, E::ButtonState::up}, false},
        {{E::Kind::move, E::Button::left, E::ButtonState::up}, false},
        {{E::Kind::enter, E::Button::left, E::ButtonState::up}, false},
    };
    for (const auto& c : cases) {
        // Without this, the request made by the first row would still be listed and count for the
        // rows after it.
        f.view.fake_window()->clear_requests();
        f.view.fake_tray().icon_event(c.event);
        EXPECT_EQ(!f.view.fake_window()->requests().empty(), c.shows);
    }
}

TEST(MainWindow, ClosingHidesItAndTheTrayBringsItBack) {
    TrayFixture f;
    // Has to run before request_close, since the set-up in the fixture is not what this test
    // relies on for turning a close into a hide.
    configure_shell(f.view, f.runtime, f.state);
    // False means the close was refused: the window is only hidden and the application goes on
    // running.
    EXPECT_FALSE(f.view.request_close());
    auto window = f.view.fake_window();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->is_visible());
    EXPECT_FALSE(f.view.exit_requested());
    f.view.fake_tray().choose("tray_open");
    EXPECT_TRUE(window->is_visible());
    // The same object as before, so closing did not destroy the window and opening did not make a
    // new one.
    EXPECT_EQ(main_window(f.view), window);
}

TEST(TrayIcon, PixelsFollowTheTable) {
    auto icon = tray_icon_image();
    ASSERT_EQ(icon.width, 44u);
    ASSERT_EQ(icon.height, 44u);
    ASSERT_EQ(icon.rgba.size(), 44u * 44u * 4u);
    // Rows follow each other from the top with four bytes per pixel: (5, 20) starts at (20 * 44 +
    // 5) * 4 = 3540. The bytes are widened to int so that a failure prints numbers, not
    // characters.
    auto px = [&](int x, int y) {
        const auto* p = &icon.rgba[(static_cast<std::size_t>(y) * 44 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    using Px = std::array<int, 4>;
    const Px clear{0, 0, 0, 0}, orange{0xFF, 0x55, 0, 255}, body{0x09, 0x0A, 0x0C, 240}, light{0xF4, 0xF5, 0xF7, 255},
        green{0x10, 0xB9, 0x81, 255};
    struct Case {
        int x, y;
        Px colour;
    };
    // The points sit in pairs on both sides of an edge. The square spans 6 to 37 and its frame is
    // two pixels thick, so 6 and 7 are orange and 8 is body. The screen band covers 11 to 32
    // across and 11 to 16 down, which is why (11, 11) is orange while (10, 11) and (11, 17) are
    // body.
    const Case cases[] = {
        {0, 0, clear},     {5, 20, clear},    {38, 20, clear},   {20, 5, clear},    {20, 38, clear},
        {43, 43, clear},   {6, 6, orange},    {37, 37, orange},  {7, 20, orange},   {36, 20, orange},
        {20, 7, orange},   {8, 8, body},      {35, 35, body},    {10, 11, body},    {33, 16, body},
        {11, 11, orange},  {32, 16, orange},  {11, 17, body},    {11, 10, body},    {12, 21, light},
        {31, 23, light},   {11, 22, body},    {32, 22, body},    {16, 26, orange},  {27, 28, orange},
        {15, 27, body},    {28, 27, body},    {17, 31, green},   {22, 33, green},   {23, 32, body},
        {17, 30, body},    {17, 34, body},    {20, 29, body},    {20, 24, body},
    };
    for (const auto& c : cases) EXPECT_EQ(px(c.x, c.y), c.colour) << c.x << "," << c.y;
    // The table samples single points; these counts cover the whole picture and catch a stray or
    // lost orange pixel between them, and anything drawn outside the square.
    int opaque_orange = 0, outside_square_touched = 0;
    for (int y = 0; y < 44; ++y)
        for (int x = 0; x < 44; ++x) {
            if (px(x, y) == orange) ++opaque_orange;
            if ((x < 6 || x > 37 || y < 6 || y > 37) && px(x, y) != clear) ++outside_square_touched;
        }
    // frame 32*32-28*28 = 240, screen band 22*6 = 132, lower bar 12*3 = 36
    EXPECT_EQ(opaque_orange, 240 + 132 + 36);
    EXPECT_EQ(outside_square_touched, 0);
}

// The icon at another size, one letter per pixel: "." clear, "o" orange,
// "b" body, "w" light bar, "g" indicator.
std::vector<std::string> icon_map(const platform::RgbaImage& icon) {
    std::vector<std::string> rows;
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        std::string row;
        for (std::uint32_t x = 0; x < icon.width; ++x) {
            const auto* p = &icon.rgba[(std::size_t{y} * icon.width + x) * 4];
            const std::array<int, 4> c{p[0], p[1], p[2], p[3]};
            // The match is exact in all four channels, so a pixel blended at an edge becomes '?',
            // which the test over all sizes rejects.
            if (c == std::array<int, 4>{0, 0, 0, 0}) row += '.';
            else if (c == std::array<int, 4>{0xFF, 0x55, 0, 255}) row += 'o';
            else if (c == std::array<int, 4>{0x09, 0x0A, 0x0C, 240}) row += 'b';
            else if (c == std::array<int, 4>{0xF4, 0xF5, 0xF7, 255}) row += 'w';
            else if (c == std::array<int, 4>{0x10, 0xB9, 0x81, 255}) row += 'g';
            else row += '?';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(TrayIcon, TheTrayIconIsTheDesignUnscaled) {
    // The 44-pixel icon as it was before the design could be scaled.
    auto icon = tray_icon_image();
    // The checksum covers every byte, also where the pixel table has no point. Any wanted change
    // to the design needs a new value here.
    EXPECT_EQ(media::crc32_hex(media::frame_crc32(icon.rgba)), "20CEFBBC");
    auto drawn = app_icon_image(44);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two buffers of 7744 bytes.
    EXPECT_TRUE(drawn.rgba == icon.rgba);
}

TEST(TrayIcon, SmallSizesKeepEveryArea) {
    // Edges scale by 16/44 and round to the nearest pixel. The square's edges 6 and 38 become 2.18
    // and 13.8, so it fills columns 2 to 13; the screen band's 11 and 33 become 4 and 12, so it
    // fills columns 4 to 11.
    const std::vector<std::string> at16 = {
        "................", "................", "..oooooooooooo..", "..obbbbbbbbbbo..",
        "..oboooooooobo..", "..oboooooooobo..", "..obbbbbbbbbbo..", "..obbbbbbbbbbo..",
        "..obwwwwwwwwbo..", "..obbboooobbbo..", "..obbboooobbbo..", "..obbbggbbbbbo..",
        "..obbbbbbbbbbo..", "..oooooooooooo..", "................", "................",
    };
    // The frame and the indicator, under a pixel thick at this size, keep one row.
    EXPECT_EQ(icon_map(app_icon_image(16)), at16);
}

TEST(TrayIcon, EverySizeFillsItsOwnSquareOnly) {
    // Size 1 is too small for any shape but must still give a full buffer in palette colours, and
    // 45 is one off the design size, where a rounding slip would show.
    for (std::uint32_t size : {1u, 16u, 24u, 32u, 45u, 64u, 256u}) {
        auto icon = app_icon_image(size);
        ASSERT_EQ(icon.width, size);
        ASSERT_EQ(icon.height, size);
        ASSERT_EQ(icon.rgba.size(), std::size_t{size} * size * 4);
        auto map = icon_map(icon);
        // The corners stay clear from 16 pixels on; nothing but the palette.
        for (const auto& row : map) EXPECT_EQ(row.find('?'), std::string::npos) << size;
        if (size >= 16) {
            EXPECT_EQ(map.front().front(), '.') << size;
            EXPECT_EQ(map.back().back(), '.') << size;
            // The frame's corner sits where the design's does, scaled.
            const std::size_t corner = (6 * size * 2 + 44) / 88;
            // corner is 6 * size / 44 rounded to the nearest integer, with half the divisor added
            // before dividing: size 16 gives 236 / 88 = 2, and size 256 gives 3116 / 88 = 35.
            EXPECT_EQ(map[corner][corner], 'o') << size;
        }
    }
}

}  // namespace
}  // namespace vantrel::app
