#pragma once
// Typing dictated text into the terminal or editor where a coding agent runs:
// through the agent's terminal's own interface (tmux, kitty, WezTerm), or by
// the clipboard and the paste keys into the right application's window.
// Each way has a file of its own: terminal_tmux, terminal_kitty_wezterm,
// terminal_x11 (the agent's X window and the editors); terminal_typing holds
// the look before each key they share, terminal_text the text's rules.
// Blocking (child processes): run on the pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lan_realtime/terminal_text.hpp"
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

// The keys a typing sends, each after its own last look.
enum class KeyStep { text, enter };

struct InjectionOptions {
    // How long a started application has to show its window.
    std::chrono::milliseconds window_wait{10'000};
    std::chrono::milliseconds window_poll{200};
    // Before the paste keys, and between them and Return.
    std::chrono::milliseconds settle{150};
    std::chrono::milliseconds between_keys{80};
    // Whether whoever asked has given up (its voice turn was aborted, its
    // session ended): looked at before anything is saved or copied and again
    // before each keystroke. Empty: never.
    std::function<bool()> abandoned;
    // The clock of the one-start-a-minute rule; empty: the steady clock.
    std::function<std::chrono::steady_clock::time_point()> now;
    // Called after each last look, as the keys it allowed go out; tests
    // stop the agent there. Empty: nothing.
    std::function<void(KeyStep)> before_keys;
};

// The longest line typed, in bytes of UTF-8; a longer one stays on the
// clipboard.
inline constexpr std::size_t kLongestTypedLine = 32 * 1024;

// Types the text, as one line (one_line_for_typing), with Return where the
// coding agent reads it, and gives the name of what took it. One injection
// or paste at a time in this process. The text (text_for_clipboard) goes on
// the clipboard first (not in a session without a desktop). A line longer
// than kLongestTypedLine is not typed. Then:
// - the terminal of the agent's own process (claude, codex, antigravity;
//   only claude for the "claude" target), through its command-line
//   interface, with the terminal's variables and descriptors read from the
//   agent or, where it hides them (not dumpable), from the shell that
//   started it in its session (platform::terminal_witness): its tmux pane
//   on the server its TMUX names ("tmux"; the pane
//   whose first process leads the agent's session and whose terminal is the
//   agent's own device, typed into only while tmux's own look in the same
//   command sees the pane there, unsynchronized, in no mode, taking input,
//   and the program listed in front still there), else its kitty window
//   ("kitty") or WezTerm pane ("WezTerm", on the agent's own device, from
//   whose server the agent descends) once that terminal, listening as this
//   user, confirms it hosts the agent; tried for a terminal emulator or
//   "claude" in every session, and for an editor on Wayland and without a
//   desktop;
// - for a terminal emulator or "claude", the X window of the agent's
//   terminal when exactly one window belongs to it; a terminal emulator is
//   never pasted into by its window class nor started, since a shell may
//   be what reads there;
// - an editor on X11 whose visible windows are exactly one: that window is
//   brought to the front and gets the paste keys and Return (the editor is
//   started when it has none, at most once a minute per program, and its
//   window waited for); on Wayland the one X window of it that Xwayland
//   shows is used the same way. With several, any could take the keys, so
//   none does.
// Only an agent in front of its terminal gets keys: alive, not stopped and
// in its terminal's foreground process group, looked at again before each
// key (and by tmux itself in the command that sends them). Otherwise, or
// where nothing can be addressed, a desktop notice says the text is on the
// clipboard and the error (code kDictationCopied) says why: "the agent is
// not in front of its terminal (stopped or in the background): the text is
// on the clipboard", or "Dictated text copied, not typed: <why>; paste it
// with Ctrl+Shift+V", where <why> is "no terminal of the agent can be
// reached (...)", where the agent's terminal cannot be read "the agent's
// terminal cannot be read: ...", "tmux copies keys to every pane of this
// window", "tmux's pane is in copy mode" (or another of tmux's modes),
// "tmux's pane does not take input", "tmux's pane closed", or that tmux could
// not see the agent stop (a name in front that cannot be written into its
// look, or the name of the shell behind the agent, with how to get typing
// back). When the text went out and Return did not, a notice and the error
// (code kDictationNoReturn) say so: "typed, but the agent left the front
// before Return: the line may still be on the terminal; the text is also on
// the clipboard" (or what else withheld it: tmux's pane went into a mode,
// stopped taking input, closed; or "Return was not sent (<the terminal's
// refusal>)"); where a shell that started the agent took the terminal, "...
// and <shell> took the terminal: the line may be on its prompt line, so
// clear it with Ctrl+U before you type there; ...".
// Errors besides: those of copy_text_to_pasteboard, "Failed invoking
// osascript: <reason>" (xdotool can't start), "AppleScript injection into
// <app> failed (check Accessibility permission): <reason>", "<terminal> did
// not take the text: <reason>" (an addressed terminal refused it), and
// kDictationAbandoned when the options' abandoned() said so.
Result<std::string> inject_text_into_terminal(std::string_view text, std::string_view terminal_target,
                                              const InjectionOptions& options = {});

// The code of the error that says the text waits on the clipboard.
inline constexpr std::string_view kDictationCopied = "dictation_copied";
// The code of the error that says the line was typed without Return.
inline constexpr std::string_view kDictationNoReturn = "dictation_no_return";
// The code of the error of a request given up before it was typed.
inline constexpr std::string_view kDictationAbandoned = "dictation_abandoned";

// The terminal bridge's step: saves the text in the voice inbox under `seq`
// (a failure there is ignored), then injects it; nothing at all once the
// options' abandoned() holds.
Result<std::string> voice_inbox_inject_blocking(std::uint64_t seq, std::string_view text,
                                                std::string_view terminal_target,
                                                const InjectionOptions& options = {});

}  // namespace vantrel::lan_realtime
