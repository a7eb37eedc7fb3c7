/*
 * Turns an action text into a command for the clock. send_hil_sim_action checks the text, then
 * lets usb_then_lan choose the leg: USB sends the text itself, while the LAN leg has
 * hil_sim_lan_request translate it into a path and a JSON body. Both legs answer with a
 * ClockCommandResult that names the route taken.
 */
#include "transport/ops/buttons/hil_sim.hpp"

#include <algorithm>

#include "transport/lan/endpoint.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

Status check_hil_sim_action(std::string_view action) {
    const bool has_control = std::any_of(action.begin(), action.end(), [](char c) {
        // Without the cast, a UTF-8 byte such as 0xE9 would be negative where char is signed and
        // would pass for a control character. Bytes from 0x80 up are accepted, and so is an empty
        // action.
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    if (has_control || action.find("@@") != std::string_view::npos)
        return make_error("Invalid HIL action: control characters and \"@@\" are not allowed");
    return {};
}

namespace {

// Both variants carry the same eight keys and the same "PermissionRequest" event; they differ in
// session, request details and risk level.
Json simulated_agent_event(bool critical) {
    if (critical)
        return Json{{"session_id", "desktop-sim-crit"}, {"agent", "claude-code"},     {"repo", "vantrel-prod"},
                    {"event", "PermissionRequest"},     {"tool", "Bash"},            {"command", "rm -rf /Volumes/prod"},
                    {"summary", "高危拦截演练"},         {"risk_level", "CRITICAL"}};
    return Json{{"session_id", "desktop-sim"},   {"agent", "antigravity"}, {"repo", "vantrel"},
                {"event", "PermissionRequest"},  {"tool", "run_command"},  {"command", "npm test"},
                {"summary", "桌面联调模拟确认"}, {"risk_level", "MEDIUM"}};
}

}  // namespace

HilSimLanRequest hil_sim_lan_request(std::string_view action) {
    const std::string mcp(kMcpPath);
    if (action == "SIM_APPROVE") return {mcp, Json{{"action", "approve"}}};
    if (action == "SIM_REJECT") return {mcp, Json{{"action", "reject"}}};
    if (action == "SIM_CLEAR") return {mcp, Json{{"action", "clear"}}};
    // Next and previous share one knob request, told apart by the sign of delta.
    if (action == "SIM_MENU_NEXT") return {mcp, Json{{"action", "knob_rotate"}, {"delta", 1}}};
    if (action == "SIM_MENU_PREV") return {mcp, Json{{"action", "knob_rotate"}, {"delta", -1}}};
    // Display data for the clock's permission screen; nothing runs here.
    if (action == "SIM_CONFIRM") return {"/api/v1/agent/event", simulated_agent_event(false)};
    if (action == "SIM_CRITICAL") return {"/api/v1/agent/event", simulated_agent_event(true)};
    // Matching is exact, so "sim_approve" is not approved here but travels as a "hil_action" with
    // that name.
    return {mcp, Json{{"action", "hil_action"}, {"name", std::string(action)}}};
}

Result<ClockCommandResult> send_hil_sim_action(const ClockLinkContext& ctx, const ClockRoute& route,
                                               std::string_view action) {
    // Runs before a route is chosen, so a refused text gives the same error in the LAN modes,
    // where no frame is involved.
    VANTREL_TRY_STATUS(check_hil_sim_action(action));
    const std::string name(action);
    return usb_then_lan(
        route, "",
        [&]() -> Result<ClockCommandResult> {
            // The cause is dropped: the page shows which action did not arrive.
            Result<usb::HilActionReply> ack = make_error("USB action " + name + " failed");
            // `ack` already holds the failure, so an exception leaves it in place and ends in the
            // same error text as an exchange that reports one.
            try {
                ack = usb::usb_hil_sim_exchange(ctx, route.preferred_port, action);
            } catch (...) {
            }
            if (!ack) return make_error("USB action " + name + " failed");
            // An acknowledgement without a value yields a null JSON reply; the result still counts
            // as ok.
            return ClockCommandResult{true, "usb", "USB " + name + " -> " + ack->payload,
                                      ack->value ? std::move(*ack->value) : Json()};
        },
        [&]() -> Result<ClockCommandResult> {
            const HilSimLanRequest request = hil_sim_lan_request(action);
            auto reply =
                lan::try_clock_http_candidates(ctx, route, request.path, request.body, kHilSimLanTimeoutMs);
            if (!reply) return make_error(reply.error().text());
            return ClockCommandResult{true, "http", "HTTP " + name, std::move(reply).value()};
        });
}

}  // namespace vantrel::transport
