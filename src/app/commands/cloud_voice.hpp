#pragma once
// Cloud voice: realtime session tickets, the RTC voice channel, and remote
// agents whose spoken replies play on this computer and on the clock.
#include "app/dispatcher.hpp"

namespace vantrel::app::commands {

CommandOutcome create_realtime_session_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome start_agora_rtc_agent_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome stop_agora_rtc_agent_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome fetch_remote_agent_modes_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome run_cloud_remote_agent_cmd(const CommandContext& ctx, const CommandArgs& args);
CommandOutcome stop_remote_agent_audio_cmd(const CommandContext& ctx, const CommandArgs& args);

// Largest transcoded WAV sent to the clock (about 20 s at 16 kHz mono).
inline constexpr std::size_t kMaxClockAgentWavBytes = 640'128;

void register_cloud_voice_commands(CommandTable& table);

}  // namespace vantrel::app::commands
