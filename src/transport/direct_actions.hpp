#pragma once
// Actions the page sends to the clock directly: a note card picture, a
// press of one of the clock's virtual buttons, and its Wi-Fi settings. Each
// takes the route the transport mode allows (USB first, the LAN otherwise or
// after a USB failure in mode "auto") and gives the clock's outcome.
// Blocking; run them on the blocking pool.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transport/clock_command_result.hpp"
#include "transport/clock_link_context.hpp"
#include "transport/clock_route.hpp"
#include "transport/device_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

// ---- Note card ----

inline constexpr std::string_view kRichCardPath = "/api/v1/agent/rich-card";
inline constexpr std::int64_t kRichCardLanTimeoutMs = 2500;

// The card's content sequence for a wall-clock time in whole seconds since
// the epoch: that number, or 1 for a clock that reads before 1970.
std::uint64_t rich_card_content_seq(std::int64_t unix_seconds);

// USB (usb_rich_card_push, with its notification fallback), then in any mode
// but "usb" the LAN as one POST of the bytes. Every LAN failure is
// "HTTP /api/v1/agent/rich-card failed".
Result<ClockCommandResult> push_rich_card(const ClockLinkContext& ctx, const ClockRoute& route,
                                          std::span<const std::uint8_t> rle, std::uint32_t width,
                                          std::uint32_t height, std::uint64_t content_seq,
                                          std::string_view title_fallback);

// ---- Simulated buttons ----

inline constexpr std::int64_t kHilSimLanTimeoutMs = 1000;

// The action goes inside one "@@HIL:ACTION:<action>@@" line: a control
// character (a line feed would end the frame early) or "@@" is refused.
Status check_hil_sim_action(std::string_view action);

// The LAN request an action becomes: the known codes (exact, case-sensitive)
// as agent requests or simulated agent events, any other text as a
// "hil_action" request by name.
struct HilSimLanRequest {
    std::string path;
    util::Json body;
};
HilSimLanRequest hil_sim_lan_request(std::string_view action);

// USB: the plain action and its acknowledgement ("USB <action> -> <text>");
// in mode "usb" a failure is "USB action <action> failed". LAN: the
// translated request ("HTTP <action>"), or the address candidates' error.
// A result always has ok true.
Result<ClockCommandResult> send_hil_sim_action(const ClockLinkContext& ctx, const ClockRoute& route,
                                               std::string_view action);

// ---- Wi-Fi ----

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
