#pragma once
// What the device watch tick remembers from one tick to the next. The
// coding-agent sessions join it with their steps.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transport/link/device_state.hpp"

namespace vantrel::state {

using Instant = std::chrono::steady_clock::time_point;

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
    // Coding-agent sessions built from hook events for Parlo clocks, newest
    // first, at most six; kept across disconnects.
    std::vector<transport::AgentSession> sessions;
};

}  // namespace vantrel::state
