#include "app/desktop_settings/settings_sync.hpp"

#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/persona/language_sync.hpp"

namespace vantrel::app::desktop_settings {

void settings_device_sync(const state::AppState& state, const SettingsSyncInputs& inputs) {
    // The copy is taken before any clock traffic; no lock is held across it.
    const transport::DeviceState device = state.device_state.snapshot();

    if (inputs.updated_config)
        (void)transport::push_device_config(state.clock_link, inputs.route, *inputs.updated_config);

    (void)transport::sync_language_to_clock(
        state.clock_link, transport::clock_language_sync_inputs(inputs.language, inputs.route, device));
}

}  // namespace vantrel::app::desktop_settings
