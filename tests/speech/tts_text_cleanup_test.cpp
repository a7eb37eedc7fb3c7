// Markdown to one spoken line, and the cut at a word.
#include "speech/tts_text_cleanup.hpp"

#include <gtest/gtest.h>

namespace vantrel::speech {
namespace {

// Shortening has two steps. Text of up to 31 bytes stays whole even when n is 5; longer text is
// cut at n characters. If that splits a word, the cut moves back to the last blank, provided the
// blank lies in the second half: with n = 20, a blank at 17 is used and one at 2 is not.
TEST(CleanTextForSpeech, Table) {
    struct Case {
        const char* name;
        const char* text;
        // Counted in characters, not bytes: n = 8 keeps eight Chinese characters, which are 24
        // bytes in UTF-8.
        std::size_t n;
        const char* want;
    } cases[] = {
        {"markdown answer",
         "## Build report\r\n- **Tests** pass\r\n* see [the log](https://ci.example/run/1) now\r\nraw https://x.y/z "
         "HTTP://A.B end",
         200, "Build report Tests pass see the log now raw end"},
        {"only a code block", "```sh\nmake all\n```", 200, "sh make all"},
        {"code between text", "Run this:\n```\nrm -rf build\n```\nthen wait", 200, "Run this: then wait"},
        {"indented fence", "a\n   ```\ncode\n   ```\nb", 200, "a b"},
        {"anchor is no target", "see [intro](#intro) here", 200, "see [intro](#intro) here"},
        {"relative and file targets", "[a](./x) [b](/y) [c]( file://z ) [d](ftp://w)", 200, "a b c [d](ftp://w)"},
        {"no closing bracket", "keep [this as is", 200, "keep [this as is"},
        {"quote", ">> quoted line", 200, "quoted line"},
        {"spaced quote marks keep the inner one", "> > quoted", 200, "> quoted"},
        {"numbered list keeps its numbers", "1. first\n2. second", 200, "1. first 2. second"},
        {"underscores and bars", "__init__ a|b ~~gone~~ `code`", 200, "init ab gone code"},
        {"plus bullet", "+   item", 200, "item"},
        {"lone marks vanish", "** __ | ok", 200, "ok"},
        {"thirty letters are only 30 bytes", "abcdefghijklmnopqrstuvwxyzabcd", 20, "abcdefghijklmnopqrstuvwxyzabcd"},
        {"thirty letters over 31 bytes", "abcdefghijklmnopqrstuvwxyzabcdefgh", 20, "abcdefghijklmnopqrst"},
        {"cut backs off to a blank in the second half", "aaaaa bbbbb ccccc ddddd eeeee fffff", 20, "aaaaa bbbbb ccccc"},
        {"blank in the first half keeps the partial word", "ab cdefghijklmnopqrstuvwxyz0123456789", 20,
         "ab cdefghijklmnopqrs"},
        {"cut after a word needs no back-off", "aaaaa bbbbb ccccc ddd eeeee fffff", 21, "aaaaa bbbbb ccccc ddd"},
        {"31 bytes are never cut", "aaaaa bbbbb ccccc ddddd eeeee f", 5, "aaaaa bbbbb ccccc ddddd eeeee f"},
        {"Chinese is cut at n characters", "代码尘埃落定静候你的下一束灵感代码尘埃落定", 8, "代码尘埃落定静候"},
        {"empty", "", 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_text_for_speech(c.text, c.n), c.want) << c.name;
}

TEST(CleanTextForSpeech, Helpers) {
    // Each match gives its own blank, so six backticks in a row leave two.
    EXPECT_EQ(replace_all_with_char("a```b``````c", "```", ' '), "a b  c");
    // Matches are taken from the left and do not overlap.
    EXPECT_EQ(replace_all_with_char("aaaa", "aa", 'b'), "bb");
    // An empty pattern matches nothing and returns the text as it was.
    EXPECT_EQ(replace_all_with_char("abc", "", 'x'), "abc");
    std::string t = "héllo";
    // The limit is in bytes: h takes one and é two, so 3 ends exactly after é. A limit past the
    // end, as below, changes nothing.
    truncate_at_char_boundary(t, 3);
    EXPECT_EQ(t, "hé");
    truncate_at_char_boundary(t, 99);
    EXPECT_EQ(t, "hé");
}

}  // namespace
}  // namespace vantrel::speech
