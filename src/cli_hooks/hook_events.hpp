#pragma once
// The coding agents' hook events. The companion package's hook command
// leaves one small JSON file per event in "pending-completions" inside the
// data directory; the watch loop reads each fresh file once, deletes it and
// gets the events oldest first. The folder is the writer's: this side never
// creates it, never follows a link in it and never opens anything but a
// regular file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::cli_hooks {

namespace fs = std::filesystem;

inline constexpr std::string_view kPendingHookFolder = "pending-completions";
// A larger event file is deleted unopened.
inline constexpr std::size_t kMaxHookEventFileBytes = 8192;
// Older files are deleted unread; events further from now are dropped.
inline constexpr std::chrono::seconds kHookEventMaxAge{120};

// "Stop": the event of a record that names none.
std::string_view default_hook_event();

struct HookTaskEvent {
    std::string session_id;
    std::string repo;
    std::string event{default_hook_event()};
    std::string agent;
    std::string summary;
    std::string detail;
    std::string risk_level;
    std::uint64_t unix_ts = 0;
    std::uint64_t observed_at_ms = 0;
    std::optional<std::string> task_workspace;
    std::vector<std::string> local_images;
    std::string next_step;

    bool operator==(const HookTaskEvent&) const = default;
};

// Object form by name, or an array of 8 to 12 values in this order.
inline constexpr auto kHookTaskEventMembers = util::record_table<HookTaskEvent>(
    "HookTaskEvent",
    util::member("session_id", &HookTaskEvent::session_id),
    util::member("repo", &HookTaskEvent::repo),
    util::member("event", &HookTaskEvent::event),
    util::member("agent", &HookTaskEvent::agent, util::required),
    util::member("summary", &HookTaskEvent::summary, util::required),
    util::member("detail", &HookTaskEvent::detail, util::required),
    util::member("risk_level", &HookTaskEvent::risk_level, util::required),
    util::member("unix_ts", &HookTaskEvent::unix_ts, util::required),
    util::member("observed_at_ms", &HookTaskEvent::observed_at_ms),
    util::member("task_workspace", &HookTaskEvent::task_workspace),
    util::member("local_images", &HookTaskEvent::local_images),
    util::member("next_step", &HookTaskEvent::next_step));

// One event file's bytes, strictly: one object or array, nothing but JSON
// white space around it (a byte-order mark is refused), no member twice.
Result<HookTaskEvent> read_hook_event_json(std::string_view text);

// "~/.vantrel/pending-completions".
fs::path pending_hook_folder();

// The pieces of one read that tests replace.
struct HookEventReadOptions {
    // The call time T, read once per call.
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    // Deletes one file (never following a link); false when it failed.
    std::function<bool(const fs::path&)> remove;  // empty: unlink(2)
};

// The fresh events in `folder`, oldest first (unix_ts, then observed_at_ms,
// then listing order). Never fails and never creates the folder: a problem
// only makes the list shorter. An event is returned only by the call whose
// delete of its file succeeded. Blocking (file system).
std::vector<HookTaskEvent> read_pending_hook_events_in(const fs::path& folder, const HookEventReadOptions& options = {});

// The same on pending_hook_folder().
std::vector<HookTaskEvent> read_pending_hook_events();

}  // namespace vantrel::cli_hooks
