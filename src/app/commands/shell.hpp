#pragma once
// The shell's own commands: the settings read and saved, the clock's state,
// the system locale, and a stored clip played here.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_shell(CommandTable& table);

}  // namespace vantrel::app::commands
