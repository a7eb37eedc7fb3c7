#pragma once
// The clock's own sounds: its built-in audio test, a chime, and clearing its
// voice state. Each takes the
// route the route allows (USB first, the LAN otherwise or after a USB
// failure in mode automatic). Blocking; run them on the blocking pool.
#include <string>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::int64_t kAudioTestTimeoutMs = 2500;
inline constexpr std::int64_t kVoiceClearTimeoutMs = 900;

// "voice" or "signature" (trimmed, ASCII case ignored); anything else "full".
std::string audio_test_mode(std::string_view kind);

Result<ClockCommandResult> run_clock_audio_test(const ClockLinkContext& ctx, const ClockRoute& route,
                                                std::string_view kind);

// "click" is the clock's "ptt" chime; every other kind goes as given.
Result<ClockCommandResult> send_clock_chime(const ClockLinkContext& ctx, const ClockRoute& route,
                                            std::string_view kind);

Result<ClockCommandResult> clear_clock_voice_state(const ClockLinkContext& ctx, const ClockRoute& route);

}  // namespace vantrel::transport
