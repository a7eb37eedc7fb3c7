/*
 * Turns a raw application name or window class into one canonical name and remembers one such name
 * for the process. The trimmed input is compared with kTerminalAppNames first, and only then is
 * its lower-cased form looked up among the Linux classes. The remembered name has its own mutex
 * and is stored exactly as given, so canonicalising it is left to the caller.
 */
#include "platform/terminal_apps.hpp"

#include <mutex>

#include "util/text.hpp"

namespace vantrel::platform {
namespace {

struct LinuxAlias {
    // Must be written in lower case: the lookup lowers its input and then compares exactly.
    std::string_view window_class;  // lower case
    std::string_view canonical;
};

// Window classes (WM_CLASS instance or class, lower-cased) of the same
// applications on Linux. Terminal emulators of the desktop stand for
// "Terminal"; Warp's classes stand for its process name "stable".
constexpr LinuxAlias kLinuxAliases[] = {
    {"code-oss", "Code"},
    {"vscodium", "Code"},
    {"code - oss", "Code"},
    {"dev.warp.warp", "stable"},
    {"warp-terminal", "stable"},
    {"com.mitchellh.ghostty", "Ghostty"},
    {"gnome-terminal", "Terminal"},
    {"gnome-terminal-server", "Terminal"},
    {"org.gnome.terminal", "Terminal"},
    {"org.gnome.console", "Terminal"},
    {"kgx", "Terminal"},
    {"org.gnome.ptyxis", "Terminal"},
    {"konsole", "Terminal"},
    {"org.kde.konsole", "Terminal"},
    {"xfce4-terminal", "Terminal"},
    {"mate-terminal", "Terminal"},
    {"lxterminal", "Terminal"},
    {"qterminal", "Terminal"},
    {"tilix", "Terminal"},
    {"com.gexperts.tilix", "Terminal"},
    {"terminator", "Terminal"},
    {"xterm", "Terminal"},
    {"uxterm", "Terminal"},
    {"urxvt", "Terminal"},
    {"rxvt", "Terminal"},
    {"kitty", "Terminal"},
    {"alacritty", "Terminal"},
    {"org.wezfurlong.wezterm", "Terminal"},
    {"wezterm", "Terminal"},
    {"foot", "Terminal"},
    {"footclient", "Terminal"},
    {"sakura", "Terminal"},
    {"terminology", "Terminal"},
    {"guake", "Terminal"},
    {"yakuake", "Terminal"},
    {"tilda", "Terminal"},
    {"st-256color", "Terminal"},
    {"deepin-terminal", "Terminal"},
    {"io.elementary.terminal", "Terminal"},
};

std::mutex g_last_mutex;
std::string g_last_terminal_app;

}  // namespace

std::optional<std::string> canonical_terminal_app_name(std::string_view name) {
    auto trimmed = util::trim_unicode(name);
    for (auto entry : kTerminalAppNames)
        if (util::equals_ignore_ascii_case(trimmed, entry)) return std::string(entry);
    // For example " VSCodium " is trimmed, equals no canonical name, becomes "vscodium" here and
    // gives "Code".
    auto lower = util::ascii_lower(trimmed);
    for (const auto& alias : kLinuxAliases)
        if (lower == alias.window_class) return std::string(alias.canonical);
    return std::nullopt;
}

// Compares exactly, so it needs the canonical spelling: "Terminal" is true, while "terminal",
// "Code" and an empty name are false.
bool is_terminal_emulator(std::string_view canonical_name) {
    for (std::string_view t : {"stable", "Warp", "Ghostty", "iTerm2", "iTerm", "Terminal"})
        if (canonical_name == t) return true;
    return false;
}

// Returns a copy made under the lock, so a later set cannot change what the caller holds.
std::string last_terminal_app() {
    std::lock_guard lock(g_last_mutex);
    return g_last_terminal_app;
}

void set_last_terminal_app(std::string canonical_name) {
    std::lock_guard lock(g_last_mutex);
    g_last_terminal_app = std::move(canonical_name);
}

}  // namespace vantrel::platform
