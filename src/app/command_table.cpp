/*
 * Hands one empty table to each group's register function in turn and gives it back filled, or
 * fails if a name was added twice. A new group needs both its header here and a call in the list
 * below, otherwise the table has none of its commands.
 */
#include "app/command_table.hpp"

#include "app/commands/assistant.hpp"
#include "app/commands/audio.hpp"
#include "app/commands/characters.hpp"
#include "app/commands/clock_actions.hpp"
#include "app/commands/clock_tools.hpp"
#include "app/commands/coding_agents.hpp"
#include "app/commands/cloud.hpp"
#include "app/commands/desktop.hpp"
#include "app/commands/device_config.hpp"
#include "app/commands/firmware.hpp"
#include "app/commands/lan_realtime.hpp"
#include "app/commands/persona.hpp"
#include "app/commands/recorder.hpp"
#include "app/commands/refresh.hpp"
#include "app/commands/shell.hpp"
#include "app/commands/speech_recognition.hpp"
#include "app/commands/voice.hpp"
#include "app/commands/voice_history.hpp"

namespace vantrel::app {

Result<CommandTable> build_command_table() {
    CommandTable table;
    commands::register_shell(table);
    commands::register_desktop(table);
    commands::register_characters(table);
    commands::register_device_config(table);
    commands::register_voice_history(table);
    commands::register_cloud(table);
    commands::register_speech_recognition(table);
    commands::register_clock_actions(table);
    commands::register_firmware(table);
    commands::register_refresh(table);
    commands::register_persona(table);
    commands::register_audio(table);
    commands::register_voice(table);
    commands::register_recorder(table);
    commands::register_clock_tools(table);
    commands::register_coding_agents(table);
    commands::register_assistant(table);
    commands::register_lan_realtime(table);
    // Looked at only after the last group has registered, so a clash between two groups is caught
    // as well as one inside a group. The error names just the first duplicate; with two clashes
    // the second shows once the first is resolved.
    if (!table.duplicates().empty())
        return make_error("command " + table.duplicates().front() + " is registered twice");
    return table;
}

}  // namespace vantrel::app
