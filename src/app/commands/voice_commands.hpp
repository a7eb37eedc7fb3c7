#pragma once
// Commands of the system voices.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// The installed system voices, in listing order, each {"name", "locale",
// "sample"}.
std::string system_voices_reply();

void register_voice_commands(CommandTable& table);

}  // namespace vantrel::app::commands
