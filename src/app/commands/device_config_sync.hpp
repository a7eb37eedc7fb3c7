#pragma once
// The commands that read the clock's configuration into the desktop's copy
// and set the clock's display language.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// Answers the record (from the clock, or the stored one marked "cache").
CommandOutcome device_config_get(const CommandContext& ctx, const CommandArgs& args);

// Sets the clock's language to `lang`, or to the settings' language when it
// is absent or blank; answers the operation's result as JSON.
CommandOutcome sync_clock_language(const CommandContext& ctx, const CommandArgs& args);

void register_device_config_commands(CommandTable& table);

}  // namespace vantrel::app::commands
