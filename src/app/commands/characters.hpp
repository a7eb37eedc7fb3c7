#pragma once
// The character store's commands: read it, add or change a local role, make
// one (or none) the active one, replace the whole store; each answers the store.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_characters(CommandTable& table);

}  // namespace vantrel::app::commands
