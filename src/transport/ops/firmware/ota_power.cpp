/*
 * Asks the clock to fetch firmware, swap its slots or change its power state. All three operations
 * first refuse mode usb when no port is available, then try USB, then post JSON over the LAN. The
 * firmware pull and the swap write that order out themselves, while device_power_control hands its
 * two legs to usb_then_lan. An HTTP failure is reported with a fixed text that names the path, not
 * the cause.
 */
#include "transport/ops/firmware/ota_power.hpp"

#include "transport/link/clock_mcp.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

Result<ClockCommandResult> trigger_ota_pull(const ClockLinkContext& ctx, const ClockRoute& route,
                                            std::string_view variant, std::string_view firmware_url) {
    // Starts as an object so that two blank arguments still send {} and not null. A blank variant
    // or address is left out, not sent as an empty string.
    Json payload = Json::object();
    if (const auto v = util::trim_unicode(variant); !v.empty()) payload["variant"] = std::string(v);
    if (const auto u = util::trim_unicode(firmware_url); !u.empty()) payload["url"] = std::string(u);

    // As the swap and the power actions: with no port the USB route fails
    // with its own text, not the serial link's.
    if (route.mode == TransportMode::usb && !usb::usb_port_available(route.preferred_port))
        return make_error("USB ota_pull failed");
    if (route_allows_usb(route)) {
        // A copy, so that "action" stays out of the LAN body, where the path already names the
        // operation.
        Json request = payload;
        request["action"] = "ota_pull";
        // The route is narrowed to USB because the LAN attempt below has its own path, body and
        // timeout.
        auto usb = send_clock_mcp(ctx, usb_only(route), request);
        // Success returns in whatever mode; a failure returns only in mode usb. In mode automatic
        // a failed USB request therefore continues to the LAN.
        if (usb || route.mode == TransportMode::usb) return usb;
    }
    auto lan = lan::try_clock_http_candidates(ctx, route, "/api/system/ota-pull", payload, kOtaPullLanTimeoutMs);
    if (!lan) return make_error("HTTP /api/system/ota-pull failed");
    return ClockCommandResult{true, "http", "已下发云端拉取指令: " + std::string(variant), std::move(lan).value()};
}

Result<ClockCommandResult> ota_swap_slot(const ClockLinkContext& ctx, const ClockRoute& route) {
    if (route.mode == TransportMode::usb && !usb::usb_port_available(route.preferred_port))
        return make_error("USB ota_swap failed");
    if (route_allows_usb(route)) {
        auto usb = send_clock_mcp(ctx, usb_only(route), Json{{"action", "ota_swap"}});
        // As in trigger_ota_pull, a successful USB swap must return here, or the LAN request below
        // would ask for a second one.
        if (usb || route.mode == TransportMode::usb) return usb;
    }
    auto reply = lan::try_clock_http_candidates(ctx, route, "/api/system/ota-swap", Json::object(), kOtaSwapLanTimeoutMs);
    if (!reply) return make_error("HTTP /api/system/ota-swap failed");
    return ClockCommandResult{true, "http", "双槽位 FAST SWAP 已触发，闹钟正在重启切换", std::move(reply).value()};
}

// The match is exact: "Reboot" or "reboot " is refused, and the error repeats the text as given.
Result<PowerAction> parse_power_action(std::string_view text) {
    if (text == "reboot") return PowerAction::reboot;
    if (text == "usb_download") return PowerAction::usb_download;
    if (text == "poweroff") return PowerAction::poweroff;
    return make_error("Unsupported power action: " + std::string(text));
}

std::string_view power_action_lan_path(PowerAction action) {
    // There is no default case, so a compiler that checks enum switches can point out a new
    // PowerAction. The return after the switch serves values outside the enumerators.
    switch (action) {
        case PowerAction::reboot: return "/api/reboot";
        case PowerAction::usb_download: return "/api/system/usb-download";
        case PowerAction::poweroff: return "/api/system/poweroff";
    }
    return "/api/system/poweroff";
}

Result<ClockCommandResult> device_power_control(const ClockLinkContext& ctx, const ClockRoute& route,
                                                PowerAction action) {
    // Tested ahead of usb_then_lan so that a missing port gives this fixed text. Other modes skip
    // the test, since they may still have the LAN.
    if (route.mode == TransportMode::usb && !usb::usb_port_available(route.preferred_port))
        return make_error("USB power action failed");
    const usb::PreferredPort& preferred_port = route.preferred_port;
    return usb_then_lan(
        route, "usb_power_join_err: ",
        [&]() -> Result<ClockCommandResult> {
            // Reboot and download mode go out as ready-made frames and wait for an acknowledgement
            // with the given name. Poweroff has no frame here; it leaves the switch and is sent as
            // a JSON request.
            switch (action) {
                case PowerAction::reboot:
                    return usb::usb_send_frame_await_ack(ctx, preferred_port, usb::kHilRebootFrame, "reboot");
                case PowerAction::usb_download:
                    return usb::usb_send_frame_await_ack(ctx, preferred_port, usb::kHilRebootDownloadFrame,
                                                         "usb_download");
                case PowerAction::poweroff: break;
            }
            return send_clock_mcp(ctx, usb_only(route), Json{{"action", "poweroff"}});
        },
        [&]() -> Result<ClockCommandResult> {
            // The same path serves the request and both messages, so a failed reboot reads "HTTP
            // /api/reboot failed".
            const std::string path(power_action_lan_path(action));
            auto reply = lan::try_clock_http_candidates(ctx, route, path, Json::object(), kPowerLanTimeoutMs);
            if (!reply) return make_error("HTTP " + path + " failed");
            return ClockCommandResult{true, "http", "HTTP " + path + " OK", std::move(reply).value()};
        });
}

}  // namespace vantrel::transport
