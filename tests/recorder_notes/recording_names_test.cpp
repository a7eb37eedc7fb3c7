/*
 * Covers two checks of a recording's name and the percent encoding of one. Both checks trim the
 * name and refuse separators, "..", a leading dot and control characters.
 * check_clock_recording_name has a single error text, while validate_recording_file_name tells its
 * reasons apart, limits the length and also refuses symbols such as "#" and "&". The encoder takes
 * arbitrary bytes, even NUL and 0xFF.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_notes/recording_names.hpp"

namespace vantrel::recorder_notes {
namespace {

TEST(CheckClockRecordingName, TrimsAndRefusesPathsDotsAndControls) {
    EXPECT_EQ(*check_clock_recording_name("  REC_0001.pelk \t"), "REC_0001.pelk");
    for (const char* fine : {"REC 1.wav", "a&b.wav", "x.y.z", "录音 1.wav", "a#b", "x."})
        EXPECT_TRUE(check_clock_recording_name(fine)) << fine;
    // The bytes C2 85 are the control character U+0085, which a check of ASCII bytes alone would
    // miss. The literal is split there because "b" would otherwise be read as part of the hex
    // escape, and "a\0b" needs its length or it would end at the NUL.
    for (const std::string& bad : {std::string(""), std::string("   "), std::string("x..y"), std::string("a/b"),
                                  std::string("a\\b"), std::string(".x"), std::string(" .hidden"),
                                  std::string("a\tb"), std::string("a\nb"), std::string("a\x7f"),
                                  std::string("a\xc2\x85" "b"), std::string("a\0b", 3)}) {
        auto r = check_clock_recording_name(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().text(), "Invalid recording filename");
    }
}

TEST(ValidateRecordingFileName, ChecksInOrderWithThePagesTexts) {
    // The limit of 128 counts bytes: 43 characters of three bytes make 129 and are refused, while
    // the 42 left by substr(3) make 126 and pass.
    const std::string cjk43 = [] {
        std::string s;
        for (int i = 0; i < 43; ++i) s += "录";
        return s;
    }();
    ASSERT_EQ(cjk43.size(), 129u);
    struct Case {
        std::string name;
        std::string expected;  // the name, or "!" and the error
    };
    const std::vector<Case> cases = {
        {" REC_0001.wav ", "REC_0001.wav"},
        {std::string(128, 'a'), std::string(128, 'a')},
        {std::string(129, 'a'), "!录音文件名过长（最大 128 字符）"},
        {cjk43, "!录音文件名过长（最大 128 字符）"},
        {cjk43.substr(3), cjk43.substr(3)},
        {"", "!录音文件名不能为空"},
        {"  ", "!录音文件名不能为空"},
        {"a/b.wav", "!非法录音文件名（包含路径越权字符）: a/b.wav"},
        {"a\\b.wav", "!非法录音文件名（包含路径越权字符）: a\\b.wav"},
        {"a..b.wav", "!非法录音文件名（包含路径越权字符）: a..b.wav"},
        {".wav", "!非法录音文件名（包含路径越权字符）: .wav"},
        {std::string("a\0b", 3), "!非法录音文件名（包含路径越权字符）: " + std::string("a\0b", 3)},
        {"REC#1.wav", "!非法录音文件名（包含禁止符号）: REC#1.wav"},
        {"a&b.wav", "!非法录音文件名（包含禁止符号）: a&b.wav"},
        {"a\tb.wav", "!非法录音文件名（包含禁止符号）: a\tb.wav"},
        {"a\xc2\x9f" "b", "!非法录音文件名（包含禁止符号）: a\xc2\x9f" "b"},
        {"a`b", "!非法录音文件名（包含禁止符号）: a`b"},
        {"a*b\".wav", "a*b\".wav"},
        {"REC 1.wav", "REC 1.wav"},
    };
    for (const char* sym : {"$", ":", ";", "<", ">", "?", "|"}) {
        const std::string n = std::string("x") + sym + "y";
        auto r = validate_recording_file_name(n);
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error().text(), "非法录音文件名（包含禁止符号）: " + n);
    }
    for (const auto& c : cases) {
        auto r = validate_recording_file_name(c.name);
        // The "!" only marks an expected error and is cut off before comparing. No accepted name
        // in the table may start with it.
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().text(), c.expected.substr(1));
        } else {
            ASSERT_TRUE(r) << c.name << ": " << r.error().text();
            EXPECT_EQ(*r, c.expected);
        }
    }
}

TEST(PercentEncodeFileName, KeepsUnreservedBytesOnly) {
    EXPECT_EQ(percent_encode_file_name("REC_0001-a.b~c.wav"), "REC_0001-a.b~c.wav");
    EXPECT_EQ(percent_encode_file_name("REC 1.wav"), "REC%201.wav");
    EXPECT_EQ(percent_encode_file_name("a&b#c?d=e/f%"), "a%26b%23c%3Fd%3De%2Ff%25");
    // Each byte of the UTF-8 form is escaped by itself, so one character becomes three escapes,
    // with capital hex digits.
    EXPECT_EQ(percent_encode_file_name("录"), "%E5%BD%95");
    EXPECT_EQ(percent_encode_file_name(std::string("\0\xff", 2)), "%00%FF");
    EXPECT_EQ(percent_encode_file_name(""), "");
}

}  // namespace
}  // namespace vantrel::recorder_notes
