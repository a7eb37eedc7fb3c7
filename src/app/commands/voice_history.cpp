#include "app/commands/voice_history.hpp"

#include "app/dispatcher.hpp"
#include "state/app_state.hpp"
#include "state/voice_history.hpp"

namespace vantrel::app::commands {
namespace {

// The whole list, newest first, as a JSON array.
CommandOutcome get_voice_history(const CommandContext& ctx) {
    return state::voice_history_to_json(ctx.state->voice_history.snapshot());
}

}  // namespace

void register_voice_history(CommandTable& table) {
    table.add(command("get_voice_history", CommandKind::immediate, get_voice_history));
}

}  // namespace vantrel::app::commands
