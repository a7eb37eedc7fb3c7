#pragma once
// The clock's firmware and power: the update offer and its installation, the
// slot switch, a pull of a named edition, restart and switch-off.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_firmware(CommandTable& table);

}  // namespace vantrel::app::commands
