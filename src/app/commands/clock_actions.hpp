#pragma once
// Commands with which the page acts on the clock directly: a music clip
// preview, a note card, a raw MCP request, a virtual button press and the
// clock's Wi-Fi settings. Each answers the clock's outcome (or null for the
// preview) and stores nothing.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// `clip`: the Base64 music clip; plays it on the clock, answers null.
CommandOutcome preview_music_clip(const CommandContext& ctx, const CommandArgs& args);
// `rleBytes`, `width`, `height`, `x`, `y`, `titleFallback`.
CommandOutcome push_rich_card(const CommandContext& ctx, const CommandArgs& args);
// `payload`: any JSON value, sent as it is.
CommandOutcome send_mcp_command(const CommandContext& ctx, const CommandArgs& args);
// `action`: the virtual button's name.
CommandOutcome send_hil_sim_action(const CommandContext& ctx, const CommandArgs& args);
// `wifiSsid`, `wifiPass`, `otaBaseUrl`, `reboot`.
CommandOutcome save_clock_wifi_config(const CommandContext& ctx, const CommandArgs& args);
// `wifiSsid`, `wifiPass`, `usbPort`.
CommandOutcome provision_clock_wifi_usb(const CommandContext& ctx, const CommandArgs& args);

void register_clock_action_commands(CommandTable& table);

}  // namespace vantrel::app::commands
