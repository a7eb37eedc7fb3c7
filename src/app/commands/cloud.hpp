#pragma once
// The cloud commands: the account (sign-in, sign-out, refresh, vouchers, the
// studio pass-through, providers), its clocks, and cloud voice.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_cloud(CommandTable& table);

}  // namespace vantrel::app::commands
