#pragma once
// The clock's firmware and its power: fetching a firmware by itself,
// switching to the other firmware slot, and restarting, switching off or restarting into the USB download
// mode. Each takes the route the transport mode allows (USB first, the LAN
// otherwise or after a USB failure in mode "auto"). Blocking; run them on
// the blocking pool.
#include <optional>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::int64_t kOtaPullLanTimeoutMs = 2000;
inline constexpr std::int64_t kOtaSwapLanTimeoutMs = 1500;

// USB: the MCP request {"action": "ota_pull", "variant"?, "url"?}; LAN: the
// same members POSTed to "/api/system/ota-pull". Blank variant or URL texts
// are left out of the request.
Result<ClockCommandResult> trigger_ota_pull(const ClockLinkContext& ctx, const ClockRoute& route,
                                            std::string_view variant, std::string_view firmware_url);

inline constexpr std::int64_t kPowerLanTimeoutMs = 1200;

// USB: the MCP request {"action": "ota_swap"}; LAN: an empty object POSTed to
// "/api/system/ota-swap". Mode "usb" with no serial port at all fails with
// "USB ota_swap failed" before anything is sent.
Result<ClockCommandResult> ota_swap_slot(const ClockLinkContext& ctx, const ClockRoute& route);

// The page's three power actions; the texts "reboot", "usb_download" and
// "poweroff", compared exactly.
enum class PowerAction { reboot, usb_download, poweroff };

// Any other text: "Unsupported power action: <text>".
Result<PowerAction> parse_power_action(std::string_view text);
// "/api/reboot", "/api/system/usb-download", "/api/system/poweroff".
std::string_view power_action_lan_path(PowerAction action);

// USB: the bare restart lines ("@@HIL:REBOOT@@", "@@HIL:REBOOT_DL@@"), whose
// acknowledgement is not awaited for the result, or the MCP request
// {"action": "poweroff"}; LAN: an empty object POSTed to the action's path.
// Mode "usb" with no serial port at all fails with "USB power action failed".
Result<ClockCommandResult> device_power_control(const ClockLinkContext& ctx, const ClockRoute& route,
                                                PowerAction action);

}  // namespace vantrel::transport
