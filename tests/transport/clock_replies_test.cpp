// Reading the clock's replies: their JSON text, refusals and step answers.
#include "transport/link/clock_replies.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vantrel::transport {
namespace {

using util::Json;

TEST(ClockReplyJson, NameMapsKeepTheLaterNameAndRecordsRefuseARepeat) {
    struct Case {
        const char* text;
        std::optional<Json> value;  // none: refused with `error`
        const char* error = "";
    };
    const Case cases[] = {
        {R"({"config":{"persona":{"custom_names":{"en":"A","ja":"C","en":"B"}}}})",
         Json{{"config", {{"persona", {{"custom_names", {{"en", "B"}, {"ja", "C"}}}}}}}}},
        {R"({"custom_names":{"en":"A","en":"B"}})", Json{{"custom_names", {{"en", "B"}}}}},
        {R"({"ok":false,"error":"busy","error":"busy"})", std::nullopt, "duplicate field `error`"},
        {R"({"custom_names":{"en":"A"},"custom_names":{}})", std::nullopt, "duplicate field `custom_names`"},
        {R"({"config":{"persona":{"avatar_id":"nova","avatar_id":"x"}}})", std::nullopt, "duplicate field `avatar_id`"},
    };
    for (const auto& c : cases) {
        auto r = parse_clock_reply_json(c.text);
        if (c.value) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().text();
            EXPECT_EQ(*r, *c.value) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
        }
    }
}

TEST(ClockReplies, RefusalsAndStepAnswers) {
    EXPECT_TRUE(reply_says_not_ok(Json{{"ok", false}}));
    EXPECT_FALSE(reply_says_not_ok(Json{{"ok", 0}}));
    EXPECT_FALSE(reply_says_not_ok(Json::array()));
    EXPECT_TRUE(reply_flag_true(Json{{"ok", true}}, "ok"));
    EXPECT_FALSE(reply_flag_true(Json{{"ok", 1}}, "ok"));
    EXPECT_TRUE(reply_count_is(Json{{"bytes", 600}}, "bytes", 600));
    EXPECT_FALSE(reply_count_is(Json{{"bytes", -1}}, "bytes", 600));
    EXPECT_EQ(clock_refusal_error(Json{{"ok", false}, {"error", "locked"}}, "fallback").text(), "locked");
    EXPECT_EQ(clock_refusal_error(Json{{"ok", false}}, "fallback").text(), "fallback");
}

}  // namespace
}  // namespace vantrel::transport
