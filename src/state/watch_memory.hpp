#pragma once
// What the device watch tick remembers from one tick to the next. The
// coding-agent sessions join it with their steps.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/link/device_state.hpp"

namespace vantrel::state {

using Instant = std::chrono::steady_clock::time_point;

// A session last seen in the Stop state: when and what it said.
struct StoppedSessionMark {
    std::uint64_t updated_at_s = 0;
    std::uint64_t content_seq = 0;
    std::string summary;

    bool operator==(const StoppedSessionMark&) const = default;
};

struct DeviceWatchMemory {
    bool persona_pushed = false;
    std::optional<Instant> persona_pushed_at;
    std::string mirror_key;
    std::optional<Instant> mirror_at;
    bool initialised = false;
    std::uint64_t last_notification_seq = 0;
    std::uint64_t last_voice_clip_seq = 0;
    std::uint64_t last_voice_decision_seq = 0;
    std::optional<std::uint64_t> partner_seq;
    // The identity of the confirmation the clock showed last.
    std::string confirm_text;
    // Sessions in the Stop state at the last connected tick, by session id.
    std::map<std::string, StoppedSessionMark> stopped_sessions;
    // Coding-agent sessions built from hook events for Parlo clocks, newest
    // first, at most six; kept across disconnects.
    std::vector<transport::AgentSession> sessions;
};

}  // namespace vantrel::state
