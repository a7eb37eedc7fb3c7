#pragma once
// What the watch loop and the refresh command ask of the desktop shell: the
// tray's status line and a note of the application in front. Each is a plain
// function object so the loop can run, and be tested, without a tray or a
// display; an empty one does nothing.
#include <functional>
#include <string_view>

#include "platform/web_view.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app {

struct ShellHooks {
    // Sets the tray's status line (and mute mark) for a freshly probed state.
    std::function<void(state::AppState&, const transport::DeviceState&, std::string_view language)> tray_status_text;
    // Notes the application in front; blocking, run on the pool.
    std::function<void()> query_frontmost_app;
    // Whether the user can see the main window's page; empty: never.
    std::function<bool()> main_window_visible;
    // Brings the main window forward; empty: nothing (headless).
    std::function<void()> show_main_window;
};

// The shell's own: without a tray or a display both do nothing, and the
// main window is never visible.
ShellHooks desktop_shell_hooks();
// The same with the main window of `app`, which must outlive the hooks.
ShellHooks desktop_shell_hooks(platform::WebViewApp& app);

}  // namespace vantrel::app
