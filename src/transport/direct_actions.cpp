/*
 * Sends note cards, simulated button presses and Wi-Fi settings to the clock and words the outcome
 * for the caller. Cards and buttons give usb_then_lan one callable per route, while saving Wi-Fi
 * settings walks the routes itself because it tries two LAN paths on each address. First-time
 * provisioning uses USB alone and checks the credentials and the given state before it builds a
 * request. Lower-level errors are mostly replaced by fixed texts.
 */
#include "transport/direct_actions.hpp"

#include <algorithm>

#include "transport/clock_mcp.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/uploads.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/usb/usb_settings.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

// ---- Note card ----

std::uint64_t rich_card_content_seq(std::int64_t unix_seconds) {
    // The sign is tested before the cast, since a negative time would turn into a huge unsigned
    // number. The result is therefore at least 1.
    return unix_seconds > 0 ? static_cast<std::uint64_t>(unix_seconds) : 1;
}

// The fallback title is used only over USB. On the LAN, width and height appear in the result text
// but are not passed with the request.
Result<ClockCommandResult> push_rich_card(const ClockLinkContext& ctx, const ClockRoute& route,
                                          std::span<const std::uint8_t> rle, std::uint32_t width,
                                          std::uint32_t height, std::uint64_t content_seq,
                                          std::string_view title_fallback) {
    return usb_then_lan(
        route, "usb_rich_join_err: ",
        [&] { return usb_rich_card_push(ctx, route.preferred_port, rle, width, height, content_seq, title_fallback); },
        [&]() -> Result<ClockCommandResult> {
            // The body is the raw picture data, so the session and the sequence number travel as
            // headers.
            const std::vector<util::HttpHeader> headers{{"X-Session-Id", "default"},
                                                        {"X-Content-Seq", std::to_string(content_seq)}};
            // Views the caller's bytes without copying them. The explicit length keeps zero bytes
            // in the picture from ending the body early.
            const std::string_view body(reinterpret_cast<const char*>(rle.data()), rle.size());
            auto reply = lan::post_clock_bytes(ctx, route, kRichCardPath, body, headers, kRichCardLanTimeoutMs);
            if (!reply) return make_error("HTTP /api/v1/agent/rich-card failed");
            return ClockCommandResult{true, "http",
                                      "富卡片已上屏 (" + std::to_string(width) + "x" + std::to_string(height) + ", " +
                                          std::to_string(rle.size()) + " B RLE)",
                                      std::move(reply).value()};
        });
}

// ---- Simulated buttons ----

Status check_hil_sim_action(std::string_view action) {
    // The cast matters where char is signed: the UTF-8 byte 0xE5 would compare as -27, fall below
    // 0x20 and make ordinary non-ASCII text look like control characters.
    const bool has_control = std::any_of(action.begin(), action.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    // Only two adjacent signs are refused; a single '@' inside the action passes.
    if (has_control || action.find("@@") != std::string_view::npos)
        return make_error("Invalid HIL action: control characters and \"@@\" are not allowed");
    return {};
}

namespace {

// The two samples use different session ids, so the critical drill does not share an id with the
// ordinary one. Both are permission requests and differ in risk level and displayed command.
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

// Translates button codes for the LAN, where the USB route sends the action itself.
// "SIM_MENU_PREV" becomes a knob_rotate with delta -1, while "sim_menu_prev" matches nothing and
// is passed on by name.
HilSimLanRequest hil_sim_lan_request(std::string_view action) {
    const std::string mcp(kMcpPath);
    if (action == "SIM_APPROVE") return {mcp, Json{{"action", "approve"}}};
    if (action == "SIM_REJECT") return {mcp, Json{{"action", "reject"}}};
    if (action == "SIM_CLEAR") return {mcp, Json{{"action", "clear"}}};
    if (action == "SIM_MENU_NEXT") return {mcp, Json{{"action", "knob_rotate"}, {"delta", 1}}};
    if (action == "SIM_MENU_PREV") return {mcp, Json{{"action", "knob_rotate"}, {"delta", -1}}};
    // Display data for the clock's permission screen; nothing runs here.
    if (action == "SIM_CONFIRM") return {"/api/v1/agent/event", simulated_agent_event(false)};
    if (action == "SIM_CRITICAL") return {"/api/v1/agent/event", simulated_agent_event(true)};
    return {mcp, Json{{"action", "hil_action"}, {"name", std::string(action)}}};
}

Result<ClockCommandResult> send_hil_sim_action(const ClockLinkContext& ctx, const ClockRoute& route,
                                               std::string_view action) {
    // Checked ahead of both routes, so an action that is refused for USB is refused on the LAN
    // too.
    VANTREL_TRY_STATUS(check_hil_sim_action(action));
    const std::string name(action);
    return usb_then_lan(
        route, "",
        [&]() -> Result<ClockCommandResult> {
            // The cause is dropped: the page shows which action did not arrive.
            Result<usb::HilActionReply> ack = make_error("USB action " + name + " failed");
            try {
                ack = usb::usb_hil_sim_exchange(ctx, route.preferred_port, action);
            } catch (...) {
            }
            if (!ack) return make_error("USB action " + name + " failed");
            // The acknowledgement text goes into the message. A parsed value is optional, and its
            // absence gives a default Json, not a failure.
            return ClockCommandResult{true, "usb", "USB " + name + " -> " + ack->payload,
                                      ack->value ? std::move(*ack->value) : Json()};
        },
        [&]() -> Result<ClockCommandResult> {
            const HilSimLanRequest request = hil_sim_lan_request(action);
            auto reply =
                lan::try_clock_http_candidates(ctx, route, request.path, request.body, kHilSimLanTimeoutMs);
            // Unlike the USB branch, this keeps the text of the LAN error.
            if (!reply) return make_error(reply.error().text());
            return ClockCommandResult{true, "http", "HTTP " + name, std::move(reply).value()};
        });
}

// ---- Wi-Fi ----

Json clock_wifi_config_object(std::string_view wifi_ssid, std::string_view wifi_pass, std::string_view ota_base_url,
                              bool reboot) {
    // A blank argument means the key is absent, not sent as empty text; "reboot" is always
    // present. A name of " Home " is stored as "Home".
    Json c = Json::object();
    if (const auto ssid = util::trim_unicode(wifi_ssid); !ssid.empty()) c["wifi_ssid"] = std::string(ssid);
    // Not trimmed, because spaces can be part of a Wi-Fi password.
    if (!wifi_pass.empty()) c["wifi_pass"] = std::string(wifi_pass);
    if (const auto url = util::trim_unicode(ota_base_url); !url.empty()) c["ota_base_url"] = std::string(url);
    c["reboot"] = reboot;
    return c;
}

Result<ClockCommandResult> save_clock_wifi_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                                  const Json& config) {
    if (route_allows_usb(route)) {
        // The action is added to a copy, so the LAN requests below send the configuration as it
        // was given.
        Json request = config;
        request["action"] = "set_config";
        // USB only here: the LAN step below is this operation's own.
        auto usb = send_clock_mcp(ctx, usb_only(route), request);
        if (usb) return usb;
    }
    // Reached in mode "usb" only after the USB attempt failed; other modes continue with the LAN.
    if (route.mode == TransportMode::usb) return make_error("USB save_device_wifi_and_config failed");
    // Both paths are tried on one address before the next, and the first success ends the search.
    // Any failure moves on, so two addresses can mean four requests, each with its own timeout.
    for (const std::string& base : lan::clock_base_url_candidates(ctx, route)) {
        for (std::string_view path : {"/api/v1/agent/config", "/api/config"}) {
            auto reply = lan::post_clock_json(ctx, base, path, config, kWifiConfigLanTimeoutMs);
            if (reply)
                return ClockCommandResult{true, "http", "Wi-Fi 与 OTA Base URL 已通过 HTTP 写入并触发设备操作",
                                          std::move(reply).value()};
        }
    }
    // The individual causes are dropped; this fixed text holds nothing from the configuration,
    // which may include the password.
    return make_error("HTTP /api/v1/agent/config failed");
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool wifi_credentials_valid(std::string_view wifi_ssid, std::string_view wifi_pass) {
    // Counts bytes, not characters: eleven three-byte characters make 33 bytes and are refused.
    if (wifi_ssid.empty() || wifi_ssid.size() > 32 || wifi_ssid.find('\0') != std::string_view::npos) return false;
    if (wifi_pass.find('\0') != std::string_view::npos) return false;
    // Lengths 1 to 7 fail here and also fail the test for exactly 64 below.
    if (wifi_pass.empty() || (wifi_pass.size() >= 8 && wifi_pass.size() <= 63)) return true;
    // A WPA passphrase ends at 63 characters; 64 is the length of a raw key written in
    // hexadecimal, hence the digit test.
    return wifi_pass.size() == 64 && std::all_of(wifi_pass.begin(), wifi_pass.end(), is_hex_digit);
}

// The explicit test for an empty port is needed because an empty argument would equal an empty
// port in the state. The answer is only as fresh as the state passed in.
bool ready_for_usb_wifi_provisioning(const DeviceState& state, std::string_view usb_port) {
    return state.connected && state.via.starts_with("usb") && !usb_port.empty() && usb_port == state.usb_port &&
           state.fw_variant == "parlo-clock";
}

Result<ClockCommandResult> provision_clock_wifi_usb(const ClockLinkContext& ctx, const DeviceState& state,
                                                    std::string_view wifi_ssid, std::string_view wifi_pass,
                                                    std::string_view usb_port) {
    // Both checks come before any request is built, so bad credentials or the wrong clock cause no
    // USB traffic.
    if (!wifi_credentials_valid(wifi_ssid, wifi_pass)) return make_error("Invalid Wi-Fi name or password length");
    if (!ready_for_usb_wifi_provisioning(state, usb_port))
        return make_error("Connect the Parlo clock over USB and retry");
    // Both keys are always present and the texts are untrimmed, unlike in
    // clock_wifi_config_object; an empty password is sent as empty text.
    Json record{{"wifi_pass", std::string(wifi_pass)}, {"wifi_ssid", std::string(wifi_ssid)}};
    auto request = usb::usb_settings_request("WIFI_CONFIG", std::string(usb_port), std::move(record));
    // A request that cannot be built gives this one text, whereas errors from the write below
    // reach the caller unchanged.
    if (!request) return make_error("USB provisioning stopped");
    return usb::write_settings_over_usb(ctx, *request);
}

}  // namespace vantrel::transport
