/*
 * Keeps the list of agent sessions for a Parlo clock up to date from hook events. hook_events_step
 * reads the events on the pool, merges them into the sessions held in the shared watch memory, and
 * copies the result into the tick's device state. The events are also returned, since the alert
 * step works from them and not from the merged list.
 */
#include "app/watch/agent_sessions.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "app/watch/device_watch.hpp"
#include "runtime/runtime_io.hpp"

namespace vantrel::app {

namespace {
constexpr std::string_view kParloVariant = "parlo-clock";
}  // namespace

void merge_hook_events(std::vector<transport::AgentSession>& sessions,
                       const std::vector<cli_hooks::HookTaskEvent>& events) {
    for (const auto& e : events) {
        // Events without a session id are filed under the agent's name, so those of one agent
        // share a record.
        const std::string& key = e.session_id.empty() ? e.agent : e.session_id;
        auto old = std::find_if(sessions.begin(), sessions.end(),
                                [&](const transport::AgentSession& s) { return s.session_id == key; });
        // Time decides first, then the sequence: a record at (100, 5) stays against an event at
        // (99, 900), but an event at (100, 5) replaces it, as equal is not newer.
        if (old != sessions.end() &&
            std::pair(old->updated_at_s, old->content_seq) > std::pair(e.unix_ts, e.observed_at_ms))
            continue;
        transport::AgentSession s;
        s.session_id = key;
        s.agent = e.agent;
        s.repo = e.repo;
        s.event = e.event;
        s.summary = e.summary;
        s.detail = e.detail;
        s.risk_level = e.risk_level;
        s.next_step = e.next_step;
        s.local_images = e.local_images;
        s.task_workspace = e.task_workspace;
        s.updated_at_s = e.unix_ts;
        s.content_seq = e.observed_at_ms;
        s.awaiting_permission = e.event == "PermissionRequest";
        if (old != sessions.end()) {
            // Gaps in the new event are filled before old is erased, which invalidates it. Images
            // and their workspace are carried over together.
            if (s.next_step.empty()) s.next_step = old->next_step;
            if (s.local_images.empty()) {
                s.local_images = old->local_images;
                s.task_workspace = old->task_workspace;
            }
            sessions.erase(old);
        }
        sessions.insert(sessions.begin(), std::move(s));
    }
    // Cut once all events are in; what falls off the end are the sessions updated longest ago in
    // merge order.
    if (sessions.size() > kMaxAgentSessions) sessions.resize(kMaxAgentSessions);
    for (std::size_t i = 0; i < sessions.size(); ++i) sessions[i].slot = i;
}

boost::asio::awaitable<std::vector<cli_hooks::HookTaskEvent>> hook_events_step(DeviceWatchContext& watch,
                                                                               transport::DeviceState& next) {
    if (next.fw_variant != kParloVariant) co_return std::vector<cli_hooks::HookTaskEvent>{};
    auto read = [] { return cli_hooks::read_pending_hook_events(); };
    auto events = co_await runtime::run_blocking(*watch.runtime, std::move(read));
    next.sessions = with_device_watch_memory(*watch.state, [&](state::DeviceWatchMemory& memory) {
        merge_hook_events(memory.sessions, events);
        return memory.sessions;
    });
    next.session_count = next.sessions.size();
    next.active_index = 0;
    co_return events;
}

}  // namespace vantrel::app
