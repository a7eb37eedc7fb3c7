// The assistant's key, local model status and feed commands through the
// command table, with the fixture's in-memory credential store and the fake
// chat server.
#include <gtest/gtest.h>

#include "assistant/assistant_feed.hpp"
#include "assistant/openai_key.hpp"
#include "platform/openai_api.hpp"
#include "sim/chat_sim.hpp"
#include "sim/realtime_sim.hpp"
#include "support/eventually.hpp"
#include "support/scoped_tools.hpp"
#include "support/app_fixture.hpp"
#include "settings/settings_store.hpp"
#include "util/json.hpp"

namespace vantrel::app {
namespace {

using testing::AppFixture;

TEST(AssistantCommands, AllRunOnThePoolWithTheirArguments) {
    AppFixture f;
    // The names and kinds form the contract with the page: a lookup by another spelling gives a
    // null spec, which the assertion below catches before it is dereferenced.
    const std::pair<const char*, std::vector<std::pair<std::string, ArgKind>>> expected[] = {
        {"has_openai_intercom_key", {}},
        {"save_openai_intercom_key", {{"key", ArgKind::text}}},
        {"get_local_model_status", {{"endpoint", ArgKind::text}, {"model", ArgKind::text}, {"test", ArgKind::boolean}}},
        {"get_assistant_feed_cmd", {}},
    };
    for (const auto& [name, args] : expected) {
        SCOPED_TRACE(name);
        const CommandSpec* spec = f.table->find(name);
        ASSERT_NE(spec, nullptr);
        EXPECT_EQ(spec->kind, CommandKind::asynchronous);
        // The sizes have to agree before the loop indexes both lists with the same i.
        ASSERT_EQ(spec->args.size(), args.size());
        for (std::size_t i = 0; i < args.size(); ++i) {
            EXPECT_EQ(spec->args[i].key, args[i].first);
            EXPECT_EQ(spec->args[i].kind, args[i].second);
            // Only the key is required.
            EXPECT_EQ(spec->args[i].optional, args[i].first != "key");
        }
    }
    // The key test's key is optional: blank or missing takes the stored one.
    const CommandSpec* test = f.table->find("test_openai_intercom_key");
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->kind, CommandKind::asynchronous);
    ASSERT_EQ(test->args.size(), 1u);
    EXPECT_EQ(test->args[0].key, "key");
    EXPECT_EQ(test->args[0].kind, ArgKind::text);
    EXPECT_TRUE(test->args[0].optional);
}

TEST(AssistantCommands, TestTheOpenAiKey) {
    AppFixture f;
    sim::RealtimeSim realtime;
    // The key test connects to the address set here, so the simulator can count its connections.
    // It has to be in place before the first call.
    testing::ScopedTools<platform::OpenAiApiSettings> address{{realtime.api_base()}};
    // Missing, blank and null all fall back to the stored key. A fresh fixture has none, so each
    // form gives the same error, and no connection is opened.
    for (const auto& args : {nlohmann::json::object(), nlohmann::json{{"key", " "}}, nlohmann::json{{"key", nullptr}}})
        EXPECT_EQ(f.call("test_openai_intercom_key", args).error().text(),
                  "OpenAI key unavailable in system credential store");
    EXPECT_TRUE(realtime.connections().empty());

    EXPECT_EQ(f.call("test_openai_intercom_key", {{"key", "sk-typed"}}).value(), "null");
    // The simulator may note the close after the command has already returned, so the state is
    // polled instead of read once.
    ASSERT_TRUE(testing::eventually([&] {
        const auto c = realtime.connections();
        return c.size() == 1 && c[0].closed;
    }));
    // The connection is opened and closed without a message: being accepted is all that the key
    // test asks of the server.
    EXPECT_TRUE(realtime.connections()[0].messages.empty());
    // A line break inside the key is refused before dialling, so the count below stays at the one
    // connection made earlier. Compare the spaces around a saved key, which are cut off.
    EXPECT_EQ(f.call("test_openai_intercom_key", {{"key", "sk-\ntyped"}}).error().text(), "Invalid OpenAI key");
    EXPECT_EQ(realtime.connections().size(), 1u);
}

TEST(AssistantCommands, SaveAndDetectTheKey) {
    AppFixture f;
    EXPECT_EQ(f.call("has_openai_intercom_key").value(), "false");
    // Surrounding spaces are removed before storing: "  sk-abc  " is kept as "sk-abc".
    EXPECT_EQ(f.call("save_openai_intercom_key", {{"key", "  sk-abc  "}}).value(), "null");
    EXPECT_EQ(f.credentials.stored("Vantrel Desktop", "intercom-openai"), "sk-abc");
    EXPECT_EQ(f.call("has_openai_intercom_key").value(), "true");

    EXPECT_EQ(f.call("save_openai_intercom_key", {{"key", "   "}}).error().text(), "Enter an OpenAI API key");
    f.credentials.set_faults({.write_fails = true});
    EXPECT_EQ(f.call("save_openai_intercom_key", {{"key", "sk-new"}}).error().text(), "Could not save the OpenAI key");
    f.credentials.set_faults({.unavailable = true});
    // A store that cannot be asked gives an error rather than "false", so the page can tell "no
    // key" from "not known".
    EXPECT_EQ(f.call("has_openai_intercom_key").error().text(), "System credential store unavailable");
    // Neither the blank key nor the failed write may have touched the key saved first.
    EXPECT_EQ(f.credentials.stored("Vantrel Desktop", "intercom-openai"), "sk-abc");
    // Never in the settings file.
    EXPECT_EQ(f.call("get_settings").value().find("sk-abc"), std::string::npos);
}

TEST(AssistantCommands, LocalModelStatusUsesTheGivenAddressWithoutSavingIt) {
    AppFixture f;
    sim::ChatSim chat;
    chat.add_model("llama3:8b");
    // The address ends in "/v1/", yet the request below arrives at "/api/tags": the suffix is
    // dropped before the path is added.
    const std::string endpoint = "http://localhost:" + std::to_string(chat.port()) + "/v1/";
    auto r = f.call("get_local_model_status", {{"endpoint", endpoint}});
    ASSERT_TRUE(r) << r.error().text();
    // No model was asked for, so the reply names the one the server offers.
    EXPECT_EQ(*r, R"({"model":"llama3:8b","models":["llama3:8b"],"status":"ready"})");
    EXPECT_EQ(chat.count("GET", "/api/tags"), 1u);
    EXPECT_EQ(settings::settings_snapshot(f.state->settings).ollama_base_url, "http://127.0.0.1:11434");

    // A model that the server does not list gives "not_configured" and no "model" member, while
    // the list is still returned for choosing. The null "test" counts as not given.
    EXPECT_EQ(f.call("get_local_model_status", {{"endpoint", endpoint}, {"model", "mistral"}, {"test", nullptr}}).value(),
              R"({"models":["llama3:8b"],"status":"not_configured"})");
    // An address on the local network is refused as an endpoint; the earlier calls used localhost.
    EXPECT_EQ(f.call("get_local_model_status", {{"endpoint", "http://192.168.1.20:11434"}}).value(),
              R"({"models":[],"status":"invalid_endpoint"})");
    // One request for each of the two calls that named the simulator.
    EXPECT_EQ(chat.count("GET", "/api/tags"), 2u);
}

TEST(AssistantCommands, TheFeedOfAFreshHomeAndAfterAPush) {
    AppFixture f;
    // An empty character store: the default companion speaks.
    f.state->characters.replace(settings::CharacterStore{});
    auto r = f.call("get_assistant_feed_cmd");
    ASSERT_TRUE(r) << r.error().text();
    const auto empty = util::Json::parse(*r);
    EXPECT_EQ(empty["active_avatar_id"], "nova");
    EXPECT_FALSE(empty["persona_name"].get<std::string>().empty());
    EXPECT_EQ(empty["items"], util::Json::array());
    EXPECT_EQ(empty["pending_confirm_count"], 0);
    // Checked on the raw text because parsing could not show that "ok" comes first.
    EXPECT_TRUE(r->starts_with(R"({"ok":true,"active_avatar_id":"nova",)")) << *r;

    // Pushed straight into the shared feed, without a turn. An unresolved item with a confirmation
    // text is what the pending count counts.
    state::AssistantFeedItem item;
    item.id = assistant::feed_item_id("usr");
    item.needs_confirmation = "Run it?";
    assistant::push_feed_item(*f.state->assistant_feed, item);
    const auto one = util::Json::parse(f.call("get_assistant_feed_cmd").value());
    EXPECT_EQ(one["pending_confirm_count"], 1);
    EXPECT_EQ(one["items"].at(0)["id"], item.id);
}

}  // namespace
}  // namespace vantrel::app
