/*
 * Answers the settings page's questions about the local voice server and the brains it can use.
 * The status and probe handlers build a context from the shared state and runtime, run the same
 * blocking probe and differ in the JSON they make of it. The chat test needs only the settings and
 * sends one prompt.
 */
#include "app/commands/lan_realtime.hpp"

#include "app/dispatcher.hpp"
#include "lan_realtime/brain_probe.hpp"
#include "settings/settings_store.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {
namespace {

CommandOutcome get_lan_realtime_status_cmd(const CommandContext& ctx) {
    const auto lan = lan_realtime::lan_realtime_context(ctx.state, *ctx.runtime);
    const auto status = lan_realtime::probe_local_brains_blocking(lan);
    std::string out;
    // Only a starting capacity; a longer status makes the string grow.
    out.reserve(128);
    // A failure to write the JSON returns its error instead of a partly filled string.
    VANTREL_TRY_STATUS(lan_realtime::lan_realtime_status_json(status, out));
    return out;
}

CommandOutcome probe_local_brains_cmd(const CommandContext& ctx) {
    // Taken before the probe, so settings saved while it runs do not appear in this answer.
    const auto snapshot = settings::settings_snapshot(ctx.state->settings);
    const auto lan = lan_realtime::lan_realtime_context(ctx.state, *ctx.runtime);
    const auto status = lan_realtime::probe_local_brains_blocking(lan);
    const auto config = lan_realtime::discover_openclaw(lan_realtime::openclaw_config_file(), lan.allow_cli);
    VANTREL_TRY(auto probe, lan_realtime::local_brain_probe_json(status, config, snapshot));
    return util::dump_json(probe);
}

CommandOutcome test_local_brain_chat_cmd(const CommandContext& ctx, std::optional<std::string> brain,
                                         std::optional<std::string> prompt) {
    // An absent brain or prompt is passed on as an empty optional.
    const auto snapshot = settings::settings_snapshot(ctx.state->settings);
    return util::dump_json(lan_realtime::brain_chat_test_json(lan_realtime::test_local_brain_chat(snapshot, brain, prompt)));
}

}  // namespace

void register_lan_realtime(CommandTable& table) {
    table.add(command("get_lan_realtime_status_cmd", CommandKind::asynchronous, get_lan_realtime_status_cmd));
    table.add(command("probe_local_brains_cmd", CommandKind::asynchronous, probe_local_brains_cmd));
    table.add(command("test_local_brain_chat_cmd", CommandKind::asynchronous, test_local_brain_chat_cmd,
                      OptionalArg<std::string>{"brain"}, OptionalArg<std::string>{"prompt"}));
}

}  // namespace vantrel::app::commands
