#pragma once
#include <cstdint>
#include <string>

namespace vantrel::util {

// Milliseconds since the Unix epoch (0 before it).
std::int64_t unix_ms();
// Nanoseconds since the Unix epoch (0 before it).
std::uint64_t unix_nanos();
// Milliseconds of a monotonic clock, for deadlines and durations.
std::int64_t monotonic_ms();

// The local date and time to the second, "2025-03-07T09:05:00", without a
// zone suffix (system time-zone rules; the epoch when the clock reads earlier).
std::string local_timestamp_iso();

}  // namespace vantrel::util
