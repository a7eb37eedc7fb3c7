#pragma once
// The account's clocks: profile edits, the configuration sync after a
// commit, the connected clock's MAC, and binding it to the account.
#include "app/dispatcher.hpp"
#include "settings/device_config.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::commands {

CommandOutcome cloud_update_device_profile(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_detect_connected_mac(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome cloud_bind_connected_clock(const CommandContext& ctx, const CommandArgs& args);

// Starts the cloud sync of a committed configuration on the pool and returns
// at once (only when signed in). The MAC is the clock state's, else the
// configuration's device id. The outcome leaves no trace.
void start_cloud_device_sync(runtime::Runtime* runtime, const std::shared_ptr<state::AppState>& state,
                             const settings::DeviceConfigV1& committed);

void register_cloud_device_commands(CommandTable& table);

}  // namespace vantrel::app::commands
