/*
 * Builds the texts of an Antigravity plugin folder and installs them, then switches the plugin on
 * in the agent's own configuration. The text builders only turn the launch command and clock
 * address into strings; disk access stays in write_plugin_file and install_antigravity_plugin. The
 * install writes the plugin files first and edits the configuration last, so the plugin is not
 * enabled before its files are in place. The first failure ends the run, and files written up to
 * then stay on disk.
 */
#include "cli_hooks/antigravity_plugin.hpp"

#include "cli_hooks/config_files.hpp"
#include "cli_hooks/detection.hpp"
#include "settings/defaults.hpp"
#include "util/fs.hpp"

namespace vantrel::cli_hooks {
namespace {

util::Json hook_command(const CompanionLaunch& launch, std::string_view event, std::string_view clock_url,
                        int timeout_s) {
    return util::Json{{"type", "command"},
                      {"command", hook_command_line(launch.hook_prefix, event, "antigravity", clock_url)},
                      {"timeout", timeout_s}};
}

// A plugin file replaced whole; a link in its place is followed and an
// existing file keeps its mode.
Status write_plugin_file(const fs::path& path, std::string_view name, std::string_view content) {
    // The message carries the plugin file's short name, not its full path.
    auto fail = [&](const std::string& why) { return make_error("Failed to write " + std::string(name) + ": " + why); };
    auto file = locate_config_file(path);
    if (!file) return fail(file.error().text());
    // The write goes to the resolved target, because writing to the path itself could put a plain
    // file where the link was. A new file gets 0600.
    if (auto written = util::write_file_atomic(file->target, content, file->exists ? file->mode : 0600); !written)
        return fail(written.error().text());
    return {};
}

}  // namespace

std::string antigravity_plugin_json_text() {
    const std::string site(settings::kMakerWebSiteUrl);
    // A nested brace list becomes a JSON object only when each element is a pair that starts with
    // a string, as the author entry does; another shape would turn into an array.
    const util::Json plugin = {
        {"name", kMcpServerName},
        {"description",
         "Vantrel Tabberly (ORB-4) physical desk co-pilot: 6-slot Tabberly, USB-C + Wi-Fi dual-mode MCP tools, "
         "Pomodoro, Jinglet alerts, voice inbox & optional physical IO14/SW3 confirmation gate."},
        {"author", {{"name", "Vantrel"}, {"url", site}}},
        {"homepage", site},
        {"repository", std::string(settings::kFirmwareRepositoryUrl)},
    };
    return pretty_json_text(plugin);
}

std::string antigravity_mcp_config_text(const CompanionLaunch& launch, std::string_view clock_url) {
    // The clock address reaches the server twice, as the --clock argument inside launch.args and
    // through the environment.
    util::Json server = {{"command", launch.command},
                         {"args", json_string_array(launch.args)},
                         {"env", companion_mcp_env(clock_url)}};
    util::Json root = {{"mcpServers", {{std::string(kMcpServerName), std::move(server)}}}};
    return pretty_json_text(root);
}

std::string antigravity_hooks_text(const CompanionLaunch& launch, std::string_view clock_url) {
    // SessionStart and Stop list their commands directly, while the tool events wrap them in an
    // entry with a matcher.
    util::Json tabberly = {
        {"enabled", true},
        {"SessionStart", util::Json::array({hook_command(launch, "SessionStart", clock_url, 5)})},
        {"PostToolUse", util::Json::array({util::Json{
                            {"matcher", "*"},
                            {"hooks", util::Json::array({hook_command(launch, "PostToolUse", clock_url, 5)})}}})},
        {"Stop", util::Json::array({hook_command(launch, "Stop", clock_url, 5)})},
    };
    // The confirmation gate stays off until the user switches it on.
    util::Json gate = {
        {"enabled", false},
        {"PreToolUse", util::Json::array({util::Json{
                           {"matcher", "run_command"},
                           {"hooks", util::Json::array({hook_command(launch, "PreToolUse", clock_url, 20)})}}})},
    };
    // The gate is a group of its own beside the main hooks, so its enabled flag can change without
    // touching theirs.
    util::Json root = {{std::string(kMcpServerName), std::move(tabberly)}, {"vantrel-critical-gate", std::move(gate)}};
    return pretty_json_text(root);
}

// Fixed text that does not follow kMcpServerName. The description counts eight tools and the body
// names the same eight, so a change to the tools has to be made in both places.
std::string antigravity_skill_text() {
    return "---\n"
           "name: tabberly\n"
           "description: Control the Vantrel Tabberly (ORB-4 ESP32-S3 desk clock) over LAN HTTP or USB-C Serial "
           "JTAG via its 8 MCP tools (display, notify, confirm, pomodoro, status, jinglet, speak, listen) and "
           "optional physical IO14/SW3 approval gate.\n"
           "---\n"
           "\n"
           "# Vantrel Tabberly (`ORB-4`) — Antigravity Skill\n"
           "\n"
           "Use the `vantrel-tabberly` MCP tools (`tabberly_display`, `tabberly_notify`, `tabberly_confirm`, "
           "`tabberly_pomodoro`, `tabberly_status`, `tabberly_jinglet`, `tabberly_speak`, `tabberly_listen`) to "
           "keep the user's desk clock updated, speak summaries via ES8311 DAC, and read "
           "`~/.vantrel/voice_inbox.json` for confirmed desk voice commands.\n";
}

Result<AntigravityInstall> install_antigravity_plugin(const fs::path& home, std::string_view clock_url,
                                                      const CompanionLaunch& launch) {
    const AgentPaths paths = agent_paths(home);
    if (auto made = util::ensure_private_dir(paths.skill_dir); !made)
        return make_error("Failed to create Antigravity plugin dir: " + made.error().text());

    AntigravityInstall out;
    // All four texts are built before the first write, and the array's order is the order of
    // out.files.
    const struct {
        fs::path path;
        std::string_view name;
        std::string content;
    } files[] = {
        {paths.plugin_dir / "plugin.json", "plugin.json", antigravity_plugin_json_text()},
        {paths.plugin_dir / "mcp_config.json", "mcp_config.json", antigravity_mcp_config_text(launch, clock_url)},
        {paths.plugin_dir / "hooks.json", "hooks.json", antigravity_hooks_text(launch, clock_url)},
        {paths.skill_dir / "SKILL.md", "SKILL.md", antigravity_skill_text()},
    };
    for (const auto& f : files) {
        VANTREL_TRY_STATUS(write_plugin_file(f.path, f.name, f.content));
        out.files.push_back(f.path);
    }

    // The read comes after the plugin files, so a configuration that cannot be read or parsed ends
    // the call here with that file untouched.
    VANTREL_TRY(ConfigJson config, read_config_json(paths.antigravity_config));
    util::Json& root = config.root;
    // Worked out before the edits below, which would hide the old value. {"plugins": []} gives
    // true, since the array is about to be lost; {} and {"plugins": {}} give false.
    const bool replaces = config.root_replaced || (root.contains("plugins") && !root["plugins"].is_object());
    // The backup must succeed before anything is rewritten. When a first backup exists already and
    // nothing is replaced, the list stays empty.
    VANTREL_TRY(out.backups, backup_before_rewrite(config.file, replaces));
    // contains is asked first because operator[] on a missing key would insert a null member.
    if (!root.contains("plugins") || !root["plugins"].is_object()) root["plugins"] = util::Json::object();
    util::Json& plugins = root["plugins"];
    // Drops the entry under the older name so both are not listed; erasing an absent key does
    // nothing.
    plugins.erase(std::string(kOldMcpServerName));
    // The whole entry is replaced, so an earlier "enabled": false becomes true. Other plugins keep
    // theirs.
    plugins[std::string(kMcpServerName)] = util::Json{{"enabled", true}};
    VANTREL_TRY_STATUS(write_config_text(config.file, pretty_json_text(root)));
    out.files.push_back(paths.antigravity_config);
    return out;
}

}  // namespace vantrel::cli_hooks
