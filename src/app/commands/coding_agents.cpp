/*
 * Answers the page's two requests about coding agents by passing the shared state to cli_hooks and
 * turning its reports into JSON. Detection takes no arguments and has no error path of its own,
 * while configuration can fail and then returns the error in place of a reply.
 */
#include "app/commands/coding_agents.hpp"

#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "cli_hooks/installer.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {
namespace {

CommandOutcome detect_ai_clis(const CommandContext& ctx) {
    return util::dump_json(cli_hooks::detection_report_json(cli_hooks::detect_ai_clis(*ctx.state)));
}

CommandOutcome configure_ai_clis(const CommandContext& ctx, std::vector<std::string> targets, std::string clock_url,
                                 std::string cli_bin_path, bool use_npx) {
    VANTREL_TRY(cli_hooks::ConfigureReply reply,
                cli_hooks::configure_ai_clis_with_state(*ctx.state, targets, clock_url, cli_bin_path, use_npx));
    return util::dump_json(cli_hooks::configure_reply_json(reply));
}

}  // namespace

void register_coding_agents(CommandTable& table) {
    table.add(command("detect_ai_clis", CommandKind::immediate, detect_ai_clis));
    // The argument list must keep the order of the handler's parameters: `clockUrl` and
    // `cliBinPath` are both strings, so swapping them would still compile.
    table.add(command("configure_ai_clis", CommandKind::immediate, configure_ai_clis,
                      Arg<std::vector<std::string>>{"targets"}, Arg<std::string>{"clockUrl"},
                      Arg<std::string>{"cliBinPath"}, Arg<bool>{"useNpx"}));
}

}  // namespace vantrel::app::commands
