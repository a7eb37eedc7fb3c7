// Reading the clock's replies: their JSON text, refusals and step answers.
#include "transport/link/clock_replies.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace vantrel::transport {
namespace {

using util::Json;

// Checks how clock replies are parsed and how a refusal in them becomes an error. The parser is
// strict about repeated members, except for the names inside custom_names. The small readers then
// look at single members of a parsed reply, and accepted_by_clock uses a command's result together
// with the reply inside it to decide between passing it on and failing.
TEST(ClockReplyJson, NameMapsKeepTheLaterNameAndRecordsRefuseARepeat) {
    struct Case {
        const char* text;
        std::optional<Json> value;  // none: refused with `error`
        const char* error = "";
    };
    // In the first case "en" is A and then B, so B stays and "ja" is untouched. The exception
    // holds for names inside the map only: custom_names given twice is itself a repeated member of
    // its parent and is refused, even though its second value is empty.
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
            // Only part of the message is fixed, so the parser may add details such as a position
            // around it.
            EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
        }
    }
}

TEST(ClockReplies, RefusalsAndStepAnswers) {
    EXPECT_TRUE(reply_says_not_ok(Json{{"ok", false}}));
    // The types are strict: 0 is not false here, and 1 is not true below. Only a real boolean
    // counts as the clock's answer.
    EXPECT_FALSE(reply_says_not_ok(Json{{"ok", 0}}));
    EXPECT_FALSE(reply_says_not_ok(Json::array()));
    EXPECT_TRUE(reply_flag_true(Json{{"ok", true}}, "ok"));
    EXPECT_FALSE(reply_flag_true(Json{{"ok", 1}}, "ok"));
    EXPECT_TRUE(reply_count_is(Json{{"bytes", 600}}, "bytes", 600));
    // A negative count must compare as unequal and not wrap round to some large unsigned number.
    EXPECT_FALSE(reply_count_is(Json{{"bytes", -1}}, "bytes", 600));
    // The clock's own text comes first; the caller's fallback is used only when the reply has no
    // "error".
    EXPECT_EQ(clock_refusal_error(Json{{"ok", false}, {"error", "locked"}}, "fallback").text(), "locked");
    EXPECT_EQ(clock_refusal_error(Json{{"ok", false}}, "fallback").text(), "fallback");
}

// Whichever way a result says the clock turned it down (its own `ok`, or the
// clock's reply inside it), it comes back as the clock's error; only a result
// that says neither passes, untouched.
TEST(AcceptedByClock, ARefusalInTheResultOrInItsReplyIsAnError) {
    struct Case {
        const char* name;
        ClockCommandResult result;
        const char* error;  // nullptr: passed on as it is
    };
    // The values are ok, route, detail and reply, in that order. With ok false the detail becomes
    // the error, and an empty detail gives "device_returned_error". With ok true the reply
    // decides, but only through a boolean false: 0, a missing "ok" or a null reply all pass.
    const Case cases[] = {
        {"ok false, the clock's text as detail", {false, "usb", "chime_busy", Json{{"state", "busy"}}}, "chime_busy"},
        {"ok false without a detail", {false, "http", "", Json()}, "device_returned_error"},
        {"a reply saying ok false", {true, "http", "HTTP MCP OK", Json{{"ok", false}, {"error", "busy"}}}, "busy"},
        {"a reply saying ok false without a text", {true, "usb", "USB B64_MCP OK", Json{{"ok", false}}},
         "device_returned_error"},
        {"accepted", {true, "usb", "USB B64_MCP OK", Json{{"ok", true}}}, nullptr},
        {"a reply without ok", {true, "http", "HTTP MCP OK", Json{{"started", true}}}, nullptr},
        {"a reply whose ok is not a boolean", {true, "http", "HTTP MCP OK", Json{{"ok", 0}}}, nullptr},
        {"no reply at all", {true, "http", "HTTP MCP OK", Json()}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = accepted_by_clock(c.result);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error().text();
            // Compares the whole result, so a change to the route, detail or reply on the way
            // through would also fail.
            EXPECT_EQ(*r, c.result);
        }
    }
    // An error stays that error.
    auto failed = accepted_by_clock(make_error("HTTP MCP command failed"));
    // A result that is already an error has no reply to examine, and its text must not be replaced
    // by the general "device_returned_error".
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "HTTP MCP command failed");
}

}  // namespace
}  // namespace vantrel::transport
