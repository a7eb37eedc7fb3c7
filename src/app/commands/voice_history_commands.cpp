/*
 * Registers one command that takes a snapshot of the voice history in the shared state and answers
 * it as JSON; its arguments are ignored.
 */
#include "app/commands/voice_history_commands.hpp"

#include "state/app_state.hpp"
#include "state/voice_history.hpp"

namespace vantrel::app::commands {

CommandOutcome get_voice_history(const CommandContext& ctx, const CommandArgs&) {
    return state::voice_history_to_json(ctx.state->voice_history.snapshot());
}

void register_voice_history_commands(CommandTable& table) {
    table.add({"get_voice_history", CommandKind::immediate, {}, get_voice_history});
}

}  // namespace vantrel::app::commands
