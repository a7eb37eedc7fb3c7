#include "app/watch/shell_hooks.hpp"

#include "app/desktop_integration.hpp"
#include "app/tray.hpp"

namespace vantrel::app {

ShellHooks desktop_shell_hooks() {
    // Both do nothing headless: the tray entries are absent and the
    // frontmost query needs a display.
    return {tray_status_text, query_frontmost_app, {}, {}};
}

ShellHooks desktop_shell_hooks(platform::WebViewApp& app) {
    ShellHooks hooks = desktop_shell_hooks();
    hooks.main_window_visible = [&app] { return main_window_visible(app); };
    hooks.show_main_window = [&app] { update_main_window(app); };
    return hooks;
}

}  // namespace vantrel::app
