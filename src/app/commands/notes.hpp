#pragma once
// The notes page's commands: the pipeline's configuration (export folder and
// webhook), a note per recording, the notes on this machine and the mind-map
// export.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_notes(CommandTable& table);

}  // namespace vantrel::app::commands
