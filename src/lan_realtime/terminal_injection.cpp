#include "lan_realtime/terminal_injection.hpp"

#include <cerrno>
#include <map>
#include <mutex>
#include <thread>

#include "lan_realtime/voice_inbox.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/desktop_tools.hpp"
#include "platform/terminal_apps.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::lan_realtime {
namespace {

struct TargetAlias {
    std::string_view text;
    std::string_view app;
};
constexpr TargetAlias kTargetAliases[] = {
    {"code", "Code"},         {"vscode", "Code"},     {"vs code", "Code"},     {"visual studio code", "Code"},
    {"warp", "Warp"},         {"stable", "Warp"},     {"warpterminal", "Warp"}, {"iterm", "iTerm2"},
    {"iterm2", "iTerm2"},     {"iterm.app", "iTerm2"}, {"ghostty", "Ghostty"}, {"cursor", "Cursor"},
    {"claude", "Claude"},     {"claude.app", "Claude"}, {"terminal", "Terminal"}, {"terminal.app", "Terminal"},
    {"antigravity", "Antigravity"},
};

// The X11 side of each application: its window classes as an anchored
// pattern for xdotool (fixed text, never built from input) and the program
// that starts it.
struct LinuxApp {
    std::string_view app;
    std::string_view class_pattern;
    std::string_view program;  // empty: nothing to start
};
constexpr LinuxApp kLinuxApps[] = {
    {"Antigravity", "^Antigravity$", "antigravity"},
    {"Cursor", "^Cursor$", "cursor"},
    {"Code", "^(Code|code-oss|VSCodium)$", "code"},
    {"stable", "^(dev\\.warp\\.Warp|warp-terminal)$", "warp-terminal"},
    {"Warp", "^(dev\\.warp\\.Warp|warp-terminal)$", "warp-terminal"},
    {"Ghostty", "^com\\.mitchellh\\.ghostty$", "ghostty"},
    {"iTerm2", "^iTerm2$", ""},
    {"iTerm", "^iTerm2$", ""},
    {"Terminal",
     "^(gnome-terminal-server|gnome-terminal|org\\.gnome\\.Console|kgx|org\\.gnome\\.Ptyxis|konsole|"
     "org\\.kde\\.konsole|xfce4-terminal|mate-terminal|lxterminal|qterminal|tilix|com\\.gexperts\\.Tilix|"
     "terminator|xterm|uxterm|urxvt|kitty|alacritty|org\\.wezfurlong\\.wezterm|foot|footclient)$",
     "x-terminal-emulator"},
    // The claude command runs in a terminal: its window is found from the
    // process (type_into_agent_window), never started.
    {"Claude", "", ""},
};

// Every name the choice can give is in the table; "Terminal" stands in for
// anything else.
const LinuxApp& linux_app(std::string_view app) {
    const LinuxApp* terminal = nullptr;
    for (const auto& a : kLinuxApps) {
        if (a.app == app) return a;
        if (a.app == "Terminal") terminal = &a;
    }
    return *terminal;
}

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

Error injection_failed(std::string_view app, std::string_view reason) {
    return make_error("AppleScript injection into " + std::string(app) +
                      " failed (check Accessibility permission): " + std::string(reason));
}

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
bool may_start(const std::string& path) {
    const auto now = std::chrono::steady_clock::now();
    auto& started = started_programs();
    auto it = started.find(path);
    if (it != started.end() && now - it->second < std::chrono::minutes(1)) return false;
    started[path] = now;
    return true;
}

// Brings a window of the application to the front, starting it when it has
// none and waiting for its window.
Status bring_to_front(std::string_view app, const InjectionOptions& options) {
    const LinuxApp& target = linux_app(app);
    const std::string pattern(target.class_pattern);
    auto run = platform::activate_window_by_class(pattern);
    if (!run) return make_error("Failed invoking osascript: " + run.error().text());
    if (run->success()) return {};
    // xdotool says nothing when no window matched; anything on stderr is a real failure.
    if (!trimmed(run->err).empty() || run->timed_out) return injection_failed(app, trimmed(run->err));
    if (target.program.empty())
        return injection_failed(app, "no window of " + terminal_activation_name(app) + " and nothing to start");
    const std::string program(target.program);
    auto path = platform::find_program(program);
    if (!path) return injection_failed(app, "no window, and " + program + " could not start: " + util::errno_text(ENOENT));
    if (!may_start(*path))
        return injection_failed(app, "no window of " + terminal_activation_name(app) + ": " + program +
                                         " was started less than a minute ago; open its window");
    if (auto st = platform::start_program_detached(*path); !st)
        return injection_failed(app, "no window, and " + program + " could not start: " + st.error().text());
    const auto until = std::chrono::steady_clock::now() + options.window_wait;
    for (;;) {
        auto again = platform::activate_window_by_class(pattern);
        if (!again) return make_error("Failed invoking osascript: " + again.error().text());
        if (again->success()) return {};
        if (!trimmed(again->err).empty()) return injection_failed(app, trimmed(again->err));
        if (std::chrono::steady_clock::now() >= until)
            return injection_failed(app, "no window of " + terminal_activation_name(app) + " appeared");
        std::this_thread::sleep_for(options.window_poll);
    }
}

// The coding agents a dictation is meant for, by process name.
std::vector<std::string_view> agent_process_names(std::string_view app) {
    if (app == "Claude") return {"claude"};
    if (app == "Antigravity") return {"antigravity"};
    return {"claude", "codex", "antigravity"};
}

std::string names_text(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return out;
}

// Types the text, then Return, into one terminal; the failure names it.
template <class Send, class Enter>
Status type_line(std::string_view terminal, Send send, Enter enter, const InjectionOptions& options) {
    if (auto st = send(); !st) return make_error(std::string(terminal) + " did not take the text: " + st.error().text());
    std::this_thread::sleep_for(options.between_keys);
    if (auto st = enter(); !st) return make_error(std::string(terminal) + " did not take Return: " + st.error().text());
    return {};
}

// What finding the agent's terminal gave: where the text was typed, or why
// no terminal could be addressed.
struct AgentDelivery {
    std::optional<std::string> typed_into;
    std::string why;
};

// Types the text into the terminal of the newest agent process whose
// terminal can be addressed: its tmux pane (by its controlling terminal),
// else its kitty window or WezTerm pane (by the ids they hand their
// children). An agent inside tmux is reached through tmux only, since the
// ids it inherited may be those of another window. The error is a terminal
// that was addressed and refused the text.
Result<AgentDelivery> type_into_agent_terminal(const std::string& text, const std::vector<platform::ProcessEntry>& agents,
                                               const InjectionOptions& options) {
    AgentDelivery d;
    if (agents.empty()) {
        d.why = "no agent process runs";
        return d;
    }
    std::optional<Result<std::vector<platform::TmuxPane>>> panes;
    for (const auto& agent : agents) {
        if (agent.terminal) {
            if (!panes) panes = platform::list_tmux_panes();
            if (*panes) {
                for (const auto& pane : **panes) {
                    if (pane.terminal != *agent.terminal) continue;
                    VANTREL_TRY_STATUS(type_line(
                        "tmux", [&] { return platform::tmux_send_text(pane.id, text); },
                        [&] { return platform::tmux_press_enter(pane.id); }, options));
                    d.typed_into = "tmux";
                    return d;
                }
            }
        }
        if (platform::process_environment_value(agent.pid, "TMUX")) continue;
        // An id that is not a number addresses nothing.
        auto id = [&](const char* name) -> std::optional<std::string> {
            auto v = platform::process_environment_value(agent.pid, name);
            if (!v || v->empty() || v->size() > 18 || v->find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            return v;
        };
        auto kitty_window = id("KITTY_WINDOW_ID");
        auto kitty_socket = platform::process_environment_value(agent.pid, "KITTY_LISTEN_ON");
        if (kitty_window && kitty_socket && kitty_socket->starts_with("unix:")) {
            VANTREL_TRY_STATUS(type_line(
                "kitty", [&] { return platform::kitty_send_text(*kitty_socket, *kitty_window, text); },
                [&] { return platform::kitty_send_text(*kitty_socket, *kitty_window, "\r"); }, options));
            d.typed_into = "kitty";
            return d;
        }
        if (kitty_window && d.why.empty()) d.why = "kitty's remote control is off (set allow_remote_control and listen_on)";
        if (auto pane = id("WEZTERM_PANE")) {
            const std::string socket = platform::process_environment_value(agent.pid, "WEZTERM_UNIX_SOCKET").value_or("");
            VANTREL_TRY_STATUS(type_line(
                "WezTerm", [&] { return platform::wezterm_send_text(socket, *pane, text); },
                [&] { return platform::wezterm_send_text(socket, *pane, "\r"); }, options));
            d.typed_into = "WezTerm";
            return d;
        }
    }
    if (d.why.empty()) d.why = "no tmux pane, kitty or WezTerm window runs the agent";
    return d;
}

// Brings the X window of the agent's terminal to the front: a window of the
// agent's process or of one of its ancestors (the terminal emulator that
// hosts it). Nothing matched: false.
Result<bool> raise_agent_window(const std::vector<platform::ProcessEntry>& agents) {
    for (const auto& agent : agents) {
        std::int64_t pid = agent.pid;
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            auto run = platform::activate_window_by_pid(pid);
            if (!run) return make_error("Failed invoking osascript: " + run.error().text());
            if (run->success()) return true;
            if (!trimmed(run->err).empty()) return injection_failed("Claude", trimmed(run->err));
            auto stat = platform::process_stat(pid);
            if (!stat) break;
            pid = stat->parent;
        }
    }
    return false;
}

// The paste keys and Return in the window just brought to the front.
Result<std::string> paste_and_return(std::string_view app, bool terminal, const InjectionOptions& options) {
    std::this_thread::sleep_for(options.settle);
    VANTREL_TRY_STATUS(key_step(platform::send_paste_keystroke(terminal), app));
    std::this_thread::sleep_for(options.between_keys);
    VANTREL_TRY_STATUS(key_step(platform::send_return_key(), app));
    return app == "stable" ? std::string("Warp (stable)") : std::string(app);
}

constexpr const char* kCopiedNotice = "Dictated text copied: paste it with Ctrl+Shift+V";
}  // namespace

std::string terminal_target_app(std::string_view target) {
    const std::string t = util::ascii_lower(util::trim_unicode(target));
    for (const auto& alias : kTargetAliases)
        if (t == alias.text) return std::string(alias.app);
    return "auto";
}

std::vector<std::string> terminal_app_process_names(std::string_view app) {
    if (app == "Warp" || app == "stable") return {"stable", "Warp"};
    if (app == "Code") return {"Code", "Visual Studio Code"};
    if (app == "iTerm" || app == "iTerm2") return {"iTerm2", "iTerm"};
    for (std::string_view own : {"Cursor", "Claude", "Ghostty", "Terminal", "Antigravity"})
        if (app == own) return {std::string(own)};
    return {};
}

std::string terminal_activation_name(std::string_view app) {
    if (app == "stable") return "Warp";
    if (app == "iTerm2") return "iTerm";
    if (app == "Code") return "Visual Studio Code";
    return std::string(app);
}

TerminalDetection detect_terminal_apps() {
    TerminalDetection seen;
    if (platform::has_x_display()) {
        if (auto front = platform::front_window()) {
            seen.front = platform::canonical_terminal_app_name(front->window_class);
            if (!seen.front) seen.front = platform::canonical_terminal_app_name(front->instance);
            if (!seen.front && front->pid)
                if (auto comm = platform::process_comm(*front->pid))
                    seen.front = platform::canonical_terminal_app_name(*comm);
        }
    }
    for (const auto& name : platform::user_process_names())
        if (auto canonical = platform::canonical_terminal_app_name(name)) seen.running.push_back(std::move(*canonical));
    return seen;
}

std::string choose_terminal_app(const TerminalDetection& seen, std::string_view remembered) {
    if (seen.front) return *seen.front;
    auto runs = [&](std::string_view name) {
        for (const auto& r : seen.running)
            if (util::equals_ignore_ascii_case(r, name)) return true;
        return false;
    };
    if (!remembered.empty()) {
        if (seen.running.empty()) return std::string(remembered);
        auto names = terminal_app_process_names(remembered);
        if (names.empty()) names.emplace_back(remembered);
        for (const auto& n : names)
            if (runs(n)) return std::string(remembered);
    }
    for (auto entry : platform::kTerminalAppNames)
        if (runs(entry)) return std::string(entry);
    return remembered.empty() ? std::string("Terminal") : std::string(remembered);
}

Result<std::string> inject_text_into_terminal(std::string_view text, std::string_view terminal_target,
                                              const InjectionOptions& options) {
    // Held from the clipboard write to the last key, so two pastes never mix.
    std::lock_guard paste(platform::paste_mutex());
    const std::string clean = trimmed(text);
    if (clean.empty()) return make_error("Cannot inject or paste empty voice text");
    const auto session = platform::desktop_session();
    std::string app = terminal_target_app(terminal_target);

    // The clipboard first: a paste needs it, and it keeps the text for a
    // paste by hand. Without a desktop (a console, SSH) there is none.
    std::optional<Error> not_copied;
    if (session != platform::DesktopSession::none) {
        if (auto copied = platform::copy_text_to_pasteboard(clean); !copied) {
            if (session == platform::DesktopSession::x11) return std::move(copied).error();
            not_copied = std::move(copied).error();
        }
    }

    const std::string asked = app;
    if (app == "auto") {
        auto seen = detect_terminal_apps();
        if (seen.front) platform::set_last_terminal_app(*seen.front);
        app = choose_terminal_app(seen, platform::last_terminal_app());
    }

    // The agent's own terminal, where its command-line interface reaches it:
    // on X11 only for the claude command, which has no window of its own.
    std::vector<platform::ProcessEntry> agents;
    std::string why;
    if (app == "Claude" || session != platform::DesktopSession::x11) {
        const auto names = agent_process_names(app == "Claude" ? app : asked);
        agents = platform::find_user_processes(names);
        VANTREL_TRY(AgentDelivery delivery, type_into_agent_terminal(clean, agents, options));
        if (delivery.typed_into) return *delivery.typed_into;
        why = agents.empty() ? "no " + names_text(names) + " process runs" : delivery.why;
    }

    if (session == platform::DesktopSession::none) return injection_failed(app, "no display");
    if (not_copied) return std::move(*not_copied);

    if (app == "Claude" && platform::has_x_display()) {
        // Its terminal's X window (xterm, or any X terminal under Xwayland).
        VANTREL_TRY(bool raised, raise_agent_window(agents));
        if (raised) return paste_and_return("Terminal", true, options);
        if (session == platform::DesktopSession::x11)
            return injection_failed(app, "no terminal of claude can be reached: run it in tmux, kitty or WezTerm");
    } else if (session == platform::DesktopSession::x11) {
        VANTREL_TRY_STATUS(bring_to_front(app, options));
        return paste_and_return(app, platform::is_terminal_emulator(app), options);
    } else if (platform::has_x_display()) {
        // Xwayland sees only X clients: a window of the application that it
        // shows is used, and nothing is started to wait for one it can't.
        auto run = platform::activate_window_by_class(std::string(linux_app(app).class_pattern));
        if (run && run->success()) return paste_and_return(app, platform::is_terminal_emulator(app), options);
        why += "; no X window of " + terminal_activation_name(app);
    }
    // Wayland and nothing that can be addressed: the text waits on the
    // clipboard, and a notice says so (a missing notifier changes nothing).
    (void)platform::show_desktop_notice(kCopiedNotice);
    return make_error(kDictationCopied, "Dictated text copied, not typed: no terminal of the agent can be reached on Wayland (" + why +
                      "); paste it with Ctrl+Shift+V");
}

Result<std::string> voice_inbox_inject_blocking(std::uint64_t seq, std::string_view text,
                                                std::string_view terminal_target, const InjectionOptions& options) {
    (void)save_voice_inbox_entry(seq, text, "");
    return inject_text_into_terminal(text, terminal_target, options);
}

}  // namespace vantrel::lan_realtime
