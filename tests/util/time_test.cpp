// Wall clock, time stamps and the local time zone's offset.
#include "util/time.hpp"

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantrel::util
