#pragma once
// Fresh clock data without waiting for the next watch tick: the state, probed
// and published at once, and a picture of the clock's screen.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_refresh(CommandTable& table);

}  // namespace vantrel::app::commands
