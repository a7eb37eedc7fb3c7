#pragma once
#include <cstdint>

namespace vantrel::util {

// Milliseconds since the Unix epoch (0 before it).
std::int64_t unix_ms();
// Nanoseconds since the Unix epoch (0 before it).
std::uint64_t unix_nanos();
// Milliseconds of a monotonic clock, for deadlines and durations.
std::int64_t monotonic_ms();

}  // namespace vantrel::util
