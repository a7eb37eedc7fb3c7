/*
 * Checks how a recorder's file listing is read from JSON and written again. Text goes through
 * parse_recorder_files_response into a RecorderFilesResponse, and the dump of
 * recorder_files_response_json is compared as text, so member order and number form count too.
 * Missing members become empty, zero or false and unknown ones are dropped, but a value of the
 * wrong kind refuses the whole response. The last test fills the struct by hand, because JSON text
 * cannot hold infinity or NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "recorder_notes/recorder_files.hpp"

namespace vantrel::recorder_notes {
namespace {

TEST(RecorderFilesResponse, ReadsEveryMemberAndWritesThemInOrder) {
    auto r = parse_recorder_files_response(
        R"({"files":[{"format":"pelk","bookmarks_sec":[1,2.5],"duration_sec":12,"size_bytes":4096,"name":"A.pelk","x":1}],)"
        R"("recording":true,"total_kb":200,"free_kb":100,"storage":"sd","device_url":"http://elsewhere","ok":false,"more":{}})");
    ASSERT_TRUE(r) << r.error().text();
    // Durations and bookmarks are floating-point, so 12 comes back as 12.0, while size_bytes stays
    // the integer 4096.
    EXPECT_EQ(util::dump_json(recorder_files_response_json(*r)),
              R"({"ok":false,"device_url":"http://elsewhere","storage":"sd","free_kb":100,"total_kb":200,"recording":true,)"
              R"("files":[{"name":"A.pelk","size_bytes":4096,"duration_sec":12.0,"bookmarks_sec":[1.0,2.5],"format":"pelk"}]})");
    auto empty = parse_recorder_files_response("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(util::dump_json(recorder_files_response_json(*empty)),
              R"({"ok":false,"device_url":"","storage":"","free_kb":0,"total_kb":0,"recording":false,"files":[]})");
}

TEST(RecorderFilesResponse, NullListsAreEmptyAndWrongKindsAreRefused) {
    auto nulls = parse_recorder_files_response(R"({"files":null})");
    ASSERT_TRUE(nulls);
    EXPECT_TRUE(nulls->files.empty());
    auto null_marks = parse_recorder_files_response(R"({"files":[{"name":"a","bookmarks_sec":null}]})");
    ASSERT_TRUE(null_marks);
    EXPECT_TRUE(null_marks->files.at(0).bookmarks_sec.empty());
    // Null passes for the two lists only, not for text or for an element of bookmarks_sec. The
    // free_kb value 18446744073709551616 is 2^64, one more than 64 unsigned bits can hold.
    for (const char* bad : {
             R"({"files":[{"name":null}]})",
             R"({"files":[{"size_bytes":-1}]})",
             R"({"files":[{"size_bytes":1.5}]})",
             R"({"files":[{"size_bytes":"1"}]})",
             R"({"files":[{"duration_sec":"1"}]})",
             R"({"files":[{"bookmarks_sec":[1,null]}]})",
             R"({"files":{}})",
             R"({"files":[1]})",
             R"({"free_kb":-5})",
             R"({"free_kb":18446744073709551616})",
             R"({"ok":"true"})",
             R"({"recording":1})",
             R"({"storage":null})",
             R"({"ok":true,"ok":true})",
             R"([true,"x"])",
             R"("text")",
         }) {
        EXPECT_FALSE(parse_recorder_files_response(bad)) << bad;
    }
    EXPECT_EQ(parse_recorder_files_response(R"({"files":[{"size_bytes":-1}]})").error().text(),
              "invalid value: integer `-1`, expected u64");
}

TEST(RecorderFilesResponse, NonFiniteNumbersAreWrittenAsNull) {
    RecorderFilesResponse r;
    r.files.push_back({"a", 1, std::numeric_limits<double>::infinity(), {std::nan(""), 0.1}, "wav"});
    EXPECT_EQ(util::dump_json(recorder_files_response_json(r).at("files")),
              R"([{"name":"a","size_bytes":1,"duration_sec":null,"bookmarks_sec":[null,0.1],"format":"wav"}])");
}

}  // namespace
}  // namespace vantrel::recorder_notes
