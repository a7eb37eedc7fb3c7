#pragma once
// The detached task a settings save starts: it brings the clock in line with
// the saved settings. Every failure is dropped; the next save or the watch
// loop brings the clock up to date later.
#include <optional>
#include <string>

#include "state/app_state.hpp"
#include "settings/device_config.hpp"
#include "transport/link/clock_route.hpp"

namespace vantrel::app::desktop_settings {

struct SettingsSyncInputs {
    transport::ClockRoute route;
    std::optional<settings::DeviceConfigV1> updated_config;  // present when the save changed it
    std::string language;
};

// Pushes the updated configuration (when given), then the language, even
// when the configuration push failed. Blocking; run it on the pool.
void settings_device_sync(const state::AppState& state, const SettingsSyncInputs& inputs);

}  // namespace vantrel::app::desktop_settings
