#pragma once
// The watch tick's voice steps for a connected clock:
// - bookkeeping (step 14, under the memory lock): which clip, partner
//   dialogue and "send" decision are new since the last tick; at the first
//   connected tick the clock's numbers are taken as seen, except a clip that
//   waits ready on the clock then;
// - a new clip (step 16): pulled, kept as "clip_<seq>.wav" in the
//   recordings folder, recognised and recorded in the voice history; the
//   macro deck gets the text delivered at once, other clocks show it for
//   the user to confirm (or a notice when nothing was heard);
// - a partner dialogue (step 17): one partner_dialogue_task per clip;
// - a "send" decision (step 18): the text delivered and the history record
//   marked "send".
// Failures of clock exchanges are dropped; only the runtime's shutdown
// escapes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/watch/device_watch.hpp"
#include "settings/desktop_settings.hpp"
#include "state/watch_memory.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::app {

inline constexpr std::string_view kClipReadyState = "CLIP_READY";
inline constexpr std::string_view kPartnerWaitingState = "WAITING";
inline constexpr std::string_view kPartnerListeningState = "LISTENING";
inline constexpr std::string_view kMacosFallbackEnginePrefix = "macos-fallback";

// What step 14 found new for the voice steps.
struct VoiceDue {
    std::optional<std::uint64_t> clip;
    std::optional<std::uint64_t> partner;
    bool decision = false;
};

// The voice part of step 14. Reads `initialised` but leaves setting it to
// the step.
VoiceDue note_voice_sequences(state::DeviceWatchMemory& memory, const transport::DeviceState& next);

// Step 16.
boost::asio::awaitable<void> new_voice_clip_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                                 const transport::DeviceState& next, std::uint64_t seq);

// Step 17: never waits for the dialogue.
void start_partner_dialogue(DeviceWatchContext& watch, std::uint64_t seq);

// Step 18 (the tick skips it during a partner dialogue).
boost::asio::awaitable<void> voice_decision_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                                 const transport::DeviceState& next);

// The clock's notice when a clip gave no text, in the UI language; the
// unauthorised one when the recognition error says permission is missing.
std::string empty_clip_notice(std::string_view language, const std::optional<std::string>& error);
bool recognition_unauthorised(const std::optional<std::string>& error);

}  // namespace vantrel::app
