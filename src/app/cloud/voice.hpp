#pragma once
// Cloud voice: realtime session tickets, the RTC voice channel, and remote
// agents whose spoken replies play on this computer and on the clock. Every
// balance the cloud reports on the way is stored and announced.
#include <cstddef>
#include <optional>
#include <string>

#include "cloud_client/realtime.hpp"
#include "cloud_client/remote_agent.hpp"
#include "platform/event_sink.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::cloud {

// Largest transcoded WAV sent to the clock (about 20 s at 16 kHz mono).
inline constexpr std::size_t kMaxClockAgentWavBytes = 640'128;

// A realtime session for the active companion (the clock's when none is
// chosen). Error: "The local companion uses USB or your local network".
Result<cloud_client::RealtimeTicket> create_realtime_session(state::AppState& state, const platform::EventSink& app);

// Starts the RTC voice channel (blank mode and device id take their
// defaults) and tells a connected clock. Signed out: an error in the UI
// language.
Result<cloud_client::RtcChannelTicket> start_rtc_agent(state::AppState& state, const platform::EventSink& app,
                                                       const std::string& mode,
                                                       const std::optional<std::string>& device_id);

Result<cloud_client::RtcChannelStopReply> stop_rtc_agent(state::AppState& state, const platform::EventSink& app,
                                                         const std::string& session_id);

cloud_client::RemoteAgentModesReply fetch_remote_agent_modes(const state::AppState& state);

// Runs a remote agent; its first clips play here (unless muted or silent)
// and, when asked, its first clip on the clock's speaker. A connected clock
// is told the result, and the page may get a rich card.
Result<cloud_client::RemoteAgentRunResult> run_remote_agent(state::AppState& state, const platform::EventSink& app,
                                                            const cloud_client::RemoteAgentRunArgs& args);

}  // namespace vantrel::app::cloud
