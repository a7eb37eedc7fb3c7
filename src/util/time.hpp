#pragma once
#include <cstdint>
#include <functional>
#include <optional>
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
// The same text for a given instant (seconds before the epoch count as 0),
// under the zone TZ names at the time of the call.
std::string local_timestamp_iso_at(std::int64_t unix_seconds);

// Local offset from UTC in seconds (east positive) at a Unix time, or nothing
// when the conversion fails. The system source uses the C library's rules.
using UtcOffsetSource = std::function<std::optional<long>(std::int64_t unix_seconds)>;
std::optional<long> system_utc_offset(std::int64_t unix_seconds);

struct TimeWithOffset {
    std::uint64_t unix_seconds = 0;  // 0 when the clock reads before the epoch
    std::int64_t tz_offset_min = 0;  // minutes east of UTC, not range-limited
};

// The wall clock in whole seconds and the local UTC offset (0 when the
// time-zone conversion fails).
TimeWithOffset now_with_tz_offset();

}  // namespace vantrel::util
