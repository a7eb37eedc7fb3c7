#pragma once
// The clock's volume, mute and speech flag (from the slider, the mute button
// and the tray), and speech spoken on the clock. The desktop's own picture
// of the clock changes first; the clock is told afterwards.
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/event_sink.hpp"
#include "transport/link/clock_command_result.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::audio {

// Sets volume (capped at 100) and mute in the clock state, the tray's check
// mark and the clock configuration (saved and announced), then tells the
// clock when it is connected or required. The local change always stands;
// an unreachable clock fails the call only when `require_clock` is set,
// otherwise the answer is "local" with the deferred reason.
Result<transport::ClockCommandResult> apply_audio_settings(state::AppState& state, const platform::EventSink& app,
                                                           std::uint8_t volume, bool muted,
                                                           std::optional<bool> tts_enabled, bool require_clock);

// `text` in the clock's configured voice, played on the clock. A cloud
// voice's balance is stored and announced; a cloud voice that failed and
// left the local voice to speak is announced as a fallback. The detail names
// the voice.
Result<transport::ClockCommandResult> speak_text_on_clock(state::AppState& state, const platform::EventSink& app,
                                                          std::string_view text);

}  // namespace vantrel::app::audio
