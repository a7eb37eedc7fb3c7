#pragma once
// The clock's Wi-Fi settings: written over the route the transport mode
// allows, or over the cable for the first set-up. Blocking; run them on the
// blocking pool.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/device_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::int64_t kWifiConfigLanTimeoutMs = 1200;

// {"ota_base_url"?, "reboot", "wifi_pass"?, "wifi_ssid"?}: the name and the
// address trimmed, the password as given; texts that are empty (after the
// trim, where one applies) are left out.
util::Json clock_wifi_config_object(std::string_view wifi_ssid, std::string_view wifi_pass,
                                    std::string_view ota_base_url, bool reboot);

// USB: the object with "action": "set_config" as one MCP request; in mode
// "usb" a failure is "USB save_device_wifi_and_config failed". LAN: each
// address candidate, each of "/api/v1/agent/config" and "/api/config";
// "HTTP /api/v1/agent/config failed" when none takes it. Errors never carry
// the password.
Result<ClockCommandResult> save_clock_wifi_config(const ClockLinkContext& ctx, const ClockRoute& route,
                                                  const util::Json& config);

// Wi-Fi rules on the texts as given (bytes of UTF-8, nothing trimmed): a
// name of 1 to 32 bytes; a password that is empty, 8 to 63 bytes, or 64
// hexadecimal digits; no zero byte in either.
bool wifi_credentials_valid(std::string_view wifi_ssid, std::string_view wifi_pass);

// The clock is on USB at `usb_port` and runs the edition that takes Wi-Fi
// settings over the cable.
bool ready_for_usb_wifi_provisioning(const DeviceState& state, std::string_view usb_port);

// First-time set-up over the cable: the rules, the state check, then the
// WIFI_CONFIG settings write (firmware 1.0.2 or later, restart after it).
// Errors: "Invalid Wi-Fi name or password length", "Connect the Parlo clock
// over USB and retry", and those of the settings write.
Result<ClockCommandResult> provision_clock_wifi_usb(const ClockLinkContext& ctx, const DeviceState& state,
                                                    std::string_view wifi_ssid, std::string_view wifi_pass,
                                                    std::string_view usb_port);

}  // namespace vantrel::transport
