/*
 * Makes the command lines and JSON pieces that start the companion package.
 * choose_companion_script picks a script path, companion_launch turns it into a CompanionLaunch,
 * and hook_command_line extends that launch's hook_prefix for one event. Arguments kept as a list
 * stay raw, while text meant for a shell line is quoted.
 */
#include "cli_hooks/companion_launch.hpp"

#include "cli_hooks/config_files.hpp"
#include "util/text.hpp"

namespace vantrel::cli_hooks {
namespace {

// Bytes outside ASCII match no range, so such text ends up quoted.
bool is_bare_shell_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == ':' || c == '_';
}

}  // namespace

std::string shell_quote_arg(std::string_view text) {
    // Empty text is not bare: it becomes "" and still counts as an argument.
    bool bare = !text.empty();
    for (char c : text) bare = bare && is_bare_shell_char(c);
    if (bare) return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        // These four stay special inside a shell's double quotes. For example, a $b becomes "a
        // \$b".
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

util::Json json_string_array(const std::vector<std::string>& items) {
    util::Json out = util::Json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

std::string choose_companion_script(std::string_view cli_bin_path, const CompanionScriptSearch& search) {
    const std::string chosen(util::trim_unicode(cli_bin_path));
    // A chosen path that leads nowhere falls through to the search.
    if (!chosen.empty() && path_exists(chosen)) return chosen;
    // Calling an empty std::function would throw.
    if (search)
        if (auto found = search()) return *found;
    return {};
}

CompanionLaunch companion_launch(std::string_view script_path, bool use_npx, std::string_view clock_url) {
    const std::string clock(clock_url);
    if (use_npx || script_path.empty())
        return {"npx", {"--yes", "@vantrel/tabberly", "mcp", "--clock", clock}, "npx --yes @vantrel/tabberly"};
    const std::string script(script_path);
    // For /a b/c.js the list holds the path as it is, and the prefix becomes node "/a b/c.js".
    return {"node", {script, "mcp", "--clock", clock}, "node " + shell_quote_arg(script)};
}

std::string hook_command_line(std::string_view hook_prefix, std::string_view event, std::string_view agent,
                              std::string_view clock_url) {
    // The prefix, event and agent are added unquoted, so the prefix must arrive already quoted.
    std::string out(hook_prefix);
    out += " hook ";
    out += event;
    out += " --agent ";
    out += agent;
    out += " --clock ";
    out += shell_quote_arg(clock_url);
    return out;
}

util::Json companion_mcp_env(std::string_view clock_url) {
    return util::Json{{"VANTREL_CLOCK_URL", std::string(clock_url)}, {"VANTREL_TRANSPORT", "auto"}};
}

}  // namespace vantrel::cli_hooks
