/*
 * Keeps a short in-memory list of tool calls behind one mutex and writes single entries as JSON
 * through the member table.
 */
#include "state/tool_call_log.hpp"

namespace vantrel::state {

util::OrderedJson tool_call_log_entry_json(const ToolCallLogEntry& entry) {
    return util::write_members<util::OrderedJson>(entry, kToolCallLogEntryMembers);
}

void ToolCallLog::add(ToolCallLogEntry entry) {
    std::lock_guard lock(mutex_);
    entries_.push_front(std::move(entry));
    while (entries_.size() > kLimit) entries_.pop_back();
}

std::vector<ToolCallLogEntry> ToolCallLog::recent() const {
    // The copy is made under the lock, so callers can walk it while add changes the deque.
    std::lock_guard lock(mutex_);
    return {entries_.begin(), entries_.end()};
}

}  // namespace vantrel::state
