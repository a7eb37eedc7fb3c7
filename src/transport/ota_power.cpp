/*
 * Runs the clock's slot swap and its power actions, trying USB before the LAN. Both operations
 * normalise the transport mode first and, in mode "usb", stop early when the port is not
 * available. The swap writes out its two steps in line, while power control hands them to
 * usb_then_lan as lambdas. Small mapping functions turn a PowerAction into its text or LAN path
 * and parse it back from text.
 */
#include "transport/ota_power.hpp"

#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/usb/serial_port.hpp"

namespace vantrel::transport {

using util::Json;

Result<ClockCommandResult> ota_swap_slot(const ClockLinkContext& ctx, std::string_view clock_url,
                                         std::string_view transport_mode, std::string_view preferred_port) {
    const std::string_view mode = normalize_transport_mode(transport_mode);
    if (mode == "usb" && !usb::usb_port_available(preferred_port)) return make_error("USB ota_swap failed");
    if (transport_mode_allows_usb(mode, preferred_port)) {
        // Mode "usb" is passed instead of `mode`, because the LAN attempt is made separately
        // below.
        auto usb = send_clock_mcp(ctx, clock_url, "usb", preferred_port, Json{{"action", "ota_swap"}});
        // In mode "usb" the failure goes back with its own text; in other modes it is dropped and
        // the LAN is tried.
        if (usb || mode == "usb") return usb;
    }
    lan::ClockHttpResult reply =
        lan::try_clock_http_candidates(ctx, clock_url, mode, "/api/system/ota-swap", Json::object(), kOtaSwapLanTimeoutMs);
    if (!reply) return make_error("HTTP /api/system/ota-swap failed");
    return ClockCommandResult{true, "http", "双槽位 FAST SWAP 已触发，闹钟正在重启切换", std::move(reply).value()};
}

// The match is exact, so "Reboot" is an error. There is no default action, so an unknown text
// cannot turn into a power-off.
Result<PowerAction> parse_power_action(std::string_view text) {
    if (text == "reboot") return PowerAction::reboot;
    if (text == "usb_download") return PowerAction::usb_download;
    if (text == "poweroff") return PowerAction::poweroff;
    return make_error("Unsupported power action: " + std::string(text));
}

std::string_view power_action_text(PowerAction action) {
    switch (action) {
        case PowerAction::reboot: return "reboot";
        case PowerAction::usb_download: return "usb_download";
        case PowerAction::poweroff: return "poweroff";
    }
    // Reached only by a value without a case above. A new enumerator needs its own case, or it
    // would read as "poweroff".
    return "poweroff";
}

std::string_view power_action_lan_path(PowerAction action) {
    switch (action) {
        case PowerAction::reboot: return "/api/reboot";
        case PowerAction::usb_download: return "/api/system/usb-download";
        case PowerAction::poweroff: return "/api/system/poweroff";
    }
    // The same holds here: without its own case, a new action would be sent to the power-off path.
    return "/api/system/poweroff";
}

Result<ClockCommandResult> device_power_control(const ClockLinkContext& ctx, std::string_view clock_url,
                                                std::string_view transport_mode, std::string_view preferred_port,
                                                PowerAction action) {
    const std::string_view mode = normalize_transport_mode(transport_mode);
    if (mode == "usb" && !usb::usb_port_available(preferred_port)) return make_error("USB power action failed");
    // The lambdas capture by reference, so they may run only during this call.
    return usb_then_lan(
        mode, preferred_port, "usb_power_join_err: ",
        [&]() -> Result<ClockCommandResult> {
            // Reboot and download mode have ready frames, and their sender reports success even
            // when no acknowledgement comes. Silence from a restarting clock is therefore not a
            // USB failure.
            switch (action) {
                case PowerAction::reboot:
                    return usb::usb_send_frame_await_ack(ctx, preferred_port, usb::kHilRebootFrame, "reboot");
                case PowerAction::usb_download:
                    return usb::usb_send_frame_await_ack(ctx, preferred_port, usb::kHilRebootDownloadFrame,
                                                         "usb_download");
                // Power-off has no frame of its own here; it leaves the switch and goes out as an
                // MCP request.
                case PowerAction::poweroff: break;
            }
            return send_clock_mcp(ctx, clock_url, "usb", preferred_port, Json{{"action", "poweroff"}});
        },
        [&]() -> Result<ClockCommandResult> {
            const std::string path(power_action_lan_path(action));
            lan::ClockHttpResult reply =
                lan::try_clock_http_candidates(ctx, clock_url, mode, path, Json::object(), kPowerLanTimeoutMs);
            if (!reply) return make_error("HTTP " + path + " failed");
            return ClockCommandResult{true, "http", "HTTP " + path + " OK", std::move(reply).value()};
        });
}

}  // namespace vantrel::transport
