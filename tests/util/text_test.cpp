#include "util/text.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantrel::util {
namespace {

TEST(Text, TrimToMaxBytes) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"  h\xC3\xA9llo  ", 2, "h"},
        {"  h\xC3\xA9llo  ", 3, "h\xC3\xA9"},
        {"  h\xC3\xA9llo  ", 24, "h\xC3\xA9llo"},
        {"   ", 5, ""},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", 2, ""},          // first character alone is 3 bytes
        {"\xE4\xBD\xA0\xE5\xA5\xBD", 5, "\xE4\xBD\xA0"},
        {"\xF0\x9F\x8C\x9F" "ab", 4, "\xF0\x9F\x8C\x9F"},  // a 4-byte character exactly fits
        {"\xE3\x80\x80name\xE3\x80\x80", 4, "name"},   // ideographic spaces are trimmed
        {"abcdef", 0, ""},
        {"abcdef", 6, "abcdef"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_to_max_bytes(c.text, c.limit), c.expected) << c.text << "/" << c.limit;
}

}  // namespace
}  // namespace vantrel::util
