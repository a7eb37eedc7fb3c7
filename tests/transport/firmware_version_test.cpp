// The lenient firmware version gate the completion voice and the watch tick use.
#include "transport/ops/firmware/firmware_version.hpp"

#include <gtest/gtest.h>

namespace vantrel::transport {
namespace {

// The minimum is 2.4.1 for every row. A missing part counts as 0, so "2.4" reads as 2.4.0 and
// fails while "2.5" passes on its second part. A number above 4294967295 makes the whole text
// fail; clamping it to the maximum would have let "4294967296.0.0" pass.
TEST(ParseFirmwareVersion, AtLeastTwoFourOne) {
    struct Case {
        const char* text;
        bool at_least;
    };
    const Case cases[] = {
        {"v2.4.1", true},
        {"V2.4.1", true},
        {"2.4.1-beta", true},
        {"2.4.1+7", true},
        {"2.5", true},
        {"3", true},
        {"2.4.1rc2", true},
        {"2.4.1.9", true},
        {"  2.4.1  ", true},
        {"v 2 . 4 . 1", true},
        {"2.4.1-", true},
        {"2.4.2", true},
        {"2.10.0", true},
        {"10.0.0", true},
        {"4294967295.0.0", true},
        {"2.4.0", false},
        {"2.4", false},
        {"2.3.99", false},
        {"1.9.9", false},
        {"2.4.rc", false},  // no leading digits in the patch: 0
        {"2.4.", false},
        {"2.x.1", false},
        {"", false},
        {"   ", false},
        {"v", false},
        {"V", false},
        {"vv2.4.1", false},
        {"-1.0", false},
        {"+2.4.1", false},  // cut to nothing at the plus sign
        {"2.4.4294967296", false},
        {"4294967296.0.0", false},
        {"2.99999999999", false},
        {"2..1", false},
        {".2.4.1", false},
        {"2a.4.1", false},
        {"2.4a.1", false},
        {"２.4.1", false},  // full-width digit
    };
    // The quotes around the text keep the empty and the blank rows apart in a failure message.
    for (const auto& c : cases) EXPECT_EQ(parse_firmware_version(c.text, 2, 4, 1), c.at_least) << '"' << c.text << '"';
}

// Parts are compared from left to right and the first difference settles it, so 0.99.99 stays
// below 1.0.0 despite its larger later parts.
TEST(ParseFirmwareVersion, FirstUnequalPartDecides) {
    EXPECT_TRUE(parse_firmware_version("1.0.5", 1, 0, 5));
    EXPECT_TRUE(parse_firmware_version("1.0.6", 1, 0, 5));
    EXPECT_FALSE(parse_firmware_version("1.0.4", 1, 0, 5));
    EXPECT_TRUE(parse_firmware_version("1.1.0", 1, 0, 5));
    EXPECT_FALSE(parse_firmware_version("0.99.99", 1, 0, 0));
    EXPECT_TRUE(parse_firmware_version("0", 0, 0, 0));
    // The largest 32-bit unsigned value in every part must still compare equal, and one less in
    // the last part must fail.
    EXPECT_TRUE(parse_firmware_version("4294967295.4294967295.4294967295", 4294967295u, 4294967295u, 4294967295u));
    EXPECT_FALSE(parse_firmware_version("4294967295.4294967295.4294967294", 4294967295u, 4294967295u, 4294967295u));
}

}  // namespace
}  // namespace vantrel::transport
