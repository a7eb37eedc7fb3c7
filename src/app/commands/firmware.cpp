/*
 * Turns the page's firmware and power requests into calls on the firmware and transport layers.
 * Handlers that send straight to the clock derive its route from the settings, make the call and
 * pass the reply through one shared converter. The update check differs: it answers with a small
 * JSON object, or null when there is no offer. Registration at the end ties each handler to its
 * command name and argument keys.
 */
#include "app/commands/firmware.hpp"

#include "app/dispatcher.hpp"
#include "app/firmware/update.hpp"
#include "state/app_state.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/audio/clock_audio.hpp"
#include "transport/ops/firmware/ota_power.hpp"

namespace vantrel::app::commands {
namespace {

// A failed result becomes the command's error; a success becomes the reply's JSON text.
CommandOutcome answer(Result<transport::ClockCommandResult> result) {
    if (!result) return std::move(result).error();
    return transport::clock_command_result_to_json(*result);
}

// Reads a fresh settings snapshot on each call, so a changed setting counts from the next command
// on.
transport::ClockRoute route_of(const state::AppState& s) {
    return transport::clock_route_of(settings::settings_snapshot(s.settings));
}

// {"variant", "current_version", "version"} or null.
CommandOutcome check_firmware_update(const CommandContext& ctx) {
    const auto offer = firmware::check_firmware_update(*ctx.state);
    if (!offer) return json_null();
    // The download address stays here; the page sees only what it shows.
    util::OrderedJson j;
    j["variant"] = offer->variant;
    j["current_version"] = offer->current_version;
    j["version"] = offer->version;
    return util::dump_json(j);
}

CommandOutcome install_firmware_update(const CommandContext& ctx, std::string variant, std::string current_version,
                                       std::string version) {
    // Forwards the variant and both versions as the page sent them; the checks against the clock
    // and the offer are left to the firmware layer.
    return answer(firmware::install_firmware_update(*ctx.state, variant, current_version, version));
}

CommandOutcome ota_swap_slot(const CommandContext& ctx) {
    const state::AppState& s = *ctx.state;
    return answer(transport::ota_swap_slot(s.clock_link, route_of(s)));
}

// An absent address is sent empty.
CommandOutcome ota_pull_firmware(const CommandContext& ctx, std::string variant, std::optional<std::string> url) {
    const state::AppState& s = *ctx.state;
    return answer(transport::trigger_ota_pull(s.clock_link, route_of(s), variant, url.value_or("")));
}

// "reboot", "usb_download" or "poweroff".
CommandOutcome device_power_control(const CommandContext& ctx, std::string text) {
    // Checked before any route: a mistyped action must not switch the clock off.
    VANTREL_TRY(transport::PowerAction action, transport::parse_power_action(text));
    const state::AppState& s = *ctx.state;
    return answer(transport::device_power_control(s.clock_link, route_of(s), action));
}

}  // namespace

void register_firmware(CommandTable& table) {
    constexpr auto async = CommandKind::asynchronous;
    using Text = Arg<std::string>;
    table.add(command("check_firmware_update", async, check_firmware_update));
    // Keys are bound in the handler's parameter order. All of these are text, so two swapped keys
    // would still compile and would mix up the versions.
    table.add(command("install_firmware_update", async, install_firmware_update, Text{"variant"},
                      Text{"currentVersion"}, Text{"version"}));
    table.add(command("ota_swap_slot", async, ota_swap_slot));
    table.add(command("ota_pull_firmware", async, ota_pull_firmware, Text{"variant"},
                      OptionalArg<std::string>{"optionalUrl"}));
    table.add(command("device_power_control", async, device_power_control, Text{"action"}));
}

}  // namespace vantrel::app::commands
