#pragma once
// The terminals and editors that dictated text is pasted into, by name, and
// the one that was last seen in front.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

// In preference order. "stable" is the process name of the Warp terminal,
// "iTerm" that of iTerm2 and "Code" that of Visual Studio Code.
inline constexpr std::array<std::string_view, 10> kTerminalAppNames = {
    "Antigravity", "Cursor", "Code", "stable", "Warp", "Ghostty", "iTerm2", "iTerm", "Terminal", "Claude",
};

// The entry of kTerminalAppNames that the name (trimmed) equals, ignoring
// ASCII case; on Linux also the entry a window class of one of these
// applications stands for ("code" and "VSCodium" are "Code",
// "gnome-terminal-server" and the other terminal emulators are "Terminal").
// Nothing for any other name.
std::optional<std::string> canonical_terminal_app_name(std::string_view name);

// Whether that canonical name is a terminal emulator (it pastes with
// Ctrl+Shift+V) rather than an editor.
bool is_terminal_emulator(std::string_view canonical_name);

// The canonical name of the terminal or editor last seen in front; empty at
// start. Process-wide, behind its own mutex.
std::string last_terminal_app();
void set_last_terminal_app(std::string canonical_name);

}  // namespace vantrel::platform
