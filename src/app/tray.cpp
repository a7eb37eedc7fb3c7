/*
 * Keeps the tray's texts, check mark and icon in step with the UI language and the clock's state,
 * and turns clicks into actions. Texts are built from a language and a device state, then written
 * to the entries held in AppState slots. The icon is painted from a table of rectangles. Open and
 * quit act on the app directly, while mute reads what to ask for and leaves the blocking change to
 * a pool task.
 */
#include "app/tray.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "app/audio/audio_settings.hpp"
#include "app/desktop_integration.hpp"
#include "runtime/runtime.hpp"
#include "settings/language.hpp"

namespace vantrel::app {
namespace {

enum class Lang { en, zh_cn, zh_tw };

Lang ui_lang(std::string_view language) {
    auto l = settings::normalize_ui_language(language);
    if (l == "zh-CN") return Lang::zh_cn;
    if (l == "zh-TW") return Lang::zh_tw;
    return Lang::en;
}

// The three texts share one type, so the compiler does not notice swapped arguments: the order is
// English, zh-CN, zh-TW.
std::string pick(Lang l, std::string_view en, std::string_view zh_cn, std::string_view zh_tw) {
    switch (l) {
        case Lang::zh_cn: return std::string(zh_cn);
        case Lang::zh_tw: return std::string(zh_tw);
        default: return std::string(en);
    }
}

std::string one_decimal(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

// The shortest decimal that reads back to the same value, never with an
// exponent: 40 for 40.0, 40.5 for 40.5.
std::string shortest(double v) {
    // Without an exponent the largest double has 309 digits before the point, and the tiniest
    // values need somewhat more places after it; 400 bytes hold both.
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (ec != std::errc()) return one_decimal(v);
    return std::string(buf, end);
}

// A rectangle in pixels of the 44-pixel design with its RGBA colour. As both ends count, 6 to 37
// is 32 pixels wide.
struct Area {
    std::uint32_t x0, x1, y0, y1;
    std::uint8_t r, g, b, a;
};

// Later areas paint over earlier ones; ranges include both ends.
constexpr Area kIconAreas[] = {
    {6, 37, 6, 37, 0xFF, 0x55, 0x00, 255},   // outer square (2-pixel frame)
    {8, 35, 8, 35, 0x09, 0x0A, 0x0C, 240},   // body inside the frame
    {11, 32, 11, 16, 0xFF, 0x55, 0x00, 255}, // screen band
    {12, 31, 21, 23, 0xF4, 0xF5, 0xF7, 255}, // light bar
    {16, 27, 26, 28, 0xFF, 0x55, 0x00, 255}, // lower bar
    {17, 22, 31, 33, 0x10, 0xB9, 0x81, 255}, // indicator
};

// Runs the change inside the slot's own with call, so the entry is used only while the slot hands
// it out. An empty slot is skipped.
template <class Slot, class F>
void with_entry(Slot& slot, F&& change) {
    slot.with([&](std::shared_ptr<platform::TrayMenuItem>& item) {
        if (item) change(*item);
    });
}

}  // namespace

// The order of the texts must follow the fields of TrayMenuTexts: status, mute, open, quit.
TrayMenuTexts tray_menu_texts(std::string_view language) {
    Lang l = ui_lang(language);
    return {
        pick(l, "Status: Searching for Vantrel Hardware...", "状态: 正在检测 Vantrel 设备...",
             "狀態: 正在偵測 Vantrel 裝置..."),
        pick(l, "Mute Device", "静音设备", "靜音裝置"),
        pick(l, "Open Console", "打开控制台", "開啟控制台"),
        pick(l, "Quit Vantrel Hub", "退出 Vantrel Hub", "結束 Vantrel Hub"),
    };
}

std::string tray_route_label(transport::DeviceVia via, std::string_view language) {
    switch (via) {
        case transport::DeviceVia::usb: return "USB";
        case transport::DeviceVia::http: return "Wi-Fi";
        case transport::DeviceVia::usb_http: return "USB + Wi-Fi";
        case transport::DeviceVia::none:
        case transport::DeviceVia::unknown: break;
    }
    return pick(ui_lang(language), "Online", "在线", "線上");
}

// Connected over USB with a valid reading of 21.46 degrees and 40.0 percent, the English line is
// "Status: Connected (USB) · 21.5°C 40%". Without a valid reading, ui_state takes the place of
// both numbers.
std::string tray_status_line(const transport::DeviceState& device, std::string_view language) {
    Lang l = ui_lang(language);
    if (!device.connected) return pick(l, "Status: Vantrel Clock Offline", "状态: 未连接 Vantrel 闹钟", "狀態: 未連接 Vantrel 鬧鐘");
    std::string line = pick(l, "Status: Connected (", "状态: 已连接 (", "狀態: 已連接 (");
    line += tray_route_label(device.via, language);
    line += ") \u00B7 ";
    if (device.env_valid) line += one_decimal(device.temp_c) + "°C " + shortest(device.rh_pct) + "%";
    else line += device.ui_state;
    return line;
}

Status set_tray_item_text(platform::TrayMenuItem& item, std::string text) { return item.set_text(std::move(text)); }

void tray_status_text(state::AppState& state, const transport::DeviceState& device, std::string_view language) {
    std::string line = tray_status_line(device, language);
    // One slot at a time; the entry queues the change for the main thread
    // while the slot is held, so changes reach the menu in their order.
    with_entry(state.tray_status_item, [&](platform::TrayMenuItem& item) { (void)set_tray_item_text(item, line); });
    with_entry(state.tray_mute_item, [&](platform::TrayMenuItem& item) { (void)item.set_checked(device.muted); });
}

// Replaces texts only, so a language switch also needs tray_status_text for the status line.
void refresh_tray_menu(state::AppState& state, std::string_view language) {
    auto texts = tray_menu_texts(language);
    with_entry(state.tray_mute_item, [&](platform::TrayMenuItem& item) { (void)set_tray_item_text(item, texts.mute); });
    with_entry(state.tray_open_item, [&](platform::TrayMenuItem& item) { (void)set_tray_item_text(item, texts.open); });
    with_entry(state.tray_quit_item, [&](platform::TrayMenuItem& item) { (void)set_tray_item_text(item, texts.quit); });
}

platform::RgbaImage app_icon_image(std::uint32_t size) {
    platform::RgbaImage image;
    image.width = size;
    image.height = size;
    // All zero bytes make each pixel fully transparent until an area covers it.
    image.rgba.assign(std::size_t{size} * size * 4, 0);
    // An edge at e of the design lands at e * size / 44, to the nearest pixel.
    auto scaled = [size](std::uint32_t e) {
        // Adding half the divisor rounds to nearest: at size 22, edge 11 gives (11 * 22 * 2 + 44)
        // / 88 = 6 for the exact 5.5. The 64-bit product keeps large sizes from wrapping.
        return static_cast<std::uint32_t>((std::uint64_t{e} * size * 2 + kTrayIconSize) / (2 * kTrayIconSize));
    };
    for (const auto& a : kIconAreas) {
        const std::uint32_t x0 = scaled(a.x0), y0 = scaled(a.y0);
        // Adding 1 turns the inclusive end into an exclusive one. The max keeps thin areas
        // visible: at size 4 the light bar's rows 21 to 23 scale to 2 and 2, and the end becomes
        // 3.
        const std::uint32_t x_end = std::max(scaled(a.x1 + 1), x0 + 1), y_end = std::max(scaled(a.y1 + 1), y0 + 1);
        // The size limits matter for tiny icons: at size 1 the indicator starts at row 1, outside
        // the image, and is not drawn.
        for (std::uint32_t y = y0; y < y_end && y < size; ++y) {
            for (std::uint32_t x = x0; x < x_end && x < size; ++x) {
                auto* p = &image.rgba[(std::size_t{y} * size + x) * 4];
                // Pixels are replaced, not blended, so the body's alpha of 240 takes the place of
                // the frame's 255.
                p[0] = a.r;
                p[1] = a.g;
                p[2] = a.b;
                p[3] = a.a;
            }
        }
    }
    return image;
}

platform::RgbaImage tray_icon_image() { return app_icon_image(kTrayIconSize); }

// Volume and mute come from one snapshot, so they belong to the same moment.
TrayMuteRequest tray_mute_request(const state::AppState& state) {
    auto device = state.device_state.snapshot();
    return {device.volume, !device.muted};
}

void set_tray_mute_checked(state::AppState& state, bool muted) {
    with_entry(state.tray_mute_item, [&](platform::TrayMenuItem& item) { (void)item.set_checked(muted); });
}

void tray_mute_task(const platform::EventSink& app, state::AppState& state, TrayMuteRequest request) {
    (void)audio::apply_audio_settings(state, app, request.volume, request.muted, std::nullopt,
                                      /*require_clock=*/false);
}

// An id other than open, quit and mute, such as the status entry's, does nothing.
void on_tray_menu_event(platform::WebViewApp& app, const std::shared_ptr<state::AppState>& state, runtime::Runtime& runtime,
                        std::string_view id) {
    if (id == kTrayOpenId) {
        update_main_window(app);
    } else if (id == kTrayQuitId) {
        app.exit(0);
    } else if (id == kTrayMuteId) {
        // Only what to ask for is read here; the check mark follows from
        // the change itself, applied off the main thread.
        const TrayMuteRequest request = tray_mute_request(*state);
        // Everything is captured by value, and the shared pointer keeps the state alive until the
        // task is done.
        runtime.spawn_blocking([sink = app.event_sink(), state, request] { tray_mute_task(sink, *state, request); });
    }
}

void on_tray_icon_event(platform::WebViewApp& app, const platform::TrayIconEvent& event) {
    using E = platform::TrayIconEvent;
    // A click reports press and release separately; acting on the release alone shows the window
    // once per click.
    if (event.kind == E::Kind::click && event.button == E::Button::left && event.state == E::ButtonState::up)
        update_main_window(app);
}

}  // namespace vantrel::app
