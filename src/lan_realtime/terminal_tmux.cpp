#include "lan_realtime/terminal_tmux.hpp"

#include <algorithm>

namespace vantrel::lan_realtime {
namespace {

// What tmux did with keys under its own look.
Result<KeysTaken> taken(const Result<platform::TmuxAnswer>& answer) {
    if (!answer) return answer.error();
    switch (answer->keys) {
        case platform::TmuxKeys::given: return KeysTaken();
        case platform::TmuxKeys::left_front: return KeysTaken(Hold{Withheld::not_in_front});
        case platform::TmuxKeys::synchronized: return KeysTaken(Hold{Withheld::synchronized});
        case platform::TmuxKeys::in_mode: return KeysTaken(Hold{Withheld::in_mode, answer->mode});
        case platform::TmuxKeys::input_off: return KeysTaken(Hold{Withheld::input_off});
        case platform::TmuxKeys::pane_closed: return KeysTaken(Hold{Withheld::pane_closed});
    }
    return make_error("tmux gave no answer");
}

Attempt withheld(Withheld why) { return Attempt{TypingEnd{Hold{why}, false}, {}}; }

// A pane that closes takes its agent with it: for an agent that is gone,
// tmux tells whether its pane went first.
Withheld gone_why(const std::string& socket, const platform::TmuxPane& pane) {
    const auto open = platform::tmux_pane_open(socket, pane);
    return open && !*open ? Withheld::pane_closed : Withheld::not_in_front;
}

}  // namespace

Result<Attempt> type_into_tmux(const platform::ProcessEntry& agent, const Result<std::int64_t>& witness,
                               const std::string& socket, TmuxListings& listings, const std::string& line,
                               const InjectionOptions& options) {
    auto server = listings.find(socket);
    if (server == listings.end()) server = listings.emplace(socket, platform::list_tmux_panes(socket)).first;
    Attempt attempt;
    if (!server->second) return attempt;
    for (const auto& pane : *server->second) {
        if (pane.terminal != *agent.terminal) continue;
        // A terminal of the same number in another devpts instance (a
        // container's, a sandbox's started from the pane) is not this pane.
        const auto match = platform::terminal_match(agent, witness, pane.pid, pane.terminal);
        if (match != platform::TerminalMatch::matched) {
            // Its descriptors went with an agent that is gone since the look.
            if (platform::gone_from_terminal(agent)) return withheld(gone_why(socket, pane));
            if (!attempt.why.empty()) continue;
            if (match == platform::TerminalMatch::unreadable && !witness)
                attempt.why = witness.error().text();
            else
                attempt.why = "tmux's pane " + pane.id + " on " + pane.terminal +
                              (match == platform::TerminalMatch::other_session
                                   ? " does not run the agent"
                                   : " is not the terminal the agent holds open");
            continue;
        }
        if (pane.synchronized) return withheld(Withheld::synchronized);
        // tmux's look sees the agent stop only as another name in front.
        if (!platform::tmux_name_comparable(pane.front_command)) return withheld(Withheld::name_unreadable);
        const auto behind = platform::names_behind(agent, pane.pid);
        if (std::find(behind.begin(), behind.end(), pane.front_command) != behind.end()) {
            // Listed with the shell in front: the agent may just have stopped.
            if (auto hold = may_type(&agent, options)) return Attempt{TypingEnd{std::move(hold), false}, {}};
            return withheld(Withheld::named_like_shell);
        }
        VANTREL_TRY(TypingEnd end, type_line(
                                       "tmux", agent, [&] { return taken(platform::tmux_paste_text(socket, pane, line)); },
                                       [&] { return taken(platform::tmux_press_enter(socket, pane)); }, options));
        if (end.hold && end.hold->why == Withheld::not_in_front && platform::gone_from_terminal(agent))
            end.hold->why = gone_why(socket, pane);
        return Attempt{std::move(end), {}};
    }
    return attempt;
}

}  // namespace vantrel::lan_realtime
