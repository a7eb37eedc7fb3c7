/*
 * Sends MCP requests to the clock over USB or HTTP and turns the reply into a ClockCommandResult.
 * Both senders try the USB leg first when the route allows it, and go on to HTTP only if that leg
 * gave no reply and the mode is not usb. Replies from either leg pass through command_result, so a
 * refusal looks the same whichever way it came.
 */
#include "transport/link/clock_mcp.hpp"

#include <string>

#include "transport/link/clock_replies.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"

namespace vantrel::transport {
namespace {

using util::Json;

// A reply that says "ok": false is the clock refusing, whichever route
// carried it: the result fails with the clock's own text.
ClockCommandResult command_result(std::string via, std::string detail, Json reply) {
    ClockCommandResult r{true, std::move(via), std::move(detail), std::move(reply)};
    // A true answer also proves that data is an object, which the lookups below rely on.
    if (reply_says_not_ok(r.data)) {
        r.ok = false;
        r.detail = "device_returned_error";
        // The first non-empty text wins: {"ok":false,"error":"","detail":"busy"} gives "busy".
        // With neither text, the generic detail set above stays.
        for (const char* key : {"error", "detail"}) {
            auto it = r.data.find(key);
            if (it != r.data.end() && it->is_string() && !it->get<std::string>().empty()) {
                r.detail = it->get<std::string>();
                break;
            }
        }
    }
    return r;
}

}  // namespace

Result<ClockCommandResult> usb_mcp_async(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                         const Json& request, std::int64_t reply_wait_ms, std::string_view detail) {
    auto reply = usb::run_usb_mcp_blocking(ctx, preferred_port, request, reply_wait_ms);
    if (!reply) return std::move(reply).error();
    return command_result("usb", std::string(detail), std::move(reply->reply));
}

Result<ClockCommandResult> send_clock_mcp(const ClockLinkContext& ctx, const ClockRoute& route, const Json& request) {
    if (route_allows_usb(route)) {
        auto usb = usb_mcp_async(ctx, route.preferred_port, request, kUsbMcpReplyWaitMs, "USB B64_MCP OK");
        // This tests whether a reply arrived, not whether the clock agreed. A refusal is still a
        // value with ok false, so it is returned here and the LAN is not tried.
        if (usb || route.mode == TransportMode::usb) return usb;
    }
    auto http = lan::try_clock_http_candidates(ctx, route, kMcpPath, request, kHttpMcpTimeoutMs);
    if (!http) return make_error("HTTP MCP command failed");
    return command_result("http", "HTTP MCP OK", std::move(http).value());
}

Result<ClockCommandResult> send_mcp_command_to_clock(const ClockLinkContext& ctx, const ClockRoute& route,
                                                     std::string_view detail, const Json& request,
                                                     std::string_view direct_path, const Json& direct_body,
                                                     std::int64_t timeout_ms) {
    // The caller's timeout_ms bounds both the USB reply wait and the direct request; the MCP
    // request at the end uses kHttpMcpTimeoutMs instead.
    if (route_allows_usb(route)) {
        auto usb = usb_mcp_async(ctx, route.preferred_port, request, timeout_ms, detail);
        if (usb || route.mode == TransportMode::usb) return usb;
    }
    auto direct = lan::try_clock_http_candidates(ctx, route, direct_path, direct_body, timeout_ms);
    if (direct) return command_result("http", std::string(detail), std::move(direct).value());
    // Only a clock that answered (old firmware without the direct endpoint)
    // gets the MCP form; an unreachable one would not answer that either.
    if (!lan::clock_answered(direct.error())) return std::move(direct).error();
    auto mcp = lan::try_clock_http_candidates(ctx, route, kMcpPath, request, kHttpMcpTimeoutMs);
    // The HTTP error is passed on unchanged here, whereas send_clock_mcp replaces it with one
    // fixed text.
    if (!mcp) return std::move(mcp).error();
    return command_result("http", std::string(detail), std::move(mcp).value());
}

}  // namespace vantrel::transport
