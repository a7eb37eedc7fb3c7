#pragma once
// The command that reads the clock's configuration into the desktop's copy.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// Answers the record (from the clock, or the stored one marked "cache").
CommandOutcome device_config_get(const CommandContext& ctx, const CommandArgs& args);

void register_device_config_commands(CommandTable& table);

}  // namespace vantrel::app::commands
