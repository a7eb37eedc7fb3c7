#pragma once
// Running one of the clock's language-model tools from the page: the call
// goes to the clock at its default address, is logged (AppState::tool_calls)
// and announced as "tabberly://tool-call", success or failure.
// Blocking: run on the pool.
#include <cstdint>
#include <string_view>

#include "platform/event_sink.hpp"
#include "state/tool_call_log.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

inline constexpr std::int64_t kToolExecTimeoutMs = 5'000;

// The log entry of a call that got `reply`: `ok` false only for an object
// whose "ok" is the boolean false; the summary is the reply as compact JSON.
state::ToolCallLogEntry tool_call_entry_for_reply(std::string timestamp, std::string_view tool, const util::Json& args,
                                                  const util::Json& reply);

// Sends {"args", "tool"} to "/api/v1/tools/exec" whatever the tool's switch
// says. The clock's reply as it came, or the LAN link's failure text.
Result<util::Json> exec_clock_tool(state::AppState& state, const platform::EventSink& app, std::string_view tool,
                                   const util::Json& args);

}  // namespace vantrel::recorder_notes
