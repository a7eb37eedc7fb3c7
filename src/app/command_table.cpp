#include "app/command_table.hpp"

#include "app/commands/audio_commands.hpp"
#include "app/commands/clock_audio_check.hpp"
#include "app/commands/character_commands.hpp"
#include "app/commands/clip_uploads.hpp"
#include "app/commands/clock_actions.hpp"
#include "app/commands/cloud_account.hpp"
#include "app/commands/cloud_devices.hpp"
#include "app/commands/cloud_voice.hpp"
#include "app/commands/completion_voice.hpp"
#include "app/commands/device_config_commit.hpp"
#include "app/commands/device_config_sync.hpp"
#include "app/commands/speech_recognition.hpp"
#include "app/commands/voice_auditions.hpp"
#include "app/commands/voice_commands.hpp"
#include "app/commands/firmware_commands.hpp"
#include "app/commands/persona_commands.hpp"
#include "app/commands/refresh_commands.hpp"
#include "app/commands/voice_history_commands.hpp"
#include "app/desktop_integration.hpp"
#include "app/shell_commands.hpp"

namespace vantrel::app {

Result<CommandTable> build_command_table() {
    CommandTable table;
    register_shell_commands(table);
    register_desktop_commands(table);
    commands::register_character_commands(table);
    commands::register_device_config_commands(table);
    commands::register_voice_history_commands(table);
    commands::register_cloud_commands(table);
    commands::register_speech_recognition_commands(table);
    commands::register_voice_commands(table);
    commands::register_cloud_device_commands(table);
    commands::register_cloud_voice_commands(table);
    commands::register_clock_action_commands(table);
    commands::register_firmware_commands(table);
    commands::register_refresh_commands(table);
    commands::register_persona_commands(table);
    commands::register_device_config_commit_commands(table);
    commands::register_completion_voice_commands(table);
    commands::register_audio_commands(table);
    commands::register_voice_audition_commands(table);
    commands::register_clip_upload_commands(table);
    commands::register_clock_audio_check_command(table);
    if (!table.duplicates().empty())
        return make_error("command " + table.duplicates().front() + " is registered twice");
    return table;
}

}  // namespace vantrel::app
