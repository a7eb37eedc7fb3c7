#pragma once
// "Connect agents": hooks that run the companion package's hook command on
// six agent events and an MCP server entry with the clock's address, merged
// into each chosen agent's own files (Claude Code, Codex), or the Antigravity
// plugin. Every existing file is backed up once before it is first changed;
// only this integration's own entries are replaced.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_hooks/companion_launch.hpp"
#include "cli_hooks/detection.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::cli_hooks {

namespace fs = std::filesystem;

// The command's answer; `ok` is always true (a failure is the call's error).
struct ConfigureReply {
    bool ok = true;
    std::vector<std::string> backups;        // the backups this call wrote, in order
    std::vector<std::string> updated_files;  // every file written, in order
    DetectionReport report;                  // after the changes
    std::string message;
};

inline constexpr auto kConfigureReplyMembers = util::record_table<ConfigureReply>(
    "ConfigureReply",
    util::member("ok", &ConfigureReply::ok),
    util::member("backups", &ConfigureReply::backups),
    util::member("updated_files", &ConfigureReply::updated_files),
    util::member("report", &ConfigureReply::report, util::nested(kDetectionReportMembers)),
    util::member("message", &ConfigureReply::message));

util::OrderedJson configure_reply_json(const ConfigureReply& reply);

// The confirmation text in the UI language.
std::string configure_message(std::string_view language);

// Which agents the targets name ("claude", "codex", "antigravity" or "agy",
// any ASCII case; others ignored).
struct AgentSelection {
    bool claude = false;
    bool codex = false;
    bool antigravity = false;
};
AgentSelection select_agents(const std::vector<std::string>& targets);

// Keeps the file's other hooks and members, drops this integration's own
// entries under the six events and appends one new entry to each. A root,
// a "hooks" or one of the six events' values of the wrong kind is replaced
// (after a timed backup). Gives the backups this call wrote
// (backup_before_rewrite).
Result<std::vector<fs::path>> merge_hook_entries(const fs::path& path, std::string_view hook_prefix,
                                                 std::string_view agent, std::string_view clock_url);

// Configures the chosen agents below `home` in the order Claude Code, Codex,
// Antigravity; the first failure ends the call with its text (files already
// written stay written). `clock_url` and `cli_bin_path` as the user gave them.
Result<ConfigureReply> install_ai_cli_integrations(const fs::path& home, std::string_view clock_url,
                                                   const std::vector<std::string>& targets,
                                                   std::string_view cli_bin_path, bool use_npx,
                                                   std::string_view language, const CompanionScriptSearch& search);

// The command: the settings' language and the home folder; on success the
// three options are stored as given (the file write is best effort) and no
// settings event is sent.
Result<ConfigureReply> configure_ai_clis_with_state(state::AppState& state, const std::vector<std::string>& targets,
                                                    const std::string& clock_url, const std::string& cli_bin_path,
                                                    bool use_npx);

// The detection report for the page: the stored script path as it is (not
// checked), or what the search finds.
DetectionReport detect_ai_clis(const state::AppState& state);

}  // namespace vantrel::cli_hooks
