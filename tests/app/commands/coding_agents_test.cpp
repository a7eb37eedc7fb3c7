// The coding-agent commands through the command table: the reply's form,
// what the settings keep, and what a failed call leaves alone.
#include <gtest/gtest.h>

#include "settings/settings_store.hpp"
#include "support/app_fixture.hpp"
#include "support/files.hpp"

namespace vantrel::app {
namespace {

using testing::AppFixture;
using util::Json;

// Runs the commands that connect coding agents and report on them, through the fixture's command
// call, and checks the results in three places: the reply, the settings record and its file, and
// the files written under the fixture's home folder. Each test builds its own AppFixture, so no
// configuration carries over between tests. Replies are parsed into ordered JSON because the order
// of their members is checked, while files on disk are read into plain Json and looked up by key.
std::vector<std::string> keys_of(const util::OrderedJson& object) {
    std::vector<std::string> out;
    for (const auto& [k, _] : object.items()) out.push_back(k);
    return out;
}

// Keeps members in the order of the text, which lets keys_of check the order as well as the names.
util::OrderedJson parse_ordered(const std::string& text) { return util::OrderedJson::parse(text); }

// The spaces, the final slash and the absent scheme are deliberate: they make the text as given
// differ from the cleaned-up values that reach the agents' files. The target "agy" is answered
// under "antigravity" in the report.
const Json kArgs = {{"targets", {"claude", "codex", "agy"}},
                    {"clockUrl", " 192.168.1.20:8080/ "},
                    {"cliBinPath", "  /nowhere/tabberly.mjs "},
                    {"useNpx", false}};

TEST(CodingAgentCommands, ConfigureAnswersTheReplyAndRemembersTheOptionsQuietly) {
    AppFixture f;
    // Drops events from the fixture's start, so the loop at the end judges only what this call
    // sent.
    f.view.clear_events();
    auto r = f.call("configure_ai_clis", kArgs);
    ASSERT_TRUE(r) << r.error().text();
    const auto reply = parse_ordered(*r);
    EXPECT_EQ(keys_of(reply), (std::vector<std::string>{"ok", "backups", "updated_files", "report", "message"}));
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["backups"], util::OrderedJson::array());
    EXPECT_EQ(reply["updated_files"].size(), 9u);
    EXPECT_EQ(reply["updated_files"][0], (f.home.path() / ".claude/settings.json").string());
    EXPECT_EQ(keys_of(reply["report"]), (std::vector<std::string>{"claude", "codex", "antigravity", "cli_bin_detected"}));
    EXPECT_EQ(keys_of(reply["report"]["codex"]), (std::vector<std::string>{"id", "name", "installed", "hooks_ok", "mcp_ok",
                                                                           "hooks_path", "mcp_path", "details"}));
    EXPECT_EQ(reply["report"]["antigravity"]["mcp_ok"], true);

    // The script does not exist, so npx runs the package, at the trimmed address.
    const Json server =
        Json::parse(testing::read_file(f.home.path() / ".claude.json"))["mcpServers"]["vantrel-tabberly"];
    EXPECT_EQ(server["command"], "npx");
    EXPECT_EQ(server["env"]["VANTREL_CLOCK_URL"], "http://192.168.1.20:8080");

    // Stored as given, in the record and the file, with no settings event.
    const auto live = settings::settings_snapshot(f.state->settings);
    EXPECT_EQ(live.clock_url, " 192.168.1.20:8080/ ");
    EXPECT_EQ(live.cli_bin_path, "  /nowhere/tabberly.mjs ");
    EXPECT_FALSE(live.use_npx);
    const Json file = Json::parse(testing::read_file(settings::settings_file_path()));
    EXPECT_EQ(file["clock_url"], " 192.168.1.20:8080/ ");
    EXPECT_EQ(file["cli_bin_path"], "  /nowhere/tabberly.mjs ");
    EXPECT_EQ(file["use_npx"], false);
    for (const auto& e : f.view.events()) EXPECT_NE(e.name, "tabberly://settings");
}

TEST(CodingAgentCommands, AFailedConfigureLeavesTheSettingsAlone) {
    AppFixture f;
    const auto before_record = settings::settings_snapshot(f.state->settings);
    const std::string before_file = testing::read_file(settings::settings_file_path());
    const auto settings_json = f.home.path() / ".claude/settings.json";
    // A key written twice must be refused, not settled by keeping the last one; both values are
    // equal here, so only the repetition can be the cause.
    testing::write_file(settings_json, R"({"hooks": {}, "hooks": {}})");

    auto r = f.call("configure_ai_clis", kArgs);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Invalid JSON in " + settings_json.string() + ": duplicate field `hooks`");
    EXPECT_EQ(settings::settings_snapshot(f.state->settings), before_record);
    EXPECT_EQ(testing::read_file(settings::settings_file_path()), before_file);
    // Claude's other file must not be left behind when settings.json can't be read.
    EXPECT_FALSE(std::filesystem::exists(f.home.path() / ".claude.json"));
}

TEST(CodingAgentCommands, ConfigureNeedsEveryArgument) {
    AppFixture f;
    for (const char* key : {"targets", "clockUrl", "cliBinPath", "useNpx"}) {
        // A fresh copy each time, so exactly one key is missing and the error has to name that
        // one.
        Json args = kArgs;
        args.erase(key);
        auto r = f.call("configure_ai_clis", args);
        ASSERT_FALSE(r) << key;
        EXPECT_EQ(r.error().text(), std::string("command configure_ai_clis missing required key ") + key);
    }
    Json args = kArgs;
    args["useNpx"] = "yes";
    auto r = f.call("configure_ai_clis", args);
    ASSERT_FALSE(r);
    // rfind with position 0 is a starts-with test; the parser's own wording after the prefix is
    // left open.
    EXPECT_EQ(r.error().text().rfind("invalid args `useNpx` for command `configure_ai_clis`: ", 0), 0u);
    // One fixture took all five calls, so this covers each of them: a single accepted call would
    // have created .claude/settings.json.
    EXPECT_FALSE(std::filesystem::exists(f.home.path() / ".claude"));
}

TEST(CodingAgentCommands, DetectReportsTheStoredScriptPathEvenWhenItIsMissing) {
    AppFixture f;
    // The language saved here decides the wording of the `details` texts expected below.
    ASSERT_TRUE(f.call("save_desktop_settings",
                       {{"settings", {{"cli_bin_path", "/nowhere/tabberly.mjs"}, {"language", "zh-HK"}}}}));
    auto r = f.call("detect_ai_clis");
    ASSERT_TRUE(r) << r.error().text();
    const auto report = parse_ordered(*r);
    EXPECT_EQ(report["cli_bin_detected"], "/nowhere/tabberly.mjs");
    EXPECT_EQ(report["claude"]["installed"], false);
    EXPECT_EQ(report["claude"]["details"], "尚未接入 Tabberly");
    EXPECT_EQ(report["antigravity"]["details"], "尚未安裝 vantrel-tabberly 外掛");
    EXPECT_EQ(report["codex"]["hooks_path"], (f.home.path() / ".codex/hooks.json").string());

    ASSERT_TRUE(f.call("configure_ai_clis", {{"targets", {"claude", "codex", "antigravity"}},
                                             {"clockUrl", ""},
                                             {"cliBinPath", ""},
                                             {"useNpx", true}}));
    const auto after = parse_ordered(*f.call("detect_ai_clis"));
    for (const char* id : {"claude", "codex", "antigravity"}) {
        EXPECT_EQ(after[id]["hooks_ok"], true) << id;
        EXPECT_EQ(after[id]["mcp_ok"], true) << id;
        // Configured is not installed: the folders are only what connecting wrote.
        EXPECT_EQ(after[id]["installed"], false) << id;
    }
}

}  // namespace
}  // namespace vantrel::app
