#include "lan_realtime/terminal_x11.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

#include "lan_realtime/terminal_injection.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {
namespace {

// The X11 side of each editor: its window classes as an anchored pattern
// for xdotool (fixed text, never built from input) and the program that
// starts it. Terminal emulators and "Claude" are reached only through the
// agent's own terminal (its tmux pane, kitty or WezTerm window, X window).
struct LinuxApp {
    std::string_view app;
    std::string_view class_pattern;
    std::string_view program;
};
constexpr LinuxApp kLinuxApps[] = {
    {"Antigravity", "^Antigravity$", "antigravity"},
    {"Cursor", "^Cursor$", "cursor"},
    {"Code", "^(Code|code-oss|VSCodium)$", "code"},
};

const LinuxApp* linux_app(std::string_view app) {
    for (const auto& a : kLinuxApps)
        if (a.app == app) return &a;
    return nullptr;
}

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

// Runs one xdotool step; a failed start or a refusal is the failure text.
Status key_step(const Result<platform::ProcessOutput>& run, std::string_view app) {
    if (!run) return make_error("Failed invoking osascript: " + run.error().text());
    if (!run->success()) return injection_failed(app, trimmed(run->err));
    return {};
}

// When each program was last started for a paste, by path. Read and written
// under the paste mutex.
std::map<std::string, std::chrono::steady_clock::time_point>& started_programs() {
    static std::map<std::string, std::chrono::steady_clock::time_point> started;
    return started;
}

// At most one start of a program a minute: a second dictation while its
// window is still coming (or never comes) starts no second one.
bool may_start(const std::string& path, const InjectionOptions& options) {
    const auto now = options.now ? options.now() : std::chrono::steady_clock::now();
    auto& started = started_programs();
    auto it = started.find(path);
    if (it != started.end() && now - it->second < std::chrono::minutes(1)) return false;
    started[path] = now;
    return true;
}

// The window ids an xdotool search found. It says nothing when no window
// matched; anything on stderr is a real failure.
Result<std::vector<std::string>> found_windows(const Result<platform::ProcessOutput>& run, std::string_view app) {
    if (!run) return make_error("Failed invoking osascript: " + run.error().text());
    if (run->success()) return platform::window_ids(run->out);
    if (!trimmed(run->err).empty() || run->timed_out) return injection_failed(app, trimmed(run->err));
    return std::vector<std::string>();
}

// The ids of the editor's visible windows.
Result<std::vector<std::string>> editor_windows(const LinuxApp& target) {
    return found_windows(platform::search_windows_by_class(std::string(target.class_pattern)), target.app);
}

// The editor's visible windows, starting it when it has none and waiting
// until at least one shows: never empty.
Result<std::vector<std::string>> editor_windows_or_start(const LinuxApp& target, const InjectionOptions& options) {
    const std::string_view app = target.app;
    VANTREL_TRY(std::vector<std::string> windows, editor_windows(target));
    if (!windows.empty()) return windows;
    const std::string program(target.program);
    auto path = platform::find_program(program);
    if (!path) return injection_failed(app, "no window, and " + program + " could not start: " + util::errno_text(ENOENT));
    if (!may_start(*path, options))
        return injection_failed(app, "no window of " + terminal_activation_name(app) + ": " + program +
                                         " was started less than a minute ago; open its window");
    if (auto st = platform::start_program_detached(*path); !st)
        return injection_failed(app, "no window, and " + program + " could not start: " + st.error().text());
    const auto until = std::chrono::steady_clock::now() + options.window_wait;
    for (;;) {
        VANTREL_TRY(windows, editor_windows(target));
        if (!windows.empty()) return windows;
        if (std::chrono::steady_clock::now() >= until)
            return injection_failed(app, "no window of " + terminal_activation_name(app) + " appeared");
        std::this_thread::sleep_for(options.window_poll);
    }
}

// Why an editor with several windows gets no keys: any of them could be
// the one raised, and the paste and Return would land there.
std::string several_windows(std::string_view app, std::size_t count) {
    return std::to_string(count) + " windows of " + terminal_activation_name(app) + " are open";
}

void add_why(std::string& why, const std::string& reason) { why += (why.empty() ? "" : "; ") + reason; }

// The paste keys and Return in the window just brought to the front, with
// the line on the clipboard in place of the dictated text where they
// differ, looking again before each key.
Result<TypingEnd> paste_and_return(std::string_view app, bool terminal, const std::string& copied,
                                   const std::string& line, const platform::ProcessEntry* agent,
                                   const InjectionOptions& options) {
    if (line != copied) VANTREL_TRY_STATUS(platform::copy_text_to_pasteboard(line));
    std::this_thread::sleep_for(options.settle);
    return text_then_return(
        agent, [&] { return keys_taken(key_step(platform::send_paste_keystroke(terminal), app)); },
        [&] { return keys_taken(key_step(platform::send_return_key(), app)); }, options);
}

}  // namespace

std::string pasted_into(std::string_view app) { return app == "stable" ? "Warp (stable)" : std::string(app); }

Result<std::optional<TypingEnd>> type_into_agent_window(std::string_view app, const std::string& copied,
                                                        const std::string& line,
                                                        const std::vector<platform::ProcessEntry>& agents,
                                                        std::string& why, const InjectionOptions& options) {
    for (const auto& agent : agents) {
        if (!platform::in_front_of_terminal(agent)) continue;
        std::int64_t pid = agent.pid;
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            VANTREL_TRY(const std::vector<std::string> windows, found_windows(platform::search_windows_by_pid(pid), app));
            if (windows.size() > 1) {
                why = "the agent's terminal has " + std::to_string(windows.size()) + " windows";
                break;
            }
            if (windows.size() == 1) {
                VANTREL_TRY_STATUS(key_step(platform::activate_window(windows.front()), app));
                VANTREL_TRY(TypingEnd end, paste_and_return(app, true, copied, line, &agent, options));
                return std::optional<TypingEnd>(std::move(end));
            }
            auto stat = platform::process_stat(pid);
            if (!stat) break;
            pid = stat->parent;
        }
    }
    return std::optional<TypingEnd>();
}

Result<std::optional<TypingEnd>> type_into_editor(std::string_view app, platform::DesktopSession session,
                                                  const std::string& copied, const std::string& line, std::string& why,
                                                  const InjectionOptions& options) {
    const LinuxApp* editor = linux_app(app);
    if (!editor) return injection_failed(app, "no window of " + terminal_activation_name(app));
    if (session == platform::DesktopSession::x11) {
        VANTREL_TRY(std::vector<std::string> windows, editor_windows_or_start(*editor, options));
        if (windows.size() > 1) {
            add_why(why, several_windows(app, windows.size()));
            return std::optional<TypingEnd>();
        }
        VANTREL_TRY_STATUS(key_step(platform::activate_window(windows.front()), app));
        VANTREL_TRY(TypingEnd end, paste_and_return(app, false, copied, line, nullptr, options));
        return std::optional<TypingEnd>(std::move(end));
    }
    if (platform::has_x_display()) {
        // Xwayland sees only X clients: a window of the editor that it shows
        // is used, and nothing is started to wait for one it can't. xdotool
        // may be missing or refused there: the clipboard still holds the text.
        auto windows = editor_windows(*editor);
        if (windows && windows->size() == 1) {
            auto raised = platform::activate_window(windows->front());
            if (raised && raised->success()) {
                VANTREL_TRY(TypingEnd end, paste_and_return(app, false, copied, line, nullptr, options));
                return std::optional<TypingEnd>(std::move(end));
            }
            add_why(why, "the X window of " + terminal_activation_name(app) + " did not come to the front");
        } else if (windows && windows->size() > 1) {
            add_why(why, several_windows(app, windows->size()));
        } else {
            add_why(why, "no X window of " + terminal_activation_name(app));
        }
    }
    return std::optional<TypingEnd>();
}

}  // namespace vantrel::lan_realtime
