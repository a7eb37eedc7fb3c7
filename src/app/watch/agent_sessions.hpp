#pragma once
// The coding-agent sessions a Parlo clock shows, built from the hook events
// the watch tick reads: the newest event of a session replaces its record
// unless the record is newer, newest first, at most six.
#include <cstddef>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "cli_hooks/hook_events.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::app {

struct DeviceWatchContext;

inline constexpr std::size_t kMaxAgentSessions = 6;

// Folds `events` (oldest first) into `sessions` and renumbers the slots.
void merge_hook_events(std::vector<transport::AgentSession>& sessions,
                       const std::vector<cli_hooks::HookTaskEvent>& events);

// Tick step 5: for a Parlo clock, reads the pending hook events, merges them
// into the remembered sessions and copies those into `next` (session_count,
// active_index 0). Other clocks: nothing read, the files stay. Gives the
// events of this tick.
boost::asio::awaitable<std::vector<cli_hooks::HookTaskEvent>> hook_events_step(DeviceWatchContext& watch,
                                                                               transport::DeviceState& next);

}  // namespace vantrel::app
