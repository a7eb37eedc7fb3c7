#pragma once
// The clock's sound: volume, mute and speech flag, the chime buttons, "speak
// this", and the end-to-end sound check.

namespace vantrel::app {
class CommandTable;
}

namespace vantrel::app::commands {

void register_audio(CommandTable& table);

}  // namespace vantrel::app::commands
