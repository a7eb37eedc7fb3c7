#include "app/command_table.hpp"

#include "app/shell_commands.hpp"

namespace vantrel::app {

CommandTable build_command_table() {
    CommandTable table;
    register_shell_commands(table);
    return table;
}

}  // namespace vantrel::app
