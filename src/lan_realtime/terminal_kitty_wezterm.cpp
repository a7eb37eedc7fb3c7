#include "lan_realtime/terminal_kitty_wezterm.hpp"

#include <optional>

namespace vantrel::lan_realtime {
namespace {

// Why a terminal's socket was not used.
std::string socket_why(std::string_view terminal, const Error& error) {
    if (error.code() == platform::kSocketOfAnotherUser) return std::string(terminal) + "'s socket is not this user's";
    return std::string(terminal) + "'s socket did not answer: " + error.text();
}

// An id that an agent's environment gives for its terminal: digits only.
std::optional<std::string> numeric_env(std::int64_t pid, const char* name) {
    auto v = platform::process_environment_value(pid, name);
    if (!v || v->empty() || v->size() > 18 || v->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return v;
}

Attempt not_used(std::string why) { return Attempt{std::nullopt, std::move(why)}; }

}  // namespace

Result<Attempt> type_into_kitty(const platform::ProcessEntry& agent, std::int64_t witness, const std::string& line,
                                const InjectionOptions& options) {
    auto window = numeric_env(witness, "KITTY_WINDOW_ID");
    if (!window) return Attempt{};
    auto socket = platform::process_environment_value(witness, "KITTY_LISTEN_ON");
    if (!socket || !socket->starts_with("unix:"))
        return not_used("kitty's remote control is off (set allow_remote_control and listen_on)");
    // The socket is named by the agent's environment: kitty @ talks to it
    // only while this user's kitty listens there.
    auto listener = platform::own_socket_listener(std::string_view(*socket).substr(5));
    if (!listener) return not_used(socket_why("kitty", listener.error()));
    auto hosts = platform::kitty_window_runs(*socket, *window, agent.pid);
    if (!hosts) return not_used("kitty did not list its windows: " + hosts.error().text());
    if (!*hosts) return not_used("kitty's window " + *window + " does not run the agent");
    VANTREL_TRY(TypingEnd end,
                type_line(
                    "kitty", agent, [&] { return keys_taken(platform::kitty_send_text(*socket, *window, line)); },
                    [&] { return keys_taken(platform::kitty_send_text(*socket, *window, "\r")); }, options));
    return Attempt{std::move(end), {}};
}

Result<Attempt> type_into_wezterm(const platform::ProcessEntry& agent, std::int64_t witness, const std::string& line,
                                  const InjectionOptions& options) {
    auto pane = numeric_env(witness, "WEZTERM_PANE");
    if (!pane) return Attempt{};
    const std::string socket = platform::process_environment_value(witness, "WEZTERM_UNIX_SOCKET").value_or("");
    if (socket.empty()) return not_used("WezTerm's socket is not named (WEZTERM_UNIX_SOCKET)");
    auto listener = platform::own_socket_listener(socket);
    if (!listener) return not_used(socket_why("WezTerm", listener.error()));
    // Any process of this user may listen there; wezterm cli is asked only
    // where it is the one the agent was started below.
    if (!platform::descends_from(agent.pid, *listener))
        return not_used("the process listening on WezTerm's socket did not start the agent");
    // A pane's tty_name is a number that another devpts instance has too.
    auto on = platform::wezterm_pane_on(socket, *pane, *agent.terminal);
    if (!on) return not_used("WezTerm did not list its panes: " + on.error().text());
    if (!*on) return not_used("WezTerm's pane " + *pane + " is not the agent's terminal");
    if (platform::device_match(agent, witness, *agent.terminal) != platform::TerminalMatch::matched)
        return not_used("WezTerm's pane " + *pane + " on " + *agent.terminal + " is not the terminal the agent holds open");
    VANTREL_TRY(TypingEnd end,
                type_line(
                    "WezTerm", agent, [&] { return keys_taken(platform::wezterm_send_text(socket, *pane, line)); },
                    [&] { return keys_taken(platform::wezterm_send_text(socket, *pane, "\r")); }, options));
    return Attempt{std::move(end), {}};
}

}  // namespace vantrel::lan_realtime
