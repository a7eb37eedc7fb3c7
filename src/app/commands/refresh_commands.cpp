/*
 * Fetches the clock's state or a picture of its screen on request. A refresh probes the clock,
 * checks the LAN link against the result, publishes the state and then answers it. The screen
 * command only captures and converts.
 */
#include "app/commands/refresh_commands.hpp"

#include "state/app_state.hpp"
#include "app/watch/device_publish.hpp"
#include "media/frame.hpp"
#include "settings/settings_store.hpp"
#include "transport/ops/probe/device_probe.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {

CommandOutcome refresh_now(const CommandContext& ctx, const CommandArgs&) {
    state::AppState& state = *ctx.state;
    // One snapshot serves both the probe and the publishing language, so a save in between cannot
    // mix two settings.
    const auto settings = settings::settings_snapshot(state.settings);
    transport::DeviceState next = probe_clock_state(state, settings);
    // The LAN-link flag holds only for the clock whose endpoint is remembered.
    transport::check_lan_link_identity(state.clock_link, next);
    // Comes after the identity check, and the same `next` is published and answered.
    publish_device_state(state, ctx.app, desktop_shell_hooks(), next, settings.language);
    return transport::device_state_to_json(next);
}

CommandOutcome fetch_screen_mirror(const CommandContext& ctx, const CommandArgs&) {
    const auto settings = settings::settings_snapshot(ctx.state->settings);
    // A failed capture returns its error here.
    VANTREL_TRY(auto capture, capture_clock_screen_now(*ctx.state, settings));
    return util::dump_json(media::screen_capture_to_json(capture));
}

void register_refresh_commands(CommandTable& table) {
    table.add({"refresh_now", CommandKind::asynchronous, {}, refresh_now});
    table.add({"fetch_screen_mirror", CommandKind::asynchronous, {}, fetch_screen_mirror});
}

}  // namespace vantrel::app::commands
