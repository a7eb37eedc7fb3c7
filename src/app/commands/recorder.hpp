#pragma once
// The recorder page's commands: the clock's recordings, the recorder card and
// its files at a typed address.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_recorder(CommandTable& table);

}  // namespace vantrel::app::commands
