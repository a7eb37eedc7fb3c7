/*
 * Supplies the steps that text_then_return strings together around the text and Return: the check
 * before each, the notice as keys go out, and the wrapping of results, where an empty optional
 * means go ahead.
 */
#include "lan_realtime/terminal_typing.hpp"

namespace vantrel::lan_realtime {

std::optional<Hold> may_type(const platform::ProcessEntry* agent, const InjectionOptions& options) {
    // Tested first, so a request that was given up reports that even if its agent has also left
    // the front.
    if (options.abandoned && options.abandoned()) return Hold{Withheld::abandoned};
    if (agent && !platform::in_front_of_terminal(*agent)) return Hold{Withheld::not_in_front};
    return std::nullopt;
}

TypingEnd ended_after_text(const platform::ProcessEntry* agent, std::optional<Hold> hold) {
    if (hold && hold->why == Withheld::not_in_front && agent)
        hold->shell = platform::shell_in_front_of(*agent).value_or("");
    return TypingEnd{std::move(hold), true};
}

Result<KeysTaken> keys_taken(const Status& sent) {
    if (!sent) return sent.error();
    return KeysTaken();
}

void keys_go_out(const InjectionOptions& options, KeyStep step) {
    if (options.before_keys) options.before_keys(step);
}

Error injection_failed(std::string_view app, std::string_view reason) {
    return make_error("AppleScript injection into " + std::string(app) +
                      " failed (check Accessibility permission): " + std::string(reason));
}

}  // namespace vantrel::lan_realtime
