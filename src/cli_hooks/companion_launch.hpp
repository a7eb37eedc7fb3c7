#pragma once
// How the coding agents start the companion package (@vantrel/tabberly):
// through npx, or through node with the package's script. Only the command
// lines are made here; nothing of the package runs in this program.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace vantrel::cli_hooks {

struct CompanionLaunch {
    std::string command;            // "npx" or "node"
    std::vector<std::string> args;  // the MCP server's arguments
    std::string hook_prefix;        // the start of every hook command line
};

// The trusted search for the package's script (settings::find_companion_cli_script
// in the program; tests give their own).
using CompanionScriptSearch = std::function<std::optional<std::string>()>;

// The text unchanged when it is a non-empty run of ASCII letters, digits and
// "-./:_"; otherwise in double quotes with \ " $ ` escaped by a backslash.
std::string shell_quote_arg(std::string_view text);

// The texts as a JSON array of strings.
util::Json json_string_array(const std::vector<std::string>& items);

// The script the user chose (trimmed) when something exists there, else what
// the search finds, else empty.
std::string choose_companion_script(std::string_view cli_bin_path, const CompanionScriptSearch& search);

// npx when asked for or when there is no script; node with the script
// otherwise. `clock_url` is the normalised clock address.
CompanionLaunch companion_launch(std::string_view script_path, bool use_npx, std::string_view clock_url);

// "{prefix} hook {event} --agent {agent} --clock {quoted clock address}".
std::string hook_command_line(std::string_view hook_prefix, std::string_view event, std::string_view agent,
                              std::string_view clock_url);

// The MCP server's environment: the clock address and transport "auto".
util::Json companion_mcp_env(std::string_view clock_url);

}  // namespace vantrel::cli_hooks
