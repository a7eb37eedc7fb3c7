#pragma once
// Whether Claude Code, Codex and Antigravity are installed and wired to the
// clock, read from their own files. Detection only reads: a file that can't
// be read or parsed counts as not configured. An agent is installed when its
// folder holds its own entries, not only what connecting writes there.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record_table.hpp"

namespace vantrel::cli_hooks {

namespace fs = std::filesystem;

enum class CodingAgent { claude, codex, antigravity };

// "claude", "codex", "antigravity".
std::string_view coding_agent_id(CodingAgent agent);
// Any id other than "claude" and "codex" reads as Antigravity.
CodingAgent coding_agent_of(std::string_view id);
// "Claude Code", "OpenAI Codex CLI", "Google Antigravity".
std::string_view coding_agent_name(CodingAgent agent);

// The six events every agent's hooks report, in the order they are written.
inline constexpr std::array<std::string_view, 6> kHookEvents = {
    "SessionStart", "PreToolUse", "PostToolUse", "PermissionRequest", "Notification", "Stop"};

// The name of the MCP server entry, and the older name of the integration
// whose entries are replaced.
inline constexpr std::string_view kMcpServerName = "vantrel-tabberly";
inline constexpr std::string_view kOldMcpServerName = "vantrel-quillmate";

struct AiCliStatus {
    CodingAgent id = CodingAgent::claude;
    std::string name;
    bool installed = false;
    bool hooks_ok = false;
    bool mcp_ok = false;
    std::string hooks_path;
    std::string mcp_path;
    std::string details;
};

inline constexpr auto kAiCliStatusMembers = util::record_table<AiCliStatus>(
    "AiCliStatus",
    util::member("id", &AiCliStatus::id, util::EnumText<CodingAgent>{coding_agent_id, coding_agent_of}),
    util::member("name", &AiCliStatus::name),
    util::member("installed", &AiCliStatus::installed),
    util::member("hooks_ok", &AiCliStatus::hooks_ok),
    util::member("mcp_ok", &AiCliStatus::mcp_ok),
    util::member("hooks_path", &AiCliStatus::hooks_path),
    util::member("mcp_path", &AiCliStatus::mcp_path),
    util::member("details", &AiCliStatus::details));

// The detection report; `cli_bin_detected` is the companion script path in
// use, empty when none.
struct DetectionReport {
    AiCliStatus claude;
    AiCliStatus codex;
    AiCliStatus antigravity;
    std::string cli_bin_detected;
};

inline constexpr auto kDetectionReportMembers = util::record_table<DetectionReport>(
    "DetectionReport",
    util::member("claude", &DetectionReport::claude, util::nested(kAiCliStatusMembers)),
    util::member("codex", &DetectionReport::codex, util::nested(kAiCliStatusMembers)),
    util::member("antigravity", &DetectionReport::antigravity, util::nested(kAiCliStatusMembers)),
    util::member("cli_bin_detected", &DetectionReport::cli_bin_detected));

// Where each agent keeps what the integration writes, below the home folder.
struct AgentPaths {
    fs::path claude_dir;            // ~/.claude
    fs::path claude_settings;       // ~/.claude/settings.json (hooks)
    fs::path claude_json;           // ~/.claude.json (MCP)
    fs::path codex_dir;             // ~/.codex
    fs::path codex_hooks;           // ~/.codex/hooks.json
    fs::path codex_config;          // ~/.codex/config.toml
    fs::path gemini_config_dir;     // ~/.gemini/config
    fs::path antigravity_config;    // ~/.gemini/config/config.json
    fs::path plugin_dir;            // ~/.gemini/config/plugins/vantrel-tabberly
    fs::path skill_dir;             // <plugin_dir>/skills/tabberly
};
AgentPaths agent_paths(const fs::path& home);

// True when the text holds one of the markers of this integration's hook
// command (the companion package under its present or older name).
bool is_own_hook_command(std::string_view command);
// An object whose `command`, or one of whose `hooks` entries' `command`, is
// an own hook command.
bool is_own_hook_entry(const util::Json& entry);

// True when the file's `hooks` object holds an own entry under each of the
// six events.
bool hooks_configured(const fs::path& path);

// The status text in the UI language (normalised: zh-CN, zh-TW, otherwise
// English). For Antigravity the hooks flag stands for the plugin files and
// the MCP flag for the plugin being enabled.
std::string cli_status_details(std::string_view language, CodingAgent agent, bool hooks_ok, bool mcp_ok);
std::string cli_status_details(std::string_view language, std::string_view agent_id, bool hooks_ok, bool mcp_ok);

DetectionReport detect_ai_cli_integrations(const fs::path& home, std::string_view cli_bin_path,
                                           std::string_view language);

util::OrderedJson serialize_cli_status(const AiCliStatus& status);
util::OrderedJson detection_report_json(const DetectionReport& report);

}  // namespace vantrel::cli_hooks
