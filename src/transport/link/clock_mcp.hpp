#pragma once
// MCP requests to the clock by the chosen route, with their outcome as a
// ClockCommandResult. A reply saying "ok": false gives a result with ok
// false and the clock's text as detail, whichever route carried it.
#include <cstdint>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::string_view kMcpPath = "/api/v1/agent/mcp";
inline constexpr std::int64_t kHttpMcpTimeoutMs = 1200;
inline constexpr std::int64_t kUsbMcpReplyWaitMs = 900;

// USB first, then the LAN in mode automatic. Errors: the USB text in mode
// usb, else "HTTP MCP command failed".
Result<ClockCommandResult> send_clock_mcp(const ClockLinkContext& ctx, const ClockRoute& route,
                                          const util::Json& request);

// Like send_clock_mcp, but the LAN leg first POSTs `direct_body` to
// `direct_path`, and only when the clock answered that with a refusal status
// sends the MCP request to the MCP endpoint.
Result<ClockCommandResult> send_mcp_command_to_clock(const ClockLinkContext& ctx, const ClockRoute& route,
                                                     std::string_view detail, const util::Json& request,
                                                     std::string_view direct_path, const util::Json& direct_body,
                                                     std::int64_t timeout_ms);

// The USB leg: one whole MCP transaction.
Result<ClockCommandResult> usb_mcp_async(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                         const util::Json& request, std::int64_t reply_wait_ms,
                                         std::string_view detail);

}  // namespace vantrel::transport
