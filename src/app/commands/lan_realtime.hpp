#pragma once
// The settings page's view of the LAN voice server: its status, the brain
// probe and the one-prompt brain test.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_lan_realtime(CommandTable& table);

}  // namespace vantrel::app::commands
