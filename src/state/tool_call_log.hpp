#pragma once
// The clock tool calls of this run, newest first and at most 20, for the
// page's tool panel. Not kept on disk.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::state {

struct ToolCallLogEntry {
    std::string timestamp;  // local time the call ended
    std::string tool;       // as the caller gave it
    util::Json args;        // as the caller gave them
    bool ok = false;
    std::string summary;    // the reply as compact JSON, or the failure text

    bool operator==(const ToolCallLogEntry&) const = default;
};

// A member kept as the JSON value it is.
struct JsonAsIs {
    Status read(util::Json& out, const util::Json& v) const {
        out = v;
        return {};
    }
    template <class J>
    J write(const util::Json& value) const {
        return J(value);
    }
};

inline constexpr auto kToolCallLogEntryMembers =
    util::record_table<ToolCallLogEntry>("ToolCallLogEntry", util::member("timestamp", &ToolCallLogEntry::timestamp),
                                         util::member("tool", &ToolCallLogEntry::tool),
                                         util::member("args", &ToolCallLogEntry::args, JsonAsIs{}),
                                         util::member("ok", &ToolCallLogEntry::ok),
                                         util::member("summary", &ToolCallLogEntry::summary))
        .objects_only();

// {timestamp, tool, args, ok, summary} in that order.
util::OrderedJson tool_call_log_entry_json(const ToolCallLogEntry& entry);

class ToolCallLog {
public:
    static constexpr std::size_t kLimit = 20;

    // At the front; the oldest beyond the limit is dropped.
    void add(ToolCallLogEntry entry);
    // Newest first.
    std::vector<ToolCallLogEntry> recent() const;

private:
    mutable std::mutex mutex_;
    std::deque<ToolCallLogEntry> entries_;
};

}  // namespace vantrel::state
