#pragma once
// The commands that read the clock's configuration into the desktop's copy
// and set the clock's display language.
#include <functional>

#include "app/dispatcher.hpp"
#include "settings/device_config.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::commands {

// Reads the configuration from the clock by the settings' route; a record
// read is finished, saved, stored (unless the user saved meanwhile) and
// announced; when nothing could be read the stored record marked "cache" is
// announced. Answers the record either way.
CommandOutcome device_config_get(const CommandContext& ctx, const CommandArgs& args);

// Sets the clock's language to `lang`, or to the settings' language when it
// is absent or blank; answers the operation's result as JSON.
CommandOutcome sync_clock_language(const CommandContext& ctx, const CommandArgs& args);

void register_device_config_commands(CommandTable& table);

}  // namespace vantrel::app::commands
