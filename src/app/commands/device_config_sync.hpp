#pragma once
// The commands that read the clock's configuration into the desktop's copy
// and set the clock's display language, and the rule every save of the clock
// configuration on the user's behalf follows.
#include <functional>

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

// Applies `change` to the current record (never to a copy from before a wait)
// under its write lock, stamps `updated_at`, normalises and saves it, counted
// as above; gives what is stored. The file write is best effort: memory and
// the announcement follow all the same.
settings::DeviceConfigV1 change_user_device_config(AppState& state,
                                                   const std::function<void(settings::DeviceConfigV1&)>& change);

void register_device_config_commands(CommandTable& table);

}  // namespace vantrel::app::commands
