#pragma once
// The command of the voice history page.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_voice_history(CommandTable& table);

}  // namespace vantrel::app::commands
