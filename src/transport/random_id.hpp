#pragma once
#include <string>

#include "util/result.hpp"

namespace vantrel::transport {

// 32 lower-case hexadecimal characters of 16 bytes from the system's random
// source. Used as a sign-in state, so there is no time-based fallback: when
// the source fails, so does this.
Result<std::string> random_hex_id();

}  // namespace vantrel::transport
