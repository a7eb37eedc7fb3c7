/*
 * Reads three coding agents' configuration files below a home folder and reports which agents are
 * installed, which are connected, and the status text for each. detect_ai_cli_integrations drives
 * it: agent_paths gives the locations, the JSON helpers look into the files, and status_of packs
 * the flags with their localized text. Each agent is worked out on its own, so a file that can't
 * be read affects only that agent's status. The marker list serves the installer too: through
 * is_own_hook_entry it decides which existing entries a new connection replaces.
 */
#include "cli_hooks/detection.hpp"

#include <algorithm>
#include <initializer_list>
#include <system_error>

#include "cli_hooks/config_files.hpp"
#include "settings/language.hpp"

namespace vantrel::cli_hooks {
namespace {

// Exact case; "tabberly " with its space, so "tabberlyx" is someone else's.
constexpr std::array<std::string_view, 5> kOwnCommandMarkers = {
    "@vantrel/quillmate", "quillmate.mjs", "@vantrel/tabberly", "tabberly.mjs", "tabberly "};

// The text at `command`, when the value is an object holding one.
bool has_own_command(const util::Json& value) {
    // The type checks come before get_ref, which throws when the value is not a string; a number
    // under `command` simply reads as not ours.
    if (!value.is_object()) return false;
    auto it = value.find("command");
    return it != value.end() && it->is_string() && is_own_hook_command(it->get_ref<const std::string&>());
}

// The parsed root object of a JSON file, or nothing on any failure.
std::optional<util::Json> json_object_of(const fs::path& path) {
    auto read = read_config_json(path);
    // A read can succeed with no file behind it, so existence is tested apart from the read's own
    // result.
    if (!read || !read->file.exists) return std::nullopt;
    // read_config_json turns any other root into an empty object; detection
    // looks at what is there, so an object root is all that counts.
    return std::move(read->root);
}

// The pointer leads into `object` and is good only as long as the parsed root lives. Null stands
// for a missing member as well as for one of another type.
const util::Json* object_member(const util::Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    if (it == object.end() || !it->is_object()) return nullptr;
    return &*it;
}

// Connecting creates an agent's folder when it is missing, so the folder alone
// does not say the agent is installed: the agent's own entries beside what
// connecting writes (and the backups it keeps) do.
bool holds_agents_own_entries(const fs::path& dir, std::initializer_list<std::string_view> ours) {
    // The error_code overloads keep a missing or unreadable folder from throwing: ec ends the loop
    // and the answer is false.
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // With ours = {"settings.json"}, a folder holding settings.json and
        // settings.json.bak-vantrel gives false; one more entry, say "projects", gives true.
        const std::string name = it->path().filename().string();
        if (name.ends_with(".bak-vantrel")) continue;
        if (std::find(ours.begin(), ours.end(), name) == ours.end()) return true;
    }
    return false;
}

// A root member other than the one connecting writes: the agent's own file.
bool has_member_besides(const std::optional<util::Json>& root, std::string_view ours) {
    // An empty object and {"mcpServers": {}} both give false for "mcpServers"; a single other key
    // is enough for true.
    if (!root || !root->is_object()) return false;
    return std::any_of(root->items().begin(), root->items().end(), [&](const auto& item) { return item.key() != ours; });
}

struct DetailTexts {
    std::string_view en, zh_cn, zh_tw;
};

// Rows by hooks and MCP flags: [hooks][mcp].
struct DetailTable {
    // The tables below fill these rows by position, so their order must stay as it is here;
    // swapping the middle two would name the wrong half as missing.
    DetailTexts none, mcp_only, hooks_only, both;
};

constexpr DetailTable kClaudeDetails = {
    {"Tabberly not yet connected", "尚未接入 Tabberly", "尚未接入 Tabberly"},
    {"MCP configured; missing Hooks", "MCP 已配置，缺少 Hooks", "MCP 已設定，缺少 Hooks"},
    {"Hooks configured; missing MCP", "Hooks 已配置，缺少 MCP", "Hooks 已設定，缺少 MCP"},
    {"Hooks + MCP configured", "Hooks + MCP 已配置", "Hooks + MCP 已設定"},
};

constexpr DetailTable kCodexDetails = {
    {"Tabberly not yet connected", "尚未接入 Tabberly", "尚未接入 Tabberly"},
    {"config.toml MCP configured; missing hooks.json", "config.toml MCP 已配置，缺少 hooks.json",
     "config.toml MCP 已設定，缺少 hooks.json"},
    {"Hooks configured; missing config.toml MCP", "Hooks 已配置，缺少 config.toml MCP",
     "Hooks 已設定，缺少 config.toml MCP"},
    {"Hooks + MCP configured", "Hooks + MCP 已配置", "Hooks + MCP 已設定"},
};

constexpr DetailTable kAntigravityDetails = {
    {"vantrel-tabberly plugin not installed", "尚未安装 vantrel-tabberly 插件", "尚未安裝 vantrel-tabberly 外掛"},
    {"Enabled in config.json; missing plugin files", "config.json 已启用，缺少插件文件",
     "config.json 已啟用，缺少外掛檔案"},
    {"Plugin installed; enable it in config.json", "插件已安装，未在 config.json 启用",
     "外掛已安裝，尚未在 config.json 啟用"},
    {"Plugin + Hooks + MCP enabled", "Plugin + Hooks + MCP 已启用", "Plugin + Hooks + MCP 已啟用"},
};

// The text is made from the same two flags that are stored, so flags and details can't disagree.
AiCliStatus status_of(CodingAgent agent, bool installed, bool hooks_ok, bool mcp_ok, const fs::path& hooks_path,
                      const fs::path& mcp_path, std::string_view language) {
    AiCliStatus s;
    s.id = agent;
    s.name = std::string(coding_agent_name(agent));
    s.installed = installed;
    s.hooks_ok = hooks_ok;
    s.mcp_ok = mcp_ok;
    s.hooks_path = path_text(hooks_path);
    s.mcp_path = path_text(mcp_path);
    s.details = cli_status_details(language, agent, hooks_ok, mcp_ok);
    return s;
}

}  // namespace

std::string_view coding_agent_id(CodingAgent agent) {
    // There is no default label, so compilers that check enum switches can point out an enumerator
    // without a case. Until it gets one, a new agent would read as "antigravity".
    switch (agent) {
        case CodingAgent::claude: return "claude";
        case CodingAgent::codex: return "codex";
        case CodingAgent::antigravity: break;
    }
    return "antigravity";
}

// Undoes coding_agent_id for its three strings. The match is exact, so "Claude" reads as
// Antigravity here, while select_agents in the installer ignores case.
CodingAgent coding_agent_of(std::string_view id) {
    if (id == "claude") return CodingAgent::claude;
    if (id == "codex") return CodingAgent::codex;
    return CodingAgent::antigravity;
}

std::string_view coding_agent_name(CodingAgent agent) {
    switch (agent) {
        case CodingAgent::claude: return "Claude Code";
        case CodingAgent::codex: return "OpenAI Codex CLI";
        case CodingAgent::antigravity: break;
    }
    return "Google Antigravity";
}

// Only joins paths and touches nothing on disk, so it works for a home folder that has none of
// these files yet.
AgentPaths agent_paths(const fs::path& home) {
    AgentPaths p;
    p.claude_dir = home / ".claude";
    p.claude_settings = p.claude_dir / "settings.json";
    p.claude_json = home / ".claude.json";
    p.codex_dir = home / ".codex";
    p.codex_hooks = p.codex_dir / "hooks.json";
    p.codex_config = p.codex_dir / "config.toml";
    p.gemini_config_dir = home / ".gemini" / "config";
    p.antigravity_config = p.gemini_config_dir / "config.json";
    // Named by the same constant that detection looks up under `plugins` in config.json, so
    // changing it moves both.
    p.plugin_dir = p.gemini_config_dir / "plugins" / std::string(kMcpServerName);
    p.skill_dir = p.plugin_dir / "skills" / "tabberly";
    return p;
}

bool is_own_hook_command(std::string_view command) {
    // A substring search over the whole line, so whatever launches the script may stand before the
    // marker: "npx @vantrel/tabberly hook" matches the third marker, "node /opt/tabberly.mjs" the
    // fourth.
    for (std::string_view marker : kOwnCommandMarkers)
        if (command.find(marker) != std::string_view::npos) return true;
    return false;
}

// Two shapes count: the command on the entry itself, and the nested one the installer's hook_entry
// builds. One own command in the inner list claims the whole entry.
bool is_own_hook_entry(const util::Json& entry) {
    if (!entry.is_object()) return false;
    if (has_own_command(entry)) return true;
    auto hooks = entry.find("hooks");
    if (hooks == entry.end() || !hooks->is_array()) return false;
    for (const auto& hook : *hooks)
        if (has_own_command(hook)) return true;
    return false;
}

bool hooks_configured(const fs::path& path) {
    auto root = json_object_of(path);
    if (!root) return false;
    const util::Json* hooks = object_member(*root, "hooks");
    if (!hooks) return false;
    // Each event needs a list of its own with an entry of ours in it; five of the six, say all but
    // Stop, count as not configured.
    for (std::string_view event : kHookEvents) {
        auto list = hooks->find(event);
        if (list == hooks->end() || !list->is_array()) return false;
        bool own = false;
        // Other tools' entries may stand in the same list; they neither help nor harm.
        for (const auto& entry : *list) own = own || is_own_hook_entry(entry);
        if (!own) return false;
    }
    return true;
}

std::string cli_status_details(std::string_view language, CodingAgent agent, bool hooks_ok, bool mcp_ok) {
    const DetailTable& table = agent == CodingAgent::claude  ? kClaudeDetails
                               : agent == CodingAgent::codex ? kCodexDetails
                                                             : kAntigravityDetails;
    // For Codex, hooks_ok = true with mcp_ok = false picks hooks_only: "Hooks configured; missing
    // config.toml MCP".
    const DetailTexts& row = hooks_ok ? (mcp_ok ? table.both : table.hooks_only)
                                      : (mcp_ok ? table.mcp_only : table.none);
    const std::string_view lang = settings::normalize_ui_language(language);
    if (lang == "zh-CN") return std::string(row.zh_cn);
    if (lang == "zh-TW") return std::string(row.zh_tw);
    return std::string(row.en);
}

// For callers that hold only the id text; an unknown id gets the Antigravity texts through
// coding_agent_of.
std::string cli_status_details(std::string_view language, std::string_view agent_id, bool hooks_ok, bool mcp_ok) {
    return cli_status_details(language, coding_agent_of(agent_id), hooks_ok, mcp_ok);
}

DetectionReport detect_ai_cli_integrations(const fs::path& home, std::string_view cli_bin_path,
                                           std::string_view language) {
    const AgentPaths p = agent_paths(home);
    DetectionReport report;

    {
        const auto root = json_object_of(p.claude_json);
        // Either sign is enough. A .claude.json that exists but can't be read or parsed counts as
        // the agent's own, whereas one holding nothing but mcpServers does not, because connecting
        // alone can leave that.
        const bool installed = holds_agents_own_entries(p.claude_dir, {"settings.json"}) ||
                               (path_exists(p.claude_json) && (!root || has_member_besides(root, "mcpServers")));
        // The key's presence is the whole test: the entry's command is not compared, and an entry
        // under the older server name does not count.
        bool mcp_ok = false;
        if (root)
            if (const util::Json* servers = object_member(*root, "mcpServers"))
                mcp_ok = servers->contains(kMcpServerName);
        report.claude = status_of(CodingAgent::claude, installed, hooks_configured(p.claude_settings), mcp_ok,
                                  p.claude_settings, p.claude_json, language);
    }
    {
        bool mcp_ok = false;
        // config.toml is searched as text, not parsed, so the table header has to appear in
        // exactly this spelling.
        if (auto toml = read_config_text(p.codex_config); toml && toml->exists)
            mcp_ok = toml->text.find("[mcp_servers.vantrel-tabberly]") != std::string::npos;
        const bool installed = holds_agents_own_entries(p.codex_dir, {"hooks.json", "config.toml"});
        report.codex = status_of(CodingAgent::codex, installed, hooks_configured(p.codex_hooks), mcp_ok, p.codex_hooks,
                                 p.codex_config, language);
    }
    {
        // Only the presence of the two plugin files is tested; their contents are not read.
        const bool hooks_ok = path_exists(p.plugin_dir / "hooks.json") && path_exists(p.plugin_dir / "plugin.json");
        bool mcp_ok = false;
        const auto root = json_object_of(p.antigravity_config);
        // `plugins` is ignored in the config folder but then looked into itself, where only our
        // own plugin's folder is ignored. Another plugin there, or a config.json member other than
        // `plugins`, therefore marks the agent as installed.
        const bool installed = holds_agents_own_entries(p.gemini_config_dir, {"config.json", "plugins"}) ||
                               holds_agents_own_entries(p.plugin_dir.parent_path(), {std::string_view(kMcpServerName)}) ||
                               has_member_besides(root, "plugins");
        // Two things must agree: the plugin's mcp_config.json exists, and config.json has plugins,
        // then the plugin's name, then `enabled` set to true.
        if (path_exists(p.plugin_dir / "mcp_config.json") && root)
            if (const util::Json* plugins = object_member(*root, "plugins"))
                if (const util::Json* plugin = object_member(*plugins, kMcpServerName)) {
                    auto enabled = plugin->find("enabled");
                    // The string "true" or the number 1 does not count. The type test has to come
                    // first, because get<bool> throws on any other type.
                    mcp_ok = enabled != plugin->end() && enabled->is_boolean() && enabled->get<bool>();
                }
        report.antigravity = status_of(CodingAgent::antigravity, installed, hooks_ok, mcp_ok,
                                       p.plugin_dir / "hooks.json", p.antigravity_config, language);
    }
    report.cli_bin_detected = std::string(cli_bin_path);
    return report;
}

// Driven by the member table, so a field added to AiCliStatus shows up here only once it has a row
// there.
util::OrderedJson serialize_cli_status(const AiCliStatus& status) {
    return util::write_members<util::OrderedJson>(status, kAiCliStatusMembers);
}

util::OrderedJson detection_report_json(const DetectionReport& report) {
    return util::write_members<util::OrderedJson>(report, kDetectionReportMembers);
}

}  // namespace vantrel::cli_hooks
