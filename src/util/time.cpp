#include "util/time.hpp"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vantrel::util {

std::int64_t unix_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : ms;
}

std::uint64_t unix_nanos() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch()).count();
    return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

std::int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string local_timestamp_iso() {
    return local_timestamp_iso_at(std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch()).count());
}

std::string local_timestamp_iso_at(std::int64_t unix_seconds) {
    // glibc's localtime_r does not look at TZ again by itself.
    tzset();
    const std::time_t t = unix_seconds < 0 ? 0 : static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return "1970-01-01T00:00:00";
    char buf[80];  // room for any int the fields can hold
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d", static_cast<long long>(tm.tm_year) + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::optional<long> system_utc_offset(std::int64_t unix_seconds) {
    // glibc's localtime_r does not look at TZ again by itself.
    tzset();
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    struct tm local {};
    if (!localtime_r(&t, &local)) return std::nullopt;
    return local.tm_gmtoff;
}

TimeWithOffset now_with_tz_offset() {
    TimeWithOffset t;
    t.unix_seconds = static_cast<std::uint64_t>(unix_ms() / 1000);
    if (auto offset = system_utc_offset(static_cast<std::int64_t>(t.unix_seconds)))
        t.tz_offset_min = static_cast<std::int64_t>(*offset / 60);  // truncates toward zero
    return t;
}

}  // namespace vantrel::util
