#include "lan_realtime/terminal_injection.hpp"

#include <mutex>

#include "lan_realtime/terminal_kitty_wezterm.hpp"
#include "lan_realtime/terminal_tmux.hpp"
#include "lan_realtime/terminal_typing.hpp"
#include "lan_realtime/terminal_x11.hpp"
#include "lan_realtime/voice_inbox.hpp"
#include "platform/agent_terminals.hpp"
#include "platform/desktop_tools.hpp"
#include "platform/terminal_apps.hpp"
#include "util/text.hpp"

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

constexpr std::string_view kNotInFront = "the agent is not in front of its terminal (stopped or in the background)";
constexpr const char* kCopiedNotice = "Dictated text copied: paste it with Ctrl+Shift+V";
constexpr const char* kNoReturnNotice = "Dictated text typed without Return: the line may still be on the terminal";

Error abandoned_error() { return make_error(kDictationAbandoned, "the request was given up: nothing was typed"); }

// The coding agents a dictation is meant for, by process name.
std::vector<std::string_view> agent_process_names(std::string_view app) {
    if (app == "Claude") return {"claude"};
    if (app == "Antigravity") return {"antigravity"};
    return {"claude", "codex", "antigravity"};
}

std::string names_text(const std::vector<std::string_view>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i)
        out += std::string(i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return out;
}

// tmux's modes in plain words.
std::string mode_words(platform::TmuxMode mode) {
    using platform::TmuxMode;
    switch (mode) {
        case TmuxMode::copy: return "copy mode";
        case TmuxMode::view: return "view mode (a command's output)";
        case TmuxMode::tree: return "the session and window chooser (choose-tree)";
        case TmuxMode::buffer: return "the paste buffer chooser (choose-buffer)";
        case TmuxMode::client: return "the client chooser (choose-client)";
        case TmuxMode::options: return "the options editor (customize-mode)";
        case TmuxMode::clock: return "clock mode";
        case TmuxMode::none:
        case TmuxMode::other: break;
    }
    return "one of its modes";
}

// Why nothing was typed, where the agent was found and something else stood
// in the way.
std::string withheld_reason(const Hold& hold) {
    switch (hold.why) {
        case Withheld::synchronized: return "tmux copies keys to every pane of this window";
        case Withheld::in_mode: return "tmux's pane is in " + mode_words(hold.mode);
        case Withheld::input_off: return "tmux's pane does not take input";
        case Withheld::pane_closed: return "tmux's pane closed";
        case Withheld::name_unreadable:
            return "the name of the program in front of tmux's pane cannot be written into tmux's look, so tmux could "
                   "not see the agent stop";
        case Withheld::named_like_shell:
            return "the program in front of tmux's pane has the name of the shell behind it, so tmux could not see "
                   "the agent stop (start the agent directly in the pane, or with exec from its wrapper, to have it "
                   "typed)";
        case Withheld::return_failed: return hold.refusal;
        case Withheld::not_in_front:
        case Withheld::abandoned: break;
    }
    return std::string(kNotInFront);
}

// Where the line is when it went out and Return did not: still on the
// agent's input, or on the prompt line of the shell that took the terminal.
std::string typed_without_return(const Hold& hold) {
    const std::string on_terminal = ": the line may still be on the terminal";
    switch (hold.why) {
        case Withheld::synchronized:
            return "typed, but tmux began copying keys to every pane of this window before Return" + on_terminal;
        case Withheld::in_mode:
            return "typed, but tmux's pane went into " + mode_words(hold.mode) + " before Return" + on_terminal;
        case Withheld::input_off: return "typed, but tmux's pane stopped taking input before Return" + on_terminal;
        case Withheld::pane_closed: return "typed, but tmux's pane closed before Return" + on_terminal;
        case Withheld::return_failed: return "typed, but Return was not sent (" + hold.refusal + ")" + on_terminal;
        default: break;
    }
    if (hold.shell.empty()) return "typed, but the agent left the front before Return" + on_terminal;
    return "typed, but the agent left the front before Return and " + hold.shell +
           " took the terminal: the line may be on its prompt line, so clear it with Ctrl+U before you type there";
}

// What looking for the agent's terminal gave: how it ended where a terminal
// was the agent's, else why nothing was typed.
struct AgentDelivery {
    std::optional<TypingEnd> ended;
    std::string terminal;
    std::string why;
    // An agent whose terminal could take the text was stopped or in the
    // background, so a shell (or another job) would have read it.
    bool not_in_front = false;
};

// Types the line into the terminal of the newest agent process that is in
// front of its own terminal and whose terminal can be addressed: its tmux
// pane, else its kitty window or WezTerm pane. An agent inside tmux is
// reached through tmux only. Once any text is out, or a terminal withheld
// keys for any other reason than the agent leaving the front, no other
// terminal is tried. The error is a terminal that was addressed and
// refused the text.
Result<AgentDelivery> type_into_agent_terminal(const std::string& line, const std::vector<platform::ProcessEntry>& agents,
                                               const InjectionOptions& options) {
    AgentDelivery d;
    if (agents.empty()) {
        d.why = "no agent process runs";
        return d;
    }
    TmuxListings listings;
    auto note = [&](const std::string& why) {
        if (d.why.empty()) d.why = why;
    };
    // Folds one terminal's attempt in; true when the delivery is settled.
    auto settle = [&](const Attempt& attempt, std::string_view terminal) {
        note(attempt.why);
        if (!attempt.ended) return false;
        const TypingEnd& end = *attempt.ended;
        if (end.hold && end.hold->why == Withheld::not_in_front && !end.text_out) {
            d.not_in_front = true;
            return false;
        }
        d.ended = end;
        d.terminal = std::string(terminal);
        return true;
    };
    for (const auto& agent : agents) {
        // No terminal: nothing of its own to type into, whatever ids it inherited.
        if (!agent.terminal) continue;
        if (!platform::in_front_of_terminal(agent)) {
            d.not_in_front = true;
            continue;
        }
        // The terminal's variables come from the agent's environment, or
        // the shell's that started it where the agent hides its own. With
        // neither, an agent that is a pane's first process (it leads its
        // session, started by tmux's server) is told by its session and
        // terminal alone, on the server that started it.
        const auto witness = platform::terminal_witness(agent);
        const auto tmux_env =
            witness ? platform::process_environment_value(*witness, "TMUX") : std::optional<std::string>();
        std::string socket;
        if (tmux_env) {
            auto own = platform::tmux_socket_from_env(*tmux_env);
            if (!own) {
                note("the agent's tmux server is not this user's");
                continue;
            }
            socket = *own;
        } else if (!witness && agent.session == agent.pid && platform::process_comm(agent.parent) == "tmux: server") {
            const auto sockets = platform::listening_sockets_of(agent.parent);
            if (!sockets.empty()) socket = sockets.front();
        }
        VANTREL_TRY(Attempt tmux, type_into_tmux(agent, witness, socket, listings, line, options));
        if (settle(tmux, "tmux")) return d;
        if (tmux_env || tmux.ended) continue;
        if (!witness) {
            note(witness.error().text());
            continue;
        }
        VANTREL_TRY(Attempt kitty, type_into_kitty(agent, *witness, line, options));
        if (settle(kitty, "kitty")) return d;
        if (kitty.ended) continue;
        VANTREL_TRY(Attempt wezterm, type_into_wezterm(agent, *witness, line, options));
        if (settle(wezterm, "WezTerm")) return d;
    }
    note("no tmux pane, kitty or WezTerm window runs the agent");
    return d;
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
    // The clipboard keeps the words and line breaks; what is typed is one
    // line: a line feed would run the first half in a shell or send Ctrl-J
    // to a TUI, and an escape sequence acts as keys (on the clipboard, it
    // could end a bracketed paste early).
    const std::string copied = text_for_clipboard(text);
    if (copied.empty()) return make_error("Cannot inject or paste empty voice text");
    if (options.abandoned && options.abandoned()) return abandoned_error();
    const std::string line = one_line_for_typing(copied);
    const auto session = platform::desktop_session();
    std::string app = terminal_target_app(terminal_target);

    // The clipboard first: a paste needs it, and it keeps the text for a
    // paste by hand. Without a desktop (a console, SSH) there is none.
    std::optional<Error> not_copied;
    if (session != platform::DesktopSession::none) {
        if (auto put = platform::copy_text_to_pasteboard(copied); !put) {
            if (session == platform::DesktopSession::x11) return std::move(put).error();
            not_copied = std::move(put).error();
        }
    }
    // Nothing typed: the text waits on the clipboard, and a notice says so
    // (a missing notifier changes nothing).
    auto not_typed = [&](std::string why, std::string why_without_clipboard) -> Error {
        if (session == platform::DesktopSession::none) return injection_failed(app, why_without_clipboard);
        if (not_copied) return std::move(*not_copied);
        (void)platform::show_desktop_notice(kCopiedNotice);
        return make_error(kDictationCopied, std::move(why));
    };
    if (line.size() > kLongestTypedLine)
        return not_typed("Dictated text copied, not typed: it is longer than " + std::to_string(kLongestTypedLine) +
                             " bytes; paste it with Ctrl+Shift+V",
                         "the text is longer than " + std::to_string(kLongestTypedLine) + " bytes");

    const std::string asked = app;
    if (app == "auto") {
        auto seen = detect_terminal_apps();
        if (seen.front) platform::set_last_terminal_app(*seen.front);
        app = choose_terminal_app(seen, platform::last_terminal_app());
    }

    bool not_in_front = false;
    std::string why;
    auto agent_not_typed = [&] {
        if (not_in_front) return not_typed(std::string(kNotInFront) + ": the text is on the clipboard", std::string(kNotInFront));
        return not_typed("Dictated text copied, not typed: no terminal of the agent can be reached (" + why +
                             "); paste it with Ctrl+Shift+V",
                         "no display");
    };
    // How a typing ended, in words that say where the text is: typed with
    // Return; typed and Return withheld (the line may wait on the terminal);
    // nothing typed, and why.
    auto ended = [&](const TypingEnd& end, const std::string& into) -> Result<std::string> {
        if (!end.hold) return into;
        const Hold& hold = *end.hold;
        if (hold.why == Withheld::abandoned) {
            if (!end.text_out) return abandoned_error();
            return make_error(kDictationAbandoned, "the request was given up before Return: the line may still be on the terminal");
        }
        if (end.text_out) {
            // The line is out and may sit on the agent's input or, had it
            // not read it yet, on a shell's: the reply must not say "not typed".
            std::string said = typed_without_return(hold);
            if (session != platform::DesktopSession::none && !not_copied) {
                (void)platform::show_desktop_notice(kNoReturnNotice);
                said += "; the text is also on the clipboard";
            }
            return make_error(kDictationNoReturn, std::move(said));
        }
        if (hold.why == Withheld::not_in_front) {
            not_in_front = true;
            return agent_not_typed();
        }
        const std::string reason = withheld_reason(hold);
        return not_typed("Dictated text copied, not typed: " + reason + "; paste it with Ctrl+Shift+V", reason);
    };

    // A terminal emulator has a shell in it as often as an agent: text goes
    // there only through the agent's own terminal. An editor's window is
    // pasted into on X11; elsewhere its agent's terminal is tried first.
    const bool agent_only = app == "Claude" || platform::is_terminal_emulator(app);
    std::vector<platform::ProcessEntry> agents;
    if (agent_only || session != platform::DesktopSession::x11) {
        const auto names = agent_process_names(app == "Claude" ? app : asked);
        agents = platform::find_user_processes(names);
        VANTREL_TRY(AgentDelivery delivery, type_into_agent_terminal(line, agents, options));
        if (delivery.ended) return ended(*delivery.ended, delivery.terminal);
        not_in_front = delivery.not_in_front;
        why = agents.empty() ? "no " + names_text(names) + " process runs" : delivery.why;
    }
    if (session == platform::DesktopSession::none || not_copied) return agent_not_typed();

    const std::string pasted = pasted_into(app == "Claude" ? "Terminal" : app);
    if (agent_only) {
        // Its terminal's X window (xterm, or any X terminal under Xwayland).
        if (!platform::has_x_display() || agents.empty()) return agent_not_typed();
        std::string window_why;
        VANTREL_TRY(std::optional<TypingEnd> end, type_into_agent_window(app == "Claude" ? "Terminal" : app, copied, line,
                                                                         agents, window_why, options));
        if (!window_why.empty()) why += "; " + window_why;
        if (!end) return agent_not_typed();
        return ended(*end, pasted);
    }
    VANTREL_TRY(std::optional<TypingEnd> end, type_into_editor(app, session, copied, line, why, options));
    if (!end) return agent_not_typed();
    return ended(*end, pasted);
}

Result<std::string> voice_inbox_inject_blocking(std::uint64_t seq, std::string_view text,
                                                std::string_view terminal_target, const InjectionOptions& options) {
    if (options.abandoned && options.abandoned()) return abandoned_error();
    (void)save_voice_inbox_entry(seq, text, "");
    return inject_text_into_terminal(text, terminal_target, options);
}

}  // namespace vantrel::lan_realtime
