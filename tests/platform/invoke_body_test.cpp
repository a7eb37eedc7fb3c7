// A call's body as the bridge reads it: the page's own form, read without
// the whole-body reader, must give what the whole reading gives.
#include <gtest/gtest.h>

#include "platform/invoke_body.hpp"
#include "util/json.hpp"

namespace vantrel::platform {
namespace {

// The whole reading, as the bridge answers any body.
Result<InvokeBody> whole_reading(std::string_view body) {
    auto parsed = util::parse_json_strict(body);
    if (!parsed || !parsed->is_object()) return make_error("the body must be a JSON object");
    auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string()) return make_error("`cmd` must be a string");
    InvokeBody read{cmd->get<std::string>(), std::nullopt};
    if (auto args = parsed->find("args"); args != parsed->end()) read.args = *args;
    return read;
}

std::string nested_args(std::size_t levels) {
    return std::string("{\"cmd\":\"x\",\"args\":") + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST(InvokeBody, EveryBodyReadsAsTheWholeReadingReadsIt) {
    const std::vector<std::string> bodies = {
        // The page's form.
        R"({"cmd":"get_settings","args":{}})",
        R"({"cmd":"get_settings"})",
        R"({"cmd":"save","args":{"settings":{"volume":5,"name":"Ré"},"list":[1,2.5,null]}})",
        R"({"cmd":"x","args":null})",
        R"({"cmd":"x","args":[1]})",
        R"({"cmd":"x","args":"text"})",
        R"({"cmd":"","args":{}})",
        // Other forms of the same.
        R"({ "cmd": "get_settings", "args": {} })",
        R"({"args":{},"cmd":"get_settings"})",
        R"({"cmd":"get\u005fsettings","args":{}})",
        R"({"cmd":"x","args":{}} )",
        R"({"cmd":"x","args": {} })",
        R"({"cmd":"x","extra":1})",
        // What must fail, even though it starts as the page's form does.
        R"({"cmd":"x","args":{},"cmd":"y"})",
        R"({"cmd":"x","args":{"a":1,"a":2}})",
        R"({"cmd":"x","args":{}}})",
        R"({"cmd":"x","args":})",
        R"({"cmd":"x","args":{"a":1},"b":})",
        R"({"cmd":"x","args":{}]})",
        R"({"cmd":"x","args":{"a":"\ud800"}})",
        R"({"cmd":"x",})",
        R"({"cmd":"x"})" "\x01",
        // Not a call at all.
        R"({"cmd":5,"args":{}})",
        R"({"args":{}})",
        R"(["cmd","x"])",
        "",
        "{",
        // Both sides of the nesting limit, the envelope counted.
        nested_args(util::kMaxJsonDepth - 1),
        nested_args(util::kMaxJsonDepth),
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.substr(0, 80));
        const auto got = read_invoke_body(body);
        const auto want = whole_reading(body);
        ASSERT_EQ(static_cast<bool>(got), static_cast<bool>(want));
        if (!want) {
            EXPECT_EQ(got.error().text(), want.error().text());
            continue;
        }
        EXPECT_EQ(got->cmd, want->cmd);
        EXPECT_EQ(got->args, want->args);
    }
    EXPECT_TRUE(read_invoke_body(nested_args(util::kMaxJsonDepth - 1)));
    EXPECT_FALSE(read_invoke_body(nested_args(util::kMaxJsonDepth)));
}

}  // namespace
}  // namespace vantrel::platform
