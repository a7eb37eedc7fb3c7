#pragma once
// The clock configuration's commands: read it from the clock, set the clock's
// language, save it, and save it with its sounds.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_device_config(CommandTable& table);

}  // namespace vantrel::app::commands
