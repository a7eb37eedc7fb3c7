#include "app/commands/device_config_sync.hpp"

#include "app/app_state.hpp"
#include "transport/config_sync.hpp"

namespace vantrel::app::commands {

CommandOutcome device_config_get(const CommandContext& ctx, const CommandArgs&) {
    AppState& s = *ctx.state;
    const transport::DeviceConfigSyncTargets targets{s.settings, s.device_state, s.device_config, s.clock_link, ctx.app};
    return settings::device_config_to_json_string(transport::device_config_get(targets));
}

void register_device_config_commands(CommandTable& table) {
    table.add({"device_config_get", CommandKind::asynchronous, {}, device_config_get});
}

}  // namespace vantrel::app::commands
