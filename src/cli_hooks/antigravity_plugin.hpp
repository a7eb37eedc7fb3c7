#pragma once
// Antigravity is wired through a plugin folder of its own,
// ~/.gemini/config/plugins/vantrel-tabberly (description, MCP server, hooks
// with the confirmation gate switched off, skill text), enabled in
// ~/.gemini/config/config.json.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cli_hooks/companion_launch.hpp"
#include "util/result.hpp"

namespace vantrel::cli_hooks {

namespace fs = std::filesystem;

struct AntigravityInstall {
    std::vector<fs::path> backups;  // of config.json, those this call wrote
    // plugin.json, mcp_config.json, hooks.json, SKILL.md, config.json
    std::vector<fs::path> files;
};

// The three plugin files' texts and the skill text, as written.
std::string antigravity_plugin_json_text();
std::string antigravity_mcp_config_text(const CompanionLaunch& launch, std::string_view clock_url);
std::string antigravity_hooks_text(const CompanionLaunch& launch, std::string_view clock_url);
std::string antigravity_skill_text();

// Writes the four plugin files whole (no backups) and enables the plugin in
// config.json (backed up). The first failure ends the call with its text:
// "Failed to create Antigravity plugin dir: {}", "Failed to write plugin.json: {}",
// "Failed to write mcp_config.json: {}", "Failed to write hooks.json: {}",
// "Failed to write SKILL.md: {}", and the JSON file texts of config_files.hpp.
Result<AntigravityInstall> install_antigravity_plugin(const fs::path& home, std::string_view clock_url,
                                                      const CompanionLaunch& launch);

}  // namespace vantrel::cli_hooks
