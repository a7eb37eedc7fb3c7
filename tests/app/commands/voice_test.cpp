// The system voice list command.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "util/json.hpp"

namespace vantrel::app {
namespace {

// Runs the command straight from the table with a default CommandContext, so the list has to be
// answered without any application state behind it.
TEST(VoiceCommands, ListIsRegisteredImmediateAndOrdered) {
    const auto table = build_command_table();
    ASSERT_TRUE(table) << table.error().text();
    const auto* spec = table->find("list_macos_system_voices");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->kind, CommandKind::immediate);
    EXPECT_TRUE(spec->args.empty());

    const util::Json no_args = util::Json::object();
    const auto answered = spec->run(CommandContext{}, CommandArgs(spec->name, no_args));
    ASSERT_TRUE(answered) << answered.error().text();
    const std::string reply = *answered;
    auto parsed = util::parse_json_strict(reply);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->is_array());
    ASSERT_FALSE(parsed->empty());
    // Compared on the raw text, which pins the first voice and the order of the keys name, locale
    // and sample. With position 0, rfind can match only at the very start, so a result of 0 means
    // "starts with".
    EXPECT_EQ(reply.rfind(R"([{"name":"Samantha","locale":"en_US","sample":")", 0), 0u) << reply.substr(0, 80);
    for (const auto& v : *parsed) {
        ASSERT_TRUE(v.is_object());
        EXPECT_EQ(v.size(), 3u);
    }
}

}  // namespace
}  // namespace vantrel::app
