#pragma once
// Reading the clock's answers to a request: refusals and the step answers of
// a staged transfer.
#include <cstdint>
#include <string_view>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

// The clock refusing: the reply is an object whose "ok" is the boolean false.
bool reply_says_not_ok(const util::Json& reply);

// Step answers of a staged transfer: only JSON booleans count as flags, only
// non-negative integers as counts.
bool reply_flag_true(const util::Json& reply, const char* name);
bool reply_count_is(const util::Json& reply, const char* name, std::uint64_t expected);

// The clock's own "error" text of a refusal, or `fallback` when it gives none.
Error clock_refusal_error(const util::Json& reply, std::string_view fallback);

// True when `reply` is an object whose "error" text names an unknown,
// unsupported or missing action (ASCII case ignored).
bool reply_is_unsupported_action(const util::Json& reply);

}  // namespace vantrel::transport
