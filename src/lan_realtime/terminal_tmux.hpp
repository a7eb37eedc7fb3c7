#pragma once
// Dictated text into the agent's tmux pane: the pane whose first process
// leads the agent's session and whose terminal is the agent's own device,
// on the server the agent's TMUX names (or the default one). The text goes
// to tmux as data, and each key goes out under tmux's own last look in the
// same command. Blocking: run on the pool.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "lan_realtime/terminal_typing.hpp"
#include "platform/agent_terminals.hpp"
#include "util/result.hpp"

namespace vantrel::lan_realtime {

// The panes of each tmux server asked during one dictation, each asked once
// ("": the default server).
using TmuxListings = std::map<std::string, Result<std::vector<platform::TmuxPane>>>;

// Types the line and Return into the agent's pane on the server at
// `socket`. Nothing is typed, and the attempt ends there, where the pane's
// window copies keys to every pane, or where tmux's look could not see the
// agent stop: a name in front it cannot be given, or the name of a shell
// that would take the front. A pane that closed is told apart from an agent
// that left the front. `why` says why no pane was the agent's (the error of
// `witness`, platform::terminal_witness of the agent, where its terminal
// cannot be read); a server that does not answer leaves it empty. The error
// is tmux refusing the keys.
Result<Attempt> type_into_tmux(const platform::ProcessEntry& agent, const Result<std::int64_t>& witness,
                               const std::string& socket, TmuxListings& listings, const std::string& line,
                               const InjectionOptions& options);

}  // namespace vantrel::lan_realtime
