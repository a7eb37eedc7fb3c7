/*
 * Sends JSON commands to the clock over USB or HTTP and brings either reply into one result form.
 * The normalised transport mode picks the route: "usb" stays on USB, "http" skips it, and "auto"
 * tries USB when a port is available and goes on to HTTP if that fails. Replies pass through
 * command_result, so a refusal by the clock looks the same on both routes. An Error therefore
 * means that no usable reply came, while a refusal is a delivered result with ok set to false.
 */
#include "transport/clock_link.hpp"

#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

ClockLinkContext make_clock_link_context(lan::MdnsSettings mdns) {
    ClockLinkContext ctx;
    auto clock = util::HttpClient::create(lan::clock_http_client_options());
    // The clock client gets a second try with default options. The LAN link client has none, and
    // when its creation fails the context keeps its initial value.
    if (!clock) clock = util::HttpClient::create(util::HttpClientOptions{});
    if (clock) ctx.clock_http = *clock;
    auto lan = util::HttpClient::create(lan::lan_link_client_options());
    if (lan) ctx.lan_link_http = *lan;
    ctx.mdns_cache->settings = std::move(mdns);
    return ctx;
}

ClockLinkContext clone_clock_link_context(const ClockLinkContext& ctx) { return ctx; }

std::string clock_command_result_to_json(const ClockCommandResult& result) {
    util::OrderedJson j;
    j["ok"] = result.ok;
    j["via"] = result.via;
    j["detail"] = result.detail;
    j["data"] = util::OrderedJson(result.data);
    return util::dump_json(j);
}

std::string_view normalize_transport_mode(std::string_view mode) {
    // " USB " becomes "usb"; blank or unknown text ends as "auto". The returned views point to
    // literals and not to m, which is gone after the return.
    const std::string m = util::ascii_lower(util::trim_unicode(mode));
    if (m == "usb") return "usb";
    if (m == "http") return "http";
    return "auto";
}

// Expects the output of normalize_transport_mode, since "USB" in capitals would match neither
// case. In "usb" mode the port is not checked, so a missing one shows up as the command's own
// error.
bool transport_mode_allows_usb(std::string_view normalized_mode, std::string_view preferred_port) {
    if (normalized_mode == "usb") return true;
    if (normalized_mode == "auto") return usb::usb_port_available(preferred_port);
    return false;
}

Error clock_refusal_error(const Json& reply, std::string_view fallback) {
    // A reply that is not an object gets the end iterator and so falls to the fallback text, as
    // does an "error" member that is not a string.
    const auto it = reply.is_object() ? reply.find("error") : reply.end();
    if (it != reply.end() && it->is_string()) return make_error(it->get<std::string>());
    return make_error(std::string(fallback));
}

bool reply_flag_true(const Json& reply, const char* name) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(name);
    // Only the JSON boolean counts; 1 or "true" give false.
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

bool reply_count_is(const Json& reply, const char* name, std::uint64_t expected) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(name);
    if (it == reply.end()) return false;
    // Asked first because is_number_integer is also true for unsigned values, and one above the
    // int64 range must not be read as signed.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() == expected;
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        // The sign test guards the cast: -1 would turn into the largest 64-bit value and could
        // equal expected. A float such as 3.0 matches neither branch and gives false.
        return v >= 0 && static_cast<std::uint64_t>(v) == expected;
    }
    return false;
}

bool reply_says_not_ok(const Json& reply) {
    if (!reply.is_object()) return false;
    const auto ok = reply.find("ok");
    // A missing or non-boolean "ok" is not a refusal, so command_result treats such a reply as
    // success.
    return ok != reply.end() && ok->is_boolean() && !ok->get<bool>();
}

namespace {

// A reply that says "ok": false is the clock refusing, whichever route
// carried it: the result fails with the clock's own text.
ClockCommandResult command_result(std::string via, std::string detail, Json reply) {
    ClockCommandResult r{true, std::move(via), std::move(detail), std::move(reply)};
    if (r.data.is_object()) {
        if (reply_says_not_ok(r.data)) {
            r.ok = false;
            // Stands when neither member has usable text. For {"ok": false, "error": "", "detail":
            // "busy"} the empty "error" is passed over and the detail becomes "busy".
            r.detail = "device_returned_error";
            for (const char* key : {"error", "detail"}) {
                auto it = r.data.find(key);
                if (it != r.data.end() && it->is_string() && !it->get<std::string>().empty()) {
                    r.detail = it->get<std::string>();
                    break;
                }
            }
        }
    }
    return r;
}

}  // namespace

Result<ClockCommandResult> usb_mcp_async(const ClockLinkContext& ctx, std::string_view preferred_port,
                                         const Json& request, std::int64_t reply_wait_ms, std::string_view detail) {
    auto reply = usb::run_usb_mcp_blocking(ctx, preferred_port, request, reply_wait_ms);
    if (!reply) return std::move(reply).error();
    return command_result("usb", std::string(detail), std::move(reply->reply));
}

Result<ClockCommandResult> send_clock_mcp(const ClockLinkContext& ctx, std::string_view clock_url,
                                          std::string_view transport_mode, std::string_view preferred_port,
                                          const Json& request) {
    const std::string_view mode = normalize_transport_mode(transport_mode);
    if (transport_mode_allows_usb(mode, preferred_port)) {
        auto usb = usb_mcp_async(ctx, preferred_port, request, kUsbMcpReplyWaitMs, "USB B64_MCP OK");
        // A refusal by the clock also ends here, because it is a delivered result; only a failed
        // exchange goes on to HTTP, and only in "auto" mode.
        if (usb) return usb;
        if (mode == "usb") return usb;
    }
    auto http = lan::try_clock_http_candidates(ctx, clock_url, mode, kMcpPath, request, kHttpMcpTimeoutMs);
    if (!http) return make_error("HTTP MCP command failed");
    return command_result("http", "HTTP MCP OK", std::move(http).value());
}

Result<ClockCommandResult> send_mcp_command_to_clock(const ClockLinkContext& ctx, std::string_view clock_url,
                                                     std::string_view transport_mode,
                                                     std::string_view preferred_port, std::string_view detail,
                                                     const Json& request, std::string_view direct_path,
                                                     const Json& direct_body, std::int64_t timeout_ms) {
    const std::string_view mode = normalize_transport_mode(transport_mode);
    if (transport_mode_allows_usb(mode, preferred_port)) {
        // On USB the request goes out in its MCP form; direct_path and direct_body are for HTTP
        // alone.
        auto usb = usb_mcp_async(ctx, preferred_port, request, timeout_ms, detail);
        if (usb) return usb;
        if (mode == "usb") return usb;
    }
    auto direct = lan::try_clock_http_candidates(ctx, clock_url, mode, direct_path, direct_body, timeout_ms);
    if (direct) return command_result("http", std::string(detail), std::move(direct).value());
    // Only a clock that answered (old firmware without the direct endpoint)
    // gets the MCP form; an unreachable one would not answer that either.
    if (!direct.error().status) return make_error(direct.error().message);
    // This last attempt waits by kHttpMcpTimeoutMs and not by timeout_ms, so the whole call can
    // take longer than the caller's limit.
    auto mcp = lan::try_clock_http_candidates(ctx, clock_url, mode, kMcpPath, request, kHttpMcpTimeoutMs);
    if (!mcp) return make_error(mcp.error().message);
    return command_result("http", std::string(detail), std::move(mcp).value());
}

}  // namespace vantrel::transport
