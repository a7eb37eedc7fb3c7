/*
 * Probes the clock, photographs its screen and makes a probed state known to the rest of the
 * program. Publishing fills the shared record first and then hands the same state to the tray hook
 * and the page, so whoever reacts to either notice already finds the new record. The on-demand
 * refresh chains probe and publication, with the LAN identity check between them because it must
 * act before the state goes out.
 */
#include "app/watch/device_publish.hpp"

#include "state/app_state.hpp"
#include "state/events.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/probe/device_probe.hpp"

namespace vantrel::app {

transport::DeviceState probe_clock_state(const state::AppState& state, const settings::DesktopSettings& settings) {
    return transport::probe_device_state(state.clock_link, transport::clock_route_of(settings));
}

Result<transport::ScreenCapture> capture_clock_screen_now(const state::AppState& state,
                                                         const settings::DesktopSettings& settings) {
    return transport::capture_clock_screen(state.clock_link, transport::clock_route_of(settings));
}

void publish_device_state(state::AppState& state, const platform::EventSink& app, const ShellHooks& shell,
                          const transport::DeviceState& device, std::string_view language) {
    state.device_state.replace(transport::device_state_clone(device));
    if (shell.tray_status_text) shell.tray_status_text(state, device, language);
    (void)state::emit_device_state(app, device);
}

transport::DeviceState refresh_device_state(state::AppState& state, const platform::EventSink& app,
                                            const ShellHooks& shell) {
    // One snapshot serves the whole refresh, so the probe's route and the tray's language come
    // from the same settings even if the user saves new ones meanwhile.
    const auto settings = settings::settings_snapshot(state.settings);
    transport::DeviceState next = probe_clock_state(state, settings);
    // The LAN-link flag holds only for the clock whose endpoint is remembered.
    transport::check_lan_link_identity(state.clock_link, next);
    publish_device_state(state, app, shell, next, settings.language);
    return next;
}

}  // namespace vantrel::app
