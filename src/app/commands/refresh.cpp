#include "app/commands/refresh.hpp"

#include "app/dispatcher.hpp"
#include "app/watch/device_publish.hpp"
#include "state/app_state.hpp"
#include "media/frame.hpp"
#include "settings/settings_store.hpp"
#include "util/json.hpp"

namespace vantrel::app::commands {
namespace {

// The 84-member state, probed and published at once.
CommandOutcome refresh_now(const CommandContext& ctx) {
    return transport::device_state_to_json(refresh_device_state(*ctx.state, ctx.app, desktop_shell_hooks()));
}

// {width, height, rgba_b64, crc32, via}; the capture's failure text as it
// came. Stores and announces nothing.
CommandOutcome fetch_screen_mirror(const CommandContext& ctx) {
    const auto settings = settings::settings_snapshot(ctx.state->settings);
    VANTREL_TRY(auto capture, capture_clock_screen_now(*ctx.state, settings));
    return util::dump_json(media::screen_capture_to_json(capture));
}

}  // namespace

void register_refresh(CommandTable& table) {
    table.add(command("refresh_now", CommandKind::asynchronous, refresh_now));
    table.add(command("fetch_screen_mirror", CommandKind::asynchronous, fetch_screen_mirror));
}

}  // namespace vantrel::app::commands
