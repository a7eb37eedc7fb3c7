#pragma once
// The device probe: whether a clock is reachable (USB first when the mode
// allows it, the LAN otherwise or after a USB failure) and what it reports,
// as a fresh DeviceState. Blocking; run it on the blocking pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/device_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::string_view kNoClockFound = "未检测到 USB 串口设备或 HTTP 闹钟";
// Session slots the clock may report over USB.
inline constexpr std::uint64_t kUsbSessionSlots = 16;

// What one USB probe transaction read.
struct UsbProbeResult {
    std::string port;
    util::Json info;
    std::optional<util::Json> status;  // the MCP status reply, "sessions" filled from the cache
};

// Never fails: problems end up in last_error.
DeviceState probe_device_state(const ClockLinkContext& ctx, const ClockRoute& route);

// One USB transaction: INFO, the MCP status, and the session slots whose
// revision changed since the cache was filled.
Result<UsbProbeResult> usb_probe_task(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port);

// The agent state of the clock at `base`, with the older paths and the LAN
// state endpoint as fallbacks; none when nothing answered.
std::optional<util::Json> fetch_agent_state(const ClockLinkContext& ctx, const lan::ClockBaseUrl& base,
                                            std::int64_t timeout_ms);
// The LAN state endpoint on the LAN-link client; only for private or
// link-local addresses. None on any failure.
std::optional<util::Json> fetch_clock_state(const ClockLinkContext& ctx, const lan::ClockBaseUrl& base,
                                            std::int64_t timeout_ms);
// Updates the local-talk members from the agent state reply, or from the
// LAN state endpoint for firmware that keeps them there.
void local_talk_lan_ready(const ClockLinkContext& ctx, DeviceState& state, const util::Json& agent_state,
                          const lan::ClockBaseUrl& base);

// Keeps local_talk_lan_ready only when the state is of the remembered clock
// (same host, same pairing challenge).
void check_lan_link_identity(const ClockLinkContext& ctx, DeviceState& state);

}  // namespace vantrel::transport
