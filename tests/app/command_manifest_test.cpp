// The manifest the web build types the page from: the command list's exact
// form, and the whole document built from the real table and records.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_manifest.hpp"
#include "app/command_table.hpp"
#include "platform/events.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::app {
namespace {

// Hands the JSON back unchanged. The listing needs a reader only to declare the record argument;
// no handler is called in this test.
Result<util::Json> read_role(const util::Json& v) { return v; }

TEST(CommandManifest, TheCommandListIsSortedByNameWithArgumentsInDeclarationOrder) {
    CommandTable table;
    // Added before "alpha", so the list has to be sorted to pass. The argument keys volume, muted,
    // names, role are not alphabetical, which shows that sorting by name stops at the commands and
    // leaves the arguments as declared.
    table.add(command(
        "zeta", CommandKind::asynchronous,
        [](const CommandContext&, std::uint8_t, bool, std::optional<std::vector<std::string>>, util::Json) -> CommandOutcome {
            return json_null();
        },
        Arg<std::uint8_t>{"volume"}, Arg<bool>{"muted"}, OptionalArg<std::vector<std::string>>{"names"},
        RecordArg<util::Json>{"role", "LocalCharacterRole", read_role}));
    table.add(command("alpha", CommandKind::immediate, [](const CommandContext&) -> CommandOutcome { return json_null(); }));
    // A record declared without its name, as a table entry written by hand.
    table.add({"mid", CommandKind::immediate, {{"req", ArgKind::record, true}, {"payload", ArgKind::json_value}}, {}});

    // Comparing the dumped text rather than parsed values also fixes the order of the members. A
    // record with no name, as in "mid", leaves the "record" member out instead of writing an empty
    // one.
    EXPECT_EQ(command_list_json(table).dump(),
              R"([{"name":"alpha","kind":"immediate","args":[]},)"
              R"({"name":"mid","kind":"immediate","args":[{"key":"req","kind":"record","optional":true},)"
              R"({"key":"payload","kind":"json_value","optional":false}]},)"
              R"({"name":"zeta","kind":"asynchronous","args":[{"key":"volume","kind":"u8","optional":false},)"
              R"({"key":"muted","kind":"boolean","optional":false},{"key":"names","kind":"text_list","optional":true},)"
              R"({"key":"role","kind":"record","optional":false,"record":"LocalCharacterRole"}]}])");
}

TEST(CommandManifest, EveryKindHasItsName) {
    const std::pair<ArgKind, const char*> kinds[] = {
        {ArgKind::text, "text"},         {ArgKind::boolean, "boolean"},     {ArgKind::u8, "u8"},
        {ArgKind::u32, "u32"},           {ArgKind::u64, "u64"},             {ArgKind::bytes, "bytes"},
        {ArgKind::text_list, "text_list"}, {ArgKind::u32_list, "u32_list"}, {ArgKind::json_value, "json_value"},
        {ArgKind::record, "record"},
    };
    for (const auto& [kind, name] : kinds) EXPECT_EQ(arg_kind_name(kind), name);
    EXPECT_EQ(command_kind_name(CommandKind::immediate), "immediate");
    EXPECT_EQ(command_kind_name(CommandKind::asynchronous), "asynchronous");
    // The manifest knows two command kinds: any_thread is published under the same name as
    // immediate, so the name cannot be mapped back to one enum value.
    EXPECT_EQ(command_kind_name(CommandKind::any_thread), "immediate");
}

TEST(CommandManifest, TheDocumentHoldsTheRealTableTheEventsAndTheMachineFreeDefaults) {
    auto table = build_command_table();
    // The table is built with a Result, so a bad entry ends the test here with its text before the
    // table is dereferenced.
    ASSERT_TRUE(table) << table.error().text();
    auto doc = command_manifest(*table);
    ASSERT_TRUE(doc) << doc.error().text();

    std::vector<std::string> members;
    for (const auto& [key, value] : doc->items()) members.push_back(key);
    // The comparison includes the order, and this order is not alphabetical, so the document has
    // to keep its members as they were inserted.
    EXPECT_EQ(members, (std::vector<std::string>{"commands", "events", "default_settings", "default_device_state"}));

    const auto& commands = (*doc)["commands"];
    ASSERT_EQ(commands.size(), table->all().size());
    // Strictly smaller, not smaller or equal: a name listed twice would fail here too.
    for (std::size_t i = 1; i < commands.size(); ++i)
        EXPECT_LT(commands[i - 1]["name"].get<std::string>(), commands[i]["name"].get<std::string>());
    // Equal sizes, distinct names and a successful lookup for each name together mean that every
    // table entry is listed exactly once.
    for (const auto& c : commands) {
        const CommandSpec* spec = table->find(c["name"].get<std::string>());
        ASSERT_TRUE(spec) << c["name"];
        EXPECT_EQ(c["kind"], command_kind_name(spec->kind));
        ASSERT_EQ(c["args"].size(), spec->args.size()) << spec->name;
        for (std::size_t i = 0; i < spec->args.size(); ++i) EXPECT_EQ(c["args"][i]["key"], spec->args[i].key);
    }

    // The count is written out so that adding or dropping an event fails here; the loop below
    // would simply follow the array to its new length.
    ASSERT_EQ((*doc)["events"].size(), 13u);
    for (std::size_t i = 0; i < platform::kAllEvents.size(); ++i) EXPECT_EQ((*doc)["events"][i], platform::kAllEvents[i]);

    // The record's own writer, for a machine where nothing is detected.
    EXPECT_EQ((*doc)["default_settings"],
              settings::desktop_settings_to_json(settings::default_desktop_settings_for("en", std::nullopt)));
    // These values are spelled out because the comparison above passes with whatever defaults both
    // sides share. With no detected tool the path is empty and npx is used.
    EXPECT_EQ((*doc)["default_settings"]["language"], "en");
    EXPECT_EQ((*doc)["default_settings"]["cli_bin_path"], "");
    EXPECT_EQ((*doc)["default_settings"]["use_npx"], true);

    // The state event's form, members in its order.
    auto state = transport::device_state_to_json(transport::device_state_default());
    ASSERT_TRUE(state);
    // Both sides are serialized text, so a different member order fails even when the values
    // agree.
    EXPECT_EQ((*doc)["default_device_state"].dump(), *state);
}

}  // namespace
}  // namespace vantrel::app
