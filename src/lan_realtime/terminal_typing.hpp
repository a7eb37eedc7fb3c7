#pragma once
// What every way of typing dictated text shares: the last look before each
// key (the request still stands, the agent still in front of its terminal),
// the text then Return, and how a typing ended. Blocking: run on the pool.
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "lan_realtime/terminal_injection.hpp"
#include "platform/agent_terminals.hpp"
#include "util/result.hpp"

namespace vantrel::lan_realtime {

// Why keys were withheld.
enum class Withheld {
    not_in_front,      // the agent stopped, went to the background or ended
    abandoned,         // whoever asked gave up
    synchronized,      // tmux copies keys to every pane of the agent's window
    in_mode,           // tmux's pane is in one of its modes (copy mode, a chooser)
    input_off,         // tmux's pane takes no input (select-pane -d)
    pane_closed,       // tmux's pane is gone
    name_unreadable,   // the name in front cannot be written into tmux's look
    named_like_shell,  // the program in front is named like a shell behind it
    return_failed,     // the terminal did not take Return once the text was out
};
struct Hold {
    Withheld why = Withheld::not_in_front;
    platform::TmuxMode mode = platform::TmuxMode::none;  // for in_mode
    std::string refusal;  // for return_failed: the terminal's answer
    // For not_in_front once the text was out: the shell that took the
    // terminal, and with it the keys the agent had not read (empty: none).
    std::string shell;
};

// How a typing ended: the text and Return went out (no hold), or a hold came
// before the text (nothing typed) or between the text and Return.
struct TypingEnd {
    std::optional<Hold> hold;
    bool text_out = false;
};

// A terminal's answer to a key: taken (nothing), or what withheld it.
using KeysTaken = std::optional<Hold>;

// Whether a key may go out now: nothing when it may; else the request was
// given up or (when the text is for an agent) the agent is no longer in
// front of its terminal (it may have been stopped since the last look).
std::optional<Hold> may_type(const platform::ProcessEntry* agent, const InjectionOptions& options);

// Called as the keys a last look allowed go out.
void keys_go_out(const InjectionOptions& options, KeyStep step);

// How a typing ended once the text was out: Return given (no hold) or
// withheld, and where the agent left the front, the shell that took it.
TypingEnd ended_after_text(const platform::ProcessEntry* agent, std::optional<Hold> hold);

// "AppleScript injection into <app> failed (check Accessibility permission): <reason>".
Error injection_failed(std::string_view app, std::string_view reason);

// A key sent with no look of the terminal's own: taken, or its refusal.
Result<KeysTaken> keys_taken(const Status& sent);

// The text, then Return, each after a last look (may_type; without an agent,
// only whether the request still stands). `send` and `enter` give a
// Result<KeysTaken>: taken, or why the terminal's own last look withheld the
// keys; their errors are passed on.
template <class Send, class Enter>
Result<TypingEnd> text_then_return(const platform::ProcessEntry* agent, Send send, Enter enter,
                                   const InjectionOptions& options) {
    if (auto hold = may_type(agent, options)) return TypingEnd{std::move(hold), false};
    keys_go_out(options, KeyStep::text);
    VANTREL_TRY(KeysTaken sent, send());
    if (sent) return TypingEnd{std::move(sent), false};
    // From here on the text is out: whatever withholds Return says so, and
    // a terminal that fails to take Return has still been given the line.
    std::this_thread::sleep_for(options.between_keys);
    if (auto hold = may_type(agent, options)) return ended_after_text(agent, std::move(hold));
    keys_go_out(options, KeyStep::enter);
    Result<KeysTaken> entered = enter();
    if (!entered) return TypingEnd{Hold{.why = Withheld::return_failed, .refusal = entered.error().text()}, true};
    return ended_after_text(agent, std::move(*entered));
}

// text_then_return into one terminal addressed through its own interface;
// the error is the terminal refusing a key, and names it.
template <class Send, class Enter>
Result<TypingEnd> type_line(std::string_view terminal, const platform::ProcessEntry& agent, Send send, Enter enter,
                            const InjectionOptions& options) {
    auto named = [terminal](std::string_view what, Result<KeysTaken> taken) -> Result<KeysTaken> {
        if (!taken)
            return make_error(std::string(terminal) + " did not take " + std::string(what) + ": " + taken.error().text());
        return taken;
    };
    return text_then_return(
        &agent, [&] { return named("the text", send()); }, [&] { return named("Return", enter()); }, options);
}

// What one terminal made of one agent: it was the agent's, and the typing
// ended so (keys withheld before any went out included); else why it was
// not used (empty: there was nothing of it to use).
struct Attempt {
    std::optional<TypingEnd> ended;
    std::string why;
};

}  // namespace vantrel::lan_realtime
