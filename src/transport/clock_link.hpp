#pragma once
// The clock link context (the shared handles every clock operation gets a
// copy of), the transport-mode rule, and MCP requests sent by the chosen
// route with their outcome as a ClockCommandResult.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/lan/mdns.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/exception_text.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

// The clock's agent session slots as last read over USB: the port they
// belong to and, per slot, (event sequence, session object as sent).
struct UsbSessionCache {
    std::mutex mutex;
    std::string port_path;
    std::map<std::uint64_t, std::pair<std::uint64_t, util::Json>> slots;
};

// The kept WebSocket session of the sealed LAN link; its owner decides what
// it holds.
struct LanWsSessionSlot {
    std::mutex mutex;
    std::shared_ptr<void> session;
};

// Shared handles, created once per process; copies share the state behind
// them. The USB members (serial_port, usb_transaction, last_usb_port) come
// from UsbLink, so a context can be handed to every USB step as is.
struct ClockLinkContext : usb::UsbLink {
    std::shared_ptr<util::HttpClient> clock_http;
    std::shared_ptr<util::HttpClient> lan_link_http;  // may be absent
    std::shared_ptr<UsbSessionCache> usb_sessions = std::make_shared<UsbSessionCache>();
    std::shared_ptr<lan::LanEndpoint> lan_endpoint = std::make_shared<lan::LanEndpoint>();
    std::shared_ptr<lan::MdnsCache> mdns_cache = std::make_shared<lan::MdnsCache>();
    std::shared_ptr<LanWsSessionSlot> lan_ws_session = std::make_shared<LanWsSessionSlot>();
    // Which reported addresses the LAN-link client may reach. Private and
    // link-local only; tests admit loopback.
    lan::LanAddressPolicy lan_address_policy;
};

// Builds the context with both HTTP clients. A clock client that cannot be
// built with its settings falls back to default settings; a LAN-link client
// that cannot be built is left absent.
ClockLinkContext make_clock_link_context(lan::MdnsSettings mdns = {});

ClockLinkContext clone_clock_link_context(const ClockLinkContext& ctx);

// The outcome of one clock operation.
struct ClockCommandResult {
    bool ok = false;
    std::string via;
    std::string detail;
    util::Json data;  // null when there is none
    bool operator==(const ClockCommandResult&) const = default;
};

// Compact {"ok":..,"via":..,"detail":..,"data":..} in that order.
std::string clock_command_result_to_json(const ClockCommandResult& result);

// The clock refusing: the reply is an object whose "ok" is the boolean false.
bool reply_says_not_ok(const util::Json& reply);

// Step answers of a staged transfer: only JSON booleans count as flags, only
// non-negative integers as counts.
bool reply_flag_true(const util::Json& reply, const char* name);
bool reply_count_is(const util::Json& reply, const char* name, std::uint64_t expected);

// The clock's own "error" text of a refusal, or `fallback` when it gives none.
Error clock_refusal_error(const util::Json& reply, std::string_view fallback);

// "usb", "http" or "auto" (anything else, the empty text included).
std::string_view normalize_transport_mode(std::string_view mode);
bool transport_mode_allows_usb(std::string_view normalized_mode, std::string_view preferred_port);

// An operation with a USB leg and a LAN leg, both giving a Result: USB first
// when the mode allows it. A USB success, or any USB outcome in mode "usb",
// is the answer (a worker that was lost as `lost_prefix` + its text);
// otherwise the LAN leg's.
template <class UsbLeg, class LanLeg>
auto usb_then_lan(std::string_view normalized_mode, std::string_view preferred_port, std::string_view lost_prefix,
                  UsbLeg&& usb_leg, LanLeg&& lan_leg) -> decltype(lan_leg()) {
    if (transport_mode_allows_usb(normalized_mode, preferred_port)) {
        try {
            auto usb = usb_leg();
            if (usb || normalized_mode == "usb") return usb;
        } catch (...) {
            if (normalized_mode == "usb")
                return make_error(std::string(lost_prefix) + util::exception_text(std::current_exception()));
        }
    }
    return lan_leg();
}

// One MCP request by the route the mode allows: USB first, then the LAN in
// mode "auto". Errors: the USB text in mode "usb", else
// "HTTP MCP command failed". A reply saying "ok": false gives a result with
// ok false and the clock's error text as detail.
Result<ClockCommandResult> send_clock_mcp(const ClockLinkContext& ctx, std::string_view clock_url,
                                          std::string_view transport_mode, std::string_view preferred_port,
                                          const util::Json& request);

// Like send_clock_mcp, but the LAN leg first POSTs `direct_body` to
// `direct_path`, and only when the clock answered that with a refusal status
// sends the MCP request to the MCP endpoint.
Result<ClockCommandResult> send_mcp_command_to_clock(const ClockLinkContext& ctx, std::string_view clock_url,
                                                     std::string_view transport_mode,
                                                     std::string_view preferred_port, std::string_view detail,
                                                     const util::Json& request, std::string_view direct_path,
                                                     const util::Json& direct_body, std::int64_t timeout_ms);

// The USB leg: one whole MCP transaction.
Result<ClockCommandResult> usb_mcp_async(const ClockLinkContext& ctx, std::string_view preferred_port,
                                         const util::Json& request, std::int64_t reply_wait_ms,
                                         std::string_view detail);

inline constexpr std::string_view kMcpPath = "/api/v1/agent/mcp";
inline constexpr std::int64_t kHttpMcpTimeoutMs = 1200;
inline constexpr std::int64_t kUsbMcpReplyWaitMs = 900;

}  // namespace vantrel::transport
