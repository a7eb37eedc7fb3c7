#include "app/command_table.hpp"

#include "app/commands/character_commands.hpp"
#include "app/commands/cloud_account.hpp"
#include "app/commands/device_config_sync.hpp"
#include "app/commands/refresh_commands.hpp"
#include "app/commands/voice_history_commands.hpp"
#include "app/shell_commands.hpp"

namespace vantrel::app {

CommandTable build_command_table() {
    CommandTable table;
    register_shell_commands(table);
    commands::register_character_commands(table);
    commands::register_device_config_commands(table);
    commands::register_voice_history_commands(table);
    commands::register_cloud_commands(table);
    commands::register_refresh_commands(table);
    return table;
}

}  // namespace vantrel::app
