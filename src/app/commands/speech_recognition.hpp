#pragma once
// The commands of speech recognition: permission and status, and the local
// whisper models.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_speech_recognition(CommandTable& table);

}  // namespace vantrel::app::commands
