#pragma once
// Lenient reads of one member of a parsed JSON value, for records whose
// members a peer may send as a number or as text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace vantrel::util {

// A member as a signed 64-bit integer: integers as they are (above the signed
// range clamped to its maximum), fractions rounded half away from zero and
// clamped. Nothing for a non-object, a missing key or a non-number.
std::optional<std::int64_t> json_i64_field(const Json& value, std::string_view key);

// A member as text: strings copied, numbers in their JSON text; nothing else.
std::optional<std::string> json_text_field(const Json& value, std::string_view key);

}  // namespace vantrel::util
