#pragma once
// Typing dictated text into the terminal or editor where a coding agent runs:
// through the agent's terminal's own interface (tmux, kitty, WezTerm), or by
// the clipboard and the paste keys into the right application's window.
// Blocking (child processes): run on the pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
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

// The text as it may be typed: one line. CR, LF, CR LF and tab become one
// space each; other C0 controls, DEL, C1 controls (U+0080 to U+009F), bytes
// that are not UTF-8 and whole escape sequences (CSI, OSC and the other
// control strings, two-byte escapes, and their C1 forms) are dropped; the
// rest is trimmed. Empty when nothing typeable is left.
std::string one_line_for_typing(std::string_view text);

// The text as it goes on the clipboard: as one_line_for_typing, except that
// line breaks (LF, CR LF, CR) stay, as LF.
std::string text_for_clipboard(std::string_view text);

// Types the text, as one line (one_line_for_typing), with Return where the
// coding agent reads it, and gives the name of what took it. One injection
// or paste at a time in this process. The text (text_for_clipboard) goes on
// the clipboard first (not in a session without a desktop). A line longer
// than kLongestTypedLine is not typed. Then:
// - the terminal of the agent's own process (claude, codex, antigravity;
//   only claude for the "claude" target), through its command-line
//   interface: its tmux pane on the server its TMUX names ("tmux"; the pane
//   on its terminal whose first process is its session or an ancestor, not
//   while the window copies keys to every pane), else its kitty window
//   ("kitty") or WezTerm pane ("WezTerm", from whose server the agent
//   descends) once that terminal, listening as this user, confirms it hosts
//   the agent; tried for a terminal emulator or "claude" in every session,
//   and for an editor on Wayland and without a desktop;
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
// on the clipboard", or "Dictated text copied, not typed: ...". When the
// text went out and Return was then withheld, a notice and the error (code
// kDictationNoReturn) say so: "typed, but the agent left the front before
// Return: the line may still be on the terminal; the text is also on the
// clipboard".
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
