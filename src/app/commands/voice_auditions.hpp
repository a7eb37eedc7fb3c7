#pragma once
// Hearing a voice before choosing it: a sample on this machine, a cloud
// voice speaking the completion line on the clock, and a companion's
// greeting in its own voice and rate.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

// `mode`, `locale`, `systemVoiceName`, `ttsVoiceId`, `ttsProviderId`,
// `volumePct` (the last four optional; each falls back to the clock
// configuration).
CommandOutcome audition_voice_sample(const CommandContext& ctx, const CommandArgs& args);
// `ttsVoiceId`, `ttsProviderId`, `locale`; only while the clock can play.
CommandOutcome audition_cloud_voice_on_clock(const CommandContext& ctx, const CommandArgs& args);
// `text`, `ttsVoice`, `ttsRate`; answers the engine label as a JSON text.
CommandOutcome preview_character_voice(const CommandContext& ctx, const CommandArgs& args);

void register_voice_audition_commands(CommandTable& table);

}  // namespace vantrel::app::commands
