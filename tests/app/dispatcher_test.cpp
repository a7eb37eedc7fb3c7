// The dispatcher: commands declared once (spec and decoded values from the
// same declarations), names registered twice, and its side of quitting.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"

namespace vantrel::app {
namespace {

// The same command is called on both sides of the shutdown. It has to succeed first, so that the
// later refusal can only come from the shutdown.
TEST(Dispatcher, AsynchronousCallsAfterTheShutdownAreRejected) {
    testing::AppFixture app;
    // Asynchronous, and quick without a clock: no clock, no catalogue to fetch.
    ASSERT_TRUE(app.call("check_firmware_update"));
    app.runtime.shutdown();
    auto refused = app.call("check_firmware_update");
    // The call has to come back with an error; ASSERT stops here on success, since error() is read
    // on the next step.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), runtime::kShuttingDownText);
}

// One parameter follows the context for each declared argument, in the same order: a required one
// arrives as a plain value, an optional one as std::optional. Absent values print as "-", so one
// string shows what each argument decoded to.
CommandOutcome echo(const CommandContext&, std::uint8_t volume, std::optional<std::string> label,
                    std::optional<util::Json> extra) {
    return std::to_string(volume) + "/" + label.value_or("-") + "/" + (extra ? extra->dump() : "-");
}

TEST(Dispatcher, ADeclaredCommandGivesItsSpecAndItsDecodedValues) {
    const CommandSpec spec = command("echo", CommandKind::immediate, echo, Arg<std::uint8_t>{"volume"},
                                     OptionalArg<std::string>{"label"}, OptionalArg<util::Json>{"extra"});
    ASSERT_EQ(spec.args.size(), 3u);
    EXPECT_EQ(spec.args[0].key, "volume");
    EXPECT_EQ(spec.args[0].kind, ArgKind::u8);
    EXPECT_FALSE(spec.args[0].optional);
    EXPECT_EQ(spec.args[1].kind, ArgKind::text);
    EXPECT_TRUE(spec.args[1].optional);
    EXPECT_EQ(spec.args[2].kind, ArgKind::json_value);

    const CommandContext ctx;
    // Success and failure both become plain text, so a decoded result and an error message are
    // checked by the same comparison.
    auto run = [&](const util::Json& args) {
        auto r = spec.run(ctx, CommandArgs("echo", args));
        return r ? *r : r.error().text();
    };
    EXPECT_EQ(run({{"volume", 7}, {"label", "a"}}), "7/a/-");
    // An explicit null for an optional argument counts as absent, so label prints "-"; the extra
    // list reaches echo as JSON and prints "[1]".
    EXPECT_EQ(run({{"volume", 7}, {"label", nullptr}, {"extra", {1}}}), "7/-/[1]");
    EXPECT_EQ(run(util::Json::object()), "command echo missing required key volume");
    // The first declaration that fails decides.
    EXPECT_EQ(run({{"volume", 300}, {"label", 5}}),
              "invalid args `volume` for command `echo`: invalid value: integer `300`, expected u8");
}

TEST(Dispatcher, TheAnyThreadHandlerTakesOnlyAnyThreadCommands) {
    auto table = std::make_shared<CommandTable>();
    // Builds a command body that returns a fixed text. Each command gets a different one, so the
    // reply shows which command ran.
    auto answer = [](std::string text) {
        return [text](const CommandContext&) -> CommandOutcome { return text; };
    };
    table->add(command("read", CommandKind::any_thread, answer("\"read\"")));
    table->add(command("now", CommandKind::immediate, answer("\"now\"")));
    table->add(command("later", CommandKind::asynchronous, answer("\"later\"")));
    // Both handlers work on the same table, so a different result for one name comes from the
    // handler and not from the registrations.
    auto any_thread = any_thread_handler(table, CommandContext{});
    auto main_handler = invoke_handler(table, CommandContext{});
    struct Case {
        std::string name;
        bool taken_anywhere;
        std::string answer;  // by the main thread's handler when not taken
    } cases[] = {
        {"read", true, "\"read\""},
        {"now", false, "\"now\""},
        {"later", false, "\"later\""},  // no runtime: answered at once
        {"unknown", false, ""},
    };
    for (const auto& c : cases) {
        // Stays empty until a reply is sent, which tells "no answer" apart from an answer that
        // holds an error.
        std::optional<Result<std::string>> got;
        platform::CommandCall call{c.name, util::Json::object(),
                                   platform::CommandReply([&](Result<std::string> r) { got = std::move(r); })};
        EXPECT_EQ(any_thread(call), c.taken_anywhere) << c.name;
        if (!c.taken_anywhere) {
            EXPECT_FALSE(got) << c.name << ": a call left to the main thread is untouched";
            // The same call object goes on to the second handler, so the first must not have used
            // up its reply. A name in neither handler's reach, "unknown", gives false here too.
            EXPECT_EQ(main_handler(call), !c.answer.empty()) << c.name;
        }
        if (c.answer.empty()) continue;
        ASSERT_TRUE(got && *got) << c.name;
        EXPECT_EQ(**got, c.answer);
    }
    // What the bridge answers on its network thread reads records only.
    auto real = build_command_table();
    ASSERT_TRUE(real);
    std::vector<std::string> any_thread_names;
    for (const auto& spec : real->all())
        if (spec.kind == CommandKind::any_thread) any_thread_names.push_back(spec.name);
    // Sorted so that the order of registration does not matter. A new any_thread command in the
    // real table fails the comparison until it is added to the list.
    std::sort(any_thread_names.begin(), any_thread_names.end());
    EXPECT_EQ(any_thread_names, (std::vector<std::string>{"get_device_state", "get_settings"}));
}

TEST(Dispatcher, ASecondRegistrationOfANameIsKeptAsADuplicate) {
    CommandTable table;
    // The two registrations differ in kind, so the lookup below shows that the first one stayed in
    // place.
    table.add(command("a", CommandKind::immediate, [](const CommandContext&) -> CommandOutcome { return std::string("1"); }));
    table.add(command("a", CommandKind::asynchronous, [](const CommandContext&) -> CommandOutcome { return std::string("2"); }));
    ASSERT_EQ(table.all().size(), 1u);
    EXPECT_EQ(table.find("a")->kind, CommandKind::immediate);
    EXPECT_EQ(table.duplicates(), std::vector<std::string>{"a"});

    auto real = build_command_table();
    ASSERT_TRUE(real) << real.error().text();
    EXPECT_TRUE(real->duplicates().empty());
}

}  // namespace
}  // namespace vantrel::app
