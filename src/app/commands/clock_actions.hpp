#pragma once
// The page acting on the clock directly: a music clip preview, a note card, a
// raw MCP request, a virtual button press and the clock's Wi-Fi settings. Each
// answers the clock's outcome (null for the preview) and stores nothing.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_clock_actions(CommandTable& table);

}  // namespace vantrel::app::commands
