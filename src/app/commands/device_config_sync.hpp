#pragma once
// The commands that read the clock's configuration into the desktop's copy
// and set the clock's display language, and the rule every save of the clock
// configuration on the user's behalf follows.
#include "app/dispatcher.hpp"
#include "settings/device_config.hpp"

namespace vantrel::app {
struct AppState;
}  // namespace vantrel::app

namespace vantrel::app::commands {

// Reads the configuration from the clock by the settings' route; a record
// read is finished, saved, stored (unless the user saved meanwhile) and
// announced; when nothing could be read the stored record marked "cache" is
// announced. Answers the record either way.
CommandOutcome device_config_get(const CommandContext& ctx, const CommandArgs& args);

// Sets the clock's language to `lang`, or to the settings' language when it
// is absent or blank; answers the operation's result as JSON.
CommandOutcome sync_clock_language(const CommandContext& ctx, const CommandArgs& args);

// Replaces the live record by a save on the user's behalf: under the write
// lock, counted so that a clock read already under way does not bring the
// old values back.
void commit_user_device_config(AppState& state, settings::DeviceConfigV1 config);

void register_device_config_commands(CommandTable& table);

}  // namespace vantrel::app::commands
