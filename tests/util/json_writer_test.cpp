// The streaming writer must give exactly the text the JSON library gives for
// the same value, since pages and tests compare payloads as text.
#include "util/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::util {
namespace {

TEST(JsonWriter, StringsMatchTheLibrary) {
    // The NUL text needs its length of 8 spelled out, or the string would end after "nul". Two
    // entries hold invalid UTF-8, one with stray bytes and one cut off inside a character; the
    // writer has to treat them as the library does.
    const std::vector<std::string> texts = {
        "", "plain", "quote \" and backslash \\", "tab\tnew\nline\rfeed\f\b", std::string("nul\0byte", 8),
        "\x01\x1f\x7f", "日本語 ✓ 😀", "bad \xff\xfe utf8", "cut \xe6\x97", "/slash"};
    for (const auto& t : texts) {
        std::string out;
        JsonWriter w(out);
        w.value(t);
        EXPECT_EQ(out, dump_json(Json(t))) << t;
    }
}

TEST(JsonWriter, NestedValuesMatchTheLibrary) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.member("b", true);
    // An 8-bit value has to come out as the number 200, not as a character.
    w.member("u8", static_cast<std::uint8_t>(200));
    w.member("i64min", std::numeric_limits<std::int64_t>::min());
    w.member("u64max", std::numeric_limits<std::uint64_t>::max());
    w.member("f", 21.5);
    w.member("whole", 20.0);
    w.member("tiny", 1e-7);
    w.member("nan", std::numeric_limits<double>::quiet_NaN());
    w.member("none", std::optional<std::string>{});
    w.member("some", std::optional<bool>{false});
    w.key("list");
    w.begin_array();
    w.value("a");
    w.begin_object();
    w.end_object();
    // Empty containers side by side, with -3 after them, test the commas around a nested value
    // that has just closed.
    w.begin_array();
    w.end_array();
    w.value(-3);
    w.end_array();
    w.end_object();

    // Members are added in the order the writer emitted them, since the comparison is on text and
    // a different order would fail it.
    OrderedJson expected = OrderedJson::object();
    expected["b"] = true;
    expected["u8"] = 200;
    expected["i64min"] = std::numeric_limits<std::int64_t>::min();
    expected["u64max"] = std::numeric_limits<std::uint64_t>::max();
    expected["f"] = 21.5;
    expected["whole"] = 20.0;
    expected["tiny"] = 1e-7;
    // JSON has no NaN, so null is expected, the same as for the empty optional.
    expected["nan"] = nullptr;
    expected["none"] = nullptr;
    expected["some"] = false;
    expected["list"] = OrderedJson::array({"a", OrderedJson::object(), OrderedJson::array(), -3});
    EXPECT_EQ(out, dump_json(expected));
}

}  // namespace
}  // namespace vantrel::util
