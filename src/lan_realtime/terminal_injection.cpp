#include "lan_realtime/terminal_injection.hpp"

#include <mutex>
#include <thread>

#include "lan_realtime/voice_inbox.hpp"
#include "platform/desktop_tools.hpp"
#include "platform/terminal_apps.hpp"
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
    {"Claude", "^Claude$", ""},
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
    if (auto st = platform::start_program_detached(std::string(target.program)); !st)
        return injection_failed(app, "no window, and " + std::string(target.program) +
                                         " could not start: " + st.error().text());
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
    if (auto copied = platform::copy_text_to_pasteboard(text); !copied) return std::move(copied).error();

    std::string app = terminal_target_app(terminal_target);
    if (app == "auto") {
        auto seen = detect_terminal_apps();
        if (seen.front) platform::set_last_terminal_app(*seen.front);
        app = choose_terminal_app(seen, platform::last_terminal_app());
    }
    if (!platform::has_x_display()) return injection_failed(app, "no display");

    VANTREL_TRY_STATUS(bring_to_front(app, options));
    std::this_thread::sleep_for(options.settle);
    VANTREL_TRY_STATUS(key_step(platform::send_paste_keystroke(platform::is_terminal_emulator(app)), app));
    std::this_thread::sleep_for(options.between_keys);
    VANTREL_TRY_STATUS(key_step(platform::send_return_key(), app));
    return app == "stable" ? std::string("Warp (stable)") : app;
}

Result<std::string> voice_inbox_inject_blocking(std::uint64_t seq, std::string_view text,
                                                std::string_view terminal_target, const InjectionOptions& options) {
    (void)save_voice_inbox_entry(seq, text, "");
    return inject_text_into_terminal(text, terminal_target, options);
}

}  // namespace vantrel::lan_realtime
