#pragma once
// Dictated text into the agent's kitty window or WezTerm pane, named by the
// ids the terminal gives the processes started in it and used only once the
// terminal, listening as this user, confirms the agent there. Blocking: run
// on the pool.
#include <cstdint>
#include <string>

#include "lan_realtime/terminal_typing.hpp"
#include "platform/agent_terminals.hpp"
#include "util/result.hpp"

namespace vantrel::lan_realtime {

// The terminal's ids (KITTY_WINDOW_ID, KITTY_LISTEN_ON, WEZTERM_PANE,
// WEZTERM_UNIX_SOCKET) are read from the environment of `witness`, the
// process that speaks for the agent's terminal (platform::terminal_witness):
// the agent, or the shell that started it where the agent hides its own.

// Types the line and Return into the kitty window of KITTY_WINDOW_ID when
// kitty, listening on the KITTY_LISTEN_ON socket as this user, lists the
// agent among the window's foreground processes. `why` says why not (empty:
// the agent was not started in kitty). The error is kitty refusing the keys.
Result<Attempt> type_into_kitty(const platform::ProcessEntry& agent, std::int64_t witness, const std::string& line,
                                const InjectionOptions& options);

// Types the line and Return into the WezTerm pane of WEZTERM_PANE when the
// process listening as this user on the WEZTERM_UNIX_SOCKET socket is one
// the agent was started below, and WezTerm lists that pane on the agent's
// own terminal: the same device of the same devpts instance (WezTerm's list
// names no process of a pane, so the device decides). `why` says why not
// (empty: the agent was not started in WezTerm). The error is WezTerm
// refusing the keys.
Result<Attempt> type_into_wezterm(const platform::ProcessEntry& agent, std::int64_t witness, const std::string& line,
                                  const InjectionOptions& options);

}  // namespace vantrel::lan_realtime
