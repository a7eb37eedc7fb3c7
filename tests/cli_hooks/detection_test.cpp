// Detection: the status texts, the own-entry markers, and what each agent's
// flags read from its files.
#include "cli_hooks/detection.hpp"

#include <gtest/gtest.h>

#include "agent_home.hpp"

namespace vantrel::cli_hooks {
namespace {

using util::Json;

// Checks how the state of the agents' files becomes flags and texts, from the small pure functions
// up to whole homes on disk. First come the status wording and the test for own hook commands and
// entries, then hooks_configured on a single settings file, then detect_ai_cli_integrations on
// temporary homes, and last the JSON form of its report. The homes are filled either by hand, to
// isolate one rule, or by a real install, to show that detection recognises what the installer
// writes. Detection reads the files anew on each call, so a test can change a file and ask again.
TEST(CliStatusDetails, EveryRowInThreeLanguages) {
    const struct {
        std::string id;
        bool hooks, mcp;
        std::string en, zh_cn, zh_tw;
    } rows[] = {
        {"claude", true, true, "Hooks + MCP configured", "Hooks + MCP 已配置", "Hooks + MCP 已設定"},
        {"claude", true, false, "Hooks configured; missing MCP", "Hooks 已配置，缺少 MCP", "Hooks 已設定，缺少 MCP"},
        {"claude", false, true, "MCP configured; missing Hooks", "MCP 已配置，缺少 Hooks", "MCP 已設定，缺少 Hooks"},
        {"claude", false, false, "Tabberly not yet connected", "尚未接入 Tabberly", "尚未接入 Tabberly"},
        {"codex", false, false, "Tabberly not yet connected", "尚未接入 Tabberly", "尚未接入 Tabberly"},
        {"codex", true, true, "Hooks + MCP configured", "Hooks + MCP 已配置", "Hooks + MCP 已設定"},
        {"codex", true, false, "Hooks configured; missing config.toml MCP", "Hooks 已配置，缺少 config.toml MCP",
         "Hooks 已設定，缺少 config.toml MCP"},
        {"codex", false, true, "config.toml MCP configured; missing hooks.json", "config.toml MCP 已配置，缺少 hooks.json",
         "config.toml MCP 已設定，缺少 hooks.json"},
        {"antigravity", true, true, "Plugin + Hooks + MCP enabled", "Plugin + Hooks + MCP 已启用",
         "Plugin + Hooks + MCP 已啟用"},
        {"antigravity", true, false, "Plugin installed; enable it in config.json", "插件已安装，未在 config.json 启用",
         "外掛已安裝，尚未在 config.json 啟用"},
        {"antigravity", false, true, "Enabled in config.json; missing plugin files", "config.json 已启用，缺少插件文件",
         "config.json 已啟用，缺少外掛檔案"},
        {"antigravity", false, false, "vantrel-tabberly plugin not installed", "尚未安装 vantrel-tabberly 插件",
         "尚未安裝 vantrel-tabberly 外掛"},
        // Any other id reads as Antigravity.
        {"gemini", true, false, "Plugin installed; enable it in config.json", "插件已安装，未在 config.json 启用",
         "外掛已安裝，尚未在 config.json 啟用"},
    };
    // English is the fallback for a language without its own texts, shown by fr, and zh-HK shares
    // the zh-TW wording.
    for (const auto& r : rows) {
        // Names the failing row by its id and two digits: "codex 10" means hooks present and MCP
        // missing.
        const std::string what = r.id + " " + std::to_string(r.hooks) + std::to_string(r.mcp);
        EXPECT_EQ(cli_status_details("en-US", r.id, r.hooks, r.mcp), r.en) << what;
        EXPECT_EQ(cli_status_details("fr", r.id, r.hooks, r.mcp), r.en) << what;
        EXPECT_EQ(cli_status_details("zh-CN", r.id, r.hooks, r.mcp), r.zh_cn) << what;
        EXPECT_EQ(cli_status_details("zh-TW", r.id, r.hooks, r.mcp), r.zh_tw) << what;
        EXPECT_EQ(cli_status_details("zh-HK", r.id, r.hooks, r.mcp), r.zh_tw) << what;
    }
}

TEST(OwnHooks, MarkersWithExactCase) {
    // A marker may stand anywhere in the command, so "tabberlyx tabberly.mjs" is own through its
    // second word. The bare name is not enough: "tabberly hook" matches, while "tabberly" alone
    // and "tabberlyx notify" do not, which keeps other programs with a similar name out.
    const struct {
        std::string command;
        bool own;
    } cases[] = {
        {"npx --yes @vantrel/tabberly hook Stop", true},
        {"npx @vantrel/quillmate hook Stop", true},
        {"node /x/quillmate.mjs hook Stop", true},
        {"node /x/tabberly.mjs hook Stop", true},
        {"tabberly hook Stop", true},
        {"tabberlyx notify", false},
        {"tabberly", false},
        {"TABBERLY hook", false},
        {"npx @Vantrel/Tabberly", false},
        {"tabberlyx tabberly.mjs", true},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_own_hook_command(c.command), c.own) << c.command;

    // An entry is own through its direct command or through a command nested in its hooks list,
    // and one own command among foreign ones is enough. The shapes have to fit as well: a command
    // that is an array, a hooks list of plain strings or an entry that is just a string does not
    // count.
    const struct {
        Json entry;
        bool own;
    } entries[] = {
        {Json{{"command", "tabberly hook"}}, true},
        {Json{{"matcher", "*"}, {"hooks", {{{"command", "echo"}}, {{"command", "@vantrel/quillmate"}}}}}, true},
        {Json{{"hooks", Json::array()}, {"command", "echo"}}, false},
        {Json{{"hooks", {"tabberly hook"}}}, false},
        {Json{{"command", Json{"tabberly hook"}}}, false},
        {Json("tabberly hook"), false},
        {Json{{"hooks", {{{"command", "tabberlyx"}}}}}, false},
    };
    for (const auto& e : entries) EXPECT_EQ(is_own_hook_entry(e.entry), e.own) << e.entry.dump();
}

// Builds the nested settings layout: for the event Stop the result is {"hooks": {"Stop":
// [{"matcher": "*", "hooks": [{"type": "command", "command": ...}]}]}}. Json::array makes the
// single entry a list explicitly, since the entries under an event form an array.
Json own_hooks_for(const std::vector<std::string_view>& events) {
    Json hooks = Json::object();
    for (auto event : events)
        hooks[std::string(event)] = Json::array(
            {Json{{"matcher", "*"}, {"hooks", {{{"type", "command"}, {"command", "npx --yes @vantrel/tabberly hook"}}}}}});
    return Json{{"hooks", hooks}};
}

TEST(HooksConfigured, NeedsAnOwnEntryUnderAllSixEvents) {
    AgentHome home;
    const fs::path path = home.path() / "settings.json";
    std::vector<std::string_view> all(kHookEvents.begin(), kHookEvents.end());
    home.write("settings.json", own_hooks_for(all).dump());
    EXPECT_TRUE(hooks_configured(path));
    // Leaves out a different event on each pass while the others stay, so a check that overlooked
    // one particular event would fail on that pass and be named in the message.
    for (std::size_t skip = 0; skip < all.size(); ++skip) {
        std::vector<std::string_view> five = all;
        five.erase(five.begin() + static_cast<std::ptrdiff_t>(skip));
        home.write("settings.json", own_hooks_for(five).dump());
        EXPECT_FALSE(hooks_configured(path)) << all[skip];
    }
    // Text that can't be used reads as not configured instead of raising an error: an empty file,
    // cut-off JSON, a repeated member, a root that is an array, and hooks of the wrong type. A
    // missing file gives the same answer.
    const std::string unreadable[] = {"", "{", R"({"hooks": {}, "hooks": {}})", "[]", R"({"hooks": []})"};
    for (const auto& text : unreadable) {
        home.write("settings.json", text);
        EXPECT_FALSE(hooks_configured(path)) << text;
    }
    EXPECT_FALSE(hooks_configured(home.path() / "missing.json"));
}

TEST(Detection, FlagsFromEachAgentsFiles) {
    AgentHome home;
    // The files written below pile up in one home, so each expectation depends on the steps before
    // it; moving a block can change its result.
    auto report = [&] { return detect_ai_cli_integrations(home.path(), "", "en"); };
    auto r = report();
    EXPECT_FALSE(r.claude.installed);
    EXPECT_FALSE(r.codex.installed);
    EXPECT_FALSE(r.antigravity.installed);
    EXPECT_EQ(r.antigravity.details, "vantrel-tabberly plugin not installed");

    // Claude: an entry of any kind is the MCP.
    home.write(".claude.json", R"({"mcpServers": {"vantrel-tabberly": 0}})");
    r = report();
    EXPECT_TRUE(r.claude.mcp_ok);
    EXPECT_FALSE(r.claude.hooks_ok);
    EXPECT_EQ(r.claude.details, "MCP configured; missing Hooks");

    // Codex: the exact unquoted header text.
    home.write(".codex/config.toml", "[mcp_servers.\"vantrel-tabberly\"]\ncommand = \"npx\"\n");
    // The quoted header means the same table in TOML and the rewrite treats it as own, but
    // detection wants the unquoted spelling, which is the one codex_block writes. A quoted table
    // therefore shows as missing until the next install replaces it.
    r = report();
    EXPECT_FALSE(r.codex.mcp_ok);
    home.write(".codex/config.toml", "x = 1\n[mcp_servers.vantrel-tabberly]\n");
    EXPECT_TRUE(report().codex.mcp_ok);

    // Antigravity: enabled must be a boolean true, and mcp_config.json there.
    const std::string plugin = ".gemini/config/plugins/vantrel-tabberly/";
    home.write(".gemini/config/config.json", R"({"plugins": {"vantrel-tabberly": {"enabled": true}}})");
    r = report();
    // The plugin is enabled, but its mcp_config.json does not exist yet, and both are needed. The
    // next write shows that the file's presence is enough, as its content is not JSON.
    EXPECT_FALSE(r.antigravity.mcp_ok);
    home.write(plugin + "mcp_config.json", "not even JSON");
    EXPECT_TRUE(report().antigravity.mcp_ok);
    home.write(".gemini/config/config.json", R"({"plugins": {"vantrel-tabberly": {"enabled": "true"}}})");
    EXPECT_FALSE(report().antigravity.mcp_ok);
    home.write(".gemini/config/config.json", R"({"plugins": {"vantrel-tabberly": {"enabled": false}}})");
    EXPECT_FALSE(report().antigravity.mcp_ok);
    home.write(plugin + "hooks.json", "");
    // hooks.json alone is not a plugin: the flag turns true once plugin.json is there too. Both
    // files are empty, so their content plays no part in it.
    EXPECT_FALSE(report().antigravity.hooks_ok);
    home.write(plugin + "plugin.json", "");
    r = report();
    EXPECT_TRUE(r.antigravity.hooks_ok);
    // The last config.json written has enabled set to false, so this is the row with hooks present
    // and MCP missing.
    EXPECT_EQ(r.antigravity.details, "Plugin installed; enable it in config.json");
    EXPECT_EQ(r.antigravity.hooks_path, (home.path() / plugin / "hooks.json").string());
    // The MCP path names config.json, where the plugin is enabled, and not the plugin's own
    // mcp_config.json, although the flag depends on both.
    EXPECT_EQ(r.antigravity.mcp_path, (home.path() / ".gemini/config/config.json").string());
}

// Connecting makes an agent's folder when it is missing: what it writes
// there, and its backups, never make the agent read as installed; any entry
// of the agent's own does.
TEST(Detection, InstalledByTheAgentsOwnEntriesNotByWhatConnectingWrites) {
    const struct {
        std::string own;  // an entry the agent itself keeps ("" for none)
        bool claude, codex, antigravity;
    } cases[] = {
        {"", false, false, false},
        {".claude/projects/a.json", true, false, false},
        {".claude.json", true, false, false},  // written over below with the agent's own members
        {".codex/auth.json", false, true, false},
        {".codex/sessions/s.jsonl", false, true, false},
        {".gemini/config/settings.json", false, false, true},
        {".gemini/config/plugins/other-plugin/plugin.json", false, false, true},
    };
    for (const auto& c : cases) {
        AgentHome home;
        if (!c.own.empty()) home.write(c.own, "{}");
        // A .claude.json holding just {} would contain nothing but the connection's own entry
        // after the install. The numStartups member is what marks the file as used by the agent.
        if (c.own == ".claude.json") home.write(c.own, R"({"numStartups": 3})");
        ASSERT_TRUE(home.install());
        // Connecting twice leaves backups beside its files: still its own.
        ASSERT_TRUE(home.install());
        const auto r = detect_ai_cli_integrations(home.path(), "", "en");
        EXPECT_EQ(r.claude.installed, c.claude) << c.own;
        EXPECT_EQ(r.codex.installed, c.codex) << c.own;
        EXPECT_EQ(r.antigravity.installed, c.antigravity) << c.own;
    }
}

TEST(Detection, AfterConnectingEveryFlagIsTrue) {
    AgentHome home;
    // The installed flags need an entry of the agent's own; after connecting an empty home they
    // would stay false and the loop below would fail.
    for (const char* own : {".claude/history.jsonl", ".codex/auth.json", ".gemini/config/settings.json"})
        home.write(own, "{}");
    ASSERT_TRUE(home.install());
    const auto r = detect_ai_cli_integrations(home.path(), "/x/tabberly.mjs", "zh-TW");
    for (const AiCliStatus* s : {&r.claude, &r.codex, &r.antigravity}) {
        EXPECT_TRUE(s->installed) << s->name;
        EXPECT_TRUE(s->hooks_ok) << s->name;
        EXPECT_TRUE(s->mcp_ok) << s->name;
    }
    EXPECT_EQ(r.codex.details, "Hooks + MCP 已設定");
    // The script path given to detection comes back unchanged in the report.
    EXPECT_EQ(r.cli_bin_detected, "/x/tabberly.mjs");
}

TEST(Detection, ReportJsonMembersInOrder) {
    DetectionReport r;
    // The fields are filled by position. hooks_ok is false between two true flags, so swapping it
    // with either neighbour would show in the JSON.
    r.claude = {CodingAgent::claude, "Claude Code", true, false, true, "/h/s", "/h/c", "d"};
    r.codex.id = CodingAgent::codex;
    r.antigravity.id = CodingAgent::antigravity;
    r.cli_bin_detected = "/t.mjs";
    // Comparing the dumped text fixes the order of the members as well as their values.
    EXPECT_EQ(util::dump_json(serialize_cli_status(r.claude)),
              R"({"id":"claude","name":"Claude Code","installed":true,"hooks_ok":false,"mcp_ok":true,)"
              R"("hooks_path":"/h/s","mcp_path":"/h/c","details":"d"})");
    const auto json = detection_report_json(r);
    // The keys are collected into a list because the order in which the report lists them is part
    // of what is checked.
    std::vector<std::string> keys;
    for (const auto& [k, _] : json.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"claude", "codex", "antigravity", "cli_bin_detected"}));
    EXPECT_EQ(json["codex"]["id"], "codex");
    EXPECT_EQ(json["antigravity"]["id"], "antigravity");
    EXPECT_EQ(json["cli_bin_detected"], "/t.mjs");
}

}  // namespace
}  // namespace vantrel::cli_hooks
