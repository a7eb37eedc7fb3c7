#pragma once
// Reading the clock's answers to a request: their JSON text, refusals and the
// step answers of a staged transfer.
#include <cstdint>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

// The strict reader for the JSON text of any clock reply. A reply may carry
// the clock's configuration, whose name maps (custom_names) keep the later of
// a repeated name, as the stored record does; a repeated member anywhere else
// fails the read.
Result<util::Json> parse_clock_reply_json(std::string_view text);

// The clock refusing: the reply is an object whose "ok" is the boolean false.
bool reply_says_not_ok(const util::Json& reply);

// Step answers of a staged transfer: only JSON booleans count as flags, only
// non-negative integers as counts.
bool reply_flag_true(const util::Json& reply, const char* name);
bool reply_count_is(const util::Json& reply, const char* name, std::uint64_t expected);

// The clock's own "error" text of a refusal, or `fallback` when it gives none.
Error clock_refusal_error(const util::Json& reply, std::string_view fallback);

// A result the clock turned down (its `ok` false, or the clock's reply
// saying "ok": false) as the clock's error, so that a caller that only asks
// whether it got a result cannot take the refusal for success.
Result<ClockCommandResult> accepted_by_clock(Result<ClockCommandResult> result);

// True when `reply` is an object whose "error" text names an unknown,
// unsupported or missing action (ASCII case ignored).
bool reply_is_unsupported_action(const util::Json& reply);

}  // namespace vantrel::transport
