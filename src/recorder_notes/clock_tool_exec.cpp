/*
 * Posts one tool call to the clock and records how it went. Whether the clock answered or the link
 * failed, exactly one log entry is built, added to the state's tool call log and then emitted as
 * an event. The caller gets the untouched result of the post.
 */
#include "recorder_notes/clock_tool_exec.hpp"

#include "recorder_notes/device_address.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/link/clock_replies.hpp"
#include "util/time.hpp"

namespace vantrel::recorder_notes {

// Looks only at the reply, so a call that reached the clock but was refused there is logged with
// ok false while exec_clock_tool still returns the reply as a success.
state::ToolCallLogEntry tool_call_entry_for_reply(std::string timestamp, std::string_view tool, const util::Json& args,
                                                  const util::Json& reply) {
    return state::ToolCallLogEntry{.timestamp = std::move(timestamp),
                                   .tool = std::string(tool),
                                   .args = args,
                                   .ok = !transport::reply_says_not_ok(reply),
                                   .summary = util::dump_json(reply)};
}

Result<util::Json> exec_clock_tool(state::AppState& state, const platform::EventSink& app, std::string_view tool,
                                   const util::Json& args) {
    const std::string base = default_clock_url(state);
    const util::Json body{{"args", args}, {"tool", std::string(tool)}};
    auto reply = transport::lan::post_clock_json(state.clock_link, base, "/api/v1/tools/exec", body,
                                                 kToolExecTimeoutMs);
    // Read after the post returns, so the entry carries the time the call ended, not when it
    // began.
    std::string timestamp = util::local_timestamp_iso();
    state::ToolCallLogEntry entry =
        reply ? tool_call_entry_for_reply(std::move(timestamp), tool, args, *reply)
              : state::ToolCallLogEntry{.timestamp = std::move(timestamp),
                                        .tool = std::string(tool),
                                        .args = args,
                                        .ok = false,
                                        .summary = reply.error().text()};
    // Logged before the event goes out, so a listener that reads the log on the event finds this
    // entry. The emit result is ignored: a failed announcement does not change the outcome.
    state.tool_calls.add(entry);
    (void)state::emit_tool_call(app, entry);
    return reply;
}

}  // namespace vantrel::recorder_notes
