#pragma once
// The tray: its menu texts in the three UI languages, the status line that
// follows the clock, the icon, and what choosing an entry or clicking the
// icon does. Entry changes may come from any thread; the entries themselves
// take them to the main thread without waiting.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "state/app_state.hpp"
#include "platform/tray.hpp"
#include "platform/web_view.hpp"
#include "transport/link/device_state.hpp"
#include "util/result.hpp"

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app {

inline constexpr std::string_view kTrayIconId = "vantrel-tray";
inline constexpr std::string_view kTrayTooltip = "Vantrel Hub v3.0.4";
inline constexpr std::string_view kTrayStatusId = "tray_status";
inline constexpr std::string_view kTrayMuteId = "tray_mute";
inline constexpr std::string_view kTrayOpenId = "tray_open";
inline constexpr std::string_view kTrayQuitId = "tray_quit";
inline constexpr std::uint32_t kTrayIconSize = 44;

struct TrayMenuTexts {
    std::string status;  // the searching line shown until the first probe
    std::string mute;
    std::string open;
    std::string quit;
};

// By the UI language after normalize_ui_language: "zh-CN", "zh-TW", else English.
TrayMenuTexts tray_menu_texts(std::string_view language);

// "USB", "Wi-Fi", "USB + Wi-Fi", else "Online" / "在线" / "線上".
std::string tray_route_label(transport::DeviceVia via, std::string_view language);

// The status line for a clock state: offline, connected with temperature
// (one decimal) and humidity (shortest form), or connected with the clock's
// screen state.
std::string tray_status_line(const transport::DeviceState& device, std::string_view language);

// Sets the status line for `device` and the mute check mark to its `muted`.
// Entries not built yet (no tray) are skipped.
void tray_status_text(state::AppState& state, const transport::DeviceState& device, std::string_view language);

// Sets the texts of the mute, open and quit entries; the status line stays.
void refresh_tray_menu(state::AppState& state, std::string_view language);

// Sets the text of one plain entry.
Status set_tray_item_text(platform::TrayMenuItem& item, std::string text);

// The icon drawn at size x size on a transparent background: each area of
// the 44-pixel design scaled, its edges rounded to whole pixels and at least
// one pixel across. At 44 it is the design itself.
platform::RgbaImage app_icon_image(std::uint32_t size);

// The 44 x 44 icon.
platform::RgbaImage tray_icon_image();

// What a mute chosen from the tray asks for: the opposite of the clock's
// `muted`, at its current volume.
struct TrayMuteRequest {
    std::uint8_t volume = 0;
    bool muted = false;
};
TrayMuteRequest tray_mute_request(const state::AppState& state);

// Sets the mute entry's check mark; nothing before the tray exists.
void set_tray_mute_checked(state::AppState& state, bool muted);

// Applies a mute chosen from the tray (blocking; run it on the pool): the
// clock is not required, so the local change always happens and the clock is
// told only when it is connected. The result is dropped.
void tray_mute_task(const platform::EventSink& app, state::AppState& state, TrayMuteRequest request);

// The menu handler (main thread). The mute entry starts tray_mute_task on the
// runtime's pool and returns at once.
void on_tray_menu_event(platform::WebViewApp& app, const std::shared_ptr<state::AppState>& state, runtime::Runtime& runtime,
                        std::string_view id);
// The icon handler (main thread): a released left click shows the window.
void on_tray_icon_event(platform::WebViewApp& app, const platform::TrayIconEvent& event);

}  // namespace vantrel::app
