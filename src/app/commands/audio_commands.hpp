#pragma once
// The clock's volume, mute and speech flag (from the slider, the mute button
// and the tray), the chime buttons and "speak this". The desktop's own
// picture of the clock changes first; the clock is told afterwards.
#include <cstdint>
#include <optional>

#include "app/dispatcher.hpp"
#include "transport/link/clock_command_result.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::commands {

// Sets volume (capped at 100) and mute in the clock state, the tray's check
// mark and the clock configuration (saved and announced), then tells the
// clock when it is connected or required. The local change always stands;
// an unreachable clock fails the call only when `require_clock` is set,
// otherwise the answer is "local" with the deferred reason.
Result<transport::ClockCommandResult> apply_audio_settings(const platform::EventSink& app, state::AppState& state,
                                                           std::uint8_t volume, bool muted,
                                                           std::optional<bool> tts_enabled, bool require_clock);

void register_audio_commands(CommandTable& table);

}  // namespace vantrel::app::commands
