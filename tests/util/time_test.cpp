// Wall clock, time stamps and the local time zone's offset.
#include "util/time.hpp"

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace vantrel::util {
namespace {

TEST(NowWithTzOffset, FollowsTheTimeZoneRules) {
    std::optional<std::string> saved;
    if (const char* tz = ::getenv("TZ")) saved = tz;
    // POSIX zone strings give the offset west of UTC.
    for (auto [zone, minutes] : {std::pair{"<-0330>3:30", -210}, std::pair{"<+0545>-5:45", 345}, std::pair{"UTC0", 0}}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        const TimeWithOffset t = now_with_tz_offset();
        EXPECT_EQ(t.tz_offset_min, minutes) << zone;
        EXPECT_GT(t.unix_seconds, 1600000000u);
    }
    if (saved) ::setenv("TZ", saved->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// TZ for one scope; the C library reads the restored zone again on the way out.
struct ScopedZone {
    explicit ScopedZone(const char* zone) : env("TZ", std::string(zone)) {}
    ~ScopedZone() { ::tzset(); }
    testing::ScopedEnv env;
};

TEST(LocalTimestampIso, WallTimeOfTheZone) {
    struct Case {
        const char* zone;
        std::int64_t unix_seconds;
        const char* expected;
    };
    const Case cases[] = {
        {"UTC0", 1709773509, "2024-03-07T01:05:09"},
        // The same instant in another zone; every field keeps its leading zero.
        {"<+08>-8", 1709773509, "2024-03-07T09:05:09"},
        {"<-0330>3:30", 1709773509, "2024-03-06T21:35:09"},
        // Summer time of the rules.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1720314309, "2024-07-07T03:05:09"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1709773509, "2024-03-07T02:05:09"},
        {"UTC0", 0, "1970-01-01T00:00:00"},
        {"UTC0", -5, "1970-01-01T00:00:00"},  // before the epoch counts as 0
        {"<+08>-8", -5, "1970-01-01T08:00:00"},
        {"UTC0", 253402300799, "9999-12-31T23:59:59"},
        {"UTC0", 253402300800, "10000-01-01T00:00:00"},
    };
    for (const auto& c : cases) {
        ScopedZone zone(c.zone);
        EXPECT_EQ(local_timestamp_iso_at(c.unix_seconds), c.expected) << c.zone << " " << c.unix_seconds;
    }
}

TEST(LocalTimestampIso, FollowsAZoneChangedWhileRunning) {
    ScopedZone zone("UTC0");
    EXPECT_EQ(local_timestamp_iso_at(1709773509), "2024-03-07T01:05:09");
    // setenv alone, no tzset of our own: the stamp must read the new zone.
    ::setenv("TZ", "<+08>-8", 1);
    EXPECT_EQ(local_timestamp_iso_at(1709773509), "2024-03-07T09:05:09");
    ::setenv("TZ", "UTC0", 1);
    EXPECT_EQ(local_timestamp_iso_at(1709773509), "2024-03-07T01:05:09");
}

TEST(LocalTimestampIso, NowHasTheFixedForm) {
    ScopedZone zone("<+08>-8");
    const std::string before = local_timestamp_iso_at(unix_ms() / 1000);
    const std::string now = local_timestamp_iso();
    const std::string after = local_timestamp_iso_at(unix_ms() / 1000);
    ASSERT_EQ(now.size(), 19u) << now;
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace vantrel::util
