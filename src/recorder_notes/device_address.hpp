#pragma once
// The clock's base address for the recorder page and the edition tools:
// what the user typed, else what the watch loop last learnt, else the
// configured address; always "scheme://host[:port]".
#include <optional>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "transport/link/device_state.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

// "http"/"https", the host (lower case) and a port other than the scheme's
// default; no user, query, fragment or path. Errors are the page's texts.
Result<std::string> normalize_device_address(std::string_view text);

// The given address when not blank (its errors included), else the first
// http(s) piece of a LAN-connected clock's endpoint, else its Wi-Fi address
// (a private, link-local or loopback IP literal only), else the settings'
// clock address.
Result<std::string> resolve_device_url(const std::optional<std::string>& given, const transport::DeviceState& device,
                                       const settings::DesktopSettings& settings);
// The same on copies of the application's records.
Result<std::string> resolve_device_url(const std::optional<std::string>& given, const state::AppState& state);

// The clock address of the commands without one: the clock's reported Wi-Fi
// address (as above, not while it is its own access point), else the
// settings' clock address as written, else the default mDNS address.
std::string default_clock_url(const transport::DeviceState& device, const settings::DesktopSettings& settings);
std::string default_clock_url(const state::AppState& state);

}  // namespace vantrel::recorder_notes
