#include "util/text.hpp"

#include <string>
#include <vector>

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

TEST(Text, Utf8CharacterCounts) {
    struct Case {
        std::string text;
        std::size_t chars;
        std::size_t first_two_bytes;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"a", 1, 1},
        {"abc", 3, 2},
        {"\xC3\xA9t\xC3\xA9", 3, 3},
        {"\xE4\xBD\xA0\xE5\xA5\xBD\xE5\x90\x97", 3, 6},
        {"\xF0\x9F\x8C\x9F\xF0\x9F\x8C\x9F", 2, 8},
        // Invalid bytes count one each: a lone continuation byte, a sequence
        // cut short (two bytes of a three-byte character), a surrogate.
        {"\x80" "a", 2, 2},
        {"\xE4\xBD" "a", 3, 2},
        {"\xED\xA0\x80", 3, 2},
        // A cut sequence before a whole one: the whole one is not split.
        {"\xE4\xE5\xA5\xBD", 2, 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_char_count(c.text), c.chars) << c.text;
        EXPECT_EQ(utf8_prefix_bytes(c.text, 2), c.first_two_bytes) << c.text;
        EXPECT_EQ(utf8_prefix_bytes(c.text, 0), 0u) << c.text;
        EXPECT_EQ(utf8_prefix_bytes(c.text, c.chars), c.text.size()) << c.text;
        EXPECT_EQ(utf8_prefix_bytes(c.text, c.chars + 5), c.text.size()) << c.text;
    }
}

TEST(Text, TruncateChars) {
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"  abc \t\n", 5, "abc"},
        {"\u3000abc\u00a0", 3, "abc"},   // Unicode White_Space trimmed
        {"abcde", 5, "abcde"},            // exactly N characters
        {"abcdef", 5, "abcd" + ellipsis},  // N + 1: N - 1 characters and the mark
        {"abcdefghij", 5, "abcd" + ellipsis},
        {"abcdef", 1, ellipsis},
        {"a", 1, "a"},
        {"\u4f60\u597d\u4e16\u754c", 4, "\u4f60\u597d\u4e16\u754c"},  // one character each
        {"\u4f60\u597d\u4e16\u754c", 3, "\u4f60\u597d" + ellipsis},
        {"ab cd", 4, "ab " + ellipsis},  // blanks inside are kept as they fall
        {"abc", 0, ""},
        {"", 0, ""},
        {"   ", 3, ""},
    };
    for (const auto& c : cases) {
        const std::string out = truncate_chars(c.text, c.limit);
        EXPECT_EQ(out, c.expected) << c.text << "/" << c.limit;
        EXPECT_LE(utf8_char_count(out), c.limit) << c.text;
    }
}

TEST(Text, StringListContainsIsByteExact) {
    const std::vector<std::string> list = {"ai_summary_confirm", "terminal_dispatch", "\u4f60\u597d"};
    EXPECT_TRUE(string_list_contains(list, "terminal_dispatch"));
    EXPECT_TRUE(string_list_contains(list, "\u4f60\u597d"));
    EXPECT_FALSE(string_list_contains(list, "Terminal_Dispatch"));
    EXPECT_FALSE(string_list_contains(list, "terminal_dispatch "));
    EXPECT_FALSE(string_list_contains(list, "terminal"));
    EXPECT_FALSE(string_list_contains(list, ""));
    EXPECT_FALSE(string_list_contains({}, "terminal_dispatch"));
}

}  // namespace
}  // namespace vantrel::util
