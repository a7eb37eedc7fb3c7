#pragma once
// The watch tick's coding-agent steps after the sessions are known:
// - the Parlo clock's task list (sent only when it or the clock changed) and
//   its task pictures (one service at a time);
// - what is new since the last tick: a notification, a confirmation the
//   clock shows, sessions that stopped, and the agent digest that follows;
// - the alerts: the page's rich card and the device event that plays them.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/watch/device_watch.hpp"
#include "cli_hooks/hook_events.hpp"
#include "settings/desktop_settings.hpp"
#include "transport/link/device_state.hpp"
#include "util/json.hpp"

namespace vantrel::app {

inline constexpr std::size_t kClockTaskListMaxBytes = 2700;
inline constexpr std::size_t kClockTaskListRows = 6;
inline constexpr std::size_t kClockTasksRows = 3;
inline constexpr std::size_t kClockTasksRowBytes = 111;

struct AgentAlert {
    std::uint8_t level = 0;  // 0 informative, 1 confirmation request, 2 attention
    std::string agent;
    std::string repo;
    std::string text;
    std::string risk_level;

    bool operator==(const AgentAlert&) const = default;
};

// What the memory step found for the alert step.
struct AgentTickNotes {
    std::vector<AgentAlert> alerts;  // the notification or confirmation, then stopped sessions
    bool speak_confirm = false;      // the digest started speaks the confirmation
};

// The task list message for a Parlo clock's firmware (none below 1.0.8):
// "clock_task_list" rows from 1.0.10 (results cut until it fits), else
// "clock_tasks" text rows.
std::optional<util::Json> clock_task_list_message(const transport::DeviceState& next);

// Step 9: the task list and the task pictures.
boost::asio::awaitable<void> clock_task_list_step(DeviceWatchContext& watch, const transport::DeviceState& next);

// The confirmation identity: session id, event, time and summary.
std::string confirmation_identity(const transport::AgentSession& session);

// Step 14, the coding-agent part: the notification and confirmation
// numbers, the stopped sessions and the agent digest. Reads `initialised`
// but leaves it to the tick to set.
AgentTickNotes agent_memory_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                 const transport::DeviceState& next);

// Step 15: the alerts of this tick, in order: those of the memory step, and
// for a Parlo clock its hook events that stop, notify or ask permission.
boost::asio::awaitable<void> agent_alerts_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                               const transport::DeviceState& next, const AgentTickNotes& notes,
                                               const std::vector<cli_hooks::HookTaskEvent>& hook_events);

}  // namespace vantrel::app
