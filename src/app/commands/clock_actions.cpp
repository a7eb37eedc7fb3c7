/*
 * Carries out the page's direct requests to the clock. Handlers take a settings snapshot to work
 * out the route, hand the decoded arguments to the transport layer and turn its result into JSON
 * through one shared helper. Two differ: the music preview drops the clock's result and answers
 * null, and USB provisioning works from the device state instead of a route. Nothing is kept
 * between calls, so settings changed by the user apply from the next command.
 */
#include "app/commands/clock_actions.hpp"

#include <chrono>

#include "app/dispatcher.hpp"
#include "state/app_state.hpp"
#include "media/music_clip.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/ops/buttons/hil_sim.hpp"
#include "transport/ops/card/rich_card.hpp"
#include "transport/ops/wifi/wifi_provisioning.hpp"
#include "transport/ops/audio/speech_delivery.hpp"

namespace vantrel::app::commands {
namespace {

// Shared ending of the commands that report the clock's outcome; a failed result leaves as the
// error before the value is read.
CommandOutcome answer(Result<transport::ClockCommandResult> result) {
    if (!result) return std::move(result).error();
    return transport::clock_command_result_to_json(*result);
}

// Worked out afresh for each command from a snapshot, so the route must not be cached across
// calls.
transport::ClockRoute route_of(const state::AppState& s) {
    return transport::clock_route_of(settings::settings_snapshot(s.settings));
}

// Wall-clock time, since steady_clock has no fixed relation to the Unix epoch. The cast drops the
// fraction: 1700000000.9 s gives 1700000000.
std::int64_t unix_seconds_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Plays the Base64 music clip on the clock; answers null.
CommandOutcome preview_music_clip(const CommandContext& ctx, std::string text) {
    // A clip that can't be decoded returns its error here, before anything is sent to the clock.
    VANTREL_TRY(media::ClockAdpcmClip clip, media::decode_music_clip(text));
    const state::AppState& s = *ctx.state;
    // Taken after decoding, so the time spent on decoding is not counted in what is measured from
    // this start.
    const auto started = std::chrono::steady_clock::now();
    // Played like a speech clip; the clock's result is not passed on.
    VANTREL_TRY_STATUS(transport::prepare_clock_adpcm_clips(started, s.clock_link, route_of(s), clip));
    return json_null();
}

// `x` and `y` are the card's place on the page; decoded like the others, not sent.
CommandOutcome push_rich_card(const CommandContext& ctx, Bytes rle, std::uint32_t width, std::uint32_t height,
                              std::uint32_t, std::uint32_t, std::string title) {
    const state::AppState& s = *ctx.state;
    // The input has a resolution of one second, so two cards pushed within the same second hand
    // over the same number.
    const std::uint64_t seq = transport::rich_card_content_seq(unix_seconds_now());
    return answer(transport::push_rich_card(s.clock_link, route_of(s), rle, width, height, seq, title));
}

// Any JSON value, sent as it is.
CommandOutcome send_mcp_command(const CommandContext& ctx, util::Json payload) {
    const state::AppState& s = *ctx.state;
    return answer(transport::send_clock_mcp(s.clock_link, route_of(s), payload));
}

// The action text is passed on as it came; this handler does not check it against a list.
CommandOutcome send_hil_sim_action(const CommandContext& ctx, std::string action) {
    const state::AppState& s = *ctx.state;
    return answer(transport::send_hil_sim_action(s.clock_link, route_of(s), action));
}

CommandOutcome save_clock_wifi_config(const CommandContext& ctx, std::string ssid, std::string pass,
                                      std::string ota_base_url, bool reboot) {
    const state::AppState& s = *ctx.state;
    // The four values are packed into one JSON object first, because the sending call takes the
    // configuration as a whole.
    const util::Json config = transport::clock_wifi_config_object(ssid, pass, ota_base_url, reboot);
    return answer(transport::save_clock_wifi_config(s.clock_link, route_of(s), config));
}

CommandOutcome provision_clock_wifi_usb(const CommandContext& ctx, std::string ssid, std::string pass,
                                        std::string usb_port) {
    const state::AppState& s = *ctx.state;
    // This path takes the clock's state in place of a route; one snapshot keeps the view of the
    // clock the same for the whole call.
    const transport::DeviceState state = s.device_state.snapshot();
    return answer(transport::provision_clock_wifi_usb(s.clock_link, state, ssid, pass, usb_port));
}

}  // namespace

void register_clock_actions(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    using Text = Arg<std::string>;
    using U32 = Arg<std::uint32_t>;
    table.add(command("preview_music_clip", async, preview_music_clip, Text{"clip"}));
    // x and y must stay in this list although the handler ignores them: descriptors are matched by
    // position, and without them titleFallback would meet an integer parameter.
    table.add(command("push_rich_card", async, push_rich_card, Arg<Bytes>{"rleBytes"}, U32{"width"}, U32{"height"},
                      U32{"x"}, U32{"y"}, Text{"titleFallback"}));
    table.add(command("send_mcp_command", async, send_mcp_command, Arg<util::Json>{"payload"}));
    table.add(command("send_hil_sim_action", async, send_hil_sim_action, Text{"action"}));
    // The three texts share one type, so swapping two of them would still compile and send, for
    // example, the password as the SSID.
    table.add(command("save_clock_wifi_config", async, save_clock_wifi_config, Text{"wifiSsid"}, Text{"wifiPass"},
                      Text{"otaBaseUrl"}, Arg<bool>{"reboot"}));
    table.add(command("provision_clock_wifi_usb", async, provision_clock_wifi_usb, Text{"wifiSsid"}, Text{"wifiPass"},
                      Text{"usbPort"}));
}

}  // namespace vantrel::app::commands
