#pragma once
// What the cloud operations ask of the clock, in one place: the USB identity of
// the connected clock, the cloud binding written over USB, a notice, and an
// agent's clip played on the clock's speaker. Each is one call into the
// clock link; results are values, nothing here stores or emits.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "transport/link/clock_command_result.hpp"
#include "transport/link/device_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::cloud {

struct ConnectedClockMac {
    std::optional<std::string> mac;  // normalised
    std::string source;              // "device_snapshot", "sysfs" or "not_found"
};

// Blocking (it may read sysfs).
ConnectedClockMac connected_clock_mac(const transport::DeviceState& state);

// The cloud address and clock credential, written with "CLOUD_CONFIG" over
// USB to the clock on `usb_port`; gives the link's error text on failure.
Result<transport::ClockCommandResult> write_cloud_config_to_clock(state::AppState& state, const std::string& usb_port,
                                                                  const util::Json& payload);

// {"action":"notify","message":...} by the route the settings choose.
Result<transport::ClockCommandResult> notify_clock(state::AppState& state, const settings::DesktopSettings& settings,
                                                   std::string_view message);

// WAV bytes (16 kHz mono) as a clock clip to the clock's speaker.
Status play_wav_on_clock(state::AppState& state, const settings::DesktopSettings& settings,
                         std::span<const std::uint8_t> wav);

}  // namespace vantrel::app::cloud
