#pragma once
// The probe as the application runs it, and the one publication of a probed
// state: the shared record, the tray's status line and "tabberly://state".
// The watch tick and the page's refresh both end up here.
#include <string_view>

#include "app/watch/shell_hooks.hpp"
#include "platform/event_sink.hpp"
#include "settings/desktop_settings.hpp"
#include "transport/link/device_state.hpp"
#include "transport/ops/screen/screen_capture.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app {

// probe_device_state over the route of `settings`. Blocking; never fails.
transport::DeviceState probe_clock_state(const state::AppState& state, const settings::DesktopSettings& settings);

// capture_clock_screen over the route of `settings`. Blocking.
Result<transport::ScreenCapture> capture_clock_screen_now(const state::AppState& state,
                                                         const settings::DesktopSettings& settings);

// Replaces the shared DeviceState with a copy of `device`, refreshes the
// tray's status line and emits "tabberly://state" (its error is dropped).
// Never blocks on the clock; no lock is held while the tray or the page is
// told.
void publish_device_state(state::AppState& state, const platform::EventSink& app, const ShellHooks& shell,
                          const transport::DeviceState& device, std::string_view language);

// A probe outside the watch loop's rhythm (the page asked): probes by the
// current settings, keeps the LAN-link flag only for the clock whose endpoint
// is remembered, and publishes like a tick. Gives the published state; an
// unreachable clock is a state (connected false, last_error set). Blocking.
transport::DeviceState refresh_device_state(state::AppState& state, const platform::EventSink& app,
                                            const ShellHooks& shell);

}  // namespace vantrel::app
