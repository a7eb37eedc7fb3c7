#pragma once
// The companion the clock shows: set from the persona page, a custom avatar
// upload, a re-send with the desktop's time and language, and a pet.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_persona(CommandTable& table);

}  // namespace vantrel::app::commands
