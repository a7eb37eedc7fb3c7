/*
 * Writes the integration's hook and MCP entries into the agents' configuration files and replies
 * with what was changed. install_ai_cli_integrations works out the clock URL, script and launch
 * command once, then runs the steps of each selected agent, which share one Progress for backups
 * and written paths. A file is read, backed up, changed in memory and written, in that order; the
 * first failing step returns its error and leaves earlier files as written.
 * configure_ai_clis_with_state and detect_ai_clis supply the stored settings and the user's home
 * folder.
 */
#include "cli_hooks/installer.hpp"

#include "cli_hooks/antigravity_plugin.hpp"
#include "cli_hooks/codex_config.hpp"
#include "cli_hooks/config_files.hpp"
#include "settings/companion_script.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "state/app_state.hpp"
#include "transport/lan/endpoint.hpp"
#include "util/text.hpp"

namespace vantrel::cli_hooks {
namespace {

// What one call has done so far, for the reply.
struct Progress {
    std::vector<std::string> backups;
    std::vector<std::string> updated_files;

    void backed_up(const std::vector<fs::path>& written) {
        for (const auto& backup : written) backups.push_back(path_text(backup));
    }
    // Called only after a step has succeeded, so the reply lists no file whose write failed.
    void wrote(const fs::path& path) { updated_files.push_back(path_text(path)); }
};

// The command sits in the inner `hooks` list, a shape is_own_hook_entry recognises; that is how
// the next run finds this entry and replaces it.
util::Json hook_entry(std::string command_line) {
    return util::Json{{"matcher", "*"},
                      {"hooks", util::Json::array({util::Json{{"type", "command"}, {"command", std::move(command_line)}}})}};
}

Status configure_claude_mcp(const fs::path& path, const CompanionLaunch& launch, std::string_view clock_url,
                            Progress& progress) {
    VANTREL_TRY(ConfigJson config, read_config_json(path));
    util::Json& root = config.root;
    // True when the rewrite discards content instead of adding to it, for instance when
    // `mcpServers` is a list. contains is asked first because operator[] on a non-const object
    // would insert the missing key as null.
    const bool replaces = config.root_replaced || (root.contains("mcpServers") && !root["mcpServers"].is_object());
    // Has to come before the write: when the backup fails, the function returns and the file keeps
    // its old content.
    VANTREL_TRY(auto backups, backup_before_rewrite(config.file, replaces));
    progress.backed_up(backups);
    if (!root.contains("mcpServers") || !root["mcpServers"].is_object()) root["mcpServers"] = util::Json::object();
    util::Json& servers = root["mcpServers"];
    // Entries under the two earlier keys go, so the agent isn't left with the integration listed
    // twice. Erasing an absent key does nothing, and servers under other names stay.
    servers.erase(std::string(kOldMcpServerName));
    servers.erase("quillmate");
    // Assigning replaces the whole entry, so repeated runs leave one entry and no remains of its
    // former arguments.
    servers[std::string(kMcpServerName)] = util::Json{{"type", "stdio"},
                                                      {"command", launch.command},
                                                      {"args", json_string_array(launch.args)},
                                                      {"env", companion_mcp_env(clock_url)}};
    VANTREL_TRY_STATUS(write_config_text(config.file, pretty_json_text(root)));
    progress.wrote(path);
    return {};
}

Status configure_codex_mcp(const fs::path& path, const CompanionLaunch& launch, std::string_view clock_url,
                           Progress& progress) {
    VANTREL_TRY(ConfigFile file, read_config_text(path));
    // The question of lost lines is put to the text as read, before rewrite_codex_config produces
    // the new one.
    VANTREL_TRY(auto backups, backup_before_rewrite(file, codex_config_loses_lines(file.text)));
    progress.backed_up(backups);
    const std::string text = rewrite_codex_config(file.text, codex_block(launch.command, launch.args, clock_url));
    VANTREL_TRY_STATUS(write_config_text(file, text));
    progress.wrote(path);
    return {};
}

// merge_hook_entries does its own backup and write, so the path and the backups are recorded only
// once the whole merge has succeeded.
Status configure_hooks(const fs::path& path, const CompanionLaunch& launch, std::string_view agent,
                       std::string_view clock_url, Progress& progress) {
    VANTREL_TRY(auto backups, merge_hook_entries(path, launch.hook_prefix, agent, clock_url));
    progress.backed_up(backups);
    progress.wrote(path);
    return {};
}

}  // namespace

util::OrderedJson configure_reply_json(const ConfigureReply& reply) {
    return util::write_members<util::OrderedJson>(reply, kConfigureReplyMembers);
}

std::string configure_message(std::string_view language) {
    const std::string_view lang = settings::normalize_ui_language(language);
    if (lang == "zh-CN") return "已备份原配置并完成 Claude Code / Codex / Antigravity 安全合并";
    if (lang == "zh-TW") return "已備份原設定並完成 Claude Code / Codex / Antigravity 安全合併";
    return "Existing configs backed up and safely merged for Claude Code / Codex / Antigravity";
}

// Unknown names are ignored and repeats change nothing: {"Codex", "agy", "codex"} selects Codex
// and Antigravity. An empty list selects none, and the install then goes straight to its reply.
AgentSelection select_agents(const std::vector<std::string>& targets) {
    AgentSelection s;
    for (const auto& t : targets) {
        s.claude = s.claude || util::equals_ignore_ascii_case(t, "claude");
        s.codex = s.codex || util::equals_ignore_ascii_case(t, "codex");
        s.antigravity =
            s.antigravity || util::equals_ignore_ascii_case(t, "antigravity") || util::equals_ignore_ascii_case(t, "agy");
    }
    return s;
}

Result<std::vector<fs::path>> merge_hook_entries(const fs::path& path, std::string_view hook_prefix,
                                                 std::string_view agent, std::string_view clock_url) {
    VANTREL_TRY(ConfigJson config, read_config_json(path));
    util::Json& root = config.root;
    // Settled on the file as it was read, because the lines after the backup put a fresh object
    // where `hooks` has the wrong type.
    bool replaces = config.root_replaced || (root.contains("hooks") && !root["hooks"].is_object());
    if (!replaces && root.contains("hooks")) {
        // An event's value that is not a list can't take our entry beside it.
        const util::Json& events = root["hooks"];
        // Only the six events written below are checked. {"hooks": {"Stop": "x"}} sets the flag,
        // while an event of another name is kept whatever its type.
        for (std::string_view event : kHookEvents)
            if (auto it = events.find(std::string(event)); it != events.end() && !it->is_array()) replaces = true;
    }
    VANTREL_TRY(auto backups, backup_before_rewrite(config.file, replaces));
    if (!root.contains("hooks") || !root["hooks"].is_object()) root["hooks"] = util::Json::object();
    util::Json& hooks = root["hooks"];
    for (std::string_view event : kHookEvents) {
        const std::string name(event);
        // Each list is rebuilt with the others' entries in their old order and ours once at the
        // end: [A, ours, B] becomes [A, B, ours]. A second run gives the same list, so
        // reconnecting doesn't pile up entries.
        util::Json list = util::Json::array();
        if (auto it = hooks.find(name); it != hooks.end() && it->is_array())
            for (auto& entry : *it)
                if (!is_own_hook_entry(entry)) list.push_back(std::move(entry));
        list.push_back(hook_entry(hook_command_line(hook_prefix, event, agent, clock_url)));
        // Overwrites the old list, whose kept entries have just been moved out and are no longer
        // usable there.
        hooks[name] = std::move(list);
    }
    VANTREL_TRY_STATUS(write_config_text(config.file, pretty_json_text(root)));
    return backups;
}

Result<ConfigureReply> install_ai_cli_integrations(const fs::path& home, std::string_view clock_url,
                                                   const std::vector<std::string>& targets,
                                                   std::string_view cli_bin_path, bool use_npx,
                                                   std::string_view language, const CompanionScriptSearch& search) {
    // Normalised once, so the hooks and the MCP entries of all selected agents carry the same
    // address.
    const std::string clock = transport::lan::normalize_clock_url(clock_url);
    const std::string script = choose_companion_script(cli_bin_path, search);
    const CompanionLaunch launch = companion_launch(script, use_npx, clock);
    const AgentSelection selected = select_agents(targets);
    const AgentPaths paths = agent_paths(home);
    Progress progress;

    if (selected.claude) {
        VANTREL_TRY_STATUS(configure_hooks(paths.claude_settings, launch, "claude", clock, progress));
        VANTREL_TRY_STATUS(configure_claude_mcp(paths.claude_json, launch, clock, progress));
    }
    if (selected.codex) {
        VANTREL_TRY_STATUS(configure_hooks(paths.codex_hooks, launch, "codex", clock, progress));
        VANTREL_TRY_STATUS(configure_codex_mcp(paths.codex_config, launch, clock, progress));
    }
    if (selected.antigravity) {
        // Antigravity gets a plugin instead of merged entries; its backups and files come back in
        // one result and are added to the same Progress.
        VANTREL_TRY(AntigravityInstall plugin, install_antigravity_plugin(home, clock, launch));
        progress.backed_up(plugin.backups);
        for (const auto& file : plugin.files) progress.wrote(file);
    }

    ConfigureReply reply;
    reply.backups = std::move(progress.backups);
    reply.updated_files = std::move(progress.updated_files);
    // Detected from disk after the writes, so the report shows what the files now hold, for agents
    // that weren't selected too. It is given the chosen script, not the path passed in.
    reply.report = detect_ai_cli_integrations(home, script, language);
    reply.message = configure_message(language);
    return reply;
}

Result<ConfigureReply> configure_ai_clis_with_state(state::AppState& state, const std::vector<std::string>& targets,
                                                    const std::string& clock_url, const std::string& cli_bin_path,
                                                    bool use_npx) {
    // Only the language is taken from the stored settings here; the URL, script path and npx
    // choice are the caller's.
    const settings::DesktopSettings snapshot = settings::settings_snapshot(state.settings);
    // Comes before the settings update, so a failed install returns here and leaves the remembered
    // values as they were.
    VANTREL_TRY(ConfigureReply reply,
                install_ai_cli_integrations(settings::home_dir(), clock_url, targets, cli_bin_path, use_npx,
                                            snapshot.language, settings::find_companion_cli_script));
    // Remembered for the next time the page opens; not announced.
    (void)settings::update_desktop_settings_best_effort(state.settings, [&](settings::DesktopSettings& s) {
        // Stored as the caller gave them, not as the normalised URL or the chosen script. An empty
        // path thus stays empty, and detect_ai_clis searches afresh each time.
        s.clock_url = clock_url;
        s.cli_bin_path = cli_bin_path;
        s.use_npx = use_npx;
    });
    return reply;
}

DetectionReport detect_ai_clis(const state::AppState& state) {
    const settings::DesktopSettings snapshot = settings::settings_snapshot(state.settings);
    std::string script = snapshot.cli_bin_path;
    // A stored path wins without a search. When the search finds nothing, the text stays empty,
    // which is how the report says that no script is in use.
    if (script.empty()) script = settings::find_companion_cli_script().value_or("");
    return detect_ai_cli_integrations(settings::home_dir(), script, snapshot.language);
}

}  // namespace vantrel::cli_hooks
