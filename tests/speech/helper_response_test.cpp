// The strict reading of the speech producers' JSON and the module's strings.
#include "speech/helper_response.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vantrel::speech {
namespace {

// Expected records are filled by position: ok, text, voice, status, on_device, error, hint,
// detail. That is also the order of the eight-element array form, for which two or nine elements
// are refused. The second row carries voices, path and bytes as well, which must not make the
// reading fail.
TEST(HelperResponse, ReadsObjectsAndTheArrayForm) {
    struct Case {
        const char* text;
        bool ok;
        HelperResponse out;
    } cases[] = {
        {R"({"ok":true,"text":"hi","locale":"en-US","on_device":true,"status":"authorized"})", true,
         {true, "hi", std::nullopt, "authorized", true, std::nullopt, std::nullopt, std::nullopt}},
        {R"(  {"ok":false,"error":"e","hint":"h","detail":"d","voice":"v","voices":[1],"path":"/x","bytes":5} )",
         true, {false, std::nullopt, "v", std::nullopt, std::nullopt, "e", "h", "d"}},
        // null is absent
        {R"({"ok":true,"text":null,"on_device":null})", true, {true}},
        // the array form, in declaration order
        {R"([true,"t","v","s",false,"e","h","d"])", true, {true, "t", "v", "s", false, "e", "h", "d"}},
        {R"([false,null,null,null,null,null,null,null])", true, {false}},
        // refused
        {R"({"ok":true,"ok":true})", false, {}},
        {R"({"text":"x"})", false, {}},
        {R"({"ok":null})", false, {}},
        {R"({"ok":"true"})", false, {}},
        {R"({"ok":true,"text":5})", false, {}},
        {R"({"ok":true,"on_device":"yes"})", false, {}},
        {R"({"ok":true} {"ok":true})", false, {}},
        {R"({"ok":true}x)", false, {}},
        {R"([true,"t"])", false, {}},
        {R"([true,null,null,null,null,null,null,null,null])", false, {}},
        {R"([null,null,null,null,null,null,null,null])", false, {}},
        {R"("ok")", false, {}},
        {"", false, {}},
        {"word", false, {}},
    };
    // r.ok() says whether the text could be read, while r->ok is the flag inside it: an object
    // with ok set to false still reads successfully. The ASSERT ends the test on a mismatch, so
    // the field checks run only for rows expected to succeed.
    for (const auto& c : cases) {
        auto r = read_helper_response(c.text);
        ASSERT_EQ(r.ok(), c.ok) << c.text;
        if (!r) continue;
        EXPECT_EQ(r->ok, c.out.ok) << c.text;
        EXPECT_EQ(r->text, c.out.text) << c.text;
        EXPECT_EQ(r->voice, c.out.voice) << c.text;
        EXPECT_EQ(r->status, c.out.status) << c.text;
        EXPECT_EQ(r->on_device, c.out.on_device) << c.text;
        EXPECT_EQ(r->error, c.out.error) << c.text;
        EXPECT_EQ(r->hint, c.out.hint) << c.text;
        EXPECT_EQ(r->detail, c.out.detail) << c.text;
    }
}

TEST(HelperResponse, ErrorsNameTheRecord) {
    EXPECT_EQ(read_helper_response(R"({"text":"x"})").error().text(), "struct HelperResponse: missing field `ok`");
    EXPECT_NE(read_helper_response(R"({"ok":true,"ok":false})").error().text().find("duplicate field `ok`"),
              std::string::npos);
}

// The extra byte holds the terminator. The tests pass the block on to take_ffi_json_string, which
// releases it, so nothing here frees it.
char* c_copy(const char* text) {
    char* out = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(out, text);
    return out;
}

TEST(HelperResponse, TakeFfiJsonString) {
    EXPECT_EQ(take_ffi_json_string(nullptr).error().text(), "pelk_speech FFI returned null pointer");
    // Released by the call (ASan would report a leak otherwise).
    EXPECT_EQ(*take_ffi_json_string(c_copy(R"({"ok":true})")), R"({"ok":true})");
    // 0xff never occurs in valid UTF-8, so it becomes U+FFFD, encoded as ef bf bd, and the call
    // still succeeds. The space after the escape ends it; a letter b directly behind would be read
    // as another hex digit.
    EXPECT_EQ(*take_ffi_json_string(c_copy("bad \xff byte")), "bad \xef\xbf\xbd byte");
}

TEST(HelperResponse, InteriorNulNeverReachesTheModule) {
    using namespace std::string_literals;
    // The s suffix keeps the full length, seven characters here. A plain literal would convert to
    // a string holding just the a, and the NUL would be lost.
    EXPECT_EQ(ffi_transcribe_blocking("a\0b.wav"s, "en-US").error().text(),
              "Invalid audio file path contains interior NUL");
    EXPECT_EQ(ffi_transcribe_blocking("a.wav", "en\0US"s).error().text(), "Invalid locale string contains interior NUL");
}

}  // namespace
}  // namespace vantrel::speech

#include "support/record_table_checks.hpp"

namespace vantrel::speech {
namespace {

// The reader for JSON values goes through dump() and the text reader, so both inputs meet the same
// parser, while the writer is driven by the member table itself.
TEST(RecordTables, HelperResponse) {
    ::vantrel::testing::expect_record_table_agrees(
        kHelperResponseMembers, [](const util::Json& v) { return read_helper_response(v.dump()); },
        read_helper_response,
        [](const HelperResponse& r) { return util::write_members<util::OrderedJson>(r, kHelperResponseMembers); });
}

}  // namespace
}  // namespace vantrel::speech
