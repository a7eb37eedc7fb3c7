#pragma once
// The commands of speech recognition: permission and status, and the local
// whisper models.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

CommandOutcome get_speech_status_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome request_speech_permission_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome get_local_asr_status(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome download_local_asr_model(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome delete_local_asr_model(const CommandContext& ctx, const CommandArgs& args);

void register_speech_recognition_commands(CommandTable& table);

}  // namespace vantrel::app::commands
