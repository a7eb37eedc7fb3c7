#pragma once
// The voice commands: the completion voice made afresh, ready clips uploaded,
// voices auditioned, and the list of system voices.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_voice(CommandTable& table);

}  // namespace vantrel::app::commands
