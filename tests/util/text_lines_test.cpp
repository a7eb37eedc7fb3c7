// Line compaction and HTTP status texts.
#include <gtest/gtest.h>

#include "util/http_client.hpp"
#include "util/text.hpp"

namespace vantrel::util {
namespace {

TEST(CompactTextLines, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"  \r\n\t\r  ", ""},
        {"a", "a"},
        {"  a   b \t c  ", "a b c"},
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"\n\n a \n\n b \n", "a\nb"},
        {"x\r\r\ny", "x\ny"},
        // Unicode white space: ideographic and no-break spaces
        {"\u3000你好\u00a0\u00a0世界\u3000", "你好 世界"},
        // bytes that are not UTF-8 stay as they are
        {" \xff  \xfe ", "\xff \xfe"},
    };
    for (const auto& c : cases) EXPECT_EQ(compact_text_lines(c.in), c.out) << c.in;
}

TEST(HttpStatusText, WithReasonPhrase) {
    EXPECT_EQ(http_status_text(200), "200 OK");
    EXPECT_EQ(http_status_text(401), "401 Unauthorized");
    EXPECT_EQ(http_status_text(404), "404 Not Found");
    EXPECT_EQ(http_status_text(429), "429 Too Many Requests");
    EXPECT_EQ(http_status_text(503), "503 Service Unavailable");
    EXPECT_EQ(http_status_text(599), "599");
}

}  // namespace
}  // namespace vantrel::util
