/*
 * Pins the exact text that speech_json_text writes: members in insertion order, no blanks, and a
 * fixed error object when a string cannot be encoded.
 */
#include "speech_common/speech_json.hpp"

#include <gtest/gtest.h>

namespace vantrel::speech_common {
namespace {

TEST(SpeechJson, CompactOrderedUnescapedSlashesUtf8) {
    util::OrderedJson j = util::OrderedJson::object();
    j["ok"] = false;
    j["error"] = "file_not_found";
    j["detail"] = "/tmp/a b/\u8bf4.wav";
    EXPECT_EQ(speech_json_text(j), R"({"ok":false,"error":"file_not_found","detail":"/tmp/a b/说.wav"})");
    util::OrderedJson k = util::OrderedJson::object();
    k["ok"] = true;
    k["text"] = "line\n\"quoted\"\t\\";
    EXPECT_EQ(speech_json_text(k), "{\"ok\":true,\"text\":\"line\\n\\\"quoted\\\"\\t\\\\\"}");
}

TEST(SpeechJson, InvalidUtf8GivesTheFixedObject) {
    util::OrderedJson j = util::OrderedJson::object();
    j["ok"] = true;
    // The byte FF cannot occur in UTF-8. One bad string replaces the whole object, so "ok" turns
    // false too.
    j["text"] = std::string("bad \xff byte");
    EXPECT_EQ(speech_json_text(j), R"({"ok":false,"error":"json_encode_failed"})");
    EXPECT_EQ(speech_json_text(j), kJsonEncodeFailed);
}

}  // namespace
}  // namespace vantrel::speech_common
