/*
 * Delivers Wi-Fi settings to the clock along two separate paths. The general one takes a ready
 * JSON object, tries it over USB as an MCP request and then posts it to LAN addresses until one
 * accepts. The set-up one uses the cable alone: it checks the credentials, then the device state,
 * and hands a WIFI_CONFIG record to the settings writer. Only this second path runs the credential
 * check.
 */
#include "transport/ops/wifi/wifi_provisioning.hpp"

#include <algorithm>

#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/usb/usb_settings.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

Json clock_wifi_config_object(std::string_view wifi_ssid, std::string_view wifi_pass, std::string_view ota_base_url,
                              bool reboot) {
    Json c = Json::object();
    if (const auto ssid = util::trim_unicode(wifi_ssid); !ssid.empty()) c["wifi_ssid"] = std::string(ssid);
    // Spaces can be part of a password, so a password of spaces is kept, while a name of spaces is
    // left out.
    if (!wifi_pass.empty()) c["wifi_pass"] = std::string(wifi_pass);
    if (const auto url = util::trim_unicode(ota_base_url); !url.empty()) c["ota_base_url"] = std::string(url);
    c["reboot"] = reboot;
    return c;
}

Result<ClockCommandResult> save_clock_wifi_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                                  const Json& config) {
    if (route_allows_usb(route)) {
        // Work on a copy: "action" belongs to the USB request, and the LAN posts below send
        // `config` without it.
        Json request = config;
        request["action"] = "set_config";
        // USB only here: the LAN step below is this operation's own.
        auto usb = send_clock_mcp(ctx, usb_only(route), request);
        if (usb) return usb;
    }
    // Reached both when the route bars USB and when the request failed; the USB error itself is
    // dropped for this fixed text.
    if (route.mode == TransportMode::usb) return make_error("USB save_device_wifi_and_config failed");
    // Both paths are tried on one address before the next: two addresses mean up to four posts,
    // each given 1200 ms. The first success ends the search.
    for (const lan::ClockBaseUrl& base : lan::clock_base_url_candidates(ctx, route)) {
        for (std::string_view path : {"/api/v1/agent/config", "/api/config"}) {
            auto reply = lan::post_clock_json(ctx, base, path, config, kWifiConfigLanTimeoutMs);
            if (reply)
                return ClockCommandResult{true, "http", "Wi-Fi 与 OTA Base URL 已通过 HTTP 写入并触发设备操作",
                                          std::move(reply).value()};
        }
    }
    return make_error("HTTP /api/v1/agent/config failed");
}

namespace {

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool wifi_credentials_valid(std::string_view wifi_ssid, std::string_view wifi_pass) {
    // Sizes count bytes, not characters: a name of 11 three-byte characters is 33 bytes and is
    // refused.
    if (wifi_ssid.empty() || wifi_ssid.size() > 32 || wifi_ssid.find('\0') != std::string_view::npos) return false;
    if (wifi_pass.find('\0') != std::string_view::npos) return false;
    // A 7-byte password falls through to the last test and fails there, as its size is not 64.
    if (wifi_pass.empty() || (wifi_pass.size() >= 8 && wifi_pass.size() <= 63)) return true;
    return wifi_pass.size() == 64 && std::all_of(wifi_pass.begin(), wifi_pass.end(), is_hex_digit);
}

bool ready_for_usb_wifi_provisioning(const DeviceState& state, std::string_view usb_port) {
    // The given port must be the one in `state`, so a state recorded for another port does not
    // pass. The empty test matters because two empty names would compare equal.
    return state.connected && via_usb(state.via) && !usb_port.empty() && usb_port == state.usb_port &&
           state.fw_variant == "parlo-clock";
}

Result<ClockCommandResult> provision_clock_wifi_usb(const ClockLinkContext& ctx, const DeviceState& state,
                                                    std::string_view wifi_ssid, std::string_view wifi_pass,
                                                    std::string_view usb_port) {
    if (!wifi_credentials_valid(wifi_ssid, wifi_pass)) return make_error("Invalid Wi-Fi name or password length");
    if (!ready_for_usb_wifi_provisioning(state, usb_port))
        return make_error("Connect the Parlo clock over USB and retry");
    Json record{{"wifi_pass", std::string(wifi_pass)}, {"wifi_ssid", std::string(wifi_ssid)}};
    auto request = usb::usb_settings_request("WIFI_CONFIG", std::string(usb_port), std::move(record));
    // The builder's error is replaced by a fixed text, so nothing from the record, which holds the
    // password, can reach the message.
    if (!request) return make_error("USB provisioning stopped");
    return usb::write_settings_over_usb(ctx, *request);
}

}  // namespace vantrel::transport
