#pragma once
// Small ties to the desktop from the page: text on the clipboard, and the
// output folders opened in the file manager.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_desktop(CommandTable& table);

}  // namespace vantrel::app::commands
