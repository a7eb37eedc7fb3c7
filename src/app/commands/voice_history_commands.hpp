#pragma once
// The commands of the voice history page.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// The whole list, newest first, as a JSON array.
CommandOutcome get_voice_history(const CommandContext& ctx, const CommandArgs& args);

void register_voice_history_commands(CommandTable& table);

}  // namespace vantrel::app::commands
