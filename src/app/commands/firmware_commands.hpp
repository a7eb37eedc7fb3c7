#pragma once
// Commands of the clock's firmware and power: the update offer from the
// maker's catalogue and its installation (the clock pulls the image itself),
// the firmware slot switch, a pull of a named edition, and restart,
// switch-off or restart into the USB download mode.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// No arguments; {"variant","current_version","version"} or null.
CommandOutcome check_firmware_update(const CommandContext& ctx, const CommandArgs& args);
// `variant`, `currentVersion`, `version`: checks the offer again, then has
// the clock pull it.
CommandOutcome install_firmware_update(const CommandContext& ctx, const CommandArgs& args);
// No arguments.
CommandOutcome ota_swap_slot(const CommandContext& ctx, const CommandArgs& args);
// `variant`, `optionalUrl` (absent: empty).
CommandOutcome ota_pull_firmware(const CommandContext& ctx, const CommandArgs& args);
// `action`: "reboot", "usb_download" or "poweroff".
CommandOutcome device_power_control(const CommandContext& ctx, const CommandArgs& args);

void register_firmware_commands(CommandTable& table);

}  // namespace vantrel::app::commands
