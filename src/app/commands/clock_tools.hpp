#pragma once
// The clock tools and the firmware editions' tools: the language-model tool
// catalogue, its switches and runs, the Keyloft macro deck and the Tillbeam
// test order.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_clock_tools(CommandTable& table);

}  // namespace vantrel::app::commands
