#pragma once
// Typing dictated text into the terminal or editor where a coding agent runs:
// through the agent's terminal's own interface (tmux, kitty, WezTerm), or by
// the clipboard and the paste keys into the right application's window.
// Blocking (child processes): run on the pool.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::lan_realtime {

// The settings' terminal target, trimmed and lower-cased, as an application
// name of platform::kTerminalAppNames, or "auto" (detect) for anything else.
std::string terminal_target_app(std::string_view target);

// Process names tried for an application: "Warp"/"stable" -> "stable",
// "Warp"; "Code" -> "Code", "Visual Studio Code"; "iTerm"/"iTerm2" ->
// "iTerm2", "iTerm"; the five others their own name; anything else none.
std::vector<std::string> terminal_app_process_names(std::string_view app);

// The name an application is brought up by: "stable" -> "Warp", "iTerm2" ->
// "iTerm", "Code" -> "Visual Studio Code"; others unchanged.
std::string terminal_activation_name(std::string_view app);

// What detection saw: the known application in front (canonical), if any,
// and the canonical names of the known applications running.
struct TerminalDetection {
    std::optional<std::string> front;
    std::vector<std::string> running;
};
// Looks at the window in front and the user's processes.
TerminalDetection detect_terminal_apps();
// The choice for "auto": the one in front; else the remembered one when it
// runs (or nothing runs); else the first of kTerminalAppNames that runs;
// else the remembered one, else "Terminal".
std::string choose_terminal_app(const TerminalDetection& seen, std::string_view remembered);

struct InjectionOptions {
    // How long a started application has to show its window.
    std::chrono::milliseconds window_wait{10'000};
    std::chrono::milliseconds window_poll{200};
    // Before the paste keys, and between them and Return.
    std::chrono::milliseconds settle{150};
    std::chrono::milliseconds between_keys{80};
};

// Types the trimmed text with Return where the coding agent reads it and
// gives the name of what took it. One injection or paste at a time in this
// process. The text goes on the clipboard first (not in a session without a
// desktop). Then:
// - the terminal of the agent's own process (claude, codex, antigravity;
//   only claude for the "claude" target), through its command-line
//   interface: its tmux pane ("tmux"), else its kitty window ("kitty") or
//   WezTerm pane ("WezTerm"); tried on Wayland, without a desktop, and on
//   X11 for "claude" only;
// - on X11 the application's window is brought to the front (started when
//   it has none, at most once a minute per program) and gets the paste keys
//   and Return; "claude" gets the X window of the terminal that hosts it;
// - on Wayland an X window that Xwayland shows is used the same way, but
//   nothing is started; with none, a desktop notice says the text is on the
//   clipboard and the error "Dictated text copied, not typed: ..." (code
//   kDictationCopied) says why.
// Errors: those of copy_text_to_pasteboard, "Failed invoking osascript:
// <reason>" (xdotool can't start), "AppleScript injection into <app> failed
// (check Accessibility permission): <reason>", "<terminal> did not take the
// text: <reason>" (an addressed terminal refused it).
Result<std::string> inject_text_into_terminal(std::string_view text, std::string_view terminal_target,
                                              const InjectionOptions& options = {});

// The code of the error that says the text waits on the clipboard.
inline constexpr std::string_view kDictationCopied = "dictation_copied";

// The terminal bridge's step: saves the text in the voice inbox under `seq`
// (a failure there is ignored), then injects it.
Result<std::string> voice_inbox_inject_blocking(std::uint64_t seq, std::string_view text,
                                                std::string_view terminal_target,
                                                const InjectionOptions& options = {});

}  // namespace vantrel::lan_realtime
