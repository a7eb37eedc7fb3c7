/*
 * Ties the app to the desktop around it: text is pasted into the window in front, the terminal or
 * editor seen there is noted, the main window is raised and output folders are opened. Pasting and
 * the front query ask the same platform call and share one rule for naming a window. The query is
 * built for frequent calls: one atomic bars overlapping runs, the other remembers the window last
 * asked about.
 */
#include "app/desktop_integration.hpp"

#include <atomic>
#include <mutex>

#include "app/app_config.hpp"
#include "platform/desktop_tools.hpp"
#include "platform/terminal_apps.hpp"
#include "platform/x_active_window.hpp"
#include "settings/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::app {
namespace {

std::atomic<bool> g_front_query_running{false};
// The X window the tools last asked about (0: none yet).
std::atomic<std::uint32_t> g_front_window_asked{0};

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

// The window class decides; the instance is tried only when the class is no known name. Empty when
// neither is known.
std::optional<std::string> canonical_front_app(const platform::FrontWindow& front) {
    if (auto name = platform::canonical_terminal_app_name(front.window_class)) return name;
    return platform::canonical_terminal_app_name(front.instance);
}

}  // namespace

Result<std::string> paste_into_frontmost_app(std::string_view text) {
    // Another paste's clipboard write must not land between ours and our keys.
    std::lock_guard paste(platform::paste_mutex());
    if (auto copied = platform::copy_text_to_pasteboard(text); !copied) return std::move(copied).error();
    std::string name;
    bool terminal = false;
    // An unknown front window is no error: the keys are still sent, with terminal false.
    if (auto front = platform::front_window()) {
        name = trimmed(front->window_class.empty() ? front->instance : front->window_class);
        auto canonical = canonical_front_app(*front);
        // A known name is not enough: a known editor is no terminal emulator and leaves this
        // false.
        terminal = canonical && platform::is_terminal_emulator(*canonical);
    }
    auto keys = platform::send_paste_keystroke(terminal);
    if (!keys) return make_error("Failed invoking osascript: " + keys.error().text());
    if (!keys->success())
        return make_error("AppleScript frontmost cursor paste failed (check Accessibility permission): " +
                          trimmed(keys->err));
    return name.empty() ? std::string("frontmost-app") : name;
}

void query_frontmost_app() {
    if (!platform::has_x_display()) return;
    // exchange sets the flag and gives its old value in one step. Of two callers arriving
    // together, one sees false and goes on and the other sees true and leaves; a separate load and
    // store could let both through.
    if (g_front_query_running.exchange(true)) return;
    // Clears the flag on every way out below; a return that missed it would block all later
    // queries. It is made only after the flag was won, so a caller turned away above cannot clear
    // it for the one still running.
    struct Done {
        ~Done() { g_front_query_running.store(false); }
    } done;
    // The tools run only when another window came to the front: most ticks
    // see the same one, and no window at all needs no question.
    const auto active = platform::active_x_window();
    // The remembered id stays, so the same window coming back to the front is not asked about
    // again.
    if (active.state == platform::ActiveXWindow::State::none) return;
    if (active.state == platform::ActiveXWindow::State::window) {
        // Going from window 7 to 9, exchange gives 7 and the query goes on; on the next tick it
        // gives 9 and ends here.
        if (g_front_window_asked.exchange(active.id) == active.id) return;
    } else {
        // There is no id to compare, so the query goes on each time, and the next window with an
        // id counts as new.
        g_front_window_asked.store(0);
    }
    auto front = platform::front_window();
    if (!front) {
        g_front_window_asked.store(0);  // ask again next time
        return;
    }
    // A window that is no known terminal or editor leaves the last one noted in place.
    if (auto canonical = canonical_front_app(*front)) platform::set_last_terminal_app(*canonical);
}

std::shared_ptr<platform::AppWindow> main_window(platform::WebViewApp& app) { return app.window(kMainWindowLabel); }

bool main_window_visible(platform::WebViewApp& app) { return app.page_visible(kMainWindowLabel); }

void update_main_window(platform::WebViewApp& app) {
    auto window = main_window(app);
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->set_focus();
}

Result<std::filesystem::path> output_dir_for_kind(std::string_view kind) {
    std::string k = util::ascii_lower(util::trim_unicode(kind));
    if (k == "recordings" || k == "wav") return settings::recordings_dir();
    if (k == "minutes" || k == "md") return settings::minutes_dir();
    return make_error("不支持的目录类型: " + k);
}

Result<std::filesystem::path> open_output_dir(std::string_view kind) {
    // An unknown kind leaves here, before any folder is created.
    VANTREL_TRY(std::filesystem::path dir, output_dir_for_kind(kind));
    // Private like the rest of the data directory (recordings are the user's voice).
    if (auto st = util::ensure_private_dir(dir); !st)
        return make_error("创建目录 " + dir.string() + " 失败: " + st.error().text());
    if (auto st = platform::open_with_default_app(dir.string()); !st)
        return make_error("打开 Finder 失败: " + st.error().text());
    return dir;
}

}  // namespace vantrel::app
