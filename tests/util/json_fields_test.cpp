/*
 * Checks how a member of a parsed JSON value is read as an optional integer or as optional text.
 * Each table row is parsed first and then handed to the field reader, always with the key "n". A
 * missing key, an unsuitable type or a root that isn't an object must give nullopt.
 */
#include "util/json_fields.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vantrel::util {
namespace {

TEST(JsonFields, JsonI64Field) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    // Fractions round to the nearest integer with halves away from zero: 42.5 gives 43 and -42.5
    // gives -43, while 0.4999 gives 0.
    const Case cases[] = {
        {R"({"n": 42})", 42},
        {R"({"n": -7})", -7},
        {R"({"n": 42.5})", 43},
        {R"({"n": -42.5})", -43},
        {R"({"n": 0.4999})", 0},
        {R"({"n": "42"})", std::nullopt},
        {R"({"m": 42})", std::nullopt},
        {R"([42])", std::nullopt},
        {R"({"n": null})", std::nullopt},
        {R"({"n": true})", std::nullopt},
        {R"({"n": 9223372036854775807})", INT64_MAX},
        {R"({"n": 9223372036854775808})", INT64_MAX},  // clamped, never wrapped negative
        {R"({"n": 18446744073709551615})", INT64_MAX},
        {R"({"n": -9223372036854775808})", INT64_MIN},
        {R"({"n": 1e300})", INT64_MAX},
        {R"({"n": -1e300})", INT64_MIN},
    };
    for (const auto& c : cases) {
        auto v = parse_json_strict(c.json);
        // Parsing must succeed first, so that a nullopt below comes from the field reader and not
        // from bad JSON.
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(json_i64_field(*v, "n"), c.expected) << c.json;
    }
}

TEST(JsonFields, JsonTextField) {
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    };
    // Numbers turn into their text, but booleans, null and containers don't.
    const Case cases[] = {
        {R"({"n": 7})", "7"},       {R"({"n": -3})", "-3"},     {R"({"n": 2.5})", "2.5"},
        {R"({"n": "abc"})", "abc"}, {R"({"n": true})", std::nullopt}, {R"({"n": null})", std::nullopt},
        {R"({"n": [1]})", std::nullopt}, {R"({"n": {}})", std::nullopt}, {R"({"m": 1})", std::nullopt},
        {R"("n")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = parse_json_strict(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(json_text_field(*v, "n"), c.expected) << c.json;
    }
}

}  // namespace
}  // namespace vantrel::util
