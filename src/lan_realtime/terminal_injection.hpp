#pragma once
// Typing dictated text into the terminal or editor where a coding agent runs:
// the text goes on the clipboard, the right application's window comes to
// the front (started when it has none) and gets the paste keys and Return.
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

// Pastes the trimmed text with Return into the target's application and
// gives its name ("Warp (stable)" for Warp). One injection or paste at a
// time in this process. Errors: those of copy_text_to_pasteboard, "Failed
// invoking osascript: <reason>" (xdotool can't start) and "AppleScript
// injection into <app> failed (check Accessibility permission): <reason>".
Result<std::string> inject_text_into_terminal(std::string_view text, std::string_view terminal_target,
                                              const InjectionOptions& options = {});

// The terminal bridge's step: saves the text in the voice inbox under `seq`
// (a failure there is ignored), then injects it.
Result<std::string> voice_inbox_inject_blocking(std::uint64_t seq, std::string_view text,
                                                std::string_view terminal_target,
                                                const InjectionOptions& options = {});

}  // namespace vantrel::lan_realtime
